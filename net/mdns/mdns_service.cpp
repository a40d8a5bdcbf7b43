#include "net/mdns/mdns_service.h"

#include "core/log.h"
#include "core/network_log.h"
#include "core/settings/settings_notifier.h"
#include "net/access/tls_identity_source.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/network_state.h"
#include "net/mdns/mdns_record.h"

#include <algorithm>

namespace vv {

namespace {

QString failureText() { return log::describe(std::current_exception()); }

std::optional<QString> fingerprintOf(const DnssdService &service)
{
    return txtValue(service.txt, QStringLiteral("fp"));
}

// A found service as the browse tells it apart.
QString resolveKeyOf(const DnssdService &service)
{
    return service.name + QChar(0x1f) + service.type + QChar(0x1f) + service.domain.toLower();
}

// Who published it, as far as a resolve shows: the host it names on the interface it came over.
QString responderOf(const DnssdService &service)
{
    return service.hostName.toLower() + QChar(0x1f) + QString::number(service.interfaceIndex);
}

} // namespace

MdnsService::MdnsService(MdnsEnvironment env, MdnsNearbyList &nearby, DnssdBackend &backend,
                         NetworkLogNotifier &networkLog, QObject *parent)
    : QObject(parent), env_(std::move(env)), nearby_(nearby), backend_(backend), networkLog_(networkLog)
{}

MdnsService::~MdnsService()
{
    dropQueuedSearches();
    if (browse_)
        browse_->stop();
    if (advertisement_)
        advertisement_->stop();
}

void MdnsService::log(const QString &line) { networkLog_.addLog(line); }

QCoro::Task<void> MdnsService::guarded(QCoro::Task<void> task, QString label)
{
    try {
        co_await std::move(task);
    } catch (...) {
        loggers::mdns().warning(QStringLiteral("Unexpected mDNS ") + label + QStringLiteral(" failure"), failureText());
    }
}

QCoro::Task<void> MdnsService::startAdvertising(int port)
{
    if (advertiseStart_) {
        const auto run = advertiseStart_;
        co_await run->join();
        co_return;
    }
    if (advertisement_)
        co_return;
    QPointer<MdnsService> self(this);
    const auto run =
        SharedRun::start(guarded(advertiseNow(port), QStringLiteral("advertise startup")), [self](SharedRun *ended) {
            if (self && self->advertiseStart_.get() == ended)
                self->advertiseStart_.reset();
        });
    if (!run->finished())
        advertiseStart_ = run;
    co_await run->join();
}

QCoro::Task<void> MdnsService::advertiseNow(int port)
{
    QPointer<MdnsService> self(this);
    const DnssdRecord record = mdns::buildRecord(env_.deviceName(), port, env_.ownFingerprint(), env_.localIps());
    std::unique_ptr<DnssdAdvertisement> advertisement;
    QString error;
    try {
        advertisement = backend_.prepareAdvertisement(record);
        connect(advertisement.get(), &DnssdAdvertisement::nameConflict, this,
                [this](const QString &name) { log(QStringLiteral("[mDNS] Advertise name already exists: ") + name); });
        QCoro::Task<void> started = advertisement->start();
        co_await std::move(started);
    } catch (...) {
        error = failureText();
        if (error.isEmpty())
            error = QStringLiteral("unknown error");
    }
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        // Dropping the advertisement ends its event subscription; the next start tries again.
        loggers::mdns().warning(QStringLiteral("Failed to advertise mDNS service"), error);
        log(QStringLiteral("[mDNS] Advertise failed: ") + error);
        co_return;
    }
    advertisement_ = std::move(advertisement);
    log(QStringLiteral("[mDNS] Advertising \"%1\" on %2 port %3")
            .arg(advertisement_->registeredName(), record.type, QString::number(port)));
}

