#pragma once
// The active side of discovery that the nearby-device list runs: the quick check of every listed
// device, the favourite probe, the IP-range and /24 sweeps and the multicast restart.
#include "core/clock.h"
#include "core/models/device.h"
#include "core/models/favorite_device.h"
#include "core/models/states.h"
#include "core/shared_run.h"
#include "net/discovery/bounded_task_pool.h"
#include "net/discovery/multicast_service.h"
#include "net/scan/scan_service.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

// What the scans need of the nearby-device list; the list implements it.
class ScanTargetList {
public:
    virtual ~ScanTargetList() = default;
    virtual const NearbyDevicesState &nearbyState() const = 0;
    virtual void upsertDevice(const Device &device) = 0;
    virtual bool removeDevice(const QString &ip, const std::optional<QString> &fingerprint) = 0;
    // INFO request without the announce flag; none on any failure. Does not upsert.
    virtual QCoro::Task<std::optional<Device>> requestDeviceInfo(QString ip, qint64 port,
                                                                 std::optional<QString> fingerprint) = 0;
    // The heartbeat's check of one listed device (INFO with its fingerprint); none when silent.
    virtual QCoro::Task<std::optional<Device>> checkDevice(Device device) = 0;
    virtual void purgeStaleDevices() = 0;
    virtual bool heartbeatInProgress() const = 0;
    // Returns when the heartbeat in progress has ended (at once when none runs).
    virtual QCoro::Task<void> waitForHeartbeat() = 0;
    virtual void setRunningIps(OrderedSet<QString> runningIps) = 0;
    virtual void setScanningNow(bool scanning) = 0;
    // A forced HELLO to every listed device, all at once; returns when each has answered or not.
    virtual QCoro::Task<void> helloAllKnownDevices() = 0;
    // The multicast operations the list offers.
    virtual void invalidateMulticastInterfaces() = 0;
    virtual QCoro::Task<void> restartMulticastListener() = 0;
    virtual QCoro::Task<void> stopMulticastListener() = 0;
    virtual QCoro::Task<void> announce(AnnounceFlags flags) = 0;
};

struct ScanEnvironment {
    std::function<SettingsState()> settings;
    std::function<bool()> serverRunning;
    bool isDesktop = true;
};

// The scans, and the list they run on, as the scan service drives them.
class NearbyScans final : public QObject, public ScanNearby {
    Q_OBJECT
public:
    static constexpr int desktopParallelism = 85;
    static constexpr int phoneParallelism = 64;
    static constexpr qint64 quickCheckSpacingMs = 20'000;

    NearbyScans(ScanEnvironment env, ScanTargetList &list, Clock &clock, QObject *parent = nullptr);
    ~NearbyScans() override;

    int defaultParallelism() const { return env_.isDesktop ? desktopParallelism : phoneParallelism; }

    bool discoverable() const override { return list_.nearbyState().discoverable; }
    bool scanningNow() const override { return list_.nearbyState().scanningNow; }
    void setScanningNow(bool scanning) override { list_.setScanningNow(scanning); }
    QCoro::Task<void> announce(AnnounceFlags flags) override { return list_.announce(flags); }
    QCoro::Task<void> helloAllKnownDevices() override { return list_.helloAllKnownDevices(); }

    // At most one at a time, never alongside a heartbeat, at least 20 s apart unless forced.
    QCoro::Task<void> quickCheck(bool force = false) override;
    bool quickCheckInProgress() const { return bool(quickCheck_); }
    // Asks the favourites that are not listed for their info.
    QCoro::Task<void> probeFavorites(QList<FavoriteDevice> favorites) override;
    // True when a valid range held addresses to ask.
    QCoro::Task<bool> scanCustomRange(QStringList knownIps, qint64 port, QString range) override;
    void cancelRangeSweep() override;
    // Sweeps the /24 network of `base`.
    QCoro::Task<void> scanSubnet(QStringList knownIps, QString base, qint64 port,
                                 std::optional<int> parallelism = std::nullopt) override;
    // Restarts or stops the multicast listener by the settings; true when multicast is on.
    QCoro::Task<bool> restartMulticast() override;
    // Cancels and forgets every subnet pool (also when the scans go away, before the list they run on).
    void cancelAllScans();

private:
    using InfoResult = std::pair<QString, std::optional<Device>>;
    using InfoPool = BoundedTaskPool<std::optional<Device>>;

    QCoro::Task<void> checkAll();
    static QCoro::Task<InfoResult> checkJob(QPointer<NearbyScans> self, Device device);
    // With skipListed, an address the list holds when the task starts is not asked.
    static QCoro::Task<std::optional<Device>> infoJob(QPointer<NearbyScans> self, QString ip, qint64 port,
                                                      std::optional<QString> fingerprint, bool skipListed);
    // Upserts every device the pool gives while the list stays discoverable.
    QCoro::Task<void> upsertResults(std::shared_ptr<InfoPool> pool);
    void setRunning(const QString &base, bool running);

    ScanEnvironment env_;
    ScanTargetList &list_;
    Clock &clock_;
    std::shared_ptr<SharedRun> quickCheck_;
    std::optional<qint64> lastQuickCheckEndMs_;
    QHash<QString, std::shared_ptr<InfoPool>> scanPools_;
    std::shared_ptr<InfoPool> rangePool_;
};

// On the nearby-device list of the container.
std::shared_ptr<NearbyScans> makeNearbyScans(ProviderContainer &c);
inline const Provider<NearbyScans> nearbyScansProvider{QStringLiteral("nearbyScansProvider"), makeNearbyScans};

} // namespace vv
