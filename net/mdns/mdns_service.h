#pragma once
// Publishes this instance over DNS-SD and browses for the others: a resolved service is verified
// by HELLO probes of its ranked addresses before its device enters the nearby-device list.
#include "net/mdns/mdns_control.h"
#include "core/clock.h"
#include "core/models/device.h"
#include "core/models/favorite_device.h"
#include "core/providers.h"
#include "core/shared_run.h"
#include "net/discovery/network_interfaces.h"
#include "net/mdns/dnssd.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace vv {

class NetworkLogNotifier;

// What the DNS-SD service needs of the nearby-device list; the list implements it.
class MdnsNearbyList {
public:
    virtual ~MdnsNearbyList() = default;
    // The first listed device with this fingerprint ignoring case; none for none or empty.
    virtual std::optional<Device> deviceByFingerprint(const std::optional<QString> &fingerprint) const = 0;
    virtual QList<Device> listedDevices() const = 0;
    // A HELLO to ip:port expecting the fingerprint; the device or none, never a failure.
    virtual QCoro::Task<std::optional<Device>> probeEndpoint(QString ip, qint64 port,
                                                             std::optional<QString> fingerprint) = 0;
    virtual void markSeenByMdns(const QString &fingerprint) = 0;
    virtual void markEndpointLost(const QString &fingerprint, const QString &ip, qint64 port) = 0;
};

struct MdnsEnvironment {
    std::function<QString()> deviceName;
    std::function<QString()> ownFingerprint;
    std::function<QStringList()> localIps;
    // The machine's interfaces with their IPv4 subnets; may throw.
    std::function<QList<NetworkInterfaceInfo>()> interfaces;
    // The user's favourites: their services go ahead of the others; may throw.
    std::function<QList<FavoriteDevice>()> favorites{};
};

struct MdnsEndpoint {
    QString ip;
    qint64 port = 0;
    QString fingerprint;
    bool operator==(const MdnsEndpoint &) const = default;
};

