#pragma once
// One instance for pairing tests on loopback: its HTTPS server with the pairing route, the
// server state with the pending slot, and its own sending side.
#include "net/http/http_router.h"
#include "net/http/https_server.h"
#include "net/pairing/pairing_client.h"
#include "net/pairing/pairing_route.h"
#include "support/fake_pairing.h"
#include "support/fake_time.h"
#include "support/tls_peers.h"

#include <QHash>
#include <memory>

namespace vv::test {

struct PairingInstance {
    // `page`: the incoming-pairing page to show requests on; the scripted one when none.
    explicit PairingInstance(int identityIndex, QString alias, PairingPrompt *page = nullptr)
        : identity(tlsIdentity(identityIndex)), services(identity), timers(clock),
          route(services, page ? *page : prompt, timers), client(services, ui)
    {
        HttpRouter router;
        router.add("POST", QStringLiteral("/ostrel/remote/pair"),
                   [this](HttpRequest r) { return route.handlePair(std::move(r), context()); });
        router.add("GET", QStringLiteral("/ostrel/remote/info"),
                   [](HttpRequest) -> QCoro::Task<HttpResponse> { co_return HttpResponse::json(200, QJsonObject{}); });
        server = std::make_unique<HttpsServer>(identity, router.handler());
        // As the program does: this machine's own address is not held to the handshake budget.
        server->setVouchedPeers([](const QHostAddress &a) { return a == QHostAddress(QHostAddress::LocalHost); });
        server->listen(QHostAddress::LocalHost, 0);
        start = PairingServerStart{alias, identity.fingerprint, server->serverPort()};
        state = ServerState{.alias = alias, .port = start.port};
        services.running = start;
    }

    PairRequestContext context()
    {
        return PairRequestContext{
            .tryAcquire = [this](const QString &remote) { return ++acquired[remote] <= limiterCapacity; },
            .state = [this] { return state; },
            .update =
                [this](const std::function<ServerState(const ServerState &)> &fn) {
                    if (state)
                        state = fn(*state);
                },
            .start = start,
        };
    }

    bool pending() const { return state && state->pairResponseHandler != nullptr; }

    // This instance as a peer sees it on the network.
    Device asDevice() const
    {
        return Device{.ip = QStringLiteral("127.0.0.1"),
                      .port = start.port,
                      .fingerprint = identity.fingerprint,
                      .alias = start.alias,
                      .deviceType = DeviceType::mac};
    }

    TlsIdentity identity;
    FakePairingServices services;
    ScriptedPairingPrompt prompt;
    ScriptedPairingUi ui;
    FakeClock clock;
    FakeTimers timers;
    PairingRoute route;
    PairingClient client;
    std::unique_ptr<HttpsServer> server;
    PairingServerStart start;
    std::optional<ServerState> state;
    int limiterCapacity = 10;
    QHash<QString, int> acquired;
};

} // namespace vv::test
