/*
 * Publishes this device over DNS-SD and turns the services others publish into checked entries of
 * the nearby list. A found service is resolved, judged by its TXT entries, then searched: its
 * candidate addresses are probed until one answers, and that endpoint is recorded so that a later
 * loss can be reported. Resolves, searches and probes each have limits, and what finds no room
 * waits in queues; a full store of parked searches holds back new resolves. Each browse has its
 * own generation number, and work that carries an older one ends without effect. Coroutines hold a
 * QPointer to the service and check it after waiting, because the service may be destroyed
 * meanwhile.
 */
#include "net/mdns/mdns_service.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/network_log.h"
#include "core/settings/settings_notifier.h"
#include "net/access/favorites_access.h"
#include "net/access/tls_identity_source.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/network_state.h"
#include "net/mdns/mdns_record.h"

#include <QRegularExpression>
#include <algorithm>
#include <array>

namespace vv {

namespace {

// To be called inside a catch block: it describes the exception being handled at that moment.
QString failureText() { return log::describe(std::current_exception()); }

// Nothing when the record has no fp, but an empty text when fp is there without a value. Callers
// that need a real fingerprint must check for both.
std::optional<QString> fingerprintOf(const DnssdService &service)
{
    return txtValue(service.txt, QStringLiteral("fp"));
}

// A found service as the browse tells it apart.
QString resolveKeyOf(const DnssdService &service)
{
    // The separator keeps the fields apart: without it, name "ab" with type "c" and name "a" with
    // type "bc" would give the same key.
    return service.name + QChar(0x1f) + service.type + QChar(0x1f) + service.domain.toLower();
}

// A device's name as its service is published: a name taken on the link gets " (2)" and so on.
QString plainInstanceName(const QString &name)
{
    // "Phone (2)" and "phone" both become "phone". The pattern is anchored at the end, so a number
    // in brackets elsewhere in the name stays.
    static const QRegularExpression renamed(QStringLiteral(" \\(\\d+\\)$"));
    return QString(name).remove(renamed).toLower();
}

} // namespace

MdnsService::MdnsService(MdnsEnvironment env, MdnsNearbyList &nearby, DnssdBackend &backend,
                         NetworkLogNotifier &networkLog, Clock &clock, Timers &timers, QObject *parent)
    : QObject(parent), env_(std::move(env)), nearby_(nearby), backend_(backend), networkLog_(networkLog), clock_(clock),
      timers_(timers)
{}

MdnsService::~MdnsService()
{
    // Searches still waiting for a turn are let go first, while the members they could touch
    // exist. A closed turn counts as not granted, so boundedSearch() returns without searching.
    dropQueuedSearches();
    if (browse_)
        browse_->stop();
    if (advertisement_)
        advertisement_->stop();
}

void MdnsService::log(const QString &line) { networkLog_.addLog(line); }

QCoro::Task<void> MdnsService::guarded(QCoro::Task<void> task, QString label)
{
    // The task is held in this coroutine's frame and its exceptions end here, so callers may join
    // the result or drop it. No member is used after the wait, which lets a guarded task outlive
    // the service.
    try {
        co_await std::move(task);
    } catch (...) {
        loggers::mdns().warning(QStringLiteral("Unexpected mDNS ") + label + QStringLiteral(" failure"), failureText());
    }
}

QCoro::Task<void> MdnsService::startAdvertising(int port)
{
    // A start already under way is joined instead of repeated. The local copy keeps the run alive,
    // as its end callback resets the member while this coroutine may still be waiting on it.
    if (advertiseStart_) {
        const auto run = advertiseStart_;
        co_await run->join();
        co_return;
    }
    // A record already published stays as it is, and the port of this call is not used. Publishing
    // on another port takes stopAdvertising() first.
    if (advertisement_)
        co_return;
    QPointer<MdnsService> self(this);
    const auto run =
        SharedRun::start(guarded(advertiseNow(port), QStringLiteral("advertise startup")), [self](SharedRun *ended) {
            // The identity check keeps the end of an old run from clearing a newer one stored in
            // the same member.
            if (self && self->advertiseStart_.get() == ended)
                self->advertiseStart_.reset();
        });
    // The run may finish inside start(), before it could be stored. Storing it then would leave a
    // finished run that no callback clears, and later starts would join it and publish nothing.
    if (!run->finished())
        advertiseStart_ = run;
    co_await run->join();
}

QCoro::Task<void> MdnsService::advertiseNow(int port)
{
    QPointer<MdnsService> self(this);
    const DnssdRecord record = mdns::buildRecord(env_.deviceName(), port, env_.ownFingerprint(), env_.localIps());
    // Kept local until publishing succeeded, so advertisement_ is never set to one that failed to
    // start.
    std::unique_ptr<DnssdAdvertisement> advertisement;
    QString error;
    try {
        advertisement = backend_.prepareAdvertisement(record);
        connect(advertisement.get(), &DnssdAdvertisement::nameConflict, this,
                [this](const QString &name) { log(QStringLiteral("[mDNS] Advertise name already exists: ") + name); });
        QCoro::Task<void> started = advertisement->start();
        co_await std::move(started);
    } catch (...) {
        // The text is taken here because the current exception is gone after the handler. An empty
        // text stands for success below, hence the substitute for a failure without words.
        error = failureText();
        if (error.isEmpty())
            error = QStringLiteral("unknown error");
    }
    // The service may have been destroyed while the record was being published. The local
    // advertisement then ends with this coroutine, and no member may be touched.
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
    // A start still running would set advertisement_ after this stop had looked at it, and the
    // record would stay published. Waiting for it first means there is something to withdraw.
    if (advertiseStart_) {
        const auto run = advertiseStart_;
        co_await run->join();
        if (!self)
            co_return;
    }
    // Moved out before stopping, so the member is already empty while stop() runs. The name is
    // read before the object goes, and a failing stop() is ignored because the object is destroyed
    // next anyway.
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
    // As with advertising, a run that has already ended must not be stored, or later starts would
    // join it without opening a browse.
    if (!run->finished())
        browseStart_ = run;
    co_await run->join();
}

QCoro::Task<void> MdnsService::browseNow()
{
    // The new number makes searches of an earlier browse stale. It is captured by the handlers
    // below, so each event carries the generation of the browse that raised it.
    const int generation = ++generation_;
    ownFingerprint_ = env_.ownFingerprint();
    std::unique_ptr<DnssdBrowse> browse;
    try {
        browse = backend_.prepareBrowse(mdns::serviceType());
        DnssdBrowse *raw = browse.get();
        // The waiting lists belong to one browse: their order numbers and keys mean nothing to the
        // next. An age of -1 makes namedAsWanted() read the names afresh at its first use.
        resolving_.clear();
        preferredResolves_.clear();
        queuedResolves_.clear();
        resolveBacklog_.reset();
        latestFound_.clear();
        takenAhead_.clear();
        wantedNamesAge_ = -1;
        parkedSearches_.clear();
        // The handlers are connected before start(), which may already report services. They use
        // the raw pointer because browse_ is set only after start() has succeeded. A service that
        // comes with addresses is not resolved again.
        connect(raw, &DnssdBrowse::serviceFound, this, [this, raw](const DnssdService &service) {
            if (service.addresses.isEmpty())
                requestResolve(*raw, service);
        });
        connect(raw, &DnssdBrowse::serviceResolved, this, [this, raw, generation](const DnssdService &service) {
            // The resolve's place is given back before the check begins, so the next waiting
            // service need not wait for this one's probes.
            resolveEnded(*raw, service);
            // The guard keeps every failure here; the task needs no one to await it.
            guarded(verify(service, generation), QStringLiteral("verify ") + service.name);
        });
        connect(raw, &DnssdBrowse::serviceLost, this, [this, raw, generation](const DnssdService &service) {
            const QString key = resolveKeyOf(service);
            // The lost service leaves the waiting lists before resolveEnded() runs, since that may
            // start the next waiting resolve and could otherwise pick the one just lost.
            forgetResolve(service);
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
        // The browse is still local here, so it is destroyed on return and browse_ stays empty;
        // the next startBrowsing() begins anew.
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
    // With browse_ emptied first, searches that end during the cleanup find no browse to start
    // further resolves on. The raised generation makes the searches still running stop at their
    // next check.
    auto browse = std::move(browse_);
    ++generation_;
    endpoints_.clear();
    verifications_.clear();
    resolving_.clear();
    preferredResolves_.clear();
    queuedResolves_.clear();
    resolveBacklog_.reset();
    latestFound_.clear();
    takenAhead_.clear();
    parkedSearches_.clear();
    places_.clear();
    silentSince_.clear();
    // The searches waiting on another's probe wake to find their browse gone.
    for (const QString &ip : probing_.keys())
        settleAddress(ip, probing_.value(ip).owner);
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

// Endpoints are recorded under the service name by accept(), so the loss of a service that was
// never accepted changes nothing here. The endpoint is copied before its entry is erased because
// it is still needed afterwards.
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
    // Taken before anything else: the coroutine runs up to here inside its caller.
    std::optional<Responder> parked = std::exchange(promoted_, std::nullopt);
    if (generation != generation_)
        co_return;
    // Our own record and those of another protocol end here, before they can take a slot or a
    // place in a queue.
    if (mdns::checkResolvedService(service.txt, ownFingerprint_) != mdns::ServiceCheck::Accept)
        co_return;
    const QString key = joinKeyOf(service);
    // A search for the same device at the same addresses is already running or queued; its outcome
    // serves this service too.
    if (const auto running = verifications_.value(key)) {
        co_await running->join();
        co_return;
    }
    // A promoted search must keep the responder it was parked with. That one may still hold its
    // place, and takePlace() refuses a place whose holder is alive, so a newly built responder
    // would lose its preference to its own predecessor.
    const Responder responder = parked ? std::move(*parked) : responderOf(service, candidatesOf(service));
    std::shared_ptr<OneShot<bool>> turn;
    // Three outcomes follow: a free slot, and the search starts at once with no turn; room in the
    // queue, and it starts but waits for its turn; neither, and it is parked and this call ends.
    // Parked searches come back through verify() when promoted.
    if (!takeSearchSlot(responder)) {
        turn = queueSearch(responder);
        if (!turn) {
            // Kept resolved until its turn; bounded, as no resolve starts past the bound.
            parkedSearches_.push_back(ParkedSearch{responder, std::move(service), generation, ++arrivals_});
            co_return;
        }
    }
    QPointer<MdnsService> self(this);
    const auto run =
        SharedRun::start(boundedSearch(service, generation, responder, turn), [self, key](SharedRun *ended) {
            if (self && self->verifications_.value(key).get() == ended)
                self->verifications_.remove(key);
        });
    // A search that ended at once has already run its callback, so an entry made now would never
    // be removed and would swallow later checks under this key.
    if (!run->finished())
        verifications_.insert(key, run);
    co_await run->join();
}

// Joined per device and addresses: a copy claiming a device's fingerprint elsewhere must not stand
// in for the device's own search.
QString MdnsService::joinKeyOf(const DnssdService &service) const
{
    // Sorted because the same addresses may be answered in another order the next time, and that
    // must not look like another device.
    QStringList candidates = candidatesOf(service);
    candidates.sort();
    return mdns::verificationKey(service) + QChar(0x1f) + candidates.join(QLatin1Char(','));
}

bool MdnsService::waitingResolve(const QString &key) const
{
    // Looks at the resolves in flight and at the three waiting lists. A service left with the
    // browse is not seen here; refillResolves() meets it later.
    const auto same = [&](const DnssdService &waiting) { return resolveKeyOf(waiting) == key; };
    return resolving_.contains(key) || std::any_of(queuedResolves_.cbegin(), queuedResolves_.cend(), same)
           || std::any_of(preferredResolves_.cbegin(), preferredResolves_.cend(), same)
           || std::any_of(latestFound_.cbegin(), latestFound_.cend(), same);
}

// Named like a favourite or a listed device: all a browse shows before the resolve.
bool MdnsService::namedAsWanted(const QString &name)
{
    // The names are cached because a link full of services asks this for each one. They are read
    // again once maxQueuedResolves lookups have used the same set, or at once when the age is -1.
    if (wantedNamesAge_ < 0 || ++wantedNamesAge_ > maxQueuedResolves) {
        wantedNamesAge_ = 0;
        wantedNames_.clear();
        for (const Device &device : nearby_.listedDevices())
            wantedNames_.insert(device.alias.toLower());
        // When the favourites cannot be read, the names of the listed devices already gathered
        // still count.
        try {
            if (env_.favorites)
                for (const FavoriteDevice &favorite : env_.favorites())
                    wantedNames_.insert(favorite.alias.toLower());
        } catch (...) {
            loggers::mdns().warning(QStringLiteral("Failed to read the favourites"), failureText());
        }
        // Without this, a blank alias would match a service whose name is nothing but a " (2)"
        // suffix.
        wantedNames_.remove(QString());
    }
    return wantedNames_.contains(plainInstanceName(name));
}

void MdnsService::requestResolve(DnssdBrowse &browse, const DnssdService &service)
{
    const QString key = resolveKeyOf(service);
    // A service already waiting or in flight keeps its place; a second report adds nothing.
    if (waitingResolve(key))
        return;
    // While a backlog is open, resolveBacklog_ holds the order number the walk through the browse
    // has reached. A service above it will be met by that walk later, so one that is handled now
    // must be noted in takenAhead_ or it would be resolved twice.
    const bool beyond = resolveBacklog_ && service.foundOrder > *resolveBacklog_;
    // Full parking stops new resolves even when resolve places are free, since each answer could
    // add another search with nowhere to go.
    if (resolving_.size() < maxResolves && parkedSearches_.size() < size_t(maxParkedSearches)) {
        if (beyond)
            takenAhead_.insert(service.foundOrder);
        startResolve(browse, service);
        return;
    }
    // A name is anyone's to take: copies of one wait among the others.
    const auto sameName = [name = plainInstanceName(service.name)](const DnssdService &waiting) {
        return plainInstanceName(waiting.name) == name;
    };
    // A wanted name skips the line, within limits: the list is bounded, the notes in takenAhead_
    // are bounded, and one name gets one entry. The costlier name lookup comes after the cheap
    // size checks.
    if (preferredResolves_.size() < size_t(maxPreferredResolves)
        && (!beyond || takenAhead_.size() < size_t(maxQueuedResolves)) && namedAsWanted(service.name)
        && std::none_of(preferredResolves_.cbegin(), preferredResolves_.cend(), sameName)) {
        preferredResolves_.push_back(service);
        return;
    }
    // New services join the queue directly only while no backlog is open; after that the walk
    // alone fills it, in the order found. If service 41 is the first to find the queue full, the
    // mark becomes 40, and foundAfter(40) returns 41 as long as it is still there.
    if (!resolveBacklog_ && queuedResolves_.size() < size_t(maxQueuedResolves)) {
        queuedResolves_.push_back(service);
        return;
    }
    // Left with the browse, to be taken from there in the order found, this one first; the
    // newest few are also kept here, so that they need not wait for the rest.
    if (!resolveBacklog_)
        resolveBacklog_ = service.foundOrder - 1;
    latestFound_.push_back(service);
    if (latestFound_.size() > size_t(maxLatestFound))
        latestFound_.pop_front();
}

// Clears the three waiting lists only. A resolve in flight is ended by resolveEnded(), which also
// lets the next one start.
void MdnsService::forgetResolve(const DnssdService &service)
{
    const QString key = resolveKeyOf(service);
    const auto same = [&](const DnssdService &waiting) { return resolveKeyOf(waiting) == key; };
    std::erase_if(preferredResolves_, same);
    std::erase_if(queuedResolves_, same);
    std::erase_if(latestFound_, same);
}

void MdnsService::startResolve(DnssdBrowse &browse, const DnssdService &service)
{
    const QString key = resolveKeyOf(service);
    // Marked before the call, as the answer may arrive while resolve() is still running, and
    // resolveEnded() ignores a key it does not find.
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
    // Reached after a failure. The key is removed directly, not through resolveEnded(): that would
    // call pumpResolves() from within its own loop, one level deeper for each failing service.
    resolving_.remove(key);
}

// A resolve ends with its answer, its failure or the loss of its service; the next waiting one starts.
void MdnsService::resolveEnded(DnssdBrowse &browse, const DnssdService &service)
{
    // Events for a service with no resolve in flight, such as the loss of one resolved long ago,
    // free no place and start nothing.
    if (resolving_.remove(resolveKeyOf(service)))
        pumpResolves(browse);
}

// Starts waiting resolves while there is room, refilling the queue from the browse's backlog.
void MdnsService::pumpResolves(DnssdBrowse &browse)
{
    for (;;) {
        // Refilled on each round, because a service just taken leaves room in the queue for the
        // next from the backlog.
        refillResolves(browse);
        if (resolving_.size() >= maxResolves || parkedSearches_.size() >= size_t(maxParkedSearches))
            return;
        const std::optional<DnssdService> next = nextResolve();
        if (!next)
            return;
        startResolve(browse, *next);
    }
}

// Those named as wanted first; the others by turns the oldest found and the newest.
std::optional<DnssdService> MdnsService::nextResolve()
{
    // Takes one service off either end of a list. One above the backlog mark is noted so that
    // refillResolves() skips it when the walk gets there.
    const auto taken = [this](std::deque<DnssdService> &from, bool front) {
        DnssdService next = front ? std::move(from.front()) : std::move(from.back());
        front ? from.pop_front() : from.pop_back();
        if (resolveBacklog_ && next.foundOrder > *resolveBacklog_)
            takenAhead_.insert(next.foundOrder); // the walk through the backlog passes it by
        return next;
    };
    if (!preferredResolves_.empty())
        return taken(preferredResolves_, true);
    // The turn flips on each call that finds no wanted service. With 3, 4, 5 queued and 90, 91
    // among the latest, a newest turn gives 91, then 3, then 90, then 4. With no latest to take, a
    // newest turn uses the back of the queue, so 3, 4, 5 go as 5, 3, 4.
    newestTurn_ = !newestTurn_;
    // Each one taken from the latest adds a note to takenAhead_. Once that is full they are left
    // for the walk, which keeps the notes bounded.
    const bool latestRoom = !latestFound_.empty() && takenAhead_.size() < size_t(maxQueuedResolves);
    if (newestTurn_ && latestRoom)
        return taken(latestFound_, false);
    if (!queuedResolves_.empty())
        return taken(queuedResolves_, !newestTurn_);
    if (latestRoom)
        return taken(latestFound_, false);
    return std::nullopt;
}

void MdnsService::refillResolves(DnssdBrowse &browse)
{
    while (resolveBacklog_ && queuedResolves_.size() < size_t(maxQueuedResolves)) {
        const std::optional<DnssdService> next = browse.foundAfter(*resolveBacklog_);
        // The walk has passed the last service found, so the backlog closes. Services kept in
        // latestFound_ were met on the way, and new ones go straight to the queue again.
        if (!next) {
            resolveBacklog_.reset();
            takenAhead_.clear();
            latestFound_.clear();
            return;
        }
        resolveBacklog_ = next->foundOrder;
        // With the mark at 40 and 42 already taken ahead, the walk queues 41, steps over 42 and
        // queues 43. Notes up to the current number are dropped, as the walk does not go back.
        const bool passed = takenAhead_.erase(next->foundOrder) > 0;
        takenAhead_.erase(takenAhead_.begin(), takenAhead_.upper_bound(next->foundOrder));
        if (passed)
            continue;
        const QString key = resolveKeyOf(*next);
        // One of the newest kept here is now in the queue instead.
        std::erase_if(latestFound_, [&](const DnssdService &latest) { return resolveKeyOf(latest) == key; });
        // A service that already has its addresses needs no resolve, and one waiting in another
        // list must not be queued twice.
        if (next->addresses.isEmpty() && !waitingResolve(key))
            queuedResolves_.push_back(*next);
    }
}

QList<FavoriteDevice> MdnsService::favorites() const
{
    // A failure to read the favourites gives an empty list: the check goes on, and services merely
    // lose the preference a favourite would bring.
    try {
        if (env_.favorites)
            return env_.favorites();
    } catch (...) {
        loggers::mdns().warning(QStringLiteral("Failed to read the favourites"), failureText());
    }
    return {};
}

MdnsService::Responder MdnsService::responderOf(const DnssdService &service, const QStringList &candidates)
{
    // The host a service names is any text its publisher likes; the address that name resolves to
    // is one of few on the link.
    const QString link = QChar(0x1f) + QString::number(service.interfaceIndex);
    const QString host = QStringLiteral("h:") + service.hostName.toLower() + link;
    // The interface index is part of both keys, so equal names or addresses on two links count
    // separately. Without an address the host key stands in; the prefixes "h:" and "a:" keep the
    // two counts apart in one table.
    const QString address = service.addresses.isEmpty() ? QStringLiteral("a:") + host
                                                        : QStringLiteral("a:") + service.addresses.first() + link;
    Responder responder{host, address, nullptr, QString()};
    // A HELLO to where a known device is reaches that device, whatever the record claims.
    const QList<FavoriteDevice> known = favorites();
    const QList<Device> listed = nearby_.listedDevices();
    for (const QString &ip : candidates) {
        const bool knownHere =
            std::any_of(known.cbegin(), known.cend(),
                        [&](const FavoriteDevice &f) { return f.ip == ip && f.port == service.port; })
            || std::any_of(listed.cbegin(), listed.cend(),
                           [&](const Device &d) { return d.ip == ip && d.port == service.port; });
        if (!knownHere)
            continue;
        // A place already held by another search gives null, and the next candidate is tried. The
        // first place obtained fixes knownIp, the address this search may probe even while others
        // are probing it.
        if ((responder.place = takePlace(QStringLiteral("k:%1:%2").arg(ip, QString::number(service.port))))) {
            responder.knownIp = ip;
            return responder;
        }
    }
    // A fingerprint is a claim: one place for each, however many services make it.
    const auto fingerprint = fingerprintOf(service);
    if (wantedFingerprint(fingerprint, known))
        responder.place = takePlace(QStringLiteral("f:") + fingerprint->toLower());
    return responder;
}

// Grants a key to one holder at a time. The table keeps a weak pointer, so the place becomes free
// by itself when the last copy of the responder holding it goes; there is no release call to
// forget. The int carries no meaning.
std::shared_ptr<void> MdnsService::takePlace(const QString &key)
{
    if (const auto it = places_.constFind(key); it != places_.cend() && !it->expired())
        return nullptr;
    // Expired entries cost only memory, so they are swept out when the table has grown to the
    // bound, not on each call.
    if (places_.size() >= maxParkedSearches)
        places_.removeIf([](const auto &entry) { return entry.value().expired(); });
    auto place = std::make_shared<int>(0);
    places_.insert(key, place);
    return place;
}

bool MdnsService::wantedFingerprint(const std::optional<QString> &fingerprint,
                                    const QList<FavoriteDevice> &favorites) const
{
    // An empty claim is refused first, or it would match a favourite stored without a fingerprint.
    if (!fingerprint || fingerprint->isEmpty())
        return false;
    if (nearby_.deviceByFingerprint(fingerprint))
        return true;
    return std::any_of(favorites.cbegin(), favorites.cend(), [&](const FavoriteDevice &favorite) {
        return favorite.fingerprint.compare(*fingerprint, Qt::CaseInsensitive) == 0;
    });
}

MdnsService::SearchRank MdnsService::rankOf(const Responder &responder, quint64 arrival) const
{
    // An address that has had no turn yet gets 0 from value(), which puts it before those already
    // served.
    return SearchRank{responder.preferred(), lastServed_.value(responder.address), arrival};
}

namespace {

// Compares the preference first, then who has waited longest since the last turn, then the
// arrival. Among equals the newest goes first: arrival 12 comes before arrival 9.
bool rankedBefore(const auto &a, const auto &b)
{
    if (a.preferred != b.preferred)
        return a.preferred;
    if (a.lastServed != b.lastServed)
        return a.lastServed < b.lastServed;
    return a.arrival > b.arrival;
}

} // namespace

bool MdnsService::hasSearchRoom(const Responder &responder) const
{
    // Even the preferred take their responder's room.
    const int most = responder.preferred() ? maxSearches + maxPreferredSearches : maxSearches;
    // Counted by host name and by address, and both must have room: a publisher that keeps
    // inventing host names is still held by its address, and the other way round.
    return searches_ < most && searchesByResponder_.value(responder.host) < maxSearchesPerResponder
           && searchesByResponder_.value(responder.address) < maxSearchesPerResponder;
}

// Each success must be matched by one releaseSearchSlot() with the same responder; boundedSearch()
// sees to that. On false nothing was counted.
bool MdnsService::takeSearchSlot(const Responder &responder)
{
    if (!hasSearchRoom(responder))
        return false;
    ++searches_;
    ++searchesByResponder_[responder.host];
    ++searchesByResponder_[responder.address];
    // Forgetting who had turns when is harmless: they only lose their place behind newcomers.
    if (lastServed_.size() >= maxParkedSearches && !lastServed_.contains(responder.address))
        lastServed_.clear();
    lastServed_.insert(responder.address, ++turns_);
    return true;
}

void MdnsService::releaseSearchSlot(const Responder &responder)
{
    // A count that reaches zero is removed, so the table holds only responders with searches
    // running.
    --searches_;
    for (const QString &key : {responder.host, responder.address})
        if (--searchesByResponder_[key] <= 0)
            searchesByResponder_.remove(key);
    // The waiting ones with room go ahead by turns.
    while (searches_ < maxSearches + maxPreferredSearches) {
        // The best is looked for anew after each grant, since a grant uses up its responder's room
        // and moves its address to the back of the order.
        auto best = queuedSearches_.end();
        for (auto it = queuedSearches_.begin(); it != queuedSearches_.end(); ++it)
            if (hasSearchRoom(it->responder)
                && (best == queuedSearches_.end()
                    || rankedBefore(rankOf(it->responder, it->arrival), rankOf(best->responder, best->arrival))))
                best = it;
        if (best == queuedSearches_.end())
            break;
        // The slot is taken on behalf of the waiting search, which therefore never holds a turn
        // without one. The turn is sent after its entry has left the queue, so the queue is in
        // order should the woken search end and come back here.
        takeSearchSlot(best->responder);
        const auto turn = std::move(best->turn);
        queuedSearches_.erase(best);
        turn->send(true);
    }
    promoteParkedSearches();
}

// The parked searches go ahead into the queue by turns, as far as it and their responder have room.
void MdnsService::promoteParkedSearches()
{
    // Noted before anything is taken out, to tell at the end whether the full parking was what
    // held resolves back.
    const bool wasFull = parkedSearches_.size() >= size_t(maxParkedSearches);
    QHash<QString, int> waiting; // by host and by address, the queued ones and those promoted here
    for (const QueuedSearch &q : queuedSearches_) {
        ++waiting[q.responder.host];
        ++waiting[q.responder.address];
    }
    // Pairs of rank and index, so the parked searches stay where they are while sorted. With the
    // queue already full there is nothing to promote, and the sort is saved.
    std::vector<std::pair<SearchRank, size_t>> order;
    if (queuedSearches_.size() < size_t(maxQueuedSearches)) {
        order.reserve(parkedSearches_.size());
        for (size_t i = 0; i < parkedSearches_.size(); ++i)
            order.emplace_back(rankOf(parkedSearches_[i].responder, parkedSearches_[i].arrival), i);
        std::sort(order.begin(), order.end(),
                  [](const auto &a, const auto &b) { return rankedBefore(a.first, b.first); });
    }
    std::vector<size_t> chosen;
    for (const auto &[rank, i] : order) {
        if (queuedSearches_.size() + chosen.size() >= size_t(maxQueuedSearches))
            break;
        const Responder &responder = parkedSearches_[i].responder;
        // The searches chosen so far count as queued, both in the total and for their responders;
        // otherwise one batch could go past the limits. A responder without room is skipped, and
        // those ranked after it still get their chance.
        if (!canQueueSearch(responder, waiting, qsizetype(queuedSearches_.size() + chosen.size())))
            continue;
        ++waiting[responder.host];
        ++waiting[responder.address];
        chosen.push_back(i);
    }
    // Moved out in rank order first, then erased by index from the highest down, so earlier
    // erasures do not shift the later ones: with 4 and 1 chosen, 4 goes before 1.
    QList<ParkedSearch> promoted;
    for (const size_t i : chosen)
        promoted.append(std::move(parkedSearches_[i]));
    std::sort(chosen.begin(), chosen.end());
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
        parkedSearches_.erase(parkedSearches_.begin() + qsizetype(*it));
    for (ParkedSearch &parked : promoted) {
        // The label is made before the service is moved away. The responder goes through
        // promoted_, which verify() empties in its first statement, so no other check can pick it
        // up. The parking list is complete again by now, as verify() may add to it.
        const QString label = QStringLiteral("verify ") + parked.service.name;
        promoted_ = std::move(parked.responder);
        guarded(verify(std::move(parked.service), parked.generation), label);
    }
    // New resolves were held back while parking was full, and with room again they must be started
    // from here. After stopBrowsing() there is no browse to start them on.
    if (wasFull && parkedSearches_.size() < size_t(maxParkedSearches) && browse_)
        pumpResolves(*browse_);
}

bool MdnsService::canQueueSearch(const Responder &responder, const QHash<QString, int> &waiting, qsizetype queued) const
{
    // The caller supplies the counts and the total, because promoteParkedSearches() must include
    // searches that are chosen but not yet in the queue.
    return queued < maxQueuedSearches && waiting.value(responder.host) < maxQueuedSearchesPerResponder
           && waiting.value(responder.address) < maxQueuedSearchesPerResponder;
}

std::shared_ptr<OneShot<bool>> MdnsService::queueSearch(const Responder &responder)
{
    QHash<QString, int> waiting;
    for (const QueuedSearch &q : queuedSearches_) {
        ++waiting[q.responder.host];
        ++waiting[q.responder.address];
    }
    // Null tells verify() to park the search. The queued copy of the responder keeps its place
    // taken while it waits.
    if (!canQueueSearch(responder, waiting, qsizetype(queuedSearches_.size())))
        return nullptr;
    auto turn = std::make_shared<OneShot<bool>>();
    queuedSearches_.push_back(QueuedSearch{responder, ++arrivals_, turn});
    return turn;
}

void MdnsService::dropQueuedSearches()
{
    // The list is emptied before the turns are closed, so a search that wakes up finds an empty
    // queue and not one being walked.
    for (const auto &queued : std::exchange(queuedSearches_, {}))
        queued.turn->close();
}

QCoro::Task<void> MdnsService::boundedSearch(DnssdService service, int generation, Responder responder,
                                             std::shared_ptr<OneShot<bool>> turn)
{
    QPointer<MdnsService> self(this);
    // No turn means that verify() already took the slot. Otherwise the slot was taken by whoever
    // sent the turn, and a closed turn means no slot was taken, so this return must come before
    // the guard below exists.
    if (turn) {
        const auto granted = co_await turn->receive();
        if (!self || !granted)
            co_return; // dropped with its browse
    }
    // Held until the search ends, however it ends.
    struct Slot {
        QPointer<MdnsService> owner;
        Responder responder;
        ~Slot()
        {
            // If the service is gone, its counters are gone too and there is nothing to give back.
            if (owner)
                owner->releaseSearchSlot(responder);
        }
    } slot{self, responder};
    // Built before the co_await: g++ 12 destroys a conditional's temporary there twice.
    const QString knownIp = responder.preferred() ? responder.knownIp : QString();
    co_await searchEndpoint(std::move(service), generation, knownIp);
}

std::optional<Device> MdnsService::knownEndpoint(const DnssdService &service, const QStringList &candidates) const
{
    const auto device = nearby_.deviceByFingerprint(fingerprintOf(service));
    // The listed device must match in port and address too: a record that claims a known
    // fingerprint but points elsewhere is probed like a stranger.
    if (device && device->port == service.port && candidates.contains(device->ip))
        return device;
    return std::nullopt;
}

QStringList MdnsService::candidatesOf(const DnssdService &service) const
{
    QList<NetworkInterfaceInfo> interfaces;
    try {
        if (env_.interfaces)
            interfaces = env_.interfaces();
    } catch (...) {
        // Without the interfaces no ip4 entry can be placed: the resolved addresses remain.
        loggers::mdns().warning(QStringLiteral("Failed to list network interfaces"), failureText());
    }
    return mdns::candidateAddresses(service, mdns::interfaceSubnets(interfaces, service.interfaceIndex));
}

bool MdnsService::silentAddress(const QString &ip) const
{
    const auto it = silentSince_.constFind(ip);
    // The monotonic clock keeps this right when the system time is changed. Once the full
    // silentAddressMs has passed, the address may be probed again.
    return it != silentSince_.cend() && clock_.monotonicMs() - *it < silentAddressMs;
}

void MdnsService::markSilent(const QString &ip)
{
    const qint64 now = clock_.monotonicMs();
    // Only a new address needs room. Entries that have run out go first; if that frees nothing,
    // the one with the smallest time, the oldest, makes way.
    if (silentSince_.size() >= maxSilentAddresses && !silentSince_.contains(ip)) {
        silentSince_.removeIf([now](const auto &entry) { return now - entry.value() >= silentAddressMs; });
        if (silentSince_.size() >= maxSilentAddresses)
            silentSince_.erase(std::min_element(silentSince_.begin(), silentSince_.end()));
    }
    silentSince_.insert(ip, now);
}

// One search's probes in flight; the search looks at them whenever one ends, passes its deadline,
// or another search's probe of the same address does either.
struct MdnsService::CandidateProbes {
    // waiting: for another search's probe of the address, to learn whether it is silent.
    enum class State { waiting, pending, answered, failed };
    // The vectors run in parallel and are indexed from the start of the group, not from the start
    // of the ranked list. They are never resized, so references into them stay good across a wait.
    explicit CandidateProbes(qsizetype n)
        : states(size_t(n), State::waiting), devices(size_t(n)), expired(size_t(n), false), deadlines(size_t(n))
    {}
    std::vector<State> states;
    std::vector<std::optional<Device>> devices;
    std::vector<bool> expired;
    std::vector<std::unique_ptr<TimerHandle>> deadlines;
    // A one-shot serves one round; searchEndpoint() puts a new one here before each look at the
    // states.
    std::shared_ptr<OneShot<bool>> wake = std::make_shared<OneShot<bool>>();
};

void MdnsService::settleAddress(const QString &ip, const CandidateProbes *owner)
{
    const auto it = probing_.find(ip);
    // Only the current owner may end an entry. A search whose address was taken over by another
    // has lost that right, and its late call must not wake those who now wait for the new probe.
    if (it == probing_.end() || it->owner != owner)
        return;
    // The waiting ones are moved out and the entry erased before they are woken, so each finds the
    // address free and may probe it. Searches that ended meanwhile no longer lock and are skipped.
    const auto waiting = std::move(it->waiting);
    probing_.erase(it);
    for (const auto &weak : waiting)
        if (const auto probes = weak.lock())
            probes->wake->send(true);
}

void MdnsService::launchProbe(const std::shared_ptr<CandidateProbes> &probes, qsizetype index, const QString &ip,
                              qint64 port, const std::optional<QString> &fingerprint)
{
    // The holder of a known address's place probes it even while another search does: those
    // waiting for that one now wait for this one.
    AddressProbe &entry = probing_[ip];
    // The owner is replaced but the list of waiting searches is kept.
    entry.owner = probes.get();
    // Set before the probe starts, because probeCandidate() discards a result whose state is not
    // pending.
    probes->states[size_t(index)] = CandidateProbes::State::pending;
    // The timer only notes the expiry and wakes the search, which then marks the address silent
    // and the probe failed. The weak pointer keeps a timer from holding on to a finished search's
    // data.
    probes->deadlines[size_t(index)] =
        timers_.singleShot(probeDeadline, [weak = std::weak_ptr<CandidateProbes>(probes), index] {
            if (const auto p = weak.lock()) {
                p->expired[size_t(index)] = true;
                p->wake->send(true);
            }
        });
    startDetached(probeCandidate(probes, index, ip, port, fingerprint), loggers::mdns(),
                  QStringLiteral("HELLO probe failed"));
}

QCoro::Task<void> MdnsService::probeCandidate(std::shared_ptr<CandidateProbes> probes, qsizetype index, QString ip,
                                              qint64 port, std::optional<QString> fingerprint)
{
    QPointer<MdnsService> self(this);
    QCoro::Task<std::optional<Device>> probe = nearby_.probeEndpoint(ip, port, fingerprint);
    const std::optional<Device> device = co_await std::move(probe);
    // Even a late answer shows that the address is not silent, so this comes before the check that
    // drops late results.
    if (self && device)
        silentSince_.remove(ip);
    // Past the deadline the search has moved on; what it answered is in the list by now.
    auto &state = probes->states[size_t(index)];
    if (state != CandidateProbes::State::pending)
        co_return;
    // State and device are stored before the wake, so the search finds both when it looks. A probe
    // that fails within its deadline does not mark the address silent; only an expired one does.
    state = device ? CandidateProbes::State::answered : CandidateProbes::State::failed;
    probes->devices[size_t(index)] = device;
    if (self)
        settleAddress(ip, probes.get());
    probes->wake->send(true);
}

QCoro::Task<void> MdnsService::searchEndpoint(DnssdService service, int generation, QString knownIp)
{
    QPointer<MdnsService> self(this);
    // A search may have waited long for its turn, and its browse may have ended in the meantime.
    if (generation != generation_)
        co_return;
    const QStringList candidates = candidatesOf(service);
    if (candidates.isEmpty())
        co_return;
    const auto fingerprint = fingerprintOf(service);
    const auto knownDevice = nearby_.deviceByFingerprint(fingerprint);
    const std::optional<QString> knownDeviceIp = knownDevice ? std::optional<QString>(knownDevice->ip) : std::nullopt;
    const QStringList ranked = mdns::rankCandidates(candidates, knownDeviceIp, env_.localIps());
    // The device is already listed at this very endpoint, so no probe is needed; the service is
    // recorded and the device marked as seen.
    if (const auto known = knownEndpoint(service, candidates)) {
        accept(service, *known, true);
        co_return;
    }
    const auto listedMeanwhile = [&]() -> std::optional<Device> {
        if (!fingerprint || fingerprint->isEmpty())
            return std::nullopt;
        for (const auto &listed : nearby_.listedDevices())
            if (listed.fingerprint.compare(*fingerprint, Qt::CaseInsensitive) == 0 && listed.port == service.port
                && candidates.contains(listed.ip))
                return listed;
        return std::nullopt;
    };
    // Those sharing a network with this machine first, then the others; each group side by side,
    // the best ranked that answers taken once all ranked above it have failed.
    const QStringList localIps = env_.localIps();
    // The ranking is in falling order, so the first score under 700 divides the list. Scores 1000,
    // 899, 300, 0 give a split of 2 and the groups 0 to 2 and 2 to 4, the end not included.
    qsizetype split = 0;
    while (split < ranked.size() && mdns::candidateScore(ranked.at(split), knownDeviceIp, localIps) >= 700)
        ++split;
    const std::array<std::pair<qsizetype, qsizetype>, 2> groups{{{0, split}, {split, ranked.size()}}};
    for (const auto &[begin, end] : groups) {
        if (begin == end)
            continue;
        const auto probes = std::make_shared<CandidateProbes>(end - begin);
        // However the search ends, the addresses it still probes are left to the others.
        struct Settle {
            QPointer<MdnsService> owner;
            const CandidateProbes *probes;
            QStringList ips;
            ~Settle()
            {
                // settleAddress() ignores addresses this search does not own, so the whole group
                // can be passed without checking which ones were probed.
                if (owner)
                    for (const QString &ip : ips)
                        owner->settleAddress(ip, probes);
            }
        } settle{self, probes.get(), ranked.mid(begin, end - begin)};
        // Turns a position in the ranked list into one in this group's vectors.
        const auto state = [&, first = begin](qsizetype i) -> CandidateProbes::State & {
            return probes->states[size_t(i - first)];
        };
        qsizetype failedBefore = 0;
        for (;;) {
            // Checked at the top of each round, because the wait at the bottom may have outlived
            // the service or its browse.
            if (!self || generation != generation_)
                co_return;
            // Replaced before the states are read, so an event from here on is kept in the new
            // one-shot and ends the wait at once instead of being missed.
            probes->wake = std::make_shared<OneShot<bool>>();
            qsizetype inFlight = 0;
            for (qsizetype i = begin; i < end; ++i) {
                if (state(i) != CandidateProbes::State::pending)
                    continue;
                // The expired probe no longer counts as in flight, which lets the next candidate
                // start in this same round, and those waiting for the address are released.
                if (probes->expired[size_t(i - begin)]) {
                    markSilent(ranked.at(i));
                    state(i) = CandidateProbes::State::failed;
                    settleAddress(ranked.at(i), probes.get());
                } else {
                    ++inFlight;
                }
            }
            // A few at a time, best ranked first: the candidates are the publisher's to choose, and
            // each probe holds a connection until its time-out, past the deadline too. The address
            // a known device holds is probed by the one search that holds its place.
            for (qsizetype i = begin; i < end; ++i) {
                const QString &ip = ranked.at(i);
                if (state(i) != CandidateProbes::State::waiting)
                    continue;
                // The known address is exempt from both the silence rule and the wait for another
                // search's probe: it is tried as soon as there is room.
                if (ip != knownIp && silentAddress(ip)) {
                    state(i) = CandidateProbes::State::failed;
                } else if (const auto it = probing_.find(ip); it != probing_.end() && ip != knownIp) {
                    // Another search began probing it meanwhile: its end wakes this one.
                    auto &waiters = it->waiting;
                    if (std::none_of(waiters.cbegin(), waiters.cend(),
                                     [&](const auto &w) { return w.lock() == probes; }))
                        waiters.push_back(probes);
                } else if (inFlight < maxProbesPerSearch) {
                    launchProbe(probes, i - begin, ip, service.port, fingerprint);
                    ++inFlight;
                }
            }
            bool waiting = false;
            // Walks down the ranking and stops at the first that is not settled. Failed then
            // answered takes the second at once, even if a third is pending; pending then answered
            // waits, since the better one may still answer.
            for (qsizetype i = begin; i < end && !waiting; ++i) {
                if (state(i) == CandidateProbes::State::answered) {
                    accept(service, *probes->devices[size_t(i - begin)], false);
                    co_return;
                }
                waiting = state(i) != CandidateProbes::State::failed;
            }
            const auto failed =
                std::count(probes->states.cbegin(), probes->states.cend(), CandidateProbes::State::failed);
            // The list is looked at again only when a further candidate has failed, not on each
            // wake.
            if (failed > failedBefore) {
                // Another path (an announcement, an incoming hello) may have listed it meanwhile.
                failedBefore = failed;
                if (const auto listed = listedMeanwhile()) {
                    accept(service, *listed, true);
                    co_return;
                }
            }
            // The whole group has failed without an answer; the next group is tried, or the search
            // ends with the log line below.
            if (!waiting)
                break;
            const auto wake = probes->wake;
            co_await wake->receive();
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
    // The advertised fingerprint is preferred and the device's own fills in when the record has
    // none. The endpoint itself comes from the device, so a port that differs from the advertised
    // one is logged and the device's port is kept.
    const QString fingerprint = advertised && !advertised->isEmpty() ? *advertised : device.fingerprint;
    recordEndpoint(service.name, MdnsEndpoint{device.ip, device.port, fingerprint});
    log(QStringLiteral("[mDNS] %1 %2 at %3:%4")
            .arg(known ? QStringLiteral("Using known endpoint") : QStringLiteral("Verified"), service.name, device.ip,
                 QString::number(device.port)));
    nearby_.markSeenByMdns(fingerprint);
}

void MdnsService::recordEndpoint(const QString &name, const MdnsEndpoint &endpoint)
{
    // A name already recorded is simply overwritten, which adds nothing; the limits matter for new
    // names.
    if (!endpoints_.contains(name)) {
        QStringList sameFingerprint;
        for (auto it = endpoints_.cbegin(); it != endpoints_.cend(); ++it)
            if (it->fingerprint.compare(endpoint.fingerprint, Qt::CaseInsensitive) == 0)
                sameFingerprint << it.key();
        // Any of its other names still tells of the device's loss.
        if (sameFingerprint.size() >= maxNamesPerFingerprint) {
            endpoints_.remove(sameFingerprint.first());
        } else if (endpoints_.size() >= maxEndpoints) {
            // At the limit, endpoints of devices that are no longer listed are dropped. If that
            // frees nothing, this one is not recorded, and a later loss under its name will go
            // unreported by onLost().
            QSet<QString> listed;
            for (const Device &d : nearby_.listedDevices())
                listed.insert(d.fingerprint.toLower());
            endpoints_.removeIf([&](const auto &e) { return !listed.contains(e.value().fingerprint.toLower()); });
            if (endpoints_.size() >= maxEndpoints)
                return;
        }
    }
    endpoints_.insert(name, endpoint);
}

std::shared_ptr<MdnsService> makeMdnsService(ProviderContainer &c)
{
    // The functions read their providers at each call, so a changed device name or address list is
    // seen without a new service. They hold the container by reference, so it must outlive the
    // service.
    MdnsEnvironment env;
    env.deviceName = [&c] { return c.read(settingsProvider).state().deviceName; };
    env.ownFingerprint = [&c] { return c.read(tlsIdentitySourceProvider).securityContext().certificateHash; };
    env.localIps = [&c] { return c.read(networkStateProvider).state().localIps; };
    env.interfaces = [&c] { return c.read(networkPlatformProvider).listNetworkInterfaces(); };
    env.favorites = [&c] { return c.read(favoritesAccessProvider).favorites(); };
    return std::make_shared<MdnsService>(env, c.read(nearbyDevicesProvider), c.read(dnssdBackendProvider),
                                         c.read(networkLogProvider), systemClock(), qtTimers());
}

std::shared_ptr<MdnsControl> makeMdnsControl(ProviderContainer &c)
{
    // Asked before the service is read, because makeMdnsService() reads the backend.
    if (!c.has(dnssdBackendProvider))
        return std::make_shared<NoMdnsController>();
    // Built on an empty owner, this pointer shares no ownership and deletes nothing. It is good
    // only as long as the service read from the container lives.
    return std::shared_ptr<MdnsControl>(std::shared_ptr<void>(), &c.read(mdnsServiceProvider));
}

} // namespace vv
