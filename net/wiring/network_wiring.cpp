/*
 * Joins the network services to the container: wireNetworkServices builds them and puts them in
 * place with override(), largely behind callbacks that look services up when called. The order
 * matters, since reading a provider may build its service from whatever is in place by then: the
 * server first, then the nearby list, Discovery on that list, the scan service and the routes.
 * Discovery and Routes each own a group of objects that refer to one another, and the container
 * gets pointers that keep the whole group alive. The remaining functions follow network changes,
 * offer hooks to the application and stop the services.
 */
#include "net/wiring/network_wiring.h"

#include "core/coro.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/network_log.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/autostart.h"
#include "core/startup/window_shell.h"
#include "core/stores/favorite_devices.h"
#include "core/stores/power_history.h"
#include "core/tls/peer_fingerprint_cache.h"
#include "core/tls/security_context_notifier.h"
#include "net/api/api_clients.h"
#include "net/api/peer_client.h"
#include "net/api/peer_info_client.h"
#include "net/api/favorites_access.h"
#include "net/api/mac_address_lookup.h"
#include "net/api/nearby_device_registry.h"
#include "net/api/server_settings.h"
#include "net/api/tls_identity_source.h"
#include "net/api/window_shell_access.h"
#include "net/mdns/mdns_control.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/network_state.h"
#include "net/mdns/mdns_service.h"
#include "net/mdns/system_dnssd.h"
#include "net/pairing/pairing_client.h"
#include "net/pairing/pairing_route.h"
#include "net/power/keep_awake.h"
#include "net/power/power_channel.h"
#include "net/power/power_notices.h"
#include "net/power/power_controller.h"
#include "net/power/power_texts.h"
#include "net/scan/nearby_scans.h"
#include "net/scan/scan_service.h"
#include "net/server/own_register_dto.h"
#include "net/server/rest_common.h"
#include "net/server/route_handlers.h"
#include "net/server/server_notifier.h"
#include "net/wol/wake_sender.h"

#include <QPointer>

namespace vv {

namespace {

const Logger &logger() { return loggers::init(); }

// Makes a shared_ptr that owns nothing: the aliasing constructor with an empty owner stores the
// address and deletes nothing. The value must outlive every copy.
template <typename T>
std::shared_ptr<T> unowned(T &value)
{
    return std::shared_ptr<T>(std::shared_ptr<void>(), &value);
}

QString ownFingerprint(ProviderContainer &c)
{
    return c.read(tlsIdentitySourceProvider).securityContext().certificateHash;
}

std::optional<int> runningServerPort(ProviderContainer &c)
{
    const auto &state = c.read(serverProvider).state();
    if (!state)
        return std::nullopt;
    return int(state->port);
}

// Wraps a plain callback as the window service; an empty callback makes showWindow() do nothing.
class ShowWindow final : public WindowShellAccess {
public:
    explicit ShowWindow(std::function<void()> show) : show_(std::move(show)) {}
    void showWindow() override
    {
        if (show_)
            show_();
    }

private:
    std::function<void()> show_;
};

// ---- discovery ----

class ScanFacade final : public ScanNearby {
public:
    // Gives the scan service one interface over two objects: the list answers for state,
    // announcements and hellos, the scans for the searching. Both are held by reference and must
    // outlive the facade; Discovery owns the scans and is itself destroyed before the list.
    ScanFacade(NearbyDevicesNotifier &nearby, NearbyScans &scans) : nearby_(nearby), scans_(scans) {}
    bool discoverable() const override { return nearby_.discoverable(); }
    bool scanningNow() const override { return nearby_.state().scanningNow; }
    void setScanningNow(bool scanning) override { nearby_.setScanningNow(scanning); }
    QCoro::Task<void> quickCheck(bool force) override { co_await scans_.quickCheck(force); }
    QCoro::Task<void> announce(AnnounceFlags flags) override { co_await nearby_.multicast().sendAnnouncement(flags); }
    QCoro::Task<void> probeFavorites(QList<FavoriteDevice> favorites) override
    {
        co_await scans_.probeFavorites(std::move(favorites));
    }
    QCoro::Task<bool> scanCustomRange(QStringList knownIps, qint64 port, QString range) override
    {
        co_return co_await scans_.scanCustomRange(std::move(knownIps), port, std::move(range));
    }
    QCoro::Task<void> scanSubnet(QStringList knownIps, QString base, qint64 port,
                                 std::optional<int> parallelism) override
    {
        co_await scans_.scanSubnet(std::move(knownIps), std::move(base), port, parallelism);
    }
    QCoro::Task<bool> restartMulticast() override { co_return co_await scans_.restartMulticast(); }
    QCoro::Task<void> helloAllKnownDevices() override { co_await nearby_.helloAllKnownDevices(); }

private:
    NearbyDevicesNotifier &nearby_;
    NearbyScans &scans_;
};

// Everything discovery needs beyond the list itself, destroyed before the list.
struct Discovery {
    // The callbacks keep a reference to the container and read it at each call, so a setting
    // changed later is seen without rebuilding. With useDnssd false, backend and mdns stay null,
    // which the caller tests before it offers them.
    Discovery(ProviderContainer &c, NearbyDevicesNotifier &nearby, bool desktop, bool useDnssd)
    {
        ScanEnvironment scanEnv;
        scanEnv.settings = [&c] { return c.read(settingsProvider).state(); };
        scanEnv.serverRunning = [&c] { return c.read(serverProvider).state().has_value(); };
        scanEnv.isDesktop = desktop;
        scans = std::make_unique<NearbyScans>(scanEnv, nearby, systemClock());
        facade = std::make_unique<ScanFacade>(nearby, *scans);
        if (useDnssd) {
            backend = std::make_unique<SystemDnssdBackend>();
            MdnsEnvironment mdnsEnv;
            mdnsEnv.deviceName = [&c] { return c.read(settingsProvider).state().deviceName; };
            mdnsEnv.ownFingerprint = [&c] { return ownFingerprint(c); };
            mdnsEnv.localIps = [&c] { return c.read(networkStateProvider).state().localIps; };
            mdns = std::make_unique<MdnsService>(mdnsEnv, nearby, *backend, c.read(networkLogProvider));
        }
    }
    ~Discovery()
    {
        if (scans)
            scans->cancelAllScans();
    }