QCoro::Task<void> MdnsService::stopAdvertising()
{
    QPointer<MdnsService> self(this);
    if (advertiseStart_) {
        const auto run = advertiseStart_;
        co_await run->join();
        if (!self)
            co_return;
    }
    auto advertisement = std::move(advertisement_);
    if (!advertisement)
        co_return;
    const QString name = advertisement->registeredName();
    try {
        advertisement->stop();
    } catch (...) {
    }
    advertisement.reset();
    log(QStringLiteral("[mDNS] Stopped advertising \"%1\"").arg(name));
}

QCoro::Task<void> MdnsService::startBrowsing()
{
    if (browseStart_) {
        const auto run = browseStart_;
        co_await run->join();
        co_return;
    }
    if (browse_)
        co_return;
    QPointer<MdnsService> self(this);
    const auto run = SharedRun::start(guarded(browseNow(), QStringLiteral("browse startup")), [self](SharedRun *ended) {
        if (self && self->browseStart_.get() == ended)
            self->browseStart_.reset();
    });
    if (!run->finished())
        browseStart_ = run;
    co_await run->join();
}

QCoro::Task<void> MdnsService::browseNow()
{
    const int generation = ++generation_;
    ownFingerprint_ = env_.ownFingerprint();
    std::unique_ptr<DnssdBrowse> browse;
    try {
        browse = backend_.prepareBrowse(mdns::serviceType());
        DnssdBrowse *raw = browse.get();
        resolving_.clear();
        queuedResolves_.clear();
        resolveBacklog_.reset();
        parkedSearches_.clear();
        connect(raw, &DnssdBrowse::serviceFound, this, [this, raw](const DnssdService &service) {
            if (service.addresses.isEmpty())
                requestResolve(*raw, service);
        });
        connect(raw, &DnssdBrowse::serviceResolved, this, [this, raw, generation](const DnssdService &service) {
            resolveEnded(*raw, service);
            // The guard keeps every failure here; the task needs no one to await it.
            guarded(verify(service, generation), QStringLiteral("verify ") + service.name);
        });
        connect(raw, &DnssdBrowse::serviceLost, this, [this, raw, generation](const DnssdService &service) {
            const QString key = resolveKeyOf(service);
            std::erase_if(queuedResolves_, [&](const DnssdService &queued) { return resolveKeyOf(queued) == key; });
            std::erase_if(parkedSearches_,
                          [&](const ParkedSearch &parked) { return resolveKeyOf(parked.service) == key; });
            resolveEnded(*raw, service);
            onLost(service, generation);
        });
        connect(raw, &DnssdBrowse::resolveFailed, this, [this, raw](const DnssdService &service, const QString &) {
            resolveEnded(*raw, service);
            log(QStringLiteral("[mDNS] Resolve failed for ") + service.name);
        });
        raw->start();
    } catch (...) {
        const QString error = failureText();
        loggers::mdns().warning(QStringLiteral("Failed to start mDNS browse"), error);
        log(QStringLiteral("[mDNS] Browse failed: ") + error);
        co_return;
    }
    browse_ = std::move(browse);
    log(QStringLiteral("[mDNS] Browsing ") + mdns::serviceType());
}

QCoro::Task<void> MdnsService::stopBrowsing()
{
    QPointer<MdnsService> self(this);
    if (browseStart_) {
        const auto run = browseStart_;
        co_await run->join();
        if (!self)
            co_return;
    }
    auto browse = std::move(browse_);
    ++generation_;
    endpoints_.clear();
    verifications_.clear();
    resolving_.clear();
    queuedResolves_.clear();
    resolveBacklog_.reset();
    parkedSearches_.clear();
    dropQueuedSearches();
    if (!browse)
        co_return;
    try {
        browse->stop();
    } catch (...) {
    }
    browse.reset();
    log(QStringLiteral("[mDNS] Stopped browsing ") + mdns::serviceType());
}

void MdnsService::onLost(const DnssdService &service, int generation)
{
    if (generation != generation_)
        return;
    const auto it = endpoints_.constFind(service.name);
    if (it == endpoints_.cend())
        return;
    const MdnsEndpoint endpoint = *it;
    endpoints_.erase(it);
    log(QStringLiteral("[mDNS] Lost %1 at %2").arg(service.name, endpoint.ip));
    nearby_.markEndpointLost(endpoint.fingerprint, endpoint.ip, endpoint.port);
}

