#include "core/l10n/locale_match.h"

#include <QRegularExpression>

namespace vv {

std::optional<LocaleTag> parseLocaleTag(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^([a-z]{2,3})(?:[-_]([A-Za-z]{4}))?(?:[-_]([A-Z]{2}|[0-9]{3}))?$"));
    QString t = text;
    const qsizetype cut = t.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        t.truncate(cut);
    const auto m = form.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    LocaleTag tag{m.captured(1), m.captured(2), m.captured(3)};
    if (!tag.script.isEmpty())
        tag.script = tag.script.left(1).toUpper() + tag.script.mid(1).toLower();
    return tag;
}

AppLocale matchLocale(const LocaleTag &tag)
{
    // No UI language has a region, so an exact match needs a tag without one.
    if (tag.region.isEmpty())
        for (int i = 0; i < appLocaleCount; ++i)
            if (languageCode(AppLocale(i)) == tag.language && scriptCode(AppLocale(i)) == tag.script)
                return AppLocale(i);
    // One value of the language, or the first of several (zh-TW gives zhHans: no region to prefer).
    for (int i = 0; i < appLocaleCount; ++i)
        if (languageCode(AppLocale(i)) == tag.language)
            return AppLocale(i);
    return baseLocale;
}

AppLocale matchLocaleTag(const QString &text)
{
    const auto tag = parseLocaleTag(text);
    return tag ? matchLocale(*tag) : baseLocale;
}

AppLocale findDeviceLocale(const QStringList &deviceLanguages)
{
    for (const QString &entry : deviceLanguages) {
        const auto tag = parseLocaleTag(entry);
        if (!tag)
            continue;
        const AppLocale match = matchLocale(*tag);
        if (match != baseLocale)
            return match;
        if (tag->language == languageCode(baseLocale))
            return baseLocale;
    }
    return baseLocale;
}

} // namespace vv
