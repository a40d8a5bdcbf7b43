/*
 * Derives names, codes and tags of a UI language from one table indexed by the enum. Only the two
 * Chinese values need special cases, and the search by tag reuses localeTag(), so both directions
 * agree.
 */
#include "core/l10n/app_locale.h"

#include <array>

namespace vv {

namespace {
// Must stay in the order of AppLocale: a swapped pair would give both languages the wrong code and
// tag.
const std::array<const char *, appLocaleCount> names = {"en", "ar", "cs", "de", "el",     "es",    "fi", "fr",
                                                        "id", "it", "ja", "ko", "nl",     "pl",    "pt", "ro",
                                                        "ru", "sv", "tr", "uk", "zhHans", "zhHant"};
}

QString valueName(AppLocale l) { return QLatin1String(names.at(size_t(l))); }
QString textForm(AppLocale l) { return QStringLiteral("AppLocale.") + valueName(l); }

QString languageCode(AppLocale l)
{
    return l == AppLocale::zhHans || l == AppLocale::zhHant ? QStringLiteral("zh") : valueName(l);
}

QString scriptCode(AppLocale l)
{
    if (l == AppLocale::zhHans)
        return QStringLiteral("Hans");
    if (l == AppLocale::zhHant)
        return QStringLiteral("Hant");
    return QString();
}

QString localeTag(AppLocale l)
{
    const QString script = scriptCode(l);
    return script.isEmpty() ? languageCode(l) : languageCode(l) + QLatin1Char('-') + script;
}

// Needs the exact spelling: "zh-Hant" is found, but "zh", "zh_Hant" and "zh-hant" give none.
std::optional<AppLocale> appLocaleFromTag(const QString &tag)
{
    for (int i = 0; i < appLocaleCount; ++i)
        if (localeTag(AppLocale(i)) == tag)
            return AppLocale(i);
    return std::nullopt;
}

} // namespace vv
