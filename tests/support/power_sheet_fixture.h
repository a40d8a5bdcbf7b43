#pragma once
// The device power sheet's test world, shared by its tests and the screenshot helper: a paired
// "Office" peer, this computer, and the fakes the sheet's services run on.
#include "core/network_log.h"
#include "core/settings/persistence_service.h"
#include "core/stores/favorite_devices.h"
#include "core/stores/power_history.h"
#include "net/discovery/nearby_devices.h"
#include "net/power/keep_awake.h"
#include "support/fake_network.h"
#include "support/fake_power_network.h"
#include "support/page_services.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "ui/navigator.h"
#include "ui/power/device_power_sheet.h"
#include "ui/snack_bar.h"

#include <QHash>
#include <QPointer>
#include <memory>

namespace vv::test {

using ui::DevicePowerSheetController;
using ui::devicePowerSheetRoute;
using ui::PowerTileView;
using ui::Route;
using ui::thisDeviceSheetFavorite;

inline const QString officeIp = QStringLiteral("10.0.0.5");
inline const QString officeFingerprint = QStringLiteral("aa11bb22cc33dd44ee55ff6600112233445566ff");
inline const QString ownIp = QStringLiteral("10.0.0.200");
inline const QString mac = QStringLiteral("02:00:00:00:00:05");

inline FavoriteDevice office(qint64 remoteMask = defaultAllowedPowerActions,
                             std::optional<QStringList> macs = QStringList{mac})
{
    return FavoriteDevice{.id = QStringLiteral("k1"),
                          .fingerprint = officeFingerprint.toUpper(), // the list compares without case
                          .ip = officeIp,
                          .port = 41285,
                          .alias = QStringLiteral("Office"),
                          .deviceType = DeviceType::mac,
                          .macAddresses = macs,
                          .pairId = QStringLiteral("p1"),
                          .remoteAllowedPowerActions = remoteMask};
}

inline Device officeDevice()
{
    return Device{.ip = officeIp,
                  .port = 41285,
                  .fingerprint = officeFingerprint,
                  .alias = QStringLiteral("Office"),
                  .deviceType = DeviceType::mac};
}

inline Device ownDevice()
{
    return Device{.ip = ownIp,
                  .port = 41285,
                  .fingerprint = QStringLiteral("ownfp"),
                  .alias = QStringLiteral("Me"),
                  .deviceType = DeviceType::mac};
}

// An entry as "<action> <result>[ <reason>][ <seconds>s]", for comparing histories in order.
inline QString entryText(const PowerHistoryEntry &e)
{
    QString text = wireName(e.action) + QLatin1Char(' ') + valueName(e.result);
    if (e.reason)
        text += QLatin1Char(' ') + *e.reason;
    if (e.seconds)
        text += QStringLiteral(" %1s").arg(*e.seconds);
    return text;
}

inline QStringList entryTexts(const HistoryList &list)
{
    QStringList out;
    for (const auto &e : list)
        out << entryText(e);
    return out;
}

// A power sheet's world: the UI fixture, a real nearby list over peers from a table, a scripted
// network, this computer's keep-awake on the fake clock, and a host channel that logs every call
// with the history stored at that moment.
struct PowerSheetFixture {
    // Remote sheets do not ask before restart, shut down and log out unless the preferences say so.
    explicit PowerSheetFixture(PrefMap prefs = {{prefkey::confirmPowerActions, false}});
    ~PowerSheetFixture() { sheet.reset(); }

    void store(const FavoriteDevice &favorite)
    {
        FavoriteAction save(SaveFavoriteAction{favorite});
        test::runTask(f.container.read(favoriteDevicesProvider).dispatch(std::move(save)));
    }
    void goOnline(const Device &device)
    {
        peers.online.insert(device.ip, device);
        nearby->upsertDevice(device);
    }

    // A remote sheet for the stored favourite; the device is what the page had when it opened it.
    DevicePowerSheetController &open(const FavoriteDevice &favorite, std::optional<Device> device = std::nullopt)
    {
        return openAs(favorite, std::move(device), false);
    }
    DevicePowerSheetController &openThisDevice()
    {
        return openAs(thisDeviceSheetFavorite(ownDevice()), ownDevice(), true);
    }
    DevicePowerSheetController &openAs(const FavoriteDevice &favorite, std::optional<Device> device, bool thisDevice)
    {
        route = f.ui->navigator().open(devicePowerSheetRoute(favorite, device, thisDevice));
        sheet = std::make_unique<DevicePowerSheetController>();
        sheet->open(favorite, std::move(device), thisDevice);
        sheet->setRoute(route);
        sheet->begin(*f.ui);
        test::settle();
        return *sheet;
    }

    void seconds(int s)
    {
        for (int i = 0; i < s; ++i) {
            f.timers.advance(Millis(1000));
            test::settle();
        }
    }
    void tap(PowerAction action)
    {
        sheet->tap(int(action));
        test::settle();
    }
    // The route on top of the sheet (a dialog it opened), if any.
    Route *dialog() const
    {
        Route *top = f.ui->navigator().top();
        return top && top != route ? top : nullptr;
    }
    bool sheetOpen() const { return route && route->isMounted(); }
    QString snack() const { return f.ui->snackBars().isVisible() ? f.ui->snackBars().message() : QString(); }
    bool snackIsError() const { return f.ui->snackBars().icon() == QLatin1String("error"); }
    HistoryList history() const { return f.persistence.service->getHistory(); }
    const PowerTileView *tile(PowerAction action) const
    {
        for (const PowerTileView &t : sheet->tiles()->tiles())
            if (t.action == action)
                return &t;
        return nullptr;
    }

    // Before the fixture: its container's services use them until it goes.
    QHash<QString, NativeReply> failures;
    QVariant displayOn = true;
    QStringList log;
    QHash<QString, HistoryList> storedAtCall;
    test::UiFixture f;
    std::shared_ptr<NearbyWorld> world = supplyPageServices(f.container, *f.network, f.clock, f.timers);
    TablePeers &peers = world->peers;
    NearbyDevicesNotifier *nearby = world->nearby.get();
    std::shared_ptr<test::FakePowerNetwork> network = std::make_shared<test::FakePowerNetwork>();
    std::shared_ptr<KeepAwakeNotifier> keepAwake;
    QPointer<Route> route;
    std::unique_ptr<DevicePowerSheetController> sheet;
};

} // namespace vv::test
