#include "net/mdns/mdns_service.h"

#include "core/log.h"
#include "core/network_log.h"
#include "core/settings/settings_notifier.h"
#include "net/api/tls_identity_source.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/network_state.h"
#include "net/mdns/mdns_record.h"

namespace vv {

namespace {

QString failureText() { return log::describe(std::current_exception()); }

std::optional<QString> fingerprintOf(const DnssdService &service)
{
    return txtValue(service.txt, QStringLiteral("fp"));
}

} // namespace

MdnsService::MdnsService(MdnsEnvironment env, MdnsNearbyList &nearby, DnssdBackend &backend,
                         NetworkLogNotifier &networkLog, QObject *parent)
    : QObject(parent), env_(std::move(env)), nearby_(nearby), backend_(backend), networkLog_(networkLog)
{
}

MdnsService::~MdnsService()
{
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
    const auto run = SharedRun::start(guarded(advertiseNow(port), QStringLiteral("advertise startup")),
                                      [self](SharedRun *ended) {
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
        connect(advertisement.get(), &DnssdAdvertisement::nameConflict, this, [this](const QString &name) {
            log(QStringLiteral("[mDNS] Advertise name already exists: ") + name);
        });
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
        connect(raw, &DnssdBrowse::serviceFound, this, [this, raw](const DnssdService &service) {
            if (!service.addresses.isEmpty())
                return;
            try {
                raw->resolve(service);
            } catch (const DnssdError &) {
                const QString error = failureText();
                loggers::mdns().warning(QStringLiteral("Failed to resolve mDNS service ") + service.name, error);
                log(QStringLiteral("[mDNS] Resolve failed for %1: %2").arg(service.name, error));
            } catch (...) {
                loggers::mdns().warning(QStringLiteral("Unexpected mDNS resolve %1 failure").arg(service.name),
                                        failureText());
            }
        });
        connect(raw, &DnssdBrowse::serviceResolved, this, [this, generation](const DnssdService &service) {
            // The guard keeps every failure here; the task needs no one to await it.
            guarded(verify(service, generation), QStringLiteral("verify ") + service.name);
        });
        connect(raw, &DnssdBrowse::serviceLost, this,
                [this, generation](const DnssdService &service) { onLost(service, generation); });
        connect(raw, &DnssdBrowse::resolveFailed, this, [this](const DnssdService &service, const QString &) {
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
    QPointer<MdnsService> self(this);
    const auto run = SharedRun::start(searchEndpoint(service, generation), [self, key](SharedRun *ended) {
        if (self && self->verifications_.value(key).get() == ended)
            self->verifications_.remove(key);
    });
    if (!run->finished())
        verifications_.insert(key, run);
    co_await run->join();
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
