/*
 * Finds and refreshes nearby devices by asking addresses for their info: the listed devices, the
 * favorites, a custom range or the 254 host addresses around a base. The requests run as jobs in
 * bounded pools, and the coroutine that drains a pool writes the answers into the shared
 * ScanTargetList. This object may be destroyed while a coroutine is suspended, so a QPointer is
 * tested before members are used again. The draining loops cancel their pool once the object is
 * gone or discoverable() turns false.
 */
#include "net/scan/nearby_scans.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/platform.h"
#include "net/discovery/nearby_devices.h"
#include "net/server/server_notifier.h"
#include "net/mdns/mdns_record.h"
#include "net/scan/ip_range.h"

#include <QSet>

namespace vv {

namespace {

QSet<QString> toSet(const QStringList &list) { return QSet<QString>(list.begin(), list.end()); }

} // namespace

NearbyScans::NearbyScans(ScanEnvironment env, ScanTargetList &list, Clock &clock, QObject *parent)
    : QObject(parent), env_(std::move(env)), list_(list), clock_(clock)
{}

NearbyScans::~NearbyScans() { cancelAllScans(); }

// Ends the subnet scans; a custom range sweep is ended by cancelRangeSweep.
void NearbyScans::cancelAllScans()
{
    // The map is emptied first, so nothing that cancel() sets off can change what this loop walks.
    const auto pools = std::exchange(scanPools_, {});
    for (const auto &pool : pools)
        pool->cancel();
}

QCoro::Task<void> NearbyScans::quickCheck(bool force)
{
    QPointer<NearbyScans> self(this);
    while (self && discoverable()) {
        // Callers that arrive during a run join it, forced or not. The local copy keeps the run
        // alive when the end callback resets quickCheck_.
        if (quickCheck_) {
            const auto run = quickCheck_;
            co_await run->join();
            co_return;
        }
        if (list_.heartbeatInProgress()) {
            co_await list_.waitForHeartbeat();
            // Another caller may have started a run during the wait, or the object may be gone, so
            // all conditions are tested again from the top.
            continue;
        }
        // The spacing counts from the end of the previous run, and force skips just this test.
        // Before the first run there is no end time, so nothing is held back.
        if (!force && lastQuickCheckEndMs_ && clock_.monotonicMs() - *lastQuickCheckEndMs_ < quickCheckSpacingMs)
            co_return;
        const auto run = SharedRun::start(checkAll(), [self](SharedRun *ended) {
            if (!self)
                return;
            self->lastQuickCheckEndMs_ = self->clock_.monotonicMs();
            if (self->quickCheck_.get() == ended)
                self->quickCheck_.reset();
        });
        // A run may finish inside start(), for instance when no device is listed. Its callback has
        // then already passed, and storing the run would leave a finished one that later callers
        // join instead of checking again.
        if (!run->finished())
            quickCheck_ = run;
        co_await run->join();
        co_return;
    }
}

QCoro::Task<void> NearbyScans::checkAll()
{
    QPointer<NearbyScans> self(this);
    if (!discoverable())
        co_return;
    list_.purgeStaleDevices();
    // A copy, because the list changes while the answers come in.
    const QList<Device> devices = list_.nearbyState().devices.values();
    if (devices.isEmpty())
        co_return;

    using Pool = BoundedTaskPool<InfoResult>;
    QList<Pool::Job> jobs;
    for (const auto &device : devices)
        jobs.append([self, device]() { return checkJob(self, device); });
    const auto pool = Pool::create(defaultParallelism(), std::move(jobs));
    while (true) {
        const auto result = co_await pool->next();
        if (!result)
            break;
        if (!self || !discoverable()) {
            pool->cancel();
            break;
        }
        // A device that gave no answer is removed from the list, unlike in upsertResults, where a
        // silent address changes nothing.
        if (result->second)
            list_.upsertDevice(*result->second);
        else
            list_.removeDevice(result->first, std::nullopt);
    }
}

QCoro::Task<NearbyScans::InfoResult> NearbyScans::checkJob(QPointer<NearbyScans> self, Device device)
{
    // The empty answer does not remove the device: checkAll finds the object gone too and stops
    // before using it.
    if (!self)
        co_return InfoResult{device.ip, std::nullopt};
    auto answer = co_await self->list_.checkDevice(device);
    co_return InfoResult{device.ip, std::move(answer)};
}

QCoro::Task<std::optional<Device>> NearbyScans::infoJob(QPointer<NearbyScans> self, QString ip, qint64 port,
                                                        std::optional<QString> fingerprint, bool skipListed)
{
    // Tested when the job starts, not when it is queued, so a device listed in the meantime is not
    // asked again. Subnet scans ask for this; favorites and ranges filter beforehand.
    if (!self || (skipListed && self->list_.nearbyState().devices.contains(ip)))
        co_return std::nullopt;
    co_return co_await self->list_.requestDeviceInfo(ip, port, fingerprint);
}

QCoro::Task<void> NearbyScans::upsertResults(std::shared_ptr<InfoPool> pool)
{
    QPointer<NearbyScans> self(this);
    while (true) {
        const auto result = co_await pool->next();
        if (!result)
            co_return;
        if (!self || !discoverable()) {
            pool->cancel();
            co_return;
        }
        // Two layers of optional: an empty outer one means the pool is drained, an empty inner one
        // that this address gave no device.
        if (*result)
            list_.upsertDevice(**result);
    }
}

QCoro::Task<void> NearbyScans::probeFavorites(QList<FavoriteDevice> favorites)
{
    if (!discoverable())
        co_return;
    // This reference into the list's state is last used before the first co_await, after which the
    // state may change.
    const auto &listed = list_.nearbyState().devices;
    // The first favorite at an address decides which fingerprint is expected there. With
    // fingerprints A, B, A at one IP, the first and third are asked and B is skipped.
    QHash<QString, QString> firstFingerprintByIp;
    QList<InfoPool::Job> jobs;
    QPointer<NearbyScans> self(this);
    for (const auto &favorite : favorites) {
        const auto first = firstFingerprintByIp.constFind(favorite.ip);
        if (first == firstFingerprintByIp.cend())
            firstFingerprintByIp.insert(favorite.ip, favorite.fingerprint);
        else if (*first != favorite.fingerprint)
            continue;
        if (listed.contains(favorite.ip))
            continue;
        jobs.append([self, ip = favorite.ip, port = favorite.port, fp = favorite.fingerprint]() {
            return infoJob(self, ip, port, fp, false);
        });
    }
    if (jobs.isEmpty())
        co_return;
    co_await upsertResults(InfoPool::create(defaultParallelism(), std::move(jobs)));
}

// False means no sweep took place: not discoverable, an invalid range, or no address left to ask.
// True comes after the sweep has ended, also when it was cancelled.
QCoro::Task<bool> NearbyScans::scanCustomRange(QStringList knownIps, qint64 port, QString range)
{
    if (!discoverable())
        co_return false;
    auto parsed = parseIpRange(range);
    if (!parsed)
        co_return false;
    const QSet<QString> skip = toSet(knownIps) + toSet(list_.nearbyState().devices.keys());
    QPointer<NearbyScans> self(this);
    // The addresses are formed as the workers ask for them: a /8 or larger range stays small.
    auto cursor = std::make_shared<Ipv4Cursor>(parsed->first, parsed->second);
    InfoPool::Source source = [cursor, skip, self, port]() -> std::optional<InfoPool::Job> {
        while (const auto address = cursor->next()) {
            const quint32 last = *address & 0xFF;
            if (last == 0 || last == 255)
                continue;
            QString ip = ipv4Text(*address);
            if (skip.contains(ip))
                continue;
            return InfoPool::Job([self, ip, port]() { return infoJob(self, ip, port, std::nullopt, false); });
        }
        return std::nullopt;
    };
    const auto pool = InfoPool::create(defaultParallelism(), std::move(source));
    if (pool->createdWithoutTasks())
        co_return false;
    rangePool_ = pool;
    co_await upsertResults(pool);
    // A later sweep may have put its own pool here during the wait; that one must stay
    // cancellable.
    if (self && rangePool_ == pool)
        rangePool_.reset();
    co_return true;
}

void NearbyScans::cancelRangeSweep()
{
    if (const auto pool = std::exchange(rangePool_, {}))
        pool->cancel();
}

QCoro::Task<void> NearbyScans::scanSubnet(QStringList knownIps, QString base, qint64 port,
                                          std::optional<int> parallelism)
{
    if (!discoverable() || list_.nearbyState().runningIps.contains(base))
        co_return;
    const auto baseAddress = mdns::parseIpv4(base);
    if (!baseAddress)
        co_return;
    QPointer<NearbyScans> self(this);
    // Set before the first await, so a second call for the same base returns at the check above.
    // An unreadable base has already returned and leaves no mark behind.
    setRunning(base, true);

    const QSet<QString> skip = toSet(knownIps) + toSet(list_.nearbyState().devices.keys());
    const quint32 prefix = *baseAddress & 0xFFFFFF00u;
    QList<InfoPool::Job> jobs;
    for (quint32 last = 1; last <= 254; ++last) {
        const QString ip = ipv4Text(prefix | last);
        if (ip == base || skip.contains(ip))
            continue;
        jobs.append([self, ip, port]() { return infoJob(self, ip, port, std::nullopt, true); });
    }
    // Every address known: the base alone, so the sweep still asks something.
    if (jobs.isEmpty())
        jobs.append([self, base, port]() { return infoJob(self, base, port, std::nullopt, true); });

    // A pool stays in the map after its sweep ends, so the one taken here may be long finished.
    if (const auto earlier = scanPools_.take(base))
        earlier->cancel();
    const auto pool = InfoPool::create(parallelism.value_or(defaultParallelism()), std::move(jobs));
    scanPools_.insert(base, pool);
    co_await upsertResults(pool);
    if (self)
        setRunning(base, false);
}

void NearbyScans::setRunning(const QString &base, bool running)
{
    OrderedSet<QString> ips = list_.nearbyState().runningIps;
    if (running)
        ips.insert(base);
    else
        ips.remove(base);
    list_.setRunningIps(std::move(ips));
}

// Answers whether the listener was restarted. With multicast scanning switched off or discovery
// not allowed, the listener is stopped instead.
QCoro::Task<bool> NearbyScans::restartMulticast()
{
    QPointer<NearbyScans> self(this);
    list_.invalidateMulticastInterfaces();
    if (discoverable() && env_.settings().multicastScan) {
        co_await list_.restartMulticastListener();
        if (self && env_.serverRunning()) {
            // Not forced, so the spacing may skip the check; the announcement follows either way
            // and is not waited for.
            co_await quickCheck(false);
            if (self)
                startDetached(list_.announce(AnnounceFlags{.force = true}), loggers::nearbyDevices(),
                              QStringLiteral("Announcement after multicast restart failed"));
        }
        co_return true;
    }
    co_await list_.stopMulticastListener();
    co_return false;
}

std::shared_ptr<NearbyScans> makeNearbyScans(ProviderContainer &c)
{
    // The lambdas hold the container by reference, so it must outlive the scans. Settings and
    // server state are read at each call, the desktop role once here.
    ScanEnvironment env;
    env.settings = [&c] { return c.read(settingsProvider).state(); };
    env.serverRunning = [&c] { return c.read(serverProvider).state().has_value(); };
    env.isDesktop = c.read(desktopRoleProvider);
    return std::make_shared<NearbyScans>(env, c.read(nearbyDevicesProvider), systemClock());
}

} // namespace vv
