#pragma once
// The scans a user or a start-up runs, and the coalesced restart of all discovery after a network
// change, a wake or a port change.
#include "core/clock.h"
#include "core/models/favorite_device.h"
#include "core/models/states.h"
#include "core/providers.h"
#include "core/shared_run.h"
#include "net/discovery/multicast_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

class MdnsControl;
class NetworkLogNotifier;

// The nearby-device list as the scan service drives it (the list is the facade of multicast and
// of the sweeps).
class ScanNearby {
public:
    virtual ~ScanNearby() = default;
    virtual bool discoverable() const = 0;
    virtual bool scanningNow() const = 0;
    virtual void setScanningNow(bool scanning) = 0;
    virtual QCoro::Task<void> quickCheck(bool force) = 0;
    virtual QCoro::Task<void> announce(AnnounceFlags flags) = 0;
    virtual QCoro::Task<void> probeFavorites(QList<FavoriteDevice> favorites) = 0;
    virtual QCoro::Task<bool> scanCustomRange(QStringList knownIps, qint64 port, QString range) = 0;
    // Cancels the pool of the range sweep under way, which then ends as a sweep read short does.
    virtual void cancelRangeSweep() = 0;
    virtual QCoro::Task<void> scanSubnet(QStringList knownIps, QString base, qint64 port,
                                         std::optional<int> parallelism) = 0;
    virtual QCoro::Task<bool> restartMulticast() = 0;
    virtual QCoro::Task<void> helloAllKnownDevices() = 0;
};

struct ScanServiceEnvironment {
    std::function<SettingsState()> settings;
    std::function<std::optional<int>()> serverPort; // the running server's port; none when stopped
    std::function<QList<FavoriteDevice>()> favorites;
    std::function<QStringList()> legacyScanAddresses;
    bool isDesktop = true;
};

// One address per distinct /24 network, the first seen for each, in order.
QStringList subnetBases(const QStringList &addresses);
// Desktop parallelism per subnet when `bases` subnets are swept at once.
int parallelismPerSubnet(int bases);

class ScanService final : public QObject {
    Q_OBJECT
public:
    static constexpr Millis scanPause{750};

    ScanService(ScanServiceEnvironment env, ScanNearby &nearby, MdnsControl &mdns, NetworkLogNotifier &networkLog,
                Timers &timers, QObject *parent = nullptr);
    ~ScanService() override;

    // None of these fails its caller except restartDiscovery (the failure of the last run).
    QCoro::Task<void> quickScan();
    QCoro::Task<void> smartScan(bool initial = false, bool force = false);
    QCoro::Task<void> runManualScan() { return smartScan(false, true); }
    QCoro::Task<void> restartDiscovery();
    // While the server runs: a forced hello to every listed device (all at once, awaited), then a
    // forced announcement burst and a new DNS-SD advertisement where those are on.
    QCoro::Task<void> refreshAnnouncements();
    // While discoverable with multicast on: the listener restarted, a quick check and a forced
    // announcement (true); otherwise the listener stopped (false).
    QCoro::Task<bool> restartMulticast() { return nearby_.restartMulticast(); }
    QCoro::Task<void> delayMs(int ms);

    // Called on every settings change. A new range or network-scan switch overtakes the smart scan
    // under way: its range sweep is cancelled, it sweeps nothing more, and the next smart scan
    // waits for it to end and then scans by the new settings.
    void settingsChanged();

    int restartRequests() const { return restartRequests_; }

private:
    struct RunningScan {
        SettingsState settings; // as the scan read them when it started
        bool sweepingRange = false;
        bool overtaken = false;
        OneShot<bool> ended;
    };

    QCoro::Task<void> smartScanSteps(bool initial, bool force, std::shared_ptr<RunningScan> scan);
    QCoro::Task<void> restartRun();
    QCoro::Task<void> restartOnce();

    ScanServiceEnvironment env_;
    ScanNearby &nearby_;
    MdnsControl &mdns_;
    NetworkLogNotifier &networkLog_;
    Timers &timers_;
    int restartRequests_ = 0;
    std::shared_ptr<SharedRun> restartRun_;
    std::shared_ptr<RunningScan> scan_;
};

// On the scans, the DNS-SD control and the settings of the container, whose changes it follows.
std::shared_ptr<ScanService> makeScanService(ProviderContainer &c);
inline const Provider<ScanService> scanServiceProvider{QStringLiteral("scanServiceProvider"), makeScanService};

// Every change of the network state restarts discovery (coalesced), while `context` lives.
void followNetworkChanges(ProviderContainer &container, QObject *context);

} // namespace vv
