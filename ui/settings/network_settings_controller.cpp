/*
 * Carries the typed fields from the dialog to the settings store and reports the outcome. save
 * packs them into a form and starts saveNetworkSettings detached; that reads the form, writes
 * once, then either shows the write's error or closes the route. saving_ is set before the write
 * and cleared after it, and blocks a second save in between.
 */
#include "ui/settings/network_settings_controller.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/settings/settings_notifier.h"
#include "core/log.h"
#include "ui/snack_bar.h"

namespace vv::ui {

NetworkSettingsController::NetworkSettingsController(QObject *parent) : PageController(parent) {}

void NetworkSettingsController::setSaving(bool saving)
{
    if (saving_ == saving)
        return;
    saving_ = saving;
    Q_EMIT savingChanged();
}

void NetworkSettingsController::save(const QString &port, const QString &multicast, const QString &range,
                                     bool multicastScan, bool mdnsScan, bool fullNetScan)
{
    // A QCoro task runs at once up to its first wait, so saving_ is already true when save returns
    // and a second press ends here.
    if (saving_)
        return;
    startDetached(
        saveNetworkSettings(NetworkSettingsForm{port, multicast, range, multicastScan, mdnsScan, fullNetScan}),
        loggers::init(), QStringLiteral("Storing the network settings failed"));
}

// The form is taken by value, so it stays alive in the coroutine across the wait.
QCoro::Task<void> NetworkSettingsController::saveNetworkSettings(NetworkSettingsForm form)
{
    QPointer<NetworkSettingsController> self(this);
    if (!mounted())
        co_return;
    const NetworkSettingsChange change = readNetworkSettingsForm(form);
    SettingsNotifier &settings = read(settingsProvider);
    setSaving(true);
    NetworkSettings values{.port = change.port,
                           .multicast = change.multicast,
                           .multicastScan = change.multicastScan,
                           .mdnsScan = change.mdnsScan,
                           .fullNetScan = change.fullNetScan};
    // The third case, keep, leaves scanIpRange untouched in the request: a range was typed but did
    // not parse, and it is reported further down.
    if (change.range == NetworkSettingsChange::Range::store)
        values.scanIpRange = Nullable<QString>(std::in_place, change.rangeText);
    else if (change.range == NetworkSettingsChange::Range::remove)
        values.scanIpRange = vv::none;
    // One write: a refused one leaves every value as it was, and the dialog open with the error,
    // so the server is not restarted for settings that are not stored.
    QCoro::Task<void> storing = settings.setNetworkSettings(std::move(values));
    const auto stored = co_await captured(std::move(storing));
    // Done before the mounted check and for a failed write as well; otherwise the dialog would
    // stay blocked for further saves.
    if (self)
        self->setSaving(false);
    if (!stillMounted(self))
        co_return;
    if (stored.index() == 1) {
        ui().snackBars().showError(log::describe(std::get<1>(stored)));
        co_return;
    }
    // Reached only once the write succeeded: refused fields are reported, but the accepted ones
    // are stored and the dialog still closes.
    const auto texts = LocaleSettings::instance().currentTranslations();
    QStringList refused;
    if (change.multicastRefused())
        refused.append(texts->errors().invalidMulticastGroup());
    if (change.rangeRefused())
        refused.append(texts->errors().invalidIpRange());
    // One snack bar at a time: both refusals share it.
    if (!refused.isEmpty())
        ui().snackBars().showError(refused.join(QLatin1Char('\n')));
    // The result is the port as it was read and stored, not the text typed.
    if (route())
        route()->close(QVariant(change.port));
}

} // namespace vv::ui
