/*
 * Drives the two dialogs that add a device. The first lists the nearby devices that no favourite
 * has, worked out anew on each request, and changes in either source make the view ask again. A
 * choice there closes it and either pairs the device or opens the second dialog, which parses a
 * typed address, looks it up and hands a found device on to confirmed pairing. The coroutines may
 * outlive their dialog, so after closing it they use locals, or check a QPointer.
 */
#include "ui/devices/add_device_controllers.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/settings/address_input.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/favorite_devices.h"
#include "ui/current_texts.h"
#include "ui/devices/device_dialogs.h"
#include "ui/devices/device_network.h"
#include "ui/devices/device_rules.h"

namespace vv::ui {

// ---- the add-device dialog ----

AddDeviceDialogController::AddDeviceDialogController(QObject *parent) : PageController(parent) {}

void AddDeviceDialogController::start()
{
    DeviceNetwork &network = read(deviceNetworkProvider);
    connect(&network, &DeviceNetwork::nearbyChanged, this, &AddDeviceDialogController::candidatesChanged);
    connect(&read(favoriteDevicesProvider), &Notifier::changed, this, &AddDeviceDialogController::candidatesChanged);
    // After the first frame, not while the dialog is being built.
    scanSoon_ = ui().timers().singleShot(Millis(0), [&network] { network.startSmartScan(false); });
    // A view that read the list before the controller was mounted got an empty one; this makes it
    // read again.
    Q_EMIT candidatesChanged();
}

QList<Device> AddDeviceDialogController::candidateDevices() const
{
    if (!mounted())
        return {};
    return unpairedNearbyDevices(read(deviceNetworkProvider).nearbyDevices(), read(favoriteDevicesProvider).state());
}

QVariantList AddDeviceDialogController::candidates() const
{
    QVariantList rows;
    for (const Device &device : candidateDevices())
        rows.append(QVariantMap{{QStringLiteral("fingerprint"), device.fingerprint},
                                {QStringLiteral("alias"), device.alias},
                                {QStringLiteral("deviceType"), int(device.deviceType)}});
    return rows;
}

bool AddDeviceDialogController::scanning() const { return mounted() && read(deviceNetworkProvider).scanning(); }

QCoro::Task<void> AddDeviceDialogController::pairNearbyDevice(Device device)
{
    // Fetched before the dialog closes: read() belongs to this controller, which may go away with
    // its route, while the coroutine goes on with the local reference and its own copy of the
    // device.
    DeviceNetwork &network = read(deviceNetworkProvider);
    closeRoute();
    co_await network.pair(std::move(device), false);
}

QCoro::Task<void> AddDeviceDialogController::openManualAddDialog()
{
    Navigator &navigator = ui().navigator();
    closeRoute();
    co_await showManualAddDeviceDialog(navigator);
}

void AddDeviceDialogController::pair(const QString &fingerprint)
{
    // The list is worked out again here, so a device that has left it or been paired since the
    // view drew it matches nothing, and the tap does nothing.
    for (const Device &device : candidateDevices())
        if (sameFingerprint(device.fingerprint, fingerprint))
            return startDetached(pairNearbyDevice(device), loggers::init(), QStringLiteral("Pairing failed"));
}

void AddDeviceDialogController::lookUpAddress()
{
    startDetached(openManualAddDialog(), loggers::init(), QStringLiteral("The address look-up failed"));
}

void AddDeviceDialogController::scan()
{
    if (mounted())
        read(deviceNetworkProvider).startManualScan();
}

// ---- the look-up by address ----

ManualAddDeviceController::ManualAddDeviceController(QObject *parent) : PageController(parent) {}

void ManualAddDeviceController::start()
{
    connect(&read(settingsProvider), &Notifier::changed, this, &ManualAddDeviceController::changed);
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this,
            &ManualAddDeviceController::changed);
    Q_EMIT changed();
}

QString ManualAddDeviceController::portHint() const
{
    return mounted() ? texts()->addByAddress().portHint(read(settingsProvider).state().port) : QString();
}

QString ManualAddDeviceController::errorText() const
{
    // A bad address outranks an earlier failure. After one failed look-up, a bad port shows the
    // port text; the next address that parses clears it, and the failure text is back even while
    // that look-up runs.
    if (!invalid_.isEmpty())
        return invalid_;
    return failed_ ? texts()->addByAddress().failed() : QString();
}

QCoro::Task<void> ManualAddDeviceController::lookUpAddress(QString text)
{
    // A second submit during a look-up is dropped, so busy_ belongs to one run at a time.
    if (busy_ || !mounted())
        co_return;
    QPointer<ManualAddDeviceController> self(this);
    const auto parsed = parseLookupAddress(text, read(settingsProvider).state().port);
    if (const auto *error = std::get_if<LookupAddressError>(&parsed)) {
        if (*error == LookupAddressError::empty)
            co_return;
        invalid_ = *error == LookupAddressError::invalidPort ? texts()->addByAddress().invalidPort()
                                                             : texts()->addByAddress().invalidAddress();
        Q_EMIT changed();
        co_return;
    }
    const AddressInput address = std::get<AddressInput>(parsed);
    invalid_.clear();
    busy_ = true;
    Q_EMIT changed();
    DeviceNetwork &network = read(deviceNetworkProvider);
    std::optional<Device> device;
    std::exception_ptr failure;
    try {
        device = co_await network.lookUp(address.host, address.port);
    } catch (...) {
        // Held instead of rethrown, so an exception ends like an empty answer: busy_ is cleared
        // and the dialog can show the failure.
        failure = std::current_exception();
    }
    if (failure)
        loggers::init().warning(QStringLiteral("Looking up %1 failed").arg(address.host), log::describe(failure));
    // The controller may be gone after the wait, so its members are reached through self only. A
    // failure, once noted, is kept by later successful look-ups.
    if (self) {
        self->busy_ = false;
        self->failed_ = self->failed_ || (!device && self->mounted());
        Q_EMIT self->changed();
    }
    if (!device)
        co_return;
    // If the dialog was dismissed during the wait, only the closing is skipped: a found device
    // still goes on to pairing, which needs nothing from this controller.
    if (stillMounted(self))
        self->closeRoute();
    co_await network.pair(*device, true);
}

void ManualAddDeviceController::submit(const QString &text)
{
    startDetached(lookUpAddress(text), loggers::init(), QStringLiteral("The address look-up failed"));
}

} // namespace vv::ui
