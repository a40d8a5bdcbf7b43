#pragma once
// The texts of a power action in the given or the current language.
#include "core/l10n/translations.h"
#include "core/models/enums.h"

#include <optional>

namespace vv {

QString powerActionLabel(const Translations &t, PowerAction action);
QString actionReceivedNotice(const Translations &t, PowerAction action, const QString &name);
QString actionFailedNotice(const Translations &t, PowerAction action, const QString &name, const QString &error);
QString actionSentText(const Translations &t, PowerAction action, const QString &name);
// An action performed on this device; wake names this device by its device-type label.
QString localActionStartedText(const Translations &t, PowerAction action);
// The history's text of a power error code ("rate-limit": "Too many requests"); any other text
// is its own text.
QString powerErrorText(const Translations &t, const QString &code);
// The power error code an HTTP status stands for when a reply names none (429: "rate-limit").
std::optional<QString> powerErrorCodeOfStatus(qint64 status);

// The same on LocaleSettings::instance().currentTranslations().
QString powerActionLabel(PowerAction action);
QString actionReceivedNotice(PowerAction action, const QString &name);
QString actionFailedNotice(PowerAction action, const QString &name, const QString &error);
QString actionSentText(PowerAction action, const QString &name);
QString localActionStartedText(PowerAction action);

} // namespace vv
