#pragma once
// Language tags as devices and the settings store give them, and their match among the UI languages.
#include "core/l10n/app_locale.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vv {

struct LocaleTag {
    QString language; // two or three lower-case letters
    QString script;   // "Hans", or empty
    QString region;   // "DE", "419", or empty
};

// language[-Script][-REGION], parts joined by "-" or "_". An encoding or modifier suffix as the
// environment writes it ("de_DE.UTF-8", "de_DE@euro") is dropped first. Anything else gives none.
std::optional<LocaleTag> parseLocaleTag(const QString &text);

// The UI language for a tag: same language and script without a region, else the only value of the
// language, else (zh) the first of its values; a language we do not have gives English.
AppLocale matchLocale(const LocaleTag &tag);
// Parses and matches; a text of another form gives English.
AppLocale matchLocaleTag(const QString &text);

// The first device language that matches one of ours other than English; an English entry gives
// English; entries matching nothing are skipped; English when the list is used up.
AppLocale findDeviceLocale(const QStringList &deviceLanguages);

} // namespace vv
