/*
 * Formats an instant through ICU: a skeleton and a language tag select a cached formatter, which
 * gets the current time zone before each use. If ICU cannot supply a formatter, the plain local
 * text is returned instead.
 */
#include "core/l10n/date_skeleton.h"

#include <QHash>
#include <memory>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace vv {

namespace {
icu::UnicodeString toIcu(QStringView text)
{
    // Both sides use UTF-16, so only the pointer type changes. The length is passed because a
    // QStringView need not end in a null.
    return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Building a generator reads the locale data; one formatter per language and skeleton is kept.
std::shared_ptr<icu::SimpleDateFormat> formatterFor(QStringView skeleton, const QString &localeTag)
{
    static QHash<QString, std::shared_ptr<icu::SimpleDateFormat>> cache;
    // For example "de|yMd". Only successes are stored, so a failed combination is tried again at
    // the next call.
    const QString key = localeTag + QLatin1Char('|') + skeleton.toString();
    if (auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(localeTag.toStdString(), status);
    if (U_FAILURE(status)) {
        // ICU functions do nothing when handed a failed status, so it must be reset before the
        // generator is made.
        status = U_ZERO_ERROR;
        locale = icu::Locale::getRoot();
    }
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(toIcu(skeleton), status);
    if (U_FAILURE(status))
        return nullptr;
    auto formatter = std::make_shared<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status))
        return nullptr;
    cache.insert(key, formatter);
    return formatter;
}
} // namespace

QString formatSkeleton(const DateTime &instant, QStringView skeleton, const QString &localeTag)
{
    const auto formatter = formatterFor(skeleton, localeTag);
    if (!formatter)
        return instant.toLocal().toLocalText();
    // The zone is read at every call: it is the one in effect now, not when the formatter was made.
    formatter->adoptTimeZone(icu::TimeZone::createDefault());
    icu::UnicodeString text;
    formatter->format(UDate(instant.msSinceEpoch()), text);
    return fromIcu(text);
}

} // namespace vv