    // Destroyed from the bottom up: mdns before the backend it was given by reference, the facade
    // before the scans it refers to. Another order would leave one of them with a dangling
    // reference.
    std::unique_ptr<NearbyScans> scans;
    std::unique_ptr<ScanFacade> facade;
    std::unique_ptr<SystemDnssdBackend> backend;
    std::unique_ptr<MdnsService> mdns;
};

const Provider<Discovery> discoveryProvider{QStringLiteral("discoveryProvider"), nullptr};

// ---- the routes ----

class StoredPairingServices final : public PairingServices {
public:
    // Lets the pairing code work against an interface while the data stays with the container.
    // Settings and favourites are read at each call, so the pairing route and the pairing client
    // see the current ones.
    StoredPairingServices(ProviderContainer &c, std::function<void()> showWindow)
        : c_(c), showWindow_(std::move(showWindow)) {}

    QList<FavoriteDevice> favorites() const override { return c_.read(favoriteDevicesProvider).state(); }
    QCoro::Task<void> saveFavorite(FavoriteDevice favorite) override
    {
        FavoriteAction change(SaveFavoriteAction{std::move(favorite)});
        co_await c_.read(favoriteDevicesProvider).dispatch(std::move(change));
    }
    SettingsState settings() const override { return c_.read(settingsProvider).state(); }
    bool discoverable() const override { return c_.read(nearbyDevicesProvider).discoverable(); }
    QString newPairingKey() override { return vv::newPairingKey(); }
    QCoro::Task<RegisterDto> ownRegisterDto(std::optional<PairingServerStart> who, qint64 allowedPowerActions,
                                            QString peerIp) override
    {
        const ServerStartInfo start =
            who ? ServerStartInfo{who->alias, who->fingerprint, who->port} : currentOwnDescription(c_);
        co_return co_await buildOwnRegisterDto(c_, start, allowedPowerActions, std::move(peerIp));
    }
    NetworkLogNotifier &networkLog() override { return c_.read(networkLogProvider); }
    void showWindow() override
    {
        if (showWindow_)
            showWindow_();
    }
    void expectFingerprint(const Device &device) override
    {
        c_.read(peerFingerprintCacheProvider).expectFingerprint(device.fingerprint, device.ip, int(device.port));
    }
    QCoro::Task<HttpResult> send(HttpClientRequest request) override
    {
        // The client set is kept for the whole request, even if the identity changes meanwhile.
        const std::shared_ptr<const ApiHttpClients> clients = c_.read(apiHttpClientsProvider).clients();
        co_return co_await clients->commandClient->send(std::move(request));
    }
    QCoro::Task<bool> recheckDevice(Device device) override
    {
        co_return co_await c_.read(nearbyDevicesProvider).recheckDevice(std::move(device));
    }

private:
    ProviderContainer &c_;
    std::function<void()> showWindow_;
};

class PairRoutes final : public PairRouteHandler {
public:
    // prompt_ is declared before route_ because route_ is built from *prompt_, and it is destroyed
    // after it. The pointer itself must not be null.
    PairRoutes(PairingServices &services, std::shared_ptr<PairingPrompt> prompt, Timers &timers, bool desktop)
        : prompt_(std::move(prompt)), route_(services, *prompt_, timers, desktop) {}

