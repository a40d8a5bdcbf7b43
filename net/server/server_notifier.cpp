/*
 * Runs the HTTPS server through its life: startServer builds the routes, binds the port, lets
 * probeReadiness ask the new server over the network, and only then publishes the state that
 * others take as "running". Routes reach back through context_ and pairing_, which belong to the
 * notifier, so a server must be closed before the notifier goes. The longer coroutines can outlive
 * the notifier, which is why they hold a QPointer to it and test it after a wait before touching
 * members. stopServer takes the advertising down first, then the server, then the state.
 */
#include "net/server/server_notifier.h"

#include "core/coro.h"
#include "core/log.h"
#include "net/api/api_clients.h"
#include "net/access/favorites_access.h"
#include "net/access/local_device_info.h"
#include "net/access/server_settings.h"
#include "net/access/tls_identity_source.h"
#include "net/discovery/nearby_devices.h"
#include "net/mdns/mdns_control.h"
#include "net/http/http_router.h"
#include "net/http/https_client.h"
#include "net/wire/api_route.h"
#include "net/server/route_handlers.h"

#include <QPointer>

namespace vv {

namespace {

// Answers from services the container has already built: has() is asked before read(), so a check
// at accept time doesn't construct the favourites or the nearby list as a side effect.
class ContainerVouchedPeers final : public VouchedPeerAddresses {
public:
    explicit ContainerVouchedPeers(ProviderContainer &c) : c_(c) {}
    bool vouchesFor(const QHostAddress &address) const override
    {
        return pairedAt(address)
               || (c_.has(nearbyDevicesProvider)
                   && c_.read(nearbyDevicesProvider).state().devices.contains(address.toString()));
    }
    bool pairedAt(const QHostAddress &address) const override
    {
        // This machine itself: the readiness probe, the self-check, a second start asking to show.
        if (address == QHostAddress(QHostAddress::LocalHost))
            return true;
        const QString ip = address.toString();
        if (c_.has(favoritesAccessProvider))
            for (const FavoriteDevice &f : c_.read(favoritesAccessProvider).favorites())
                if (f.ip == ip)
                    return true;
        return false;
    }

private:
    ProviderContainer &c_;
};

} // namespace

std::shared_ptr<VouchedPeerAddresses> makeVouchedPeerAddresses(ProviderContainer &container)
{
    return std::make_shared<ContainerVouchedPeers>(container);
}

ServerContext::ServerContext(ProviderContainer &container, ServerNotifier &notifier)
    : container_(container), notifier_(&notifier)
{}

// False both after the notifier is destroyed, when the QPointer reads null, and while it exists
// with an empty state.
bool ServerContext::running() const { return notifier_ && notifier_->state().has_value(); }

const ServerState &ServerContext::state() const
{
    if (!running())
        throw std::logic_error("The server is not running");
    return *notifier_->state();
}

void ServerContext::update(const std::function<ServerState(const ServerState &)> &fn)
{
    if (!running())
        return;
    // fn gets the state by reference and returns a new one; the old value is replaced only once fn
    // has finished, so a throwing fn leaves it as it was.
    notifier_->publish(fn(*notifier_->state()));
}

// context_ is given *this while the notifier is still being built, and pairing_ is given context_;
// their declaration order in the class has context_ constructed first and destroyed last of the
// two.
ServerNotifier::ServerNotifier(ProviderContainer &container, const Clock &clock, Timers &timers, ServerOptions options)
    : StateNotifier(std::nullopt), container_(container), timers_(timers), options_(std::move(options)),
      context_(container, *this), pairing_(context_, clock)
{}

ServerNotifier::~ServerNotifier()
{
    if (state() && state()->httpServer)
        state()->httpServer->close();
    // A start still in its probe has published nothing, so its server is found only through this
    // weak pointer.
    if (const auto server = starting_.lock())
        server->close();
}

QString ServerNotifier::localHost() const
{
    // AnyIPv4 and a null address aren't hosts to connect to, so the loopback address stands in for
    // them.
    if (options_.bindAddress == QHostAddress(QHostAddress::AnyIPv4) || options_.bindAddress.isNull())
        return QStringLiteral("127.0.0.1");
    return options_.bindAddress.toString();
}

QCoro::Task<std::optional<ServerState>> ServerNotifier::startServer(QString alias, qint64 port)
{
    const Logger &logger = loggers::server();
    if (state()) {
        logger.info(QStringLiteral("Server already running."));
        co_return std::nullopt;
    }
    QPointer<ServerNotifier> self(this);
    alias = alias.trimmed();
    if (alias.isEmpty()) {
        alias = container_.read(localDeviceInfoProvider).computerName;
        if (alias.isEmpty())
            alias = QStringLiteral("My Device");
    }
    // 0 or 70000 becomes fallbackPort; the cast to quint16 below would otherwise turn 70000 into
    // 4464.
    if (port < 1 || port > 65535)
        port = options_.fallbackPort;

    const TlsIdentity identity = container_.read(tlsIdentitySourceProvider).identity();
    // The lambdas below copy this, so the replies of this server keep its alias and port even if
    // the settings change later.
    const ServerStartInfo start{alias, identity.fingerprint, port};

    HttpRouter router;
    PairingController *pairing = &pairing_;
    ServerContext *context = &context_;
    router.add("GET", apiRoutePath(ApiRoute::info),
               [pairing, start](HttpRequest r) { return pairing->handleInfo(std::move(r), start); });
    router.add("POST", apiRoutePath(ApiRoute::hello),
               [pairing, start](HttpRequest r) { return pairing->handleHello(std::move(r), start); });
    router.add("POST", apiRoutePath(ApiRoute::pair),
               [pairing, start](HttpRequest r) { return senderChecked(pairing->handlePair(std::move(r), start)); });
    router.add("POST", apiRoutePath(ApiRoute::show),
               [pairing](HttpRequest r) { return pairing->handleShow(std::move(r)); });
    registerPowerRoutes(
        router, [context]() -> PowerRouteHandler * { return &context->ref().read(powerRouteHandlerProvider); },
        context);

    logger.info(QStringLiteral("Starting server..."));
    HttpsServerLimits limits = options_.limits;
    // One byte over our limit still reaches the routes, which answer it with their own 413.
    limits.maxBodyBytes = maxRequestBodyBytes + 1;
    auto server = std::make_shared<HttpsServer>(identity, router.handler(), timers_, limits);
    server->setVouchedPeers([self = QPointer<ServerNotifier>(this)](const QHostAddress &address) {
        return self && self->container_.read(vouchedPeerAddressesProvider).vouchesFor(address);
    });
    server->setPairedPeers([self = QPointer<ServerNotifier>(this)](const QHostAddress &address) {
        return self && self->container_.read(vouchedPeerAddressesProvider).pairedAt(address);
    });
    if (!server->listen(options_.bindAddress, quint16(port)))
        throw ServerStartError(QStringLiteral("Could not bind port %1: %2").arg(port).arg(server->errorString()));
    // Set before the wait, so that the destructor can close a server whose start hasn't finished.
    // Being weak, it doesn't keep the server alive once the start fails.
    starting_ = server;
    try {
        co_await probeReadiness(server->serverPort(), identity.fingerprint);
    } catch (...) {
        // The listener must not stay open after a failed probe: the port would remain taken while
        // the state says nothing runs.
        server->close();
        throw;
    }
    if (!self) {
        server->close();
        co_return std::nullopt;
    }

    ServerState running{.httpServer = server, .alias = alias, .port = port};
    logger.info(QStringLiteral("Server started. (Port: %1, HTTPS only)").arg(port));
    // Publishing before DNS-SD starts means that whatever advertises already finds the server
    // running. DNS-SD runs detached, so its failure is logged and the start still succeeds.
    publish(running);
    if (container_.read(serverSettingsProvider).settings().mdnsScan) {
        MdnsControl &mdns = container_.read(mdnsControllerProvider);
        startDetached(mdns.startAdvertising(int(port)), logger, QStringLiteral("DNS-SD advertising failed"));
        startDetached(mdns.startBrowsing(), logger, QStringLiteral("DNS-SD browsing failed"));
    }
    co_return running;
}

// Sends info requests carrying our own fingerprint as deviceId and takes 412 as proof of
// readiness, returning at once; other statuses and transport failures are kept in last for the
// final error.
QCoro::Task<void> ServerNotifier::probeReadiness(quint16 port, QString fingerprint)
{
    QPointer<ServerNotifier> self(this);
    const QString url = apiUrl(ApiRoute::info, localHost(), port) + QStringLiteral("?deviceId=") + fingerprint;
    // The values the loop needs are taken out of the object first, so that nothing between a wait
    // and its self test reads a member.
    const int attempts = options_.readinessAttempts;
    Timers &timers = timers_;
    HttpsClientOptions clientOptions;
    clientOptions.connectTimeout = options_.readinessConnectTimeout;
    const Millis pause = options_.readinessPause;
    QString last;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        HttpsClient client(std::nullopt, nullptr, clientOptions, timers);
        const HttpResult result = co_await client.send(HttpClientRequest::get(QUrl(url)));
        if (!self)
            throw ServerStartError(QStringLiteral("Server went away while starting"), url);
        if (const auto *reply = std::get_if<HttpReply>(&result)) {
            if (reply->status == 412)
                co_return;
            last = QStringLiteral("Unexpected HTTPS readiness response: %1").arg(reply->status);
        } else {
            last = std::get<HttpFailure>(result).message;
        }
        // No pause after the last try: 20 attempts make 19 pauses of 50 ms, 950 ms besides the
        // time the requests take.
        if (attempt < attempts) {
            co_await timers.sleep(pause);
            if (!self)
                throw ServerStartError(QStringLiteral("Server went away while starting"), url);
        }
    }
    throw ServerStartError(QStringLiteral("HTTPS server did not become ready: ") + last, url);
}