QCoro::Task<void> MdnsService::verify(DnssdService service, int generation)
{
    if (generation != generation_)
        co_return;
    if (mdns::checkResolvedService(service.txt, ownFingerprint_) != mdns::ServiceCheck::Accept)
        co_return;
    const QString key = mdns::verificationKey(service);
    if (const auto running = verifications_.value(key)) {
        co_await running->join();
        co_return;
    }
    const QString responder = responderOf(service);
    std::shared_ptr<OneShot<bool>> turn;
    if (!takeSearchSlot(responder)) {
        turn = queueSearch(responder);
        if (!turn) {
            // Kept resolved until its responder has room; bounded, as no resolve starts past the bound.
            parkedSearches_.push_back(ParkedSearch{responder, std::move(service), generation});
            co_return;
        }
    }
    QPointer<MdnsService> self(this);
    const auto run =
        SharedRun::start(boundedSearch(service, generation, responder, turn), [self, key](SharedRun *ended) {
            if (self && self->verifications_.value(key).get() == ended)
                self->verifications_.remove(key);
        });
    if (!run->finished())
        verifications_.insert(key, run);
    co_await run->join();
}

void MdnsService::requestResolve(DnssdBrowse &browse, const DnssdService &service)
{
    if (resolveBacklog_ && service.foundOrder > *resolveBacklog_)
        return; // its turn comes after those found before it
    const QString key = resolveKeyOf(service);
    if (resolving_.contains(key)
        || std::any_of(queuedResolves_.cbegin(), queuedResolves_.cend(),
                       [&](const DnssdService &queued) { return resolveKeyOf(queued) == key; }))
        return;
    if (resolving_.size() < maxResolves && parkedSearches_.size() < size_t(maxParkedSearches)) {
        startResolve(browse, service);
    } else if (queuedResolves_.size() < size_t(maxQueuedResolves)) {
        queuedResolves_.push_back(service);
    } else {
        // Left with the browse: taken from there in the order found, this one first.
        resolveBacklog_ = service.foundOrder - 1;
    }
}

void MdnsService::startResolve(DnssdBrowse &browse, const DnssdService &service)
{
    const QString key = resolveKeyOf(service);
    resolving_.insert(key);
    try {
        browse.resolve(service);
        return;
    } catch (const DnssdError &) {
        const QString error = failureText();
        loggers::mdns().warning(QStringLiteral("Failed to resolve mDNS service ") + service.name, error);
        log(QStringLiteral("[mDNS] Resolve failed for %1: %2").arg(service.name, error));
    } catch (...) {
        loggers::mdns().warning(QStringLiteral("Unexpected mDNS resolve %1 failure").arg(service.name), failureText());
    }
    resolving_.remove(key);
}

// A resolve ends with its answer, its failure or the loss of its service; the next queued one starts.
void MdnsService::resolveEnded(DnssdBrowse &browse, const DnssdService &service)
{
    if (resolving_.remove(resolveKeyOf(service)))
        pumpResolves(browse);
}

// Starts queued resolves while there is room, and refills the queue from the browse's backlog.
void MdnsService::pumpResolves(DnssdBrowse &browse)
{
    for (;;) {
        while (resolving_.size() < maxResolves && !queuedResolves_.empty()
               && parkedSearches_.size() < size_t(maxParkedSearches)) {
            const DnssdService next = std::move(queuedResolves_.front());
            queuedResolves_.pop_front();
            startResolve(browse, next);
        }
        if (!resolveBacklog_ || queuedResolves_.size() >= size_t(maxQueuedResolves))
            return;
        const std::optional<DnssdService> next = browse.foundAfter(*resolveBacklog_);
        if (!next) {
            resolveBacklog_.reset();
            return;
        }
        resolveBacklog_ = next->foundOrder;
        const QString key = resolveKeyOf(*next);
        if (next->addresses.isEmpty() && !resolving_.contains(key)
            && std::none_of(queuedResolves_.cbegin(), queuedResolves_.cend(),
                            [&](const DnssdService &queued) { return resolveKeyOf(queued) == key; }))
            queuedResolves_.push_back(*next);
    }
}

