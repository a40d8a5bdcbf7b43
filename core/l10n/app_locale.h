#pragma once
// The 22 UI languages; English is the base.
#include <QString>
#include <optional>

namespace vv {

enum class AppLocale { en, ar, cs, de, el, es, fi, fr, id, it, ja, ko, nl, pl, pt, ro, ru, sv, tr, uk, zhHans, zhHant };

inline constexpr int appLocaleCount = 22;
inline constexpr AppLocale baseLocale = AppLocale::en;

QString valueName(AppLocale l);    // "zhHans"
QString textForm(AppLocale l);     // "AppLocale.zhHans"
QString languageCode(AppLocale l); // "zh"
QString scriptCode(AppLocale l);   // "Hans", or empty
QString localeTag(AppLocale l);    // "zh-Hans"
// Exact tag as stored ("de", "zh-Hant"); matching of device tags is the locale settings' job.
std::optional<AppLocale> appLocaleFromTag(const QString &tag);

} // namespace vv