QCoro::Task<std::optional<ServerState>> ServerNotifier::startFromSettings()
{
    const SettingsState settings = container_.read(serverSettingsProvider).settings();
    co_return co_await startServer(settings.deviceName, settings.port);
}

QCoro::Task<std::optional<ServerState>> ServerNotifier::restartFromSettings()
{
    QPointer<ServerNotifier> self(this);
    co_await stopServer();
    // stopServer returns normally even when the notifier died during it, so this test is what
    // keeps the start from running on a dead object.
    if (!self)
        co_return std::nullopt;
    co_return co_await startFromSettings();
}

QCoro::Task<std::optional<ServerState>> ServerNotifier::restartServer(QString alias, qint64 port)
{
    QPointer<ServerNotifier> self(this);
    co_await stopServer();
    if (!self)
        co_return std::nullopt;
    co_return co_await startServer(alias, port);
}

QCoro::Task<void> ServerNotifier::stopServer()
{
    const Logger &logger = loggers::server();
    QPointer<ServerNotifier> self(this);
    logger.info(QStringLiteral("Stopping server..."));
    MdnsControl &mdns = container_.read(mdnsControllerProvider);
    // The two DNS-SD steps are caught separately, so a failure in the first doesn't prevent the
    // second or the closing of the server.
    try {
        co_await mdns.stopAdvertising();
    } catch (...) {
        logger.warning(QStringLiteral("Stopping DNS-SD advertising failed"), log::describe(std::current_exception()));
    }
    try {
        co_await mdns.stopBrowsing();
    } catch (...) {
        logger.warning(QStringLiteral("Stopping DNS-SD browsing failed"), log::describe(std::current_exception()));
    }
    if (!self)
        co_return;
    if (state() && state()->httpServer)
        state()->httpServer->close();
    // Published even when no server ran; from here ServerContext::running() is false and late
    // updates are dropped.
    publish(std::nullopt);
    logger.info(QStringLiteral("Server stopped."));
}

