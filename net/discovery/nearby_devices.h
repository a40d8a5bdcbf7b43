#pragma once
// The peers this instance believes reachable, keyed by address. A device enters only after a
// request checked its identity; a heartbeat re-asks the listed devices and drops those that stop
// answering. The notifier also owns the multicast service and offers its operations.
#include "core/clock.h"
#include "core/models/enums.h"
#include "core/models/states.h"
#include "core/notifier.h"
#include "core/oneshot.h"
#include "core/providers.h"
#include "net/access/nearby_device_registry.h"
#include "net/discovery/multicast_service.h"
#include "net/discovery/network_state.h"
#include "net/discovery/peer_info_requests.h"
#include "net/discovery/udp_socket.h"
#include "net/mdns/mdns_service.h"
#include "net/scan/nearby_scans.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

class NetworkLogNotifier;

enum class PresenceSource { mdns, udp };

// What the list knows of one fingerprint besides the device itself. Times are monotonic ms.
struct DeviceLiveness {
    std::optional<qint64> lastSeen;
    std::optional<qint64> mdnsSeenAt;
    std::optional<qint64> udpSeenAt;
    std::optional<qint64> lastCheckAt;
    std::optional<qint64> expectOfflineUntil;
    std::optional<PowerAction> expectOfflineAction;
    int missCount = 0;

    std::optional<qint64> latestPresence() const;
};

// The services the list reads but does not own.
struct NearbyEnvironment {
    std::function<MulticastSettings()> multicastSettings{};
    // The running HTTPS server; null while it is stopped.
    std::function<const ServerState *()> server{};
    std::function<QString()> ownFingerprint{};
    // Refreshes the favourite with the device's fingerprint, if any (the favourite store decides).
    std::function<QCoro::Task<void>(Device)> updateFavorite{};
    // A quick check re-asks every device itself: the heartbeat waits for the next tick.
    std::function<bool()> quickCheckInProgress{};
    // Whether a favourite has exactly this fingerprint: a full list always makes room for one.
    std::function<bool(const QString &)> isFavorite{};
    bool isDesktop = true;
};

struct NearbyServices {
    PeerInfoRequests &peers;
    UdpSocketFactory &sockets;
    NetworkPlatform &platform;
    NetworkLogNotifier &networkLog;
    Clock &clock;
    Timers &timers;
};

