/*
 * Runs the discovery scans over the nearby-device list and DNS-SD, and restarts all discovery when
 * the network changes. A smart scan goes from cheap to costly: quick check, browsing and
 * announcement, a pause, the favourites, then a custom range or the /24 sweeps. smartScan, its
 * steps and settingsChanged share one RunningScan record, through which a settings change stops
 * the later stages. Restart requests join a single run that repeats while new ones arrive. The
 * service may be destroyed while a coroutine is suspended, so the scans and restarts test a
 * QPointer to it before they use members again.
 */
#include "net/scan/scan_service.h"

#include "core/log.h"
#include "core/coro.h"
#include "core/network_log.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/platform.h"
#include "core/stores/favorite_devices.h"
#include "net/discovery/network_state.h"
#include "net/server/server_notifier.h"
#include "net/mdns/mdns_record.h"
#include "net/mdns/mdns_service.h"
#include "net/scan/nearby_scans.h"

#include <QSet>
#include <algorithm>

namespace vv {

QStringList subnetBases(const QStringList &addresses)
{
    QStringList bases;
    QSet<quint32> networks;
    for (const auto &address : addresses) {
        const auto parsed = mdns::parseIpv4(address);
        if (!parsed)
            continue;
        // The mask clears the last octet, so hosts 5 and 9 of one /24 network give the same key
        // and only the first becomes a base. Addresses that do not parse never get here.
        const quint32 network = *parsed & 0xFFFFFF00u;
        if (networks.contains(network))
            continue;
        networks.insert(network);
        bases.append(address);
    }
    return bases;
}

int parallelismPerSubnet(int bases)
{
    // Shares about 256 parallel requests among the subnets: 2 bases give 128, capped at 85; 4 give
    // 64; 300 give 0, raised to 1. The inner max keeps an empty list from dividing by zero.
    return std::min(NearbyScans::desktopParallelism, std::max(256 / std::max(bases, 1), 1));
}

ScanService::ScanService(ScanServiceEnvironment env, ScanNearby &nearby, MdnsControl &mdns,
                         NetworkLogNotifier &networkLog, Timers &timers, QObject *parent)
    : QObject(parent), env_(std::move(env)), nearby_(nearby), mdns_(mdns), networkLog_(networkLog), timers_(timers)
{}

ScanService::~ScanService() = default;

QCoro::Task<void> ScanService::delayMs(int ms) { co_await timers_.sleep(Millis(ms)); }

QCoro::Task<void> ScanService::quickScan()
{
    if (!env_.serverPort() || nearby_.scanningNow())
        co_return;
    QPointer<ScanService> self(this);
    try {
        co_await nearby_.quickCheck(false);
        if (self && env_.settings().multicastScan)
            co_await nearby_.announce(AnnounceFlags{});
    } catch (...) {
        // The failure ends here, in the network log, so callers need not handle one.
        if (self)
            networkLog_.addLog(QStringLiteral("[Scan] Quick scan failed: ") + log::describe(std::current_exception()));
    }
}

QCoro::Task<void> ScanService::smartScan(bool initial, bool force)
{
    QPointer<ScanService> self(this);
    // A scan that new settings overtook is still ending: wait, so as to scan by them rather than
    // find a scan under way and do nothing.
    while (scan_ && scan_->overtaken) {
        // The local copy keeps the record alive while waiting, because the ending scan resets
        // scan_ before it signals. The loop tests again since another waiter may have started a
        // scan that was overtaken in turn.
        const auto ending = scan_;
        co_await ending->ended.receive();
        if (!self)
            co_return;
    }
    if (!env_.serverPort() || nearby_.scanningNow())
        co_return;
    // Nothing suspends between the check above and setScanningNow(true), so a second call cannot
    // slip in and start a scan of its own.
    const auto scan = std::make_shared<RunningScan>();
    scan->settings = env_.settings();
    scan_ = scan;
    nearby_.setScanningNow(true);
    try {
        co_await smartScanSteps(initial, force, scan);
    } catch (...) {
        if (self)
            networkLog_.addLog(QStringLiteral("[Scan] Smart scan failed: ") + log::describe(std::current_exception()));
    }
    if (self) {
        if (scan_ == scan)
            scan_.reset();
        nearby_.setScanningNow(false);
    }
    // Sent last: a resumed waiter must find scan_ empty and the scanning flag down, or it would
    // return without scanning. The record is held locally, so waiters are released even when the
    // service is gone.
    scan->ended.send(true);
}

void ScanService::settingsChanged()
{
    if (!scan_ || scan_->overtaken)
        return;
    const SettingsState now = env_.settings();
    const SettingsState &read = scan_->settings;
    // Only the range and the network-scan switch overtake a scan. Other changes, such as the port,
    // wait for the next scan to read them.
    if (now.fullNetScan == read.fullNetScan && now.scanIpRange == read.scanIpRange)
        return;
    scan_->overtaken = true;
    if (scan_->sweepingRange)
        nearby_.cancelRangeSweep();
}

QCoro::Task<void> ScanService::smartScanSteps(bool initial, bool force, std::shared_ptr<RunningScan> scan)
{
    QPointer<ScanService> self(this);
    // The reference stays valid across suspensions because this coroutine holds its own share of
    // the record. Each step thus goes by the settings read at the start.
    const SettingsState &settings = scan->settings;
    if (!initial)
        co_await nearby_.quickCheck(force);
    if (self && settings.mdnsScan)
        co_await mdns_.startBrowsing();
    if (self && settings.multicastScan)
        co_await nearby_.announce(AnnounceFlags{.force = initial || force, .burst = true});
    if (self && (settings.mdnsScan || settings.multicastScan)) {
        // Peers that answer during these 750 ms can get listed, and probeFavorites asks only
        // favourites that are not.
        co_await timers_.sleep(scanPause);
    }
    if (!self)
        co_return;
    const QList<FavoriteDevice> favorites = env_.favorites();
    co_await nearby_.probeFavorites(favorites);
    if (!self || !settings.fullNetScan || scan->overtaken)
        co_return;

    const qint64 port = settings.port;
    QStringList knownIps;
    for (const auto &favorite : favorites)
        knownIps.append(favorite.ip);
    bool rangeSwept = false;
    if (settings.scanIpRange && !settings.scanIpRange->trimmed().isEmpty()) {
        // Set only around the await, so settingsChanged cancels a range sweep just when there is
        // one to cancel.
        scan->sweepingRange = true;
        rangeSwept = co_await nearby_.scanCustomRange(knownIps, port, *settings.scanIpRange);
        scan->sweepingRange = false;
    }
    // A swept range replaces the /24 sweeps, while an invalid one returns false and falls through
    // to them. An initial scan ends here in either case.
    if (!self || rangeSwept || initial || scan->overtaken)
        co_return;
    const QStringList bases = subnetBases(env_.legacyScanAddresses());
    if (bases.isEmpty())
        co_return;
    // Off the desktop the subnets are swept one after another, with the parallelism left to
    // scanSubnet.
    if (!env_.isDesktop) {
        for (const auto &base : bases) {
            co_await nearby_.scanSubnet(knownIps, base, port, std::nullopt);
            if (!self)
                co_return;
        }
        co_return;
    }
    const int parallelism = parallelismPerSubnet(int(bases.size()));
    QList<std::shared_ptr<SharedRun>> sweeps;
    // All sweeps are started before the first join, so they overlap. With two bases each runs up
    // to 85 requests at once.
    for (const auto &base : bases)
        sweeps.append(SharedRun::start(nearby_.scanSubnet(knownIps, base, port, parallelism)));
    for (const auto &sweep : sweeps)
        co_await sweep->join();
}

QCoro::Task<void> ScanService::restartDiscovery()
{
    // Counted before anything else, so that a run already under way sees this request and goes
    // round again.
    ++restartRequests_;
    if (restartRun_) {
        const auto run = restartRun_;
        co_await run->join();
        co_return;
    }
    QPointer<ScanService> self(this);
    const auto run = SharedRun::start(restartRun(), [self](SharedRun *ended) {
        if (self && self->restartRun_.get() == ended)
            self->restartRun_.reset();
    });
    // The run may finish inside start(), when its callback has found nothing to reset. Storing it
    // then would leave a finished run that later calls join without restarting anything.
    if (!run->finished())
        restartRun_ = run;
    co_await run->join();
}

QCoro::Task<void> ScanService::restartRun()
{
    QPointer<ScanService> self(this);
    // Example: noted is 1 and two requests arrive during restartOnce, making the counter 3. The
    // run notes 3 and makes one more pass, which serves both.
    int noted = restartRequests_;
    while (true) {
        std::exception_ptr failure;
        try {
            co_await restartOnce();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        // A newer request supersedes this restart and its failure.
        if (restartRequests_ == noted) {
            // Thrown only when no newer request came, so those who joined get the outcome of the
            // last pass.
            if (failure)
                std::rethrow_exception(failure);
            co_return;
        }
        noted = restartRequests_;
    }
}

QCoro::Task<void> ScanService::restartOnce()
{
    QPointer<ScanService> self(this);
    co_await mdns_.stopAdvertising();
    if (!self)
        co_return;
    co_await mdns_.stopBrowsing();
    if (!self)
        co_return;
    const bool multicast = co_await nearby_.restartMulticast();
    if (!self)
        co_return;
    // With multicast on, restartMulticast has already made a quick check; with it off, the listed
    // devices are checked here.
    if (!multicast) {
        co_await nearby_.quickCheck(false);
        if (!self)
            co_return;
    }
    // Read only after the stops, because the server may have stopped or changed port during those
    // awaits.
    const auto port = env_.serverPort();
    if (port && nearby_.discoverable() && env_.settings().mdnsScan) {
        co_await mdns_.startAdvertising(*port);
        if (self)
            co_await mdns_.startBrowsing();
    }
}

QCoro::Task<void> ScanService::refreshAnnouncements()
{
    if (!env_.serverPort())
        co_return;
    QPointer<ScanService> self(this);
    co_await nearby_.helloAllKnownDevices();
    if (!self)
        co_return;
    // Read after the hellos, so a switch flipped while they were awaited already counts.
    const SettingsState settings = env_.settings();
    if (settings.multicastScan) {
        co_await nearby_.announce(AnnounceFlags{.force = true, .burst = true});
        if (!self)
            co_return;
    }
    if (settings.mdnsScan) {
        co_await mdns_.stopAdvertising();
        if (!self)
            co_return;
        // The port is asked for again: if the server stopped during stopAdvertising, nothing is
        // advertised.
        if (const auto port = env_.serverPort())
            co_await mdns_.startAdvertising(*port);
    }
}

std::shared_ptr<ScanService> makeScanService(ProviderContainer &c)
{
    ScanServiceEnvironment env;
    // The callbacks read the container on each call and so give current values, whereas isDesktop
    // is fixed here. They hold the container by reference, so it must outlive the service.
    env.settings = [&c] { return c.read(settingsProvider).state(); };
    env.serverPort = [&c]() -> std::optional<int> {
        const auto &state = c.read(serverProvider).state();
        if (!state)
            return std::nullopt;
        return int(state->port);
    };
    env.favorites = [&c] { return c.read(favoriteDevicesProvider).state(); };
    env.legacyScanAddresses = [&c] { return c.read(networkStateProvider).legacyScanAddresses(); };
    env.isDesktop = c.read(desktopRoleProvider);
    auto service = std::make_shared<ScanService>(env, c.read(nearbyScansProvider), c.read(mdnsControllerProvider),
                                                 c.read(networkLogProvider), qtTimers());
    // Whatever changes the settings (the network dialog, a reset, another setter) reaches the scan.
    QObject::connect(&c.read(settingsProvider), &Notifier::changed, service.get(), &ScanService::settingsChanged);
    return service;
}

namespace {

// The pointer is a parameter and so lives in the coroutine frame, independent of the slot that
// started the restart.
QCoro::Task<void> restartDiscoveryOnChange(ProviderContainer *c)
{
    co_await c->read(scanServiceProvider).restartDiscovery();
}

} // namespace

void followNetworkChanges(ProviderContainer &c, QObject *context)
{
    NetworkStateNotifier &network = c.read(networkStateProvider);
    ProviderContainer *container = &c;
    // The connection ends with context, but a restart already started runs on detached, so the
    // container must outlive it. Its failure goes to the log.
    QObject::connect(&network, &NetworkStateNotifier::changed, context, [container] {
        startDetached(restartDiscoveryOnChange(container), loggers::init(),
                      QStringLiteral("Restarting discovery failed"));
    });
}

} // namespace vv