bool MdnsService::takeSearchSlot(const QString &responder)
{
    if (searches_ >= maxSearches || searchesByResponder_.value(responder) >= maxSearchesPerResponder)
        return false;
    ++searches_;
    ++searchesByResponder_[responder];
    return true;
}

void MdnsService::releaseSearchSlot(const QString &responder)
{
    --searches_;
    if (--searchesByResponder_[responder] <= 0)
        searchesByResponder_.remove(responder);
    // The first waiting ones whose responder has room now, in the order they came.
    for (auto it = queuedSearches_.begin(); it != queuedSearches_.end() && searches_ < maxSearches;) {
        if (!takeSearchSlot(it->responder)) {
            ++it;
            continue;
        }
        const auto turn = std::move(it->turn);
        it = queuedSearches_.erase(it);
        turn->send(true);
    }
    promoteParkedSearches();
}

// The parked searches whose responder has room in the queue go ahead, in the order they came.
void MdnsService::promoteParkedSearches()
{
    const bool wasFull = parkedSearches_.size() >= size_t(maxParkedSearches);
    QList<ParkedSearch> promoted;
    QHash<QString, int> waiting; // by responder, the queued ones and those promoted here
    for (const QueuedSearch &q : queuedSearches_)
        ++waiting[q.responder];
    for (auto it = parkedSearches_.begin();
         it != parkedSearches_.end() && queuedSearches_.size() + promoted.size() < size_t(maxQueuedSearches);) {
        int &count = waiting[it->responder];
        if (count >= maxQueuedSearchesPerResponder) {
            ++it;
            continue;
        }
        ++count;
        promoted.append(std::move(*it));
        it = parkedSearches_.erase(it);
    }
    for (ParkedSearch &parked : promoted) {
        const QString label = QStringLiteral("verify ") + parked.service.name;
        guarded(verify(std::move(parked.service), parked.generation), label);
    }
    if (wasFull && parkedSearches_.size() < size_t(maxParkedSearches) && browse_)
        pumpResolves(*browse_);
}

bool MdnsService::canQueueSearch(const QString &responder) const
{
    const auto waiting = std::count_if(queuedSearches_.cbegin(), queuedSearches_.cend(),
                                       [&](const QueuedSearch &q) { return q.responder == responder; });
    return queuedSearches_.size() < size_t(maxQueuedSearches) && waiting < maxQueuedSearchesPerResponder;
}

std::shared_ptr<OneShot<bool>> MdnsService::queueSearch(const QString &responder)
{
    if (!canQueueSearch(responder))
        return nullptr;
    auto turn = std::make_shared<OneShot<bool>>();
    queuedSearches_.push_back(QueuedSearch{responder, turn});
    return turn;
}

void MdnsService::dropQueuedSearches()
{
    for (const auto &queued : std::exchange(queuedSearches_, {}))
        queued.turn->close();
}

QCoro::Task<void> MdnsService::boundedSearch(DnssdService service, int generation, QString responder,
                                             std::shared_ptr<OneShot<bool>> turn)
{
    QPointer<MdnsService> self(this);
    if (turn) {
        const auto granted = co_await turn->receive();
        if (!self || !granted)
            co_return; // dropped with its browse
    }
    // Held until the search ends, however it ends.
    struct Slot {
        QPointer<MdnsService> owner;
        QString responder;
        ~Slot()
        {
            if (owner)
                owner->releaseSearchSlot(responder);
        }
    } slot{self, responder};
    co_await searchEndpoint(std::move(service), generation);
}

std::optional<Device> MdnsService::knownEndpoint(const DnssdService &service, const QStringList &candidates) const
{
    const auto device = nearby_.deviceByFingerprint(fingerprintOf(service));
    if (device && device->port == service.port && candidates.contains(device->ip))
        return device;
    return std::nullopt;
}