class NearbyDevicesNotifier final : public StateNotifier<NearbyDevicesState>,
                                    public AnnouncementSink,
                                    public NearbyDeviceRegistry,
                                    public MdnsNearbyList,
                                    public ScanTargetList {
    Q_OBJECT
public:
    static constexpr Millis heartbeatInterval{15'000};
    static constexpr Millis fastRecheckDelay{2'000};
    static constexpr qint64 expectOfflineMs = 45'000;
    static constexpr qint64 dueMs = 30'000;
    static constexpr qint64 dueWithPresenceMs = 180'000;
    static constexpr qint64 presenceMs = 300'000;
    static constexpr qint64 staleMs = 600'000;
    static constexpr qint64 pruneEveryMs = 30'000;
    static constexpr qint64 probeReuseMs = 5'000;
    // Devices the list holds at most. Beyond, a new favourite takes the place of the device
    // heard from longest ago that is no favourite; any other new device is refused.
    static constexpr qsizetype maxDevices = 512;
    // Refusals of a full list are logged per burst: its first one, then, once a second has passed
    // without one (or a minute since it began), how many more there were.
    static constexpr Millis refusalBurstGap{1'000};
    static constexpr qint64 refusalBurstMostMs = 60'000;
    // Announcements are hints anyone can send: the probes they start are bounded per sender
    // address (one per gap, a few new ports a minute, then only the latest) and in total.
    static constexpr qint64 announcementProbeGapMs = 5'000;
    static constexpr int maxNewPortsPerMinute = 3;
    static constexpr int maxAnnouncementProbes = 16;
    static constexpr int maxAnnouncers = 1024;
    static constexpr int maxPresenceRecords = 1024;

    NearbyDevicesNotifier(NearbyEnvironment env, NearbyServices services, QObject *parent = nullptr);
    ~NearbyDevicesNotifier() override;

    // The list itself.
    void upsertDevice(const Device &device) override { listDevice(device); }
    // False when the device is refused: the list is full and it is no favourite.
    bool listDevice(const Device &device);
    bool removeDevice(const QString &ip, const std::optional<QString> &fingerprint = std::nullopt) override;
    std::optional<Device> deviceByFingerprint(const std::optional<QString> &fingerprint) const override;
    QList<Device> listedDevices() const override { return state().devices.values(); }
    void clearDevices();
    void setScanningNow(bool scanning) override;
    void setRunningIps(OrderedSet<QString> runningIps) override;

    // Requests that may list a device.
    QCoro::Task<std::optional<Device>> probeEndpoint(QString ip, qint64 port,
                                                     std::optional<QString> fingerprint) override
    {
        return probeEndpoint(std::move(ip), port, std::move(fingerprint), false);
    }
    QCoro::Task<std::optional<Device>> probeEndpoint(QString ip, qint64 port, std::optional<QString> fingerprint,
                                                     bool force);
    QCoro::Task<std::optional<Device>> requestDeviceInfo(QString ip, qint64 port,
                                                         std::optional<QString> fingerprint = std::nullopt) override;
    QCoro::Task<void> handleIncomingContact(QString ip, qint64 port, std::optional<QString> fingerprint) override;
    // True when the device answered and is listed; a silent one is removed.
    QCoro::Task<bool> recheckDevice(Device device);
    QCoro::Task<void> helloAllKnownDevices() override;
    // The heartbeat's check of one listed device (info pinned to its fingerprint); none when silent.
    QCoro::Task<std::optional<Device>> checkDevice(Device device) override;

    // Liveness.
    void expectOffline(const Device &device, PowerAction action);
    void markSeenByMdns(const QString &fingerprint) override { markSeen(fingerprint, PresenceSource::mdns); }
    void markSeenByUdp(const QString &fingerprint) { markSeen(fingerprint, PresenceSource::udp); }
    void markEndpointLost(const QString &fingerprint, const QString &ip, qint64 port) override;
    void requestHeartbeat();
    // Returns when the heartbeat in progress has ended, at once when none runs.
    QCoro::Task<void> waitForHeartbeat() override;
    // Drops the devices unheard for more than 600 s.
    void purgeStaleDevices() override;

    // Multicast, through the service this list holds.
    void announce(bool force = false, bool burst = true);
    QCoro::Task<void> sendExitAnnouncement();
    QCoro::Task<void> stopMulticastForBackground();
    QCoro::Task<void> restartMulticastListener() override;
    // What the scans read and drive besides the list: the heartbeat and the multicast service.
    const NearbyDevicesState &nearbyState() const override { return state(); }
    bool heartbeatInProgress() const override { return heartbeatRunning(); }
    void invalidateMulticastInterfaces() override;
    QCoro::Task<void> stopMulticastListener() override;
    QCoro::Task<void> announce(AnnounceFlags flags) override;
    MulticastService &multicast() { return *multicast_; }

    // AnnouncementSink
    bool discoverable() const override { return state().discoverable; }
    QCoro::Task<void> udpAnnouncementReceived(QString ip, int port, QString fingerprint) override;
    bool udpExitReceived(const QString &ip, const QString &fingerprint) override;

    // For tests and the scans.
    bool heartbeatRunning() const { return heartbeat_ != nullptr; }
    std::optional<DeviceLiveness> liveness(const QString &fingerprint) const;
    int heartbeatLimit() const { return env_.isDesktop ? 8 : 4; }
    // Endpoints whose last probe start is remembered.
    int probeTimeCount() const { return int(lastProbeAt_.size()); }

private:
    struct Probe {
        OneShot<std::optional<Device>> done;
        std::exception_ptr error;
    };

    qint64 now() const { return services_.clock.monotonicMs(); }
    bool serverRunning() const { return env_.server && env_.server() != nullptr; }
    bool isFavorite(const QString &fingerprint) const { return env_.isFavorite && env_.isFavorite(fingerprint); }
    bool makeRoomFor(const Device &device, OrderedMap<QString, Device> &devices);
    void logRefusal(const Device &device);
    void endRefusalBurst();
    void publishDevices(OrderedMap<QString, Device> devices);
    void dispatchFavoriteUpdate(const Device &device);
    QCoro::Task<void> awaitFavoriteUpdate(Device device);
    std::optional<Device> checkedListed(const QString &ip, const std::optional<QString> &expected);
    QCoro::Task<void> runProbe(std::shared_ptr<Probe> probe, QString key, QString ip, qint64 port,
                               std::optional<QString> fingerprint);
    QCoro::Task<std::optional<Device>> hello(QString ip, qint64 port, std::optional<QString> fingerprint);

    void markSeen(const QString &fingerprint, PresenceSource source);
    void pruneLiveness();
    void leaveFastRecheck(const QString &fingerprint);
    void scheduleFastRecheck();
    bool hasRecentPresence(const DeviceLiveness *record) const;
    std::optional<qint64> lastContact(const Device &device) const;
    bool isStale(const Device &device) const;
    bool isDue(const Device &device) const;
    std::optional<PowerAction> pendingDeparture(const QString &fingerprint);
    struct Announcer;
    std::shared_ptr<Announcer> announcer(const QString &ip);
    QCoro::Task<void> probeAnnounced(QString ip, int port, QString fingerprint);
    QCoro::Task<void> runHeartbeat(std::shared_ptr<OneShot<bool>> marker);
    QCoro::Task<void> heartbeat();

    NearbyEnvironment env_;
    NearbyServices services_;
    std::unique_ptr<MulticastService> multicast_;
    QHash<QString, std::shared_ptr<Probe>> probesInFlight_;
    QHash<QString, qint64> lastProbeAt_;
    QHash<QString, std::shared_ptr<Announcer>> announcers_; // by sender address, bounded
    int announcementProbes_ = 0;                            // in flight
    QHash<QString, qint64> lastContact_;
    QHash<QString, DeviceLiveness> liveness_;
    QSet<QString> fastRecheck_;
    std::shared_ptr<OneShot<bool>> heartbeat_;
    std::optional<qint64> lastPruneAt_;
    std::unique_ptr<TimerHandle> heartbeatTimer_;
    std::unique_ptr<TimerHandle> fastTimer_;
    std::unique_ptr<TimerHandle> firedFastTimer_; // kept until the next one: a handle may not die in its callback
    struct RefusalBurst {
        qint64 beganAt = 0;
        qint64 lastAt = 0;
        qint64 notShown = 0;
    };
    std::optional<RefusalBurst> refusals_;
    std::unique_ptr<TimerHandle> refusalTimer_;
    std::unique_ptr<TimerHandle> firedRefusalTimer_;
};

// The list's two requests are the peer info client's own.
std::shared_ptr<PeerInfoRequests> makePeerInfoRequests(ProviderContainer &c);
inline const Provider<PeerInfoRequests> peerInfoRequestsProvider{QStringLiteral("peerInfoRequestsProvider"),
                                                                 makePeerInfoRequests};
// Over the settings, the server, the own identity, the favourites and the scans of the container.
std::shared_ptr<NearbyEnvironment> makeNearbyEnvironment(ProviderContainer &c);
inline const Provider<NearbyEnvironment> nearbyEnvironmentProvider{QStringLiteral("nearbyEnvironmentProvider"),
                                                                   makeNearbyEnvironment};

std::shared_ptr<NearbyDevicesNotifier> makeNearbyDevices(ProviderContainer &c);
inline const Provider<NearbyDevicesNotifier> nearbyDevicesProvider{QStringLiteral("nearbyDevicesProvider"),
                                                                   makeNearbyDevices};

// The list owns the multicast service; this hands out that one.
inline const Provider<MulticastService> multicastServiceProvider{
    QStringLiteral("multicastServiceProvider"), [](ProviderContainer &c) {
        return std::shared_ptr<MulticastService>(std::shared_ptr<void>(), &c.read(nearbyDevicesProvider).multicast());
    }};

// The routes and clients see the list itself, unless a test puts a fake in its place.
inline const Provider<NearbyDeviceRegistry> nearbyDeviceRegistryProvider{
    QStringLiteral("nearbyDeviceRegistryProvider"), [](ProviderContainer &c) {
        return std::shared_ptr<NearbyDeviceRegistry>(std::shared_ptr<void>(), &c.read(nearbyDevicesProvider));
    }};

} // namespace vv