QCoro::Task<bool> ServerNotifier::checkLocalServer(qint64 port)
{
    try {
        const QString fingerprint = container_.read(tlsIdentitySourceProvider).securityContext().certificateHash;
        // Held in a local so that discoveryClient stays alive across the wait.
        const auto clients = container_.read(apiHttpClientsProvider).clients();
        const QString url = apiUrl(ApiRoute::info, localHost(), port) + QStringLiteral("?deviceId=") + fingerprint;
        const HttpResult result = co_await clients->discoveryClient->send(HttpClientRequest::get(QUrl(url)));
        const auto *reply = std::get_if<HttpReply>(&result);
        co_return reply && reply->status == 412;
    } catch (...) {
        co_return false;
    }
}

std::shared_ptr<ServerNotifier> createServerNotifier(ProviderContainer &container)
{
    return std::make_shared<ServerNotifier>(container);
}

ServerStartInfo currentOwnDescription(ProviderContainer &container)
{
    const QString fingerprint = container.read(tlsIdentitySourceProvider).securityContext().certificateHash;
    // The running server may differ from the settings: its port can be the fallback, its alias the
    // computer name.
    if (const auto &running = container.read(serverProvider).state())
        return ServerStartInfo{running->alias, fingerprint, running->port};
    const SettingsState settings = container.read(serverSettingsProvider).settings();
    return ServerStartInfo{settings.deviceName, fingerprint, settings.port};
}

} // namespace vv
