/*
 * Keeps the list of devices found on the network and decides when each is asked again or dropped.
 * Announcements and direct probes lead through probeEndpoint and hello to listDevice, which
 * publishes a changed copy of the state. A heartbeat, started by a repeating timer or on request,
 * asks the due devices and removes those that stay silent. liveness_ is keyed by fingerprint and
 * lastContact_ by address, and both must change together with the list. Coroutines that use
 * members after a wait check a QPointer first, as the notifier may be gone by then.
 */
#include "net/discovery/nearby_devices.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/models/fingerprint.h"
#include "core/network_log.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/platform.h"
#include "core/stores/favorite_devices.h"
#include "net/access/favorites_access.h"
#include "net/access/tls_identity_source.h"
#include "net/discovery/bounded_task_pool.h"
#include "net/discovery/peer_info_client.h"
#include "net/server/server_notifier.h"

#include <QPointer>
#include <algorithm>
#include <vector>

namespace vv {

namespace {

const Logger &logger() { return loggers::nearbyDevices(); }

// An absent time loses to a present one, and two absent times give none, so "never seen" is not
// mistaken for time 0.
std::optional<qint64> later(std::optional<qint64> a, std::optional<qint64> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::max(*a, *b);
}

// Carries the asked device along with its answer, so the heartbeat knows whom a missing answer
// belongs to.
struct CheckResult {
    Device device;
    std::optional<Device> answer;
};

} // namespace

std::optional<qint64> DeviceLiveness::latestPresence() const { return later(mdnsSeenAt, udpSeenAt); }

NearbyDevicesNotifier::NearbyDevicesNotifier(NearbyEnvironment env, NearbyServices services, QObject *parent)
    : StateNotifier(NearbyDevicesState{.discoverable = true}, parent), env_(std::move(env)), services_(services)
{
    MulticastEnvironment menv{
        .settings = env_.multicastSettings,
        .serverPort = [this]() -> std::optional<int> {
            // Looked up at each call, so the service sees a server start, stop or change of port
            // without being told.
            if (const ServerState *s = env_.server ? env_.server() : nullptr)
                return int(s->port);
            return std::nullopt;
        },
        .ownFingerprint = env_.ownFingerprint,
    };
    multicast_ = std::make_unique<MulticastService>(std::move(menv), *this, services_.sockets, services_.platform,
                                                    services_.networkLog, services_.clock, services_.timers);
    heartbeatTimer_ = services_.timers.repeating(heartbeatInterval, [this] { requestHeartbeat(); });
}

NearbyDevicesNotifier::~NearbyDevicesNotifier()
{
    // The timers go first, as their callbacks use this object; then the multicast service, which
    // holds it as its sink. Both must happen while the other members still exist.
    heartbeatTimer_.reset();
    fastTimer_.reset();
    firedFastTimer_.reset();
    refusalTimer_.reset();
    firedRefusalTimer_.reset();
    multicast_.reset();
}

// ---- the list ----

void NearbyDevicesNotifier::publishDevices(OrderedMap<QString, Device> devices)
{
    setState(state().copyWith({.devices = std::move(devices)}));
}

void NearbyDevicesNotifier::dispatchFavoriteUpdate(const Device &device)
{
    // Not awaited, because listDevice is an ordinary function that cannot wait; a failure ends up
    // in the log.
    if (env_.updateFavorite)
        startDetached(env_.updateFavorite(device), logger(), QStringLiteral("Failed to update favourite device"));
}

QCoro::Task<void> NearbyDevicesNotifier::awaitFavoriteUpdate(Device device)
{
    // The function is copied into the coroutine, so it outlives a notifier that is destroyed while
    // the update runs.
    auto update = env_.updateFavorite;
    if (!update)
        co_return;
    try {
        co_await update(std::move(device));
    } catch (...) {
        // The device still answered; a store that could not write is no reason to drop it.
        logger().warning(QStringLiteral("Failed to update favourite device"), log::describe(std::current_exception()));
    }
}

// Decides whether a device may enter a list of at most maxDevices. It edits the caller's copy
// only, so nothing is published here; false means that the device is refused.
bool NearbyDevicesNotifier::makeRoomFor(const Device &device, OrderedMap<QString, Device> &devices)
{
    const auto &listedNow = std::as_const(devices);
    // A known address or fingerprint takes no new place, so an update passes even when the list is
    // full.
    if (listedNow.size() < maxDevices || listedNow.contains(device.ip)
        || std::any_of(listedNow.begin(), listedNow.end(), [&](const auto &entry) {
               return sameFingerprint(entry.second.fingerprint, device.fingerprint);
           }))
        return true;
    if (!isFavorite(device.fingerprint)) {
        logRefusal(device);
        return false;
    }
    // Anyone may fill the list: a paired device still gets in, in place of the longest silent
    // device that is not paired.
    const Device *oldest = nullptr;
    std::optional<qint64> oldestContact;
    for (const auto &[ip, listed] : listedNow) {
        if (isFavorite(listed.fingerprint))
            continue;
        const auto contact = lastContact(listed);
        // A device without any contact counts as time 0 and so as the oldest: of 500, none and
        // 200, the one with none goes. On a tie the one listed first goes.
        if (!oldest || (contact.value_or(0) < oldestContact.value_or(0))) {
            oldest = &listed;
            oldestContact = contact;
        }
    }
    if (!oldest)
        return true; // every place holds a favourite: the favourites bound the list
    // Copied, because the pointer leads into the map from which the entry is about to be removed.
    const Device gone = *oldest;
    services_.networkLog.addLog(QStringLiteral("[TCP] Removed ") + gone.alias + QStringLiteral(", ") + gone.ip
                                + QStringLiteral(" to make room for ") + device.alias + QStringLiteral(", ")
                                + device.ip);
    lastContact_.remove(gone.ip);
    liveness_.remove(gone.fingerprint);
    leaveFastRecheck(gone.fingerprint);
    devices.remove(gone.ip);
    return true;
}

// Records that a device has answered and brings the list up to date. The contact times change on
// every accepted call, while the state is published only if the device is new, has moved or
// differs.
bool NearbyDevicesNotifier::listDevice(const Device &device)
{
    auto devices = state().devices;
    if (!makeRoomFor(device, devices))
        return false;
    const qint64 t = now();
    lastContact_.insert(device.ip, t);
    {
        // The reference lives only in this block, so no later change to liveness_ can leave it
        // dangling.
        DeviceLiveness &record = liveness_[device.fingerprint];
        record.lastSeen = t;
        record.lastCheckAt = t;
        // An answer clears the count, so only misses in a row add up to a removal in the
        // heartbeat.
        record.missCount = 0;
    }
    // A device that still answers after being told to go away is checked again shortly.
    if (pendingDeparture(device.fingerprint))
        fastRecheck_.insert(device.fingerprint);
    else
        leaveFastRecheck(device.fingerprint);

    std::optional<QString> existingIp;
    const Device *existing = nullptr;
    for (const auto &[ip, listed] : std::as_const(devices)) {
        // The search goes by fingerprint, not address, so a device that got a new address is
        // recognised and moved instead of being listed twice.
        if (sameFingerprint(listed.fingerprint, device.fingerprint)) {
            existingIp = ip;
            existing = &listed;
            break;
        }
    }
    // Nothing differs, so observers are not woken and the favourites are not written; the contact
    // times above are already renewed.
    if (existing && *existing == device) {
        scheduleFastRecheck();
        return true;
    }
    if (existing && *existingIp != device.ip) {
        // The old address must leave both lastContact_ and the list, or the device would stay
        // there a second time.
        lastContact_.remove(*existingIp);
        devices.remove(*existingIp);
        devices.insert(device.ip, device);
        publishDevices(std::move(devices));
        dispatchFavoriteUpdate(device);
        services_.networkLog.addLog(QStringLiteral("[TCP] Updated ") + device.alias + QStringLiteral(", ") + *existingIp
                                    + QStringLiteral(" => ") + device.ip);
    } else {
        // Taken before the insert, after which the pointer into the map may no longer hold. An
        // address so far held by another fingerprint is overwritten and logged as "Discovered".
        const bool known = existing != nullptr;
        devices.insert(device.ip, device);
        publishDevices(std::move(devices));
        dispatchFavoriteUpdate(device);
        services_.networkLog.addLog((known ? QStringLiteral("[TCP] Updated ") : QStringLiteral("[TCP] Discovered "))
                                    + device.alias + QStringLiteral(", ") + device.ip);
    }
    scheduleFastRecheck();
    return true;
}

// With a fingerprint, the entry is removed only if it matches; without one, whatever is listed at
// the address goes. Multicast exits pass one, so an exit naming another device leaves the entry
// alone.
bool NearbyDevicesNotifier::removeDevice(const QString &ip, const std::optional<QString> &fingerprint)
{
    const Device *listed = state().devices.find(ip);
    if (!listed)
        return false;
    if (fingerprint && !sameFingerprint(*fingerprint, listed->fingerprint)) {
        services_.networkLog.addLog(QStringLiteral("[UDP] Ignored exit announcement from ") + ip
                                    + QStringLiteral(" with mismatched fingerprint"));
        return false;
    }
    // Copied before the new state is published, as the pointer leads into the old one.
    const QString fp = listed->fingerprint;
    lastContact_.remove(ip);
    auto devices = state().devices;
    devices.remove(ip);
    publishDevices(std::move(devices));
    leaveFastRecheck(fp);
    liveness_.remove(fp);
    return true;
}

std::optional<Device> NearbyDevicesNotifier::deviceByFingerprint(const std::optional<QString> &fingerprint) const
{
    // An empty fingerprint identifies no device, so it must not match a listed one.
    if (!fingerprint || fingerprint->isEmpty())
        return std::nullopt;
    for (const auto &[ip, d] : state().devices)
        if (sameFingerprint(d.fingerprint, *fingerprint))
            return d;
    return std::nullopt;
}

void NearbyDevicesNotifier::clearDevices()
{
    // Requests already under way are not stopped here: a later answer can list its device again
    // while discovery is on.
    lastContact_.clear();
    liveness_.clear();
    fastRecheck_.clear();
    fastTimer_.reset();
    publishDevices({});
}

void NearbyDevicesNotifier::setScanningNow(bool scanning) { setState(state().copyWith({.scanningNow = scanning})); }

void NearbyDevicesNotifier::setRunningIps(OrderedSet<QString> runningIps)
{
    setState(state().copyWith({.runningIps = std::move(runningIps)}));
}

QCoro::Task<void> NearbyDevicesNotifier::waitForHeartbeat()
{
    // The local copy keeps the marker alive when runHeartbeat resets heartbeat_. With no heartbeat
    // running the call returns at once.
    if (std::shared_ptr<OneShot<bool>> marker = heartbeat_)
        co_await marker->receive();
}

std::optional<DeviceLiveness> NearbyDevicesNotifier::liveness(const QString &fingerprint) const
{
    auto it = liveness_.constFind(fingerprint);
    if (it == liveness_.cend())
        return std::nullopt;
    return *it;
}

// ---- requests ----

std::optional<Device> NearbyDevicesNotifier::checkedListed(const QString &ip, const std::optional<QString> &expected)
{
    const Device *listed = state().devices.find(ip);
    // Without an expected fingerprint any device listed at the address will do; with one, a
    // different device there gives nothing and a log line.
    if (!listed || !expected)
        return listed ? std::optional<Device>(*listed) : std::nullopt;
    if (sameFingerprint(listed->fingerprint, *expected))
        return *listed;
    services_.networkLog.addLog(QStringLiteral("[TCP] Ignored cached device fingerprint mismatch from ") + listed->ip
                                + QStringLiteral(": expected ") + *expected + QStringLiteral(", got ")
                                + listed->fingerprint);
    return std::nullopt;
}

QCoro::Task<std::optional<Device>> NearbyDevicesNotifier::probeEndpoint(QString ip, qint64 port,
                                                                        std::optional<QString> fingerprint, bool force)
{
    if (!discoverable())
        co_return std::nullopt;
    QPointer<NearbyDevicesNotifier> self(this);
    // Address and port together name a probe, so two ports of one address are probed
    // independently.
    const QString key = ip + QLatin1Char(':') + QString::number(port);
    if (auto it = probesInFlight_.constFind(key); it != probesInFlight_.cend()) {
        const std::shared_ptr<Probe> running = *it;
        // A second caller sends no HELLO of its own. It waits and then reads the list against its
        // own fingerprint, which may differ from the one the first caller gave. The error of a
        // failed probe goes to the first caller alone.
        co_await running->done;
        if (!self)
            co_return std::nullopt;
        co_return checkedListed(ip, fingerprint);
    }
    if (!force) {
        const Device *listed = state().devices.find(ip);
        const auto last = lastProbeAt_.constFind(key);
        // The list answers only when the device is there on the same port and the endpoint was
        // probed less than probeReuseMs ago; force skips this.
        if (listed && listed->port == port && last != lastProbeAt_.cend() && now() - *last < probeReuseMs)
            co_return checkedListed(ip, fingerprint);
    }
    auto probe = std::make_shared<Probe>();
    // Registered before the probe starts: the probe may finish at once and erase its entry, which
    // would otherwise be added afterwards and make later callers join a finished probe.
    probesInFlight_.insert(key, probe);
    if (lastProbeAt_.size() >= maxAnnouncers && !lastProbeAt_.contains(key)) {
        const qint64 t = now();
        lastProbeAt_.removeIf([t](const auto &e) { return t - e.value() >= probeReuseMs; });
    }
    // Full of endpoints probed in the last seconds (a flood of announced or advertised ones):
    // this one goes unrecorded, and is only not answered from the list within the next 5 s.
    if (lastProbeAt_.size() < maxAnnouncers || lastProbeAt_.contains(key))
        lastProbeAt_.insert(key, now());
    startDetached(runProbe(probe, key, ip, port, fingerprint), logger(), QStringLiteral("HELLO probe failed"));
    // Past this wait only the shared probe is used, so no check for a destroyed notifier is
    // needed.
    const auto result = co_await probe->done;
    if (probe->error)
        std::rethrow_exception(probe->error);
    co_return result ? *result : std::nullopt;
}

QCoro::Task<void> NearbyDevicesNotifier::runProbe(std::shared_ptr<Probe> probe, QString key, QString ip, qint64 port,
                                                  std::optional<QString> fingerprint)
{
    QPointer<NearbyDevicesNotifier> self(this);
    std::optional<Device> result;
    try {
        result = co_await hello(ip, port, fingerprint);
    } catch (...) {
        // Kept in the probe before it is marked done, so the waiting caller finds the error and
        // rethrows it.
        probe->error = std::current_exception();
    }
    if (self) {
        auto it = probesInFlight_.find(key);
        if (it != probesInFlight_.end() && *it == probe)
            probesInFlight_.erase(it);
    }
    // Sent even when the notifier is gone, or the callers would wait for ever. The entry is erased
    // first, so a caller that resumes and probes again starts a new probe.
    probe->done.send(result);
}

QCoro::Task<std::optional<Device>> NearbyDevicesNotifier::hello(QString ip, qint64 port,
                                                                std::optional<QString> fingerprint)
{
    if (!discoverable())
        co_return std::nullopt;
    QPointer<NearbyDevicesNotifier> self(this);
    logger().fine(QStringLiteral("Sending /HELLO to ") + ip);
    auto device = co_await services_.peers.sendHello(fingerprint, ip, port);
    // The order matters: the QPointer is checked before any member is used, and listDevice runs
    // only for an answer that arrives while discovery is still on. A device refused by a full list
    // counts as no answer.
    if (!self || !device || !discoverable() || !listDevice(*device))
        co_return std::nullopt;
    co_await awaitFavoriteUpdate(*device);
    co_return device;
}

QCoro::Task<std::optional<Device>> NearbyDevicesNotifier::requestDeviceInfo(QString ip, qint64 port,
                                                                            std::optional<QString> fingerprint)
{
    if (!discoverable())
        co_return std::nullopt;
    QPointer<NearbyDevicesNotifier> self(this);
    logger().fine(QStringLiteral("Requesting ") + ip);
    auto device = co_await services_.peers.fetchInfo(false, ip, port, fingerprint);
    if (!self || !device || !discoverable())
        co_return std::nullopt;
    // The favourite is updated but the list is left alone; whether the answer is listed is up to
    // the caller.
    co_await awaitFavoriteUpdate(*device);
    co_return device;
}

QCoro::Task<void> NearbyDevicesNotifier::handleIncomingContact(QString ip, qint64 port,
                                                               std::optional<QString> fingerprint)
{
    if (!discoverable())
        co_return;
    const Device *listed = state().devices.find(ip);
    // A listed device on the same port with a matching or absent fingerprint needs no request, so
    // ordinary traffic from known peers stays cheap.
    if (listed && listed->port == port && (!fingerprint || sameFingerprint(listed->fingerprint, *fingerprint)))
        co_return;
    QPointer<NearbyDevicesNotifier> self(this);
    auto device = co_await requestDeviceInfo(ip, port, fingerprint);
    if (self && device && discoverable())
        upsertDevice(*device);
}

QCoro::Task<bool> NearbyDevicesNotifier::recheckDevice(Device device)
{
    QPointer<NearbyDevicesNotifier> self(this);
    auto answer = co_await requestDeviceInfo(device.ip, device.port, device.fingerprint);
    if (!self)
        co_return false;
    // One failed request removes the device, without the allowance for recent presence that the
    // heartbeat makes.
    if (!answer) {
        removeDevice(device.ip);
        co_return false;
    }
    co_return listDevice(*answer);
}

QCoro::Task<void> NearbyDevicesNotifier::helloAllKnownDevices()
{
    std::vector<QCoro::Task<std::optional<Device>>> probes;
    // QCoro tasks start when created, so the probes run side by side and the loop below only
    // collects them. They are forced, so a recent probe does not stand in for a new one.
    for (const Device &d : state().devices.values())
        probes.push_back(probeEndpoint(d.ip, d.port, d.fingerprint, true));
    for (auto &probe : probes) {
        // Each probe has its own catch, so one failure does not keep the others from being
        // awaited.
        try {
            co_await std::move(probe);
        } catch (...) {
            logger().warning(QStringLiteral("HELLO probe failed"), log::describe(std::current_exception()));
        }
    }
}

// A flood of announcers would otherwise push every other line out of the network log.
void NearbyDevicesNotifier::logRefusal(const Device &device)
{
    const qint64 t = now();
    // The first refusal of a burst is logged in full and starts the timer; later ones are only
    // counted and move the time from which quiet is measured.
    if (refusals_) {
        ++refusals_->notShown;
        refusals_->lastAt = t;
        return;
    }
    refusals_ = RefusalBurst{t, t, 0};
    services_.networkLog.addLog(QStringLiteral("[TCP] Refused ") + device.alias + QStringLiteral(", ") + device.ip
                                + QStringLiteral(": the nearby list is full"));
    refusalTimer_ = services_.timers.singleShot(refusalBurstGap, [this] { endRefusalBurst(); });
}

void NearbyDevicesNotifier::endRefusalBurst()
{
    // The handle that just fired is moved aside, so arming the next timer does not destroy it
    // inside its own callback.
    firedRefusalTimer_ = std::move(refusalTimer_);
    if (!refusals_)
        return;
    const qint64 t = now();
    const qint64 quietAt = refusals_->lastAt + refusalBurstGap.count();
    // For a gap G, a burst that began at 0 with its last refusal at 0.5 G is checked at G, and the
    // timer is set for the remaining 0.5 G. The longest burst length caps this, so a steady flood
    // still gets its count written.
    if (t < quietAt && t - refusals_->beganAt < refusalBurstMostMs) {
        const qint64 endAt = std::min(quietAt, refusals_->beganAt + refusalBurstMostMs);
        refusalTimer_ = services_.timers.singleShot(Millis(endAt - t), [this] { endRefusalBurst(); });
        return;
    }
    // Taking the burst out lets the next refusal be logged in full again. A single refusal has
    // nothing more to report.
    const qint64 notShown = std::exchange(refusals_, std::nullopt)->notShown;
    if (notShown > 0)
        services_.networkLog.addLog(
            QStringLiteral("[TCP] \u2026 %1 more devices refused: the nearby list is full").arg(notShown));
}

// ---- liveness ----

void NearbyDevicesNotifier::expectOffline(const Device &device, PowerAction action)
{
    if (!isGoingAway(action))
        return;
    DeviceLiveness &record = liveness_[device.fingerprint];
    record.expectOfflineAction = action;
    record.expectOfflineUntil = now() + expectOfflineMs;
    // With no check time the device is due at once, whatever interval had been running.
    record.lastCheckAt.reset();
    fastRecheck_.insert(device.fingerprint);
    services_.networkLog.addLog(QStringLiteral("[POWER] Expecting ") + device.alias + QStringLiteral(", ") + device.ip
                                + QStringLiteral(" to go offline after ") + wireName(action));
    scheduleFastRecheck();
}

// Notes that a device was heard, which is weaker than an answer: only the mark of that source
// changes, while lastSeen and the miss count stay.
void NearbyDevicesNotifier::markSeen(const QString &fingerprint, PresenceSource source)
{
    if (fingerprint.isEmpty())
        return;
    const qint64 t = now();
    if (!lastPruneAt_ || t - *lastPruneAt_ >= pruneEveryMs) {
        lastPruneAt_ = t;
        pruneLiveness();
    }
    // A full table turns away new fingerprints only; known ones are still renewed. If the routine
    // pruning above has just run, its time equals t and no second pass follows.
    if (!liveness_.contains(fingerprint) && liveness_.size() >= maxPresenceRecords) {
        // Full of fingerprints anyone may claim: make room among the unlisted (at most once a
        // second), or record none.
        if (t - lastPruneAt_.value_or(0) >= 1000) {
            lastPruneAt_ = t;
            pruneLiveness();
        }
        if (liveness_.size() >= maxPresenceRecords)
            return;
    }
    DeviceLiveness &record = liveness_[fingerprint];
    (source == PresenceSource::mdns ? record.mdnsSeenAt : record.udpSeenAt) = t;
}

void NearbyDevicesNotifier::pruneLiveness()
{
    QSet<QString> listed;
    // Listed devices keep their records however old, as the heartbeat needs their miss counts and
    // check times.
    for (const auto &[ip, d] : state().devices)
        listed.insert(d.fingerprint);
    for (auto it = liveness_.begin(); it != liveness_.end();) {
        if (!listed.contains(it.key()) && !hasRecentPresence(&*it))
            it = liveness_.erase(it);
        else
            ++it;
    }
}

void NearbyDevicesNotifier::markEndpointLost(const QString &fingerprint, const QString &ip, qint64 port)
{
    // The fingerprint is tried first, then address and port, so a lost service whose fingerprint
    // matches no listed device can still be tied to one.
    std::optional<Device> device = deviceByFingerprint(fingerprint);
    if (!device) {
        for (const auto &[key, d] : state().devices) {
            if (d.ip == ip && d.port == port) {
                device = d;
                break;
            }
        }
    }
    // The listed device's own fingerprint serves as the key, since its records were stored under
    // it.
    const QString key = device ? device->fingerprint : fingerprint;
    if (key.isEmpty())
        return;
    // Only the DNS-SD mark goes: a UDP announcement heard meanwhile still counts.
    if (auto it = liveness_.find(key); it != liveness_.end())
        it->mdnsSeenAt.reset();
    if (!device)
        return;
    // Losing the advertisement does not remove the device; it is put first in line for a check. If
    // a heartbeat is already running, the request arms the fast timer instead.
    fastRecheck_.insert(device->fingerprint);
    requestHeartbeat();
}

void NearbyDevicesNotifier::leaveFastRecheck(const QString &fingerprint)
{
    // The timer has a purpose only while some device is marked, so it goes with the last one.
    if (fastRecheck_.remove(fingerprint) && fastRecheck_.isEmpty())
        fastTimer_.reset();
}

void NearbyDevicesNotifier::scheduleFastRecheck()
{
    // A running timer is left alone, so frequent calls cannot keep pushing the check back.
    if (fastTimer_ && fastTimer_->active())
        return;
    bool wanted = false;
    // Marks can exist for fingerprints that are not listed; those alone do not start the timer.
    for (const auto &[ip, d] : state().devices)
        wanted = wanted || fastRecheck_.contains(d.fingerprint);
    if (!wanted)
        return;
    fastTimer_ = services_.timers.singleShot(fastRecheckDelay, [this] {
        // Moved out first, so that fastTimer_ is empty and requestHeartbeat can arm a new one.
        firedFastTimer_ = std::move(fastTimer_);
        requestHeartbeat();
    });
}

bool NearbyDevicesNotifier::hasRecentPresence(const DeviceLiveness *record) const
{
    if (!record)
        return false;
    const auto seen = record->latestPresence();
    // The limit is inclusive: a device heard exactly presenceMs ago is still present.
    return seen && now() - *seen <= presenceMs;
}

// Gives the later of the last answer and the last recent presence mark. The time stored for the
// address comes first, then the record's lastSeen; marks older than presenceMs do not count.
std::optional<qint64> NearbyDevicesNotifier::lastContact(const Device &device) const
{
    const auto it = liveness_.constFind(device.fingerprint);
    const DeviceLiveness *record = it == liveness_.cend() ? nullptr : &*it;
    std::optional<qint64> answered;
    if (auto c = lastContact_.constFind(device.ip); c != lastContact_.cend())
        answered = *c;
    else if (record)
        answered = record->lastSeen;
    const auto presence = hasRecentPresence(record) ? record->latestPresence() : std::nullopt;
    return later(answered, presence);
}

bool NearbyDevicesNotifier::isStale(const Device &device) const
{
    const auto contact = lastContact(device);
    // No contact at all counts as stale, so a listed device without any recorded time is purged.
    return !contact || now() - *contact > staleMs;
}

bool NearbyDevicesNotifier::isDue(const Device &device) const
{
    const auto it = liveness_.constFind(device.fingerprint);
    // A device without a record or check time is asked at once. Otherwise the interval runs from
    // the last check, not the last answer, and depends on whether the device was heard lately.
    if (it == liveness_.cend() || isStale(device) || !it->lastCheckAt)
        return true;
    return now() - *it->lastCheckAt >= (hasRecentPresence(&*it) ? dueWithPresenceMs : dueMs);
}

std::optional<PowerAction> NearbyDevicesNotifier::pendingDeparture(const QString &fingerprint)
{
    auto it = liveness_.find(fingerprint);
    if (it == liveness_.end() || !it->expectOfflineAction)
        return std::nullopt;
    // Reading also tidies up: an expectation past its deadline is cleared here, after which the
    // device is judged like any other. At the deadline itself it still holds.
    if (it->expectOfflineUntil && now() > *it->expectOfflineUntil) {
        it->expectOfflineAction.reset();
        it->expectOfflineUntil.reset();
        return std::nullopt;
    }
    return it->expectOfflineAction;
}

void NearbyDevicesNotifier::purgeStaleDevices()
{
    pruneLiveness();
    // Collected first and removed from a copy afterwards, so the list is not changed while it is
    // walked and is published once for all removals.
    QList<Device> stale;
    for (const auto &[ip, d] : state().devices)
        if (isStale(d))
            stale.append(d);
    if (stale.isEmpty())
        return;
    auto devices = state().devices;
    for (const Device &d : stale) {
        lastContact_.remove(d.ip);
        liveness_.remove(d.fingerprint);
        leaveFastRecheck(d.fingerprint);
        devices.remove(d.ip);
    }
    publishDevices(std::move(devices));
}

// ---- heartbeat ----

void NearbyDevicesNotifier::requestHeartbeat()
{
    // Only one heartbeat runs at a time. A request made meanwhile is not queued, but devices
    // marked for a fast check get the timer.
    if (heartbeat_) {
        scheduleFastRecheck();
        return;
    }
    auto marker = std::make_shared<OneShot<bool>>();
    // Set before the start, because a heartbeat with nothing to do ends within the call and clears
    // heartbeat_; setting it afterwards would block later ones.
    heartbeat_ = marker;
    startDetached(runHeartbeat(marker), logger(), QStringLiteral("Heartbeat failed"));
}

QCoro::Task<void> NearbyDevicesNotifier::runHeartbeat(std::shared_ptr<OneShot<bool>> marker)
{
    QPointer<NearbyDevicesNotifier> self(this);
    try {
        co_await heartbeat();
    } catch (...) {
        logger().warning(QStringLiteral("Heartbeat failed"), log::describe(std::current_exception()));
    }
    // Sent after a failure too, and even if the notifier is gone, so nobody in waitForHeartbeat is
    // left hanging.
    marker->send(true);
    if (!self)
        co_return;
    if (heartbeat_ == marker)
        heartbeat_.reset();
    scheduleFastRecheck();
}

QCoro::Task<std::optional<Device>> NearbyDevicesNotifier::checkDevice(Device device)
{
    if (!discoverable())
        co_return std::nullopt;
    QPointer<NearbyDevicesNotifier> self(this);
    logger().fine(QStringLiteral("Checking ") + device.ip);
    auto answer = co_await services_.peers.fetchInfo(false, device.ip, device.port, device.fingerprint);
    // Switching discovery off also gives no answer, which is why the heartbeat looks at
    // discoverable() before it counts a miss.
    if (!self || !discoverable())
        co_return std::nullopt;
    co_return answer;
}

namespace {
// A free coroutine that takes its arguments by value: the function object then lives in the
// coroutine's frame until the answer arrives, even if the pool has dropped the task that made it.
QCoro::Task<CheckResult> checkOne(QPointer<NearbyDevicesNotifier> self, Device device,
                                  std::function<QCoro::Task<std::optional<Device>>(Device)> ask)
{
    if (!self)
        co_return CheckResult{device, std::nullopt};
    auto answer = co_await ask(device);
    co_return CheckResult{std::move(device), std::move(answer)};
}
} // namespace

QCoro::Task<void> NearbyDevicesNotifier::heartbeat()
{
    // A smart scan does not hold it off: its sweeps can run for many minutes, and a device that
    // left must not stay listed meanwhile. Only a quick check, which asks every device itself, does.
    if (!discoverable() || !serverRunning() || (env_.quickCheckInProgress && env_.quickCheckInProgress()))
        co_return;
    // Purged first, so long silent devices do not use up the places for checks.
    purgeStaleDevices();
    if (state().devices.isEmpty())
        co_return;

    // The limit bounds both the number of devices asked in one heartbeat and the size given to the
    // pool.
    const int limit = heartbeatLimit();
    QList<Device> checks;
    // Marked devices go first, due ones fill what is left. With a limit of 4, two marked and five
    // due devices give two of each; the other three stay due for the next heartbeat.
    for (const Device &d : state().devices.values())
        if (fastRecheck_.contains(d.fingerprint) && checks.size() < limit)
            checks.append(d);
    for (const Device &d : state().devices.values())
        if (!fastRecheck_.contains(d.fingerprint) && checks.size() < limit && isDue(d))
            checks.append(d);
    if (checks.isEmpty())
        co_return;

    QPointer<NearbyDevicesNotifier> self(this);
    const qint64 start = now();
    QList<BoundedTaskPool<CheckResult>::TaskFn> tasks;
    for (const Device &d : checks) {
        tasks.append([self, d, start]() {
            // Stamped when the pool calls the task, with the time the heartbeat began. A device
            // whose task is not called keeps its old time and so stays due.
            if (self)
                self->liveness_[d.fingerprint].lastCheckAt = start;
            return checkOne(self, d, [self](Device device) -> QCoro::Task<std::optional<Device>> {
                if (!self)
                    co_return std::nullopt;
                co_return co_await self->checkDevice(std::move(device));
            });
        });
    }
    auto pool = BoundedTaskPool<CheckResult>::create(limit, std::move(tasks));
    while (auto result = co_await pool->next()) {
        if (!self)
            co_return;
        if (!discoverable()) {
            pool->cancel();
            break;
        }
        if (result->answer) {
            upsertDevice(*result->answer);
            continue;
        }
        const Device &d = result->device;
        // A device that was told to go away is dropped at its first miss. The fingerprint is
        // passed along, so another device that has taken the address meanwhile stays listed.
        if (auto action = pendingDeparture(d.fingerprint)) {
            services_.networkLog.addLog(QStringLiteral("[TCP] Removed ") + d.alias + QStringLiteral(", ") + d.ip
                                        + QStringLiteral(" after expected ") + wireName(*action)
                                        + QStringLiteral(" heartbeat miss"));
            removeDevice(d.ip, d.fingerprint);
            continue;
        }
        DeviceLiveness &record = liveness_[d.fingerprint];
        const int misses = ++record.missCount;
        const bool recent = hasRecentPresence(&record);
        const auto contact = lastContact(d);
        // A device heard lately survives one miss: the first gives 1 >= 2, which is false, and the
        // second removes it. Without recent presence the first miss is enough, and a stale contact
        // removes the device whatever the count.
        if (misses >= (recent ? 2 : 1) || !contact || now() - *contact > staleMs) {
            services_.networkLog.addLog(QStringLiteral("[TCP] Removed ") + d.alias + QStringLiteral(", ") + d.ip
                                        + QStringLiteral(" after ") + QString::number(misses)
                                        + QStringLiteral(" failed heartbeat checks"));
            removeDevice(d.ip);
        }
    }
}

// ---- multicast ----

void NearbyDevicesNotifier::announce(bool force, bool burst)
{
    if (!discoverable())
        return;
    startDetached(multicast_->sendAnnouncement({.force = force, .exit = false, .burst = burst}), logger(),
                  QStringLiteral("Announcement failed"));
}

QCoro::Task<void> NearbyDevicesNotifier::sendExitAnnouncement()
{
    // Goes out even while discovery is off, as exits skip that check in the service.
    co_await multicast_->sendAnnouncement({.force = false, .exit = true, .burst = false});
}

QCoro::Task<void> NearbyDevicesNotifier::stopMulticastForBackground()
{
    QPointer<NearbyDevicesNotifier> self(this);
    // The exit goes out first. The release then takes its turn behind listener operations already
    // queued, so awaiting it also waits for those.
    co_await sendExitAnnouncement();
    if (!self)
        co_return;
    co_await multicast_->enqueuePlatformRelease();
}

QCoro::Task<void> NearbyDevicesNotifier::restartMulticastListener() { co_await multicast_->restartListener(); }
void NearbyDevicesNotifier::invalidateMulticastInterfaces() { multicast_->invalidateInterfaceCache(); }
QCoro::Task<void> NearbyDevicesNotifier::stopMulticastListener() { co_await multicast_->stopListener(); }
QCoro::Task<void> NearbyDevicesNotifier::announce(AnnounceFlags flags) { co_await multicast_->sendAnnouncement(flags); }

// Limits how often one sender address can cause a probe. The map shares ownership with calls in
// progress while timers hold a weak pointer, so a timer whose entry was evicted does nothing.
struct NearbyDevicesNotifier::Announcer {
    int port = 0;                                   // the port last probed
    std::optional<qint64> probedAt;                 // monotonic ms
    QList<qint64> newPortAt;                        // within the last minute
    std::optional<std::pair<int, QString>> pending; // the latest announcement held back
    std::unique_ptr<TimerHandle> due;
    std::unique_ptr<TimerHandle> fired; // kept until the next one: a handle may not die in its callback
};

std::shared_ptr<NearbyDevicesNotifier::Announcer> NearbyDevicesNotifier::announcer(const QString &ip)
{
    if (auto it = announcers_.constFind(ip); it != announcers_.cend())
        return *it;
    if (announcers_.size() >= maxAnnouncers) {
        const qint64 t = now();
        announcers_.removeIf([t](const auto &e) {
            const Announcer &a = *e.value();
            // Only idle senders make way: nothing held back and no probe in the last minute. If
            // that frees no place the whole table is cleared, along with its held announcements
            // and limits.
            return !a.pending && (!a.probedAt || t - *a.probedAt >= 60'000);
        });
        if (announcers_.size() >= maxAnnouncers)
            announcers_.clear();
    }
    auto a = std::make_shared<Announcer>();
    announcers_.insert(ip, a);
    return a;
}

QCoro::Task<void> NearbyDevicesNotifier::udpAnnouncementReceived(QString ip, int port, QString fingerprint)
{
    // Marked before any limit applies, so a device whose probe is held back still counts as
    // present.
    markSeenByUdp(fingerprint);
    const std::shared_ptr<Announcer> a = announcer(ip);
    const qint64 t = now();
    // Keeps a sliding window of one minute: a port change at 5,000 ms is forgotten at 65,000.
    while (!a->newPortAt.isEmpty() && t - a->newPortAt.first() >= 60'000)
        a->newPortAt.removeFirst();
    const bool newPort = a->port != port;
    std::optional<qint64> allowedAt;
    if (a->probedAt && t - *a->probedAt < announcementProbeGapMs)
        allowedAt = *a->probedAt + announcementProbeGapMs;
    // Too many port changes wait until the oldest leaves the window. If that one was at 5,000 ms
    // and the probe gap ends at 30,000, the probe is allowed at 65,000, the later of the two.
    if (newPort && a->newPortAt.size() >= maxNewPortsPerMinute)
        allowedAt = std::max(allowedAt.value_or(0), a->newPortAt.first() + 60'000);
    if (allowedAt) {
        // Held back: a repeat of the port just probed needs nothing more; a new one is probed
        // once, as the latest, when this sender's turn comes again.
        if (!newPort)
            co_return;
        a->pending = std::make_pair(port, fingerprint);
        // A timer already set is kept, and a newer announcement only replaces the one held back,
        // so a stream of changing ports leads to a single probe when it fires. The delay is above
        // zero, as both limits lie after t.
        if (!a->due) {
            std::weak_ptr<Announcer> weak = a;
            QPointer<NearbyDevicesNotifier> self(this);
            a->due = services_.timers.singleShot(Millis(*allowedAt - t), [self, weak, ip] {
                const auto held = weak.lock();
                if (!self || !held)
                    return;
                held->fired = std::move(held->due);
                if (!held->pending)
                    return;
                const auto [p, fp] = *std::exchange(held->pending, std::nullopt);
                // Goes through the full check again instead of probing directly, so it may be held
                // back once more if a limit still applies.
                startDetached(self->udpAnnouncementReceived(ip, p, fp), logger(), QStringLiteral("HELLO probe failed"));
            });
        }
        co_return;
    }
    // A cap on probes across all senders. It comes before the sender's own record is changed, so
    // an announcement dropped here uses up none of that sender's allowance.
    if (announcementProbes_ >= maxAnnouncementProbes)
        co_return; // the sender announces again soon enough
    if (newPort)
        a->newPortAt.append(t);
    a->port = port;
    a->probedAt = t;
    // This probe is newer than anything held back. A timer still set will fire, find nothing
    // pending and stop.
    a->pending.reset();
    co_await probeAnnounced(ip, port, fingerprint);
}

QCoro::Task<void> NearbyDevicesNotifier::probeAnnounced(QString ip, int port, QString fingerprint)
{
    QPointer<NearbyDevicesNotifier> self(this);
    ++announcementProbes_;
    // The destructor lowers the count on every way out, including a probe that throws; a missed
    // decrement would use up a place for good. The QPointer covers a notifier destroyed during the
    // probe.
    struct Release {
        QPointer<NearbyDevicesNotifier> list;
        ~Release()
        {
            if (list)
                --list->announcementProbes_;
        }
    } release{self};
    co_await probeEndpoint(ip, port, fingerprint);
}

// The result tells the multicast service whether to log the exit.
bool NearbyDevicesNotifier::udpExitReceived(const QString &ip, const QString &fingerprint)
{
    return removeDevice(ip, fingerprint);
}

std::shared_ptr<PeerInfoRequests> makePeerInfoRequests(ProviderContainer &c)
{
    // Shares no ownership: the pointer is built on an empty owner, so it neither keeps the client
    // alive nor deletes it. It must not be used after the container has let the client go.
    return std::shared_ptr<PeerInfoRequests>(std::shared_ptr<void>(), &c.read(peerInfoClientProvider));
}

std::shared_ptr<NearbyEnvironment> makeNearbyEnvironment(ProviderContainer &c)
{
    // The settings come from the store opened at start-up: without it there is no list.
    SettingsNotifier &settings = c.read(settingsProvider);
    // The functions below keep references to the container or its settings notifier, so both must
    // outlive this environment. They read at each call and therefore see later changes.
    auto env = std::make_shared<NearbyEnvironment>();
    env->multicastSettings = [&settings] {
        const SettingsState s = settings.state();
        MulticastSettings m;
        m.multicastGroup = s.multicastGroup;
        if (s.multicastPort)
            m.multicastPort = int(*s.multicastPort);
        m.port = int(s.port);
        return m;
    };
    env->server = [&c]() -> const ServerState * {
        const auto &state = c.read(serverProvider).state();
        // Points into the provider's current state, so callers should take what they need at once
        // and not keep it across a wait.
        return state ? &*state : nullptr;
    };
    env->ownFingerprint = [&c] { return c.read(tlsIdentitySourceProvider).securityContext().certificateHash; };
    env->updateFavorite = [&c](Device d) -> QCoro::Task<void> {
        return c.read(favoritesAccessProvider)
            .updateFromSeenDevice(SeenDeviceUpdate{d.fingerprint, d.alias, d.ip, d.port, d.macAddresses,
                                                   d.allowWakeOnLan, d.allowedPowerActions});
    };
    // The scans are built on the list: asked only once they exist, and never after they went.
    env->quickCheckInProgress = [&c] {
        return c.has(nearbyScansProvider) && c.read(nearbyScansProvider).quickCheckInProgress();
    };
    env->isFavorite = [&c](const QString &fingerprint) {
        return favoriteWithFingerprint(c.read(favoritesAccessProvider).favorites(), fingerprint).has_value();
    };
    // Read once here, unlike the functions above, so a later change of this value is not noticed.
    env->isDesktop = c.read(desktopRoleProvider);
    return env;
}

std::shared_ptr<NearbyDevicesNotifier> makeNearbyDevices(ProviderContainer &c)
{
    NearbyServices services{c.read(peerInfoRequestsProvider),
                            c.read(udpSocketFactoryProvider),
                            c.read(networkPlatformProvider),
                            c.read(networkLogProvider),
                            systemClock(),
                            qtTimers()};
    return std::make_shared<NearbyDevicesNotifier>(c.read(nearbyEnvironmentProvider), services);
}

} // namespace vv
