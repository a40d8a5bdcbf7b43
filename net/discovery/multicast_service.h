#pragma once
// Announces this instance on the LAN by UDP multicast and listens for the announcements of
// others. A received announcement is only a hint: the sink verifies the sender itself.
#include "core/clock.h"
#include "net/discovery/network_interfaces.h"
#include "net/discovery/udp_socket.h"

#include <QCoroTask>
#include <QList>
#include <QHash>
#include <QObject>
#include <QString>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

class NetworkLogNotifier;

inline const QString multicastProtocolTag = QStringLiteral("Q10");

// The settings the service reads at each send and listener start.
struct MulticastSettings {
    QString multicastGroup = QStringLiteral("224.0.0.192");
    std::optional<int> multicastPort; // none: the server port is used
    int port = 41285;                 // the configured HTTPS port
};

struct MulticastEnvironment {
    std::function<MulticastSettings()> settings;
    std::function<std::optional<int>()> serverPort; // the running HTTPS server's port; none when it is not running
    std::function<QString()> ownFingerprint;
};

// What the listener hands on; the nearby-device list implements it.
class AnnouncementSink {
public:
    virtual ~AnnouncementSink() = default;
    // While false nothing is sent (but exits) and nothing received is handled.
    virtual bool discoverable() const = 0;
    // A peer announced its HTTPS port: mark it seen over UDP, then probe the endpoint.
    virtual QCoro::Task<void> udpAnnouncementReceived(QString ip, int port, QString fingerprint) = 0;
    // A peer is going away: remove the device at ip if it carries this fingerprint; true when removed.
    virtual bool udpExitReceived(const QString &ip, const QString &fingerprint) = 0;
};

struct MulticastInterface {
    QString name;
    int index = 0;
    QString address; // the first non-loopback IPv4 address

    bool operator==(const MulticastInterface &) const = default;
};

struct AnnounceFlags {
    bool force = false;
    bool exit = false;
    bool burst = false;
};

// Builds "Q10|<fingerprint>|<port>" or "Q10|<fingerprint>|exit".
QByteArray announcementPayload(const QString &fingerprint, std::optional<int> tcpPort);

class MulticastService final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 throttleMs = 10'000;
    static constexpr qint64 interfaceCacheMs = 5'000;
    static constexpr Millis burstGap{120};
    static constexpr int burstRepetitions = 3;

    MulticastService(MulticastEnvironment env, AnnouncementSink &sink, UdpSocketFactory &sockets,
                     NetworkPlatform &platform, NetworkLogNotifier &networkLog, Clock &clock, Timers &timers,
                     QObject *parent = nullptr);
    ~MulticastService() override;

    // Never fails; failures are logged.
    QCoro::Task<void> sendAnnouncement(AnnounceFlags flags);
    // The listener operations run one after another, in call order.
    QCoro::Task<void> restartListener();
    QCoro::Task<bool> stopListener();
    QCoro::Task<void> enqueuePlatformRelease();

    void invalidateInterfaceCache();
    // Throws when the system's interfaces cannot be read.
    QList<MulticastInterface> usableInterfaces();

    bool listening() const { return listening_; }
    // The port the listener is bound to; 0 when stopped.
    quint16 listenerPort() const;

private:
    class Chain {
    public:
        struct Turn {
            Chain *chain;
            bool await_ready() noexcept;
            void await_suspend(std::coroutine_handle<> h) { chain->waiters_.push_back(h); }
            void await_resume() noexcept {}
        };
        struct Release {
            Chain *chain;
            ~Release() { chain->release(); }
        };
        Turn turn() { return Turn{this}; }

    private:
        void release();
        bool busy_ = false;
        std::deque<std::coroutine_handle<>> waiters_;
    };

    bool discoverable() const { return sink_.discoverable(); }
    // The system's interfaces, listed at most every interfaceCacheMs; throws as the listing does.
    QList<NetworkInterfaceInfo> interfaceListing();
    // The group is link-local with TTL 1: a sender outside the arrival interface's subnets is forged.
    bool onArrivalLink(const ReceivedDatagram &datagram);
    int tcpPort(const MulticastSettings &s) const;
    void startListenerNow();
    bool stopListenerNow();
    void platformRelease() {}
    void onReadyRead(UdpSocket *socket);
    void onSocketError(const QString &error);
    QCoro::Task<void> handleDatagram(ReceivedDatagram datagram);
    void startHandling(ReceivedDatagram datagram);
    // Announcement lines: one a second per sender address; the rest are counted and the count
    // written before the sender's next line.
    void logAnnouncement(const QString &ip, const QString &line);

    MulticastEnvironment env_;
    AnnouncementSink &sink_;
    UdpSocketFactory &sockets_;
    NetworkPlatform &platform_;
    NetworkLogNotifier &networkLog_;
    Clock &clock_;
    Timers &timers_;

    bool listening_ = false;
    std::unique_ptr<UdpSocket> socket_;
    QList<QMetaObject::Connection> subscription_;
    std::optional<QList<NetworkInterfaceInfo>> interfaces_;
    qint64 interfacesAtMs_ = 0;
    std::optional<qint64> lastAnnouncementMs_;
    Chain chain_;
    struct LineRate {
        qint64 loggedAt = 0; // monotonic ms
        qint64 skipped = 0;
    };
    QHash<QString, LineRate> lineRate_; // by sender address, bounded
};

} // namespace vv
