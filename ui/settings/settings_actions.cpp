/*
 * Runs the steps that must follow a changed setting, each as a coroutine that stores first or, for
 * the server, restarts first and stores the outcome. Pages are held by QPointer and checked again
 * after a wait before they are used to show something. Work on the container goes on even when the
 * page has closed meanwhile.
 */
#include "ui/settings/settings_actions.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/autostart.h"
#include "net/discovery/nearby_devices.h"
#include "net/power/power_channel.h"
#include "net/scan/scan_service.h"
#include "net/server/server_notifier.h"
#include "ui/current_texts.h"
#include "ui/dialogs.h"
#include "ui/page_controller.h"
#include "ui/root_controller.h"
#include "ui/snack_bar.h"

namespace vv::ui {

namespace {
constexpr Millis themeBrightnessDelay{500};

} // namespace

QCoro::Task<void> restartServerWith(PageController *page, std::optional<qint64> port, std::optional<QString> alias)
{
    QPointer<PageController> self(page);
    if (!self)
        co_return;
    ProviderContainer &c = self->ui().container();
    std::exception_ptr failure;
    try {
        SettingsNotifier &settings = c.read(settingsProvider);
        // Read before the restart: with only an alias given, the server restarts under the new
        // name on the stored port.
        const QString name = alias.value_or(settings.state().deviceName);
        const qint64 wanted = port.value_or(settings.state().port);
        const std::optional<ServerState> started = co_await c.read(serverProvider).restartServer(name, wanted);
        // Without a returned state nothing is stored, but the nearby list is still cleared and the
        // multicast listener restarted.
        if (started) {
            co_await settings.setDeviceName(started->alias);
            co_await settings.setPort(started->port);
        }
        c.read(nearbyDevicesProvider).clearDevices();
        ScanService &scans = c.read(scanServiceProvider);
        co_await scans.restartMulticast();
        // Detached, so the caller does not wait for the scan, and a failure in it is logged rather
        // than reported as a failed restart.
        startDetached(scans.smartScan(false, true), loggers::server(),
                      QStringLiteral("Scan after the server restart failed"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reportRestartFailure(self.data(), failure);
}

void reportRestartFailure(PageController *page, const std::exception_ptr &failure)
{
    loggers::server().warning(QStringLiteral("Restarting the server failed"), log::describe(failure));
    if (page && page->mounted())
        page->ui().snackBars().showError(log::describe(failure));
}

QCoro::Task<void> changeThemeMode(PageController *page, ThemeMode mode)
{
    // Holds the window's services instead of the page: the page may close during the delay and the
    // brightness is still applied. The page itself must not be null.
    QPointer<UiServices> ui(&page->ui());
    co_await ui->read(settingsProvider).setThemeMode(mode);
    if (!ui)
        co_return;
    co_await ui->timers().sleep(themeBrightnessDelay);
    if (ui)
        ui->root().applyThemeBrightness();
}

QCoro::Task<void> changeLanguage(SettingsNotifier &settings, std::optional<AppLocale> locale)
{
    // A failed store is not caught here; the caller sees it, as the language dialog does to stay
    // open.
    co_await settings.setLocale(locale);
}

QCoro::Task<void> onAutoStartToggled(PageController *page, bool value)
{
    QPointer<PageController> self(page);
    ProviderContainer &c = page->ui().container();
    co_await c.read(settingsProvider).setAutostart(value);
    // Runs only if storing did not throw, and even when the page is gone; just the message needs
    // the page.
    const bool synced = co_await syncAutoStart(c.read(nativeChannelProvider), value);
    if (!synced && stillMounted(self))
        self->ui().snackBars().showError(texts()->errors().autostartFailed());
}

QCoro::Task<void> confirmResetSettings(PageController *page)
{
    QPointer<PageController> self(page);
    const auto t = texts();
    const std::optional<bool> answer = co_await showConfirmDialog(page->ui().navigator(), t->confirm().resetSettings(),
                                                                  t->confirm().resetSettingsWarning());
    // Anything but an explicit yes, including a dialog closed without an answer, leaves the stored
    // values alone.
    if (answer != true || !stillMounted(self))
        co_return;
    co_await self->read(persistenceProvider).clearAllPreferences();
}

QCoro::Task<void> WakeOnLanSettingService::setAllowWakeOnLan(bool value)
{
    // A local reference, so the step after the first wait does not go through this object; the
    // container must outlive both steps.
    ProviderContainer &c = container_;
    co_await c.read(settingsProvider).setAllowWakeOnLan(value);
    co_await c.read(scanServiceProvider).refreshAnnouncements();
}

} // namespace vv::ui