    QCoro::Task<HttpResponse> handlePair(HttpRequest request, PairRouteContext env) override
    {
        ServerContext *context = env.context;
        RateLimiter *limiter = env.pairLimiter;
        PairRequestContext pc;
        // Captured as plain pointers, so the limiter and the context must live until the request
        // is answered. A null limiter lets each request through.
        pc.tryAcquire = [limiter](const QString &remote) { return !limiter || limiter->tryAcquire(remote); };
        // Tests running() first, since state() throws on a stopped server; a stop during the
        // request thus shows up as an empty state.
        pc.state = [context]() -> std::optional<ServerState> {
            if (!context || !context->running())
                return std::nullopt;
            return context->state();
        };
        pc.update = [context](const std::function<ServerState(const ServerState &)> &fn) {
            if (context)
                context->update(fn);
        };
        pc.start = PairingServerStart{env.start.alias, env.start.fingerprint, env.start.port};
        co_return co_await route_.handlePair(std::move(request), std::move(pc));
    }
    QCoro::Task<void> answerPairingRequest(bool approved) override { co_await route_.answerPairingRequest(approved); }

private:
    std::shared_ptr<PairingPrompt> prompt_;
    PairingRoute route_;
};

// The power and pairing routes with what they own.
struct Routes {
    // Missing options are filled in here: NoPairingPage for the prompt, LoggedPairingUi for the
    // user interface, the Qt timers. wiring.channel is dereferenced, so it has to be checked
    // beforehand, and nearby is captured by reference and must outlive the routes.
    Routes(ProviderContainer &c, const NetworkWiring &wiring, PowerHistorySink &history, NearbyDevicesNotifier &nearby)
        : favorites(c), pairing(c, wiring.showWindow),
          power(PowerControllerServices{
              .favorites = favorites,
              .history = history,
              .networkLog = c.read(networkLogProvider),
              .notices = c.read(powerNoticeProvider),
              .keepAwake = c.read(keepAwakeProvider),
              .channel = *wiring.channel,
              .texts = c.read(powerTextsProvider),
              .sendExitAnnouncement = [&nearby] { return nearby.sendExitAnnouncement(); },
              .clock = systemClock(),
          }),
          pair(pairing, wiring.pairingPrompt ? wiring.pairingPrompt : std::make_shared<NoPairingPage>(),
               wiring.pairingTimers ? *wiring.pairingTimers : qtTimers(), wiring.desktop),
          pairingUi(wiring.pairingUi ? wiring.pairingUi : std::make_shared<LoggedPairingUi>()),
          pairingClient(pairing, *pairingUi), peerPairing(pairingClient)
    {
    }