class MdnsService final : public QObject, public MdnsControl {
    Q_OBJECT
public:
    // Anyone on the link can publish services: resolves in flight are bounded, and so are endpoint
    // searches, in total and per responder (the host name and interface a service was resolved
    // on, and the address that host resolved to). The rest wait in bounded queues.
    // Before its resolve a service shows only its name: one named like a favourite or a listed
    // device goes first, one such name at a time, the others are taken in turn from the oldest and
    // the newest found, so a flood found first holds up a later service for a few turns only.
    // Services found beyond the resolve queue stay with the browse (its newest few also here) and
    // are taken from there. Searches beyond their queue wait resolved, at most maxParkedSearches
    // (while that many wait, no further resolve starts). Waiting searches go ahead by turns: the
    // preferred first, then the responder served longest ago, newest first, so one responder's
    // flood never holds up another's. Preferred is a service with an address a favourite or a
    // listed device is known at; a claimed fingerprint of one only while no other service of that
    // claim is preferred, as is one known address: copies share one place.
    static constexpr int maxResolves = 8;
    static constexpr int maxQueuedResolves = 256;
    static constexpr int maxPreferredResolves = 16;
    static constexpr int maxLatestFound = 16;
    static constexpr int maxSearches = 16;
    static constexpr int maxSearchesPerResponder = 2;
    // Beyond maxSearches, for the preferred.
    static constexpr int maxPreferredSearches = 4;
    static constexpr int maxQueuedSearches = 64;
    static constexpr int maxQueuedSearchesPerResponder = 2;
    static constexpr int maxParkedSearches = 4096;
    // Verified endpoints kept for their loss: names anyone may publish, so a few per fingerprint
    // and so many in all, those of listed devices first.
    static constexpr int maxNamesPerFingerprint = 4;
    static constexpr int maxEndpoints = 2048;
    // A search probes its candidates side by side, those sharing a network with this machine
    // first, and takes the best ranked that answers. One silent past the deadline counts as
    // failed, and its address is probed for no other service until its entry expires or a HELLO
    // there succeeds (a quick failure is no silence: something answered); while one search
    // probes an address, the others that name it wait for that probe.
    static constexpr Millis probeDeadline{1'000};
    static constexpr int maxProbesPerSearch = 4;
    static constexpr int maxSilentAddresses = 1024;
    static constexpr qint64 silentAddressMs = 30'000;

    MdnsService(MdnsEnvironment env, MdnsNearbyList &nearby, DnssdBackend &backend, NetworkLogNotifier &networkLog,
                Clock &clock, Timers &timers, QObject *parent = nullptr);
    ~MdnsService() override;

    QCoro::Task<void> startAdvertising(int port) override;
    QCoro::Task<void> stopAdvertising() override;
    QCoro::Task<void> startBrowsing() override;
    QCoro::Task<void> stopBrowsing() override;

    bool advertising() const { return bool(advertisement_); }
    bool browsing() const { return bool(browse_); }
    int generation() const { return generation_; }
    // Verified endpoints by service instance name.
    const QHash<QString, MdnsEndpoint> &endpoints() const { return endpoints_; }
    // Addresses that stayed silent lately, not probed again until they expire.
    bool silentAddress(const QString &ip) const;

private:
    QCoro::Task<void> guarded(QCoro::Task<void> task, QString label);
    QCoro::Task<void> advertiseNow(int port);
    QCoro::Task<void> browseNow();
    void onLost(const DnssdService &service, int generation);
    // Who a search is charged to: the named host and the address it resolved to.
    struct Responder {
        QString host;
        QString address;
        // Held while preferred: the place of a known address or of a claimed fingerprint.
        std::shared_ptr<void> place;
        QString knownIp; // the candidate a favourite or a listed device is known at, if any
        bool preferred() const { return bool(place); }
    };
    // Where a waiting search stands: the preferred first, then the responder whose last turn was
    // longest ago, then the newest.
    struct SearchRank {
        bool preferred;
        quint64 lastServed;
        quint64 arrival;
    };

    void requestResolve(DnssdBrowse &browse, const DnssdService &service);
    bool waitingResolve(const QString &key) const;
    bool namedAsWanted(const QString &name);
    void startResolve(DnssdBrowse &browse, const DnssdService &service);
    void resolveEnded(DnssdBrowse &browse, const DnssdService &service);
    void pumpResolves(DnssdBrowse &browse);
    void refillResolves(DnssdBrowse &browse);
    std::optional<DnssdService> nextResolve();
    void forgetResolve(const DnssdService &service);
    QCoro::Task<void> verify(DnssdService service, int generation);
    QStringList candidatesOf(const DnssdService &service) const;
    QString joinKeyOf(const DnssdService &service) const;
    Responder responderOf(const DnssdService &service, const QStringList &candidates);
    std::shared_ptr<void> takePlace(const QString &key);
    bool wantedFingerprint(const std::optional<QString> &fingerprint, const QList<FavoriteDevice> &favorites) const;
    QList<FavoriteDevice> favorites() const;
    SearchRank rankOf(const Responder &responder, quint64 arrival) const;
    bool hasSearchRoom(const Responder &responder) const;
    bool takeSearchSlot(const Responder &responder);
    void releaseSearchSlot(const Responder &responder);
    std::shared_ptr<OneShot<bool>> queueSearch(const Responder &responder);
    void dropQueuedSearches();
    bool canQueueSearch(const Responder &responder, const QHash<QString, int> &waiting, qsizetype queued) const;
    void promoteParkedSearches();
    QCoro::Task<void> boundedSearch(DnssdService service, int generation, Responder responder,
                                    std::shared_ptr<OneShot<bool>> turn);
    QCoro::Task<void> searchEndpoint(DnssdService service, int generation, QString knownIp);
    struct CandidateProbes;
    QCoro::Task<void> probeCandidate(std::shared_ptr<CandidateProbes> probes, qsizetype index, QString ip, qint64 port,
                                     std::optional<QString> fingerprint);
    void launchProbe(const std::shared_ptr<CandidateProbes> &probes, qsizetype index, const QString &ip, qint64 port,
                     const std::optional<QString> &fingerprint);
    void settleAddress(const QString &ip, const CandidateProbes *owner);
    void markSilent(const QString &ip);
    std::optional<Device> knownEndpoint(const DnssdService &service, const QStringList &candidates) const;
    void accept(const DnssdService &service, const Device &device, bool known);
    void recordEndpoint(const QString &name, const MdnsEndpoint &endpoint);
    void log(const QString &line);

    MdnsEnvironment env_;
    MdnsNearbyList &nearby_;
    DnssdBackend &backend_;
    NetworkLogNotifier &networkLog_;
    Clock &clock_;
    Timers &timers_;
    std::unique_ptr<DnssdAdvertisement> advertisement_;
    std::shared_ptr<SharedRun> advertiseStart_;
    std::unique_ptr<DnssdBrowse> browse_;
    std::shared_ptr<SharedRun> browseStart_;
    int generation_ = 0;
    QString ownFingerprint_;
    QHash<QString, MdnsEndpoint> endpoints_;
    QHash<QString, std::shared_ptr<SharedRun>> verifications_;
    QSet<QString> resolving_; // keys of the resolves in flight
    std::deque<DnssdService> preferredResolves_;
    std::deque<DnssdService> queuedResolves_; // in the order found
    // Set: the services the browse found after this one wait there, to be taken in order.
    std::optional<quint64> resolveBacklog_;
    // The newest of those, and the ones of them already taken ahead of their turn (by found order).
    std::deque<DnssdService> latestFound_;
    std::set<quint64> takenAhead_;
    bool newestTurn_ = false;
    // The names of favourites and listed devices, read again every so many waiting services.
    QSet<QString> wantedNames_;
    int wantedNamesAge_ = -1;
    // The preferred places by key, each held by one search (waiting or running) at a time.
    QHash<QString, std::weak_ptr<void>> places_;
    QHash<QString, qint64> silentSince_; // by address
    // Addresses with a probe of some search before its deadline, and the searches waiting for it.
    struct AddressProbe {
        const CandidateProbes *owner = nullptr;
        std::vector<std::weak_ptr<CandidateProbes>> waiting;
    };
    QHash<QString, AddressProbe> probing_;
    int searches_ = 0;                        // running
    QHash<QString, int> searchesByResponder_; // by host and by address
    QHash<QString, quint64> lastServed_;      // by address: the turn it last had
    quint64 turns_ = 0;
    quint64 arrivals_ = 0;
    struct QueuedSearch {
        Responder responder;
        quint64 arrival = 0;
        std::shared_ptr<OneShot<bool>> turn; // true once a slot was taken for it
    };
    std::deque<QueuedSearch> queuedSearches_;
    struct ParkedSearch {
        Responder responder;
        DnssdService service;
        int generation = 0;
        quint64 arrival = 0;
    };
    std::deque<ParkedSearch> parkedSearches_;
    std::optional<Responder> promoted_; // the responder of the parked search verify() takes up next
};

// Over the nearby-device list and the supplied backend.
std::shared_ptr<MdnsService> makeMdnsService(ProviderContainer &c);
inline const Provider<MdnsService> mdnsServiceProvider{QStringLiteral("mdnsServiceProvider"), makeMdnsService};

} // namespace vv
