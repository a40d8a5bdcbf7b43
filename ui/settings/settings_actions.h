#pragma once
// What follows a change on the settings page and its dialogs: the server restart a new name or
// port needs, the re-announcement after the Wake-on-LAN switch, the theme, language and autostart
// switches, and the reset of every stored value.
#include "core/l10n/app_locale.h"
#include "core/models/enums.h"
#include "core/providers.h"

#include <QCoroTask>
#include <exception>
#include <QPointer>
#include <QString>
#include <optional>

namespace vv {
class SettingsNotifier;
}

namespace vv::ui {

class PageController;

// Restarts the server with the port and the name (the stored ones where none is given) and stores
// what the server really uses; then empties the nearby list, restarts the multicast listener and
// starts a forced smart scan. A failure ends the sequence and its text is shown while `page` is
// mounted. Never throws.
QCoro::Task<void> restartServerWith(PageController *page, std::optional<qint64> port = std::nullopt,
                                    std::optional<QString> alias = std::nullopt);

// A server restart that failed: logged, and its text shown while the page (null once gone) is
// still mounted.
void reportRestartFailure(PageController *page, const std::exception_ptr &failure);

// Stores the mode; 500 ms later, while the window is there, it takes the brightness of the theme
// now in effect.
QCoro::Task<void> changeThemeMode(PageController *page, ThemeMode mode);

// Stores the language (none: follow the system) and switches every page to it. The tray menu
// follows by itself: the shell rebuilds it on every switch of the texts, and its failures stay
// there.
QCoro::Task<void> changeLanguage(SettingsNotifier &settings, std::optional<AppLocale> locale);

// Stores the switch, then makes the system's start at login match it; "Failed to edit autostart"
// while `page` is mounted when the system refuses. The stored value stays either way.
QCoro::Task<void> onAutoStartToggled(PageController *page, bool value);

// "Reset settings?" with its warning; OK removes every stored value (settings, identity, paired
// devices, history). The stores drop what they hold; the running server keeps its identity until
// the next start, which is a first start.
QCoro::Task<void> confirmResetSettings(PageController *page);

// The "Enable Wake-on-LAN" switch: stores it, then lets every peer learn the new offer.
class WakeOnLanSettingService {
public:
    explicit WakeOnLanSettingService(ProviderContainer &container) : container_(container) {}
    QCoro::Task<void> setAllowWakeOnLan(bool value);

private:
    ProviderContainer &container_;
};

inline const Provider<WakeOnLanSettingService> wakeOnLanSettingServiceProvider{
    QStringLiteral("wakeOnLanSettingServiceProvider"),
    [](ProviderContainer &c) { return std::make_shared<WakeOnLanSettingService>(c); }};

} // namespace vv::ui