    // The order of these members matters: power uses favorites, pair and pairingClient use
    // pairing, pairingClient uses *pairingUi, and peerPairing uses pairingClient. Each stands
    // below what it refers to, so it is built later and destroyed sooner.
    StoredPairedFavorites favorites;
    StoredPairingServices pairing;
    PowerController power;
    PairRoutes pair;
    std::shared_ptr<PairingUi> pairingUi;
    PairingClient pairingClient;
    PairingClientPeerPairing peerPairing;
};

const Provider<Routes> routesProvider{QStringLiteral("routesProvider"), nullptr};

// A coroutine of its own, so that an exception thrown while reading the provider also ends up in
// the task, which startDetached is given with a failure text, rather than in the signal handler.
QCoro::Task<void> restartDiscoveryOnChange(ProviderContainer *c)
{
    co_await c->read(scanServiceProvider).restartDiscovery();
}

} // namespace

void wireNetworkServices(ProviderContainer &c, NetworkWiring wiring)
{
    // Checked before anything is overridden, so a refused call leaves the container as it was.
    if (!wiring.channel)
        throw std::invalid_argument("the network services need the host's native channel");
    c.override(nativeChannelProvider, unowned(*wiring.channel));
    // In place before anything below reads serverProvider, whose own factory would build a
    // notifier without wiring.server.
    c.override(serverProvider, std::make_shared<ServerNotifier>(c, systemClock(), qtTimers(), wiring.server));
    // Read now, while the store holds the identity this start made sure of.
    c.read(securityContextProvider);
    c.override(macAddressLookupProvider, makePlatformMacAddressLookup());
    c.override(windowShellProvider, std::shared_ptr<WindowShellAccess>(std::make_shared<ShowWindow>(wiring.showWindow)));
    // The list's two requests are the peer info client's own.
    c.override(peerInfoRequestsProvider, unowned<PeerInfoRequests>(c.read(peerInfoClientProvider)));

    // The heartbeat asks the scans whether a quick check runs; the scans are built on the list.
    auto discovery = std::make_shared<std::weak_ptr<Discovery>>();
    // The list's environment is needed before Discovery exists, so the shared weak_ptr above is an
    // empty slot filled after the construction. Being weak, it doesn't make the list keep
    // Discovery alive, which holds references back to the list.
    NearbyEnvironment env;
    env.multicastSettings = [&c] {
        const SettingsState s = c.read(settingsProvider).state();
        MulticastSettings m;
        m.multicastGroup = s.multicastGroup;
        if (s.multicastPort)
            m.multicastPort = int(*s.multicastPort);
        m.port = int(s.port);
        return m;
    };
    // Points into the notifier's own state, so the pointer is good only until the next publish and
    // mustn't be kept across a wait.
    env.server = [&c]() -> const ServerState * {
        const auto &state = c.read(serverProvider).state();
        return state ? &*state : nullptr;
    };
    env.ownFingerprint = [&c] { return ownFingerprint(c); };
    env.updateFavorite = [&c](Device d) -> QCoro::Task<void> {
        return c.read(favoritesAccessProvider)
            .updateFromSeenDevice(SeenDeviceUpdate{d.fingerprint, d.alias, d.ip, d.port, d.macAddresses,
                                                   d.allowWakeOnLan, d.allowedPowerActions});
    };
    // Gives false both before Discovery is stored in the slot and after it has been destroyed.
    env.quickCheckInProgress = [discovery] {
        const auto d = discovery->lock();
        return d && d->scans->quickCheckInProgress();
    };
    env.isDesktop = wiring.desktop;
    c.override(nearbyEnvironmentProvider, std::make_shared<NearbyEnvironment>(env));

    NearbyDevicesNotifier &nearby = c.read(nearbyDevicesProvider);
    auto d = std::make_shared<Discovery>(c, nearby, wiring.desktop, wiring.useSystemDnssd);
    *discovery = d;
    c.override(discoveryProvider, d);
    // Without DNS-SD the provider's own default, which drives nothing, stays.
    if (d->mdns) {
        // Shares ownership with d while pointing at the member, so whoever holds the service keeps
        // the whole Discovery alive, backend included.
        c.override(mdnsServiceProvider, std::shared_ptr<MdnsService>(d, d->mdns.get()));
        c.override(mdnsControllerProvider, std::shared_ptr<MdnsControl>(d, d->mdns.get()));
    }

    ScanServiceEnvironment scanEnv;
    scanEnv.settings = [&c] { return c.read(settingsProvider).state(); };
    scanEnv.serverPort = [&c] { return runningServerPort(c); };
    scanEnv.favorites = [&c] { return c.read(favoriteDevicesProvider).state(); };
    scanEnv.legacyScanAddresses = [&c] { return c.read(networkStateProvider).legacyScanAddresses(); };
    scanEnv.isDesktop = wiring.desktop;
    // Reads mdnsControllerProvider only now, after the override above, so the scan service gets
    // the real DNS-SD control when there is one. The facade is passed by reference and belongs to
    // d.
    c.override(scanServiceProvider, std::make_shared<ScanService>(scanEnv, *d->facade, c.read(mdnsControllerProvider),
                                                                  c.read(networkLogProvider), qtTimers()));

    auto routes = std::make_shared<Routes>(c, wiring, c.read(powerHistorySinkProvider), nearby);
    c.override(routesProvider, routes);
    // The server's power routes read this provider at each request, not at registration. These
    // pointers share ownership of routes, so holding one service keeps the others it refers to
    // alive.
    c.override(powerRouteHandlerProvider, std::shared_ptr<PowerRouteHandler>(routes, &routes->power));
    c.override(pairRouteHandlerProvider, std::shared_ptr<PairRouteHandler>(routes, &routes->pair));
    c.override(pairingServicesProvider, std::shared_ptr<PairingServices>(routes, &routes->pairing));
    c.override(peerPairingProvider, std::shared_ptr<PeerPairing>(routes, &routes->peerPairing));
}

// Each change starts a detached restart whose failure is logged. The connection ends with context;
// the container must live at least as long, since the handler holds a plain pointer to it.
void followNetworkChanges(ProviderContainer &c, QObject *context)
{
    NetworkStateNotifier &network = c.read(networkStateProvider);
    ProviderContainer *container = &c;
    QObject::connect(&network, &NetworkStateNotifier::changed, context, [container] {
        startDetached(restartDiscoveryOnChange(container), logger(), QStringLiteral("Restarting discovery failed"));
    });
}

// Each hook looks its service up when it is called, so making the hooks builds nothing. They hold
// c by reference and are valid only as long as the container.
HomeServiceHooks networkHomeServiceHooks(ProviderContainer &c, bool desktop)
{
    HomeServiceHooks hooks;
    hooks.desktop = desktop;
    hooks.refreshNetworkState = [&c]() -> QCoro::Task<void> {
        c.read(networkStateProvider).refresh();
        co_return;
    };
    hooks.startServerFromSettings = [&c]() -> QCoro::Task<void> {
        co_await c.read(serverProvider).startFromSettings();
    };
    hooks.portMigrated = [&c] { return c.read(persistenceProvider).portMigrated(); };
    hooks.smartScanInitial = [&c] { return c.read(scanServiceProvider).smartScan(true); };
    hooks.autostartSetting = [&c] { return c.read(settingsProvider).state().autostart; };
    hooks.syncAutoStart = [&c](bool enable) { return syncAutoStart(c.read(nativeChannelProvider), enable); };
    // c is used again after the first wait, and the reference lives in the lambda, not in the
    // coroutine's frame: the hook must not be destroyed before its task is done.
    hooks.sendExitAnnouncement = [&c]() -> QCoro::Task<void> {
        // Going away: the history waiting for its window is stored first.
        co_await captured(c.read(powerHistoryProvider).flushHistory());
        co_await c.read(nearbyDevicesProvider).sendExitAnnouncement();
    };
    hooks.restartDiscovery = [&c] { return c.read(scanServiceProvider).restartDiscovery(); };
    hooks.quickScan = [&c] { return c.read(scanServiceProvider).quickScan(); };
    hooks.stopKeepAwakeWhileExiting = [&c] {
        return stopKeepAwakeWhileExiting([&c] { return c.read(keepAwakeProvider).stopKeepAwakeOnExit(); });
    };
    return hooks;
}

// The server goes first, with its DNS-SD entry, so it is closed before the multicast listener
// stops. c is held by reference and must stay alive until the task ends.
QCoro::Task<void> stopNetworkServices(ProviderContainer &c)
{
    co_await c.read(serverProvider).stopServer();
    co_await c.read(nearbyDevicesProvider).multicast().stopListener();
}

} // namespace vv
