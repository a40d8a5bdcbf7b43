#include "ui/devices/devices_page_controller.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/favorite_devices.h"
#include "ui/current_texts.h"
#include "ui/devices/device_dialogs.h"
#include "ui/devices/device_network.h"
#include "ui/devices/device_rules.h"
#include "ui/dialogs.h"
#include "ui/snack_bar.h"

namespace vv::ui {

DevicesPageController::DevicesPageController(QObject *parent) : PageController(parent) {}

void DevicesPageController::start()
{
    connect(&read(favoriteDevicesProvider), &Notifier::changed, this, &DevicesPageController::publishFavorites);
    connect(&read(deviceNetworkProvider), &DeviceNetwork::serverChanged, this,
            &DevicesPageController::thisDeviceNameChanged);
    publishFavorites();
    Q_EMIT thisDeviceNameChanged();
}

QString DevicesPageController::thisDeviceName() const
{
    if (!mounted())
        return QString();
    const std::optional<ServerState> server = read(deviceNetworkProvider).server();
    return server ? server->alias : QStringLiteral("-");
}

void DevicesPageController::publishFavorites()
{
    QVariantList rows;
    for (const FavoriteDevice &f : read(favoriteDevicesProvider).state())
        rows.append(QVariantMap{{QStringLiteral("id"), f.id},
                                {QStringLiteral("fingerprint"), f.fingerprint},
                                {QStringLiteral("name"), f.displayName()},
                                {QStringLiteral("deviceType"), int(f.deviceType)}});
    favorites_ = rows;
    Q_EMIT favoritesChanged();
}

std::optional<FavoriteDevice> DevicesPageController::favorite(const QString &fingerprint) const
{
    return favoriteByFingerprint(read(favoriteDevicesProvider).state(), fingerprint);
}

void DevicesPageController::showError(const std::exception_ptr &error)
{
    if (mounted())
        ui().snackBars().showError(log::describe(error));
}

QCoro::Task<void> DevicesPageController::renameThisDevice()
{
    QPointer<DevicesPageController> self(this);
    SettingsNotifier &settings = read(settingsProvider);
    DeviceNetwork &network = read(deviceNetworkProvider);
    const SettingsState current = settings.state();
    const std::optional<QString> name =
        co_await showTextInputDialog(ui().navigator(), texts()->settings().deviceName(), current.deviceName);
    // Compared as typed: a changed spacing is a change.
    if (!name || name->isEmpty() || *name == current.deviceName)
        co_return;
    std::exception_ptr failure;
    try {
        co_await settings.setDeviceName(*name);
        const std::optional<ServerState> server = co_await network.restartServer(*name, current.port);
        if (server) {
            co_await settings.setDeviceName(server->alias);
            co_await settings.setPort(server->port);
        }
        network.clearDevices();
        network.startSmartScan(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        self->showError(failure);
}

QCoro::Task<void> DevicesPageController::reorderFavorites(int oldIndex, int newIndex)
{
    QPointer<DevicesPageController> self(this);
    FavoriteDevicesNotifier &store = read(favoriteDevicesProvider);
    std::exception_ptr failure;
    try {
        FavoriteAction move = MoveFavoriteAction{oldIndex, newIndex};
        co_await store.dispatch(std::move(move));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    // The list shows the drop already: put the stored order back.
    self->publishFavorites();
    self->showError(failure);
}

QCoro::Task<void> DevicesPageController::editFavorite(FavoriteDevice favorite)
{
    QPointer<DevicesPageController> self(this);
    FavoriteDevicesNotifier &store = read(favoriteDevicesProvider);
    const std::optional<FavoriteEdits> edits = co_await showDeviceEditPanel(ui().navigator(), favorite);
    if (!edits)
        co_return;
    std::exception_ptr failure;
    std::optional<FavoriteDevice> saved;
    try {
        const FavoriteEdits e = *edits;
        // Applied to the favourite as stored when the change runs: fields refreshed meanwhile stay.
        FavoriteAction change = ChangeFavoriteAction{
            favorite.fingerprint, [e](const FavoriteDevice &stored) { return applyFavoriteEdits(stored, e); }};
        const FavoriteList list = co_await store.dispatch(std::move(change));
        saved = favoriteByFingerprint(list, favorite.fingerprint);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self)
            self->showError(failure);
        co_return;
    }
    const qint64 shown = editablePowerActionBits;
    if (saved && self && (edits->allowedPowerActions & shown) != (favorite.allowedPowerActions & shown))
        co_await self->notifyPermissionChange(*saved);
}

QCoro::Task<void> DevicesPageController::notifyPermissionChange(FavoriteDevice favorite)
{
    DeviceNetwork &network = read(deviceNetworkProvider);
    std::optional<Device> device = network.nearbyDevice(favorite.fingerprint);
    if (!device) {
        if (!co_await network.recheckDevice(deviceFromFavorite(favorite, favorite.ip)))
            co_return;
        device = network.nearbyDevice(favorite.fingerprint);
    }
    if (device)
        co_await network.greetAgain(device->ip, device->port, favorite.fingerprint);
}

QCoro::Task<void> DevicesPageController::deleteFavorite(FavoriteDevice favorite)
{
    QPointer<DevicesPageController> self(this);
    FavoriteDevicesNotifier &store = read(favoriteDevicesProvider);
    const std::optional<bool> confirmed = co_await showConfirmDialog(
        ui().navigator(), texts()->confirm().deleteDevice(favorite.displayName()), texts()->confirm().cannotBeUndone());
    if (confirmed != true || !stillMounted(self))
        co_return;
    FavoriteAction remove = RemoveFavoriteAction{favorite.fingerprint};
    QCoro::Task<FavoriteList> removing = store.dispatch(std::move(remove));
    const auto removed = co_await captured(std::move(removing));
    // Not stored: the list, which shows the store, keeps the favourite.
    if (removed.index() == 1 && self)
        self->showError(std::get<1>(removed));
}

void DevicesPageController::rename()
{
    startDetached(renameThisDevice(), loggers::init(), QStringLiteral("Renaming this device failed"));
}

void DevicesPageController::reorder(int oldIndex, int newIndex)
{
    startDetached(reorderFavorites(oldIndex, newIndex), loggers::init(), QStringLiteral("Reordering failed"));
}

void DevicesPageController::edit(const QString &fingerprint)
{
    if (const auto f = favorite(fingerprint))
        startDetached(editFavorite(*f), loggers::init(), QStringLiteral("Editing a device failed"));
}

void DevicesPageController::remove(const QString &fingerprint)
{
    if (const auto f = favorite(fingerprint))
        startDetached(deleteFavorite(*f), loggers::init(), QStringLiteral("Deleting a device failed"));
}

} // namespace vv::ui