QCoro::Task<void> MdnsService::searchEndpoint(DnssdService service, int generation)
{
    QPointer<MdnsService> self(this);
    if (generation != generation_)
        co_return;
    QList<NetworkInterfaceInfo> interfaces;
    try {
        if (env_.interfaces)
            interfaces = env_.interfaces();
    } catch (...) {
        // Without the interfaces no ip4 entry can be placed: the resolved addresses remain.
        loggers::mdns().warning(QStringLiteral("Failed to list network interfaces"), failureText());
    }
    const QStringList candidates =
        mdns::candidateAddresses(service, mdns::interfaceSubnets(interfaces, service.interfaceIndex));
    if (candidates.isEmpty())
        co_return;
    const auto fingerprint = fingerprintOf(service);
    const auto knownDevice = nearby_.deviceByFingerprint(fingerprint);
    const QStringList ranked = mdns::rankCandidates(
        candidates, knownDevice ? std::optional<QString>(knownDevice->ip) : std::nullopt, env_.localIps());
    if (const auto known = knownEndpoint(service, candidates)) {
        accept(service, *known, true);
        co_return;
    }
    for (const auto &ip : ranked) {
        if (!self || generation != generation_)
            co_return;
        QCoro::Task<std::optional<Device>> probe = nearby_.probeEndpoint(ip, service.port, fingerprint);
        const auto device = co_await std::move(probe);
        if (!self || generation != generation_)
            co_return;
        if (device) {
            accept(service, *device, false);
            co_return;
        }
        if (fingerprint && !fingerprint->isEmpty()) {
            // Another path (an announcement, an incoming hello) may have listed it meanwhile.
            for (const auto &listed : nearby_.listedDevices()) {
                if (listed.fingerprint.compare(*fingerprint, Qt::CaseInsensitive) == 0 && listed.port == service.port
                    && candidates.contains(listed.ip)) {
                    accept(service, listed, true);
                    co_return;
                }
            }
        }
    }
    log(QStringLiteral("[mDNS] Could not verify any endpoint for %1 in %2")
            .arg(service.name, ranked.join(QLatin1Char(','))));
}

void MdnsService::accept(const DnssdService &service, const Device &device, bool known)
{
    if (service.port != device.port)
        log(QStringLiteral("[mDNS] %1 advertised port %2, but reported %3")
                .arg(service.name, QString::number(service.port), QString::number(device.port)));
    const auto advertised = fingerprintOf(service);
    const QString fingerprint = advertised && !advertised->isEmpty() ? *advertised : device.fingerprint;
    endpoints_.insert(service.name, MdnsEndpoint{device.ip, device.port, fingerprint});
    log(QStringLiteral("[mDNS] %1 %2 at %3:%4")
            .arg(known ? QStringLiteral("Using known endpoint") : QStringLiteral("Verified"), service.name, device.ip,
                 QString::number(device.port)));
    nearby_.markSeenByMdns(fingerprint);
}

std::shared_ptr<MdnsService> makeMdnsService(ProviderContainer &c)
{
    MdnsEnvironment env;
    env.deviceName = [&c] { return c.read(settingsProvider).state().deviceName; };
    env.ownFingerprint = [&c] { return c.read(tlsIdentitySourceProvider).securityContext().certificateHash; };
    env.localIps = [&c] { return c.read(networkStateProvider).state().localIps; };
    env.interfaces = [&c] { return c.read(networkPlatformProvider).listNetworkInterfaces(); };
    return std::make_shared<MdnsService>(env, c.read(nearbyDevicesProvider), c.read(dnssdBackendProvider),
                                         c.read(networkLogProvider));
}

std::shared_ptr<MdnsControl> makeMdnsControl(ProviderContainer &c)
{
    if (!c.has(dnssdBackendProvider))
        return std::make_shared<NoMdnsController>();
    return std::shared_ptr<MdnsControl>(std::shared_ptr<void>(), &c.read(mdnsServiceProvider));
}

} // namespace vv
