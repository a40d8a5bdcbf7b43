// The server started, probed, stopped and restarted on loopback addresses of its own, and two
// instances learning each other through the real clients.
#include "net/api/api_clients.h"
#include "net/discovery/peer_info_client.h"
#include "core/startup/platform.h"
#include "net/discovery/network_state.h"
#include "net/discovery/this_device.h"
#include "net/server/route_handlers.h"
#include "net/server/server_notifier.h"
#include "net/wire/rest_common.h"
#include "support/fake_network.h"
#include "support/fake_peer_services.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_server_lifecycle {

namespace {

// Asks for `path` over HTTPS and gives the status, or 0 when no reply came at all. The tests read
// 0 as "nothing serves this port".
QCoro::Task<int> statusAt(QString host, quint16 port, QString path)
{
    HttpsClientOptions options;
    // Keeps the check for a closed port short where the connection attempt is not refused at once.
    options.connectTimeout = 1s;
    HttpsClient client(std::nullopt, nullptr, options);
    const HttpResult r = co_await client.send(
        HttpClientRequest::get(QUrl(QStringLiteral("https://%1:%2%3").arg(host).arg(port).arg(path))));
    if (const auto *reply = std::get_if<HttpReply>(&r))
        co_return reply->status;
    co_return 0;
}

// Runs the event loop until the answer is in, so a server in this same process can serve the
// request meanwhile.
int infoStatus(const QString &host, quint16 port)
{
    return test::runTask(statusAt(host, port, QStringLiteral("/ostrel/remote/info")));
}

// Answers with its own name, and the action the router captured: a reply proves which handler
// the server reached.
class NamedRoutes final : public PairRouteHandler, public PowerRouteHandler {
public:
    QCoro::Task<HttpResponse> handlePair(HttpRequest, PairRouteContext) override
    {
        co_return HttpResponse::text(200, QStringLiteral("pair"));
    }
    QCoro::Task<void> answerPairingRequest(bool) override { co_return; }
    // The `status` query value picks the answer, 200 without one. `display?status=401` thus plays
    // a paired route that refuses its caller.
    QCoro::Task<HttpResponse> handleDisplay(HttpRequest request, ServerContext *) override
    {
        co_return HttpResponse::text(
            request.queryValue(QStringLiteral("status")).value_or(QStringLiteral("200")).toInt(),
            QStringLiteral("display"));
    }
    QCoro::Task<HttpResponse> handleKeepAwake(HttpRequest, ServerContext *) override
    {
        co_return HttpResponse::text(200, QStringLiteral("keep-awake"));
    }
    // `action` is filled in by the router from the path: a request for `power/sleep` answers
    // "power sleep".
    QCoro::Task<HttpResponse> handlePower(HttpRequest request, ServerContext *) override
    {
        co_return HttpResponse::text(200, QStringLiteral("power ") + request.params.value(QStringLiteral("action")));
    }
};

// A TLS connection from `from` that trusts anything; the status of `path` asked on it, -1 when
// its handshake failed, 0 when it asked nothing.
int connectAndAsk(const QString &from, const QString &host, quint16 port, const QString &path = {})
{
    QSslSocket s;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The tests ask only whether the server lets the handshake through, so the certificate it
    // shows is not checked.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    s.setSslConfiguration(tls);
    // Sets the address the server sees as the peer, which its handshake budget is kept by. It has
    // to come before the connect; port 0 lets the system choose one.
    s.bind(QHostAddress(from), 0);
    s.connectToHostEncrypted(host, port);
    // Ends on success or on a dropped connection. It stands after the connect call, since a socket
    // that has not begun to connect is unconnected too and would end the wait at once.
    if (!test::waitUntil([&] { return s.isEncrypted() || s.state() == QAbstractSocket::UnconnectedState; })
        || !s.isEncrypted())
        return -1;
    // The socket is closed on return, so each call of this function costs the server one new
    // handshake.
    if (path.isEmpty())
        return 0;
    s.write("GET " + path.toLatin1() + " HTTP/1.1\r\nhost: x\r\n\r\n");
    QByteArray reply;
    // Twelve bytes are enough for the status: "HTTP/1.1 " takes 9 and the code the next 3, at
    // positions 9 to 11.
    if (!test::waitUntil([&] { return (reply += s.readAll()).size() >= 12; }))
        return -1;
    return reply.mid(9, 3).toInt();
}

} // namespace

// Qt Test runs each private slot as a test of its own, once per row of the slot of the same name
// ending in `_data`. Each test builds its own instances and so shares no server, settings or log
// with the others; the number given to an instance picks its stored identity, so 0 and 1 are two
// different devices.
class TestServerLifecycle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void invalidPortsUseTheDefault_data();
    void invalidPortsUseTheDefault();
    void blankAliasUsesTheComputerName_data();
    void blankAliasUsesTheComputerName();
    void startStopAndLogLines();
    void secondStartReturnsNone();
    void restartMovesToTheNewPort();
    void takenPortFailsClearly();
    void readinessGivesUpAfterTwentyAttempts();
    void notifierGoneWhileStarting();
    void routesInTheirPlaces_data();
    void routesInTheirPlaces();
    void introductionFollowsTheServer_data();
    void introductionFollowsTheServer();
    void checkLocalServer();
    void thisDeviceFollowsTheServer();
    void twoInstancesLearnEachOther();
    void peerReplyChecks();
    void knownPeersOnlyThroughPairedRoutes_data();
    void knownPeersOnlyThroughPairedRoutes();
};

// 1 to 65535 pass unchanged; the rows just outside, 0 and 65536, and those further off all fall
// back to 41285.
void TestServerLifecycle::invalidPortsUseTheDefault_data()
{
    QTest::addColumn<qint64>("port");
    QTest::addColumn<qint64>("normalized");
    QTest::newRow("0") << qint64(0) << qint64(41285);
    QTest::newRow("-1") << qint64(-1) << qint64(41285);
    QTest::newRow("70000") << qint64(70000) << qint64(41285);
    QTest::newRow("65536") << qint64(65536) << qint64(41285);
    QTest::newRow("1") << qint64(1) << qint64(1);
    QTest::newRow("65535") << qint64(65535) << qint64(65535);
}

// The rule is checked on the function for all rows, then through a real start for the rows that
// fall back. Rows 1 and 65535 end before the start, so those ports are never bound.
void TestServerLifecycle::invalidPortsUseTheDefault()
{
    QFETCH(qint64, port);
    QFETCH(qint64, normalized);
    QCOMPARE(normalizeServerPort(port), normalized);
    if (normalized != 41285)
        return;
    // A test may not take the real default port: the fallback is moved to a free one.
    test::TestInstance self(0, QStringLiteral("127.0.0.2"));
    ServerOptions options;
    options.fallbackPort = self.freePort();
    // The options take effect by building the server anew, so this has to come before the start.
    self.rebuildServer(options);
    // Gets the port as the row gives it, so the start has to replace it by itself.
    const auto state = test::runTask(self.notifier().startServer(QStringLiteral("Desk"), port));
    QVERIFY(state);
    // The state must carry the port really bound, not the one asked for, since others look the
    // server up by it.
    QCOMPARE(state->port, options.fallbackPort);
    QCOMPARE(infoStatus(self.host, quint16(options.fallbackPort)), 200);
    test::runTask(self.notifier().stopServer());
}

// The alias is trimmed first; if nothing is left the computer's name takes its place, and without
// that a fixed name.
void TestServerLifecycle::blankAliasUsesTheComputerName_data()
{
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("computerName");
    QTest::addColumn<QString>("used");
    QTest::newRow("blanks") << QStringLiteral("   ") << QStringLiteral("studio") << QStringLiteral("studio");
    QTest::newRow("no computer name") << QString() << QString() << QStringLiteral("My Device");
    QTest::newRow("trimmed") << QStringLiteral("  Desk ") << QStringLiteral("studio") << QStringLiteral("Desk");
}

void TestServerLifecycle::blankAliasUsesTheComputerName()
{
    QFETCH(QString, alias);
    QFETCH(QString, computerName);
    QFETCH(QString, used);
    test::TestInstance self(0);
    // Replaces what the machine running the test would report, so the rows give the same result
    // everywhere. It is set before the start, which picks the name.
    self.container.override(localDeviceInfoProvider,
                            std::make_shared<LocalDeviceInfo>(LocalDeviceInfo{std::nullopt, computerName}));
    const auto state = test::runTask(self.notifier().startServer(alias, self.freePort()));
    QVERIFY(state);
    QCOMPARE(state->alias, used);
    // The replies of this start carry it.
    auto peer = test::TestInstance(1);
    // A second instance asks over the network, so the name is checked in the reply as well as in
    // the state.
    const auto device = test::runTask(
        peer.container.read(peerInfoClientProvider).fetchInfo(false, self.host, state->port, self.fingerprint));
    QVERIFY(device);
    QCOMPARE(device->alias, used);
    test::runTask(self.notifier().stopServer());
}

void TestServerLifecycle::startStopAndLogLines()
{
    test::LogCapture logs;
    test::TestInstance self(0);
    SettingsState settings = test::testSettings();
    // With this on, a start also advertises and browses, which the call list below relies on.
    settings.mdnsScan = true;
    self.settings->set(settings);
    const quint16 port = self.freePort();
    // Watches from before the start, so a half-ready state published on the way would raise the
    // count above 1.
    QSignalSpy published(&self.notifier(), &Notifier::changed);
    const auto state = test::runTask(self.notifier().startServer(QStringLiteral("Desk"), port));
    QVERIFY(state);
    QCOMPARE(published.count(), 1);
    QCOMPARE(self.notifier().state(), state);
    QCOMPARE(state->alias, QStringLiteral("Desk"));
    QCOMPARE(state->port, qint64(port));
    // A fresh server has no pairing under way.
    QVERIFY(!state->pairFingerprint && !state->pairResponseHandler);
    // The two DNS-SD calls need not be made by the time the start returns, hence the wait before
    // comparing.
    QVERIFY(test::waitUntil([&] { return self.mdns->calls.size() == 2; }));
    QCOMPARE(self.mdns->calls, (QStringList{QStringLiteral("advertise %1").arg(port), QStringLiteral("browse")}));

    test::runTask(self.notifier().stopServer());
    // No value is what the rest of the program sees as "stopped".
    QCOMPARE(self.notifier().state(), std::nullopt);
    QCOMPARE(infoStatus(self.host, port), 0);
    // Stopping with nothing running still stops DNS-SD and logs both lines.
    test::runTask(self.notifier().stopServer());
    // `mid(2)` skips the advertise and browse of the start; the rest is one stop pair for each of
    // the two stops.
    QCOMPARE(self.mdns->calls.mid(2),
             (QStringList{QStringLiteral("stop advertising"), QStringLiteral("stop browsing"),
                          QStringLiteral("stop advertising"), QStringLiteral("stop browsing")}));
    QCOMPARE(logs.lines(QStringLiteral("Server")),
             (QStringList{QStringLiteral("Starting server..."),
                          QStringLiteral("Server started. (Port: %1, HTTPS only)").arg(port),
                          QStringLiteral("Stopping server..."), QStringLiteral("Server stopped."),
                          QStringLiteral("Stopping server..."), QStringLiteral("Server stopped.")}));
}

// A start while the server runs is no error: it gives no state, writes a log line and leaves the
// running server and its name as they were.
void TestServerLifecycle::secondStartReturnsNone()
{
    test::LogCapture logs;
    test::TestInstance self(0);
    const auto first = test::runTask(self.notifier().startServer(QStringLiteral("Desk"), self.freePort()));
    QVERIFY(first);
    // Another name and another port, so a start that wrongly went through would show in the state
    // compared next.
    const auto second = test::runTask(self.notifier().startServer(QStringLiteral("Other"), self.freePort()));
    QVERIFY(!second);
    QCOMPARE(self.notifier().state(), first);
    QVERIFY(logs.lines(QStringLiteral("Server")).contains(QStringLiteral("Server already running.")));
    test::runTask(self.notifier().stopServer());
}

// A restart has to close the old port as well as open the new one, and take the new name into the
// replies. The second half does the same with name and port read from the settings.
void TestServerLifecycle::restartMovesToTheNewPort()
{
    test::TestInstance self(0);
    const quint16 oldPort = self.freePort();
    QVERIFY(test::runTask(self.notifier().startServer(QStringLiteral("Desk"), oldPort)));
    const quint16 newPort = self.freePort();
    const auto state = test::runTask(self.notifier().restartServer(QStringLiteral("Renamed"), newPort));
    QVERIFY(state);
    QCOMPARE(state->port, qint64(newPort));
    QCOMPARE(infoStatus(self.host, newPort), 200);
    QCOMPARE(infoStatus(self.host, oldPort), 0);
    // The temporary instance lives until the end of the whole statement, which covers the run of
    // the task, so its client stays valid throughout.
    const auto dto = test::runTask(test::TestInstance(1)
                                       .container.read(peerInfoClientProvider)
                                       .fetchInfo(false, self.host, newPort, std::nullopt));
    // A missing reply becomes an empty device, so the test fails on the name and doesn't read an
    // empty optional.
    QCOMPARE(dto.value_or(Device{}).alias, QStringLiteral("Renamed"));

    // From the settings.
    const quint16 settingsPort = self.freePort();
    // Only stores the values; the server moves when `restartFromSettings` reads them.
    self.settings->set(test::testSettings(QStringLiteral("From settings"), settingsPort));
    const auto fromSettings = test::runTask(self.notifier().restartFromSettings());
    QVERIFY(fromSettings);
    QCOMPARE(fromSettings->alias, QStringLiteral("From settings"));
    QCOMPARE(infoStatus(self.host, settingsPort), 200);
    test::runTask(self.notifier().stopServer());
}

// The error has to name the port, and the notifier must be left stopped so that a later start is
// possible.
void TestServerLifecycle::takenPortFailsClearly()
{
    test::TestInstance self(0);
    QTcpServer squatter;
    // Port 0 makes the system pick a free port. The listener stays open to the end of the test, so
    // the server can't get that port.
    QVERIFY(squatter.listen(QHostAddress(self.host), 0));
    auto outcome = test::runTaskOutcome(self.notifier().startServer(QStringLiteral("Desk"), squatter.serverPort()));
    QCOMPARE(outcome.index(), size_t(1));
    try {
        std::rethrow_exception(std::get<1>(outcome));
    } catch (const ServerStartError &e) {
        // Only the beginning is compared, since the rest of the message may differ between
        // systems.
        QVERIFY2(e.message().startsWith(QStringLiteral("Could not bind port %1").arg(squatter.serverPort())), e.what());
    }
    QCOMPARE(self.notifier().state(), std::nullopt);
}

// After binding, the start asks its own info route until it answers as expected. Here each probe
// gets 429, so the start has to give up, close the port again and publish nothing.
void TestServerLifecycle::readinessGivesUpAfterTwentyAttempts()
{
    test::TestInstance self(0);
    // The probe's own address has spent its info budget (the limiter's clock stands still).
    for (int i = 0; i < PairingController::infoCapacity; ++i)
        QVERIFY(self.notifier().pairingController().infoLimiter().tryAcquire(self.host));
    QSignalSpy published(&self.notifier(), &Notifier::changed);
    const quint16 port = self.freePort();
    auto outcome = test::runTaskOutcome(self.notifier().startServer(QStringLiteral("Desk"), port));
    QCOMPARE(outcome.index(), size_t(1));
    try {
        std::rethrow_exception(std::get<1>(outcome));
    } catch (const ServerStartError &e) {
        QCOMPARE(e.message(),
                 QStringLiteral("HTTPS server did not become ready: Unexpected HTTPS readiness response: 429"));
        // Only the start of the address is compared, as the `deviceId` after it is not what this
        // test is about.
        QVERIFY(
            e.url().startsWith(QStringLiteral("https://%1:%2/ostrel/remote/info?deviceId=").arg(self.host).arg(port)));
    }
    // A state published before the probe succeeded would have told the program of a server that
    // then went away.
    QCOMPARE(published.count(), 0);
    QCOMPARE(self.notifier().state(), std::nullopt);
    QCOMPARE(infoStatus(self.host, port), 0); // closed again
    // Once the budget refills, the same notifier starts.
    self.clock.advance(1s);
    // Uses the same port again, which works only if the failed start really let go of it.
    QVERIFY(test::runTask(self.notifier().startServer(QStringLiteral("Desk"), port)));
    test::runTask(self.notifier().stopServer());
}

// The notifier goes while its start still waits for the readiness probe: the server it bound
// closes with it, so the probe reaches no route of the notifier that is gone, and the start fails.
void TestServerLifecycle::notifierGoneWhileStarting()
{
    // Held by pointer so that the test can destroy it in the middle of the start.
    auto self = std::make_unique<test::TestInstance>(0);
    // Host and port are copied out because they are needed after the instance is gone.
    const QString host = self->host;
    const quint16 port = self->freePort();
    std::optional<size_t> outcome;
    // `captured` turns the exception into an outcome. The coroutine has only parameters and no
    // captures, so it doesn't depend on the lambda object.
    auto starting = [](QCoro::Task<std::optional<ServerState>> start, std::optional<size_t> *out) -> QCoro::Task<void> {
        *out = (co_await captured(std::move(start))).index();
    }(self->notifier().startServer(QStringLiteral("Desk"), port), &outcome);
    // Makes sure the start is still waiting; if it were already over, the reset below would test
    // nothing.
    QVERIFY(!outcome);
    self.reset();
    // Ten seconds leave room for the pending probe to come to its end without a server.
    QVERIFY(test::waitUntil([&] { return outcome.has_value(); }, 10000));
    QCOMPARE(*outcome, size_t(1));
    // The port has to be closed with the notifier, or requests would reach handlers whose owner is
    // gone.
    QCOMPARE(infoStatus(host, port), 0);
}

void TestServerLifecycle::routesInTheirPlaces_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    // The byte 0xFF occurs in no valid UTF-8 text. Sending it to several routes shows which of
    // them decode the body: only the hello by POST answers 500.
    const QByteArray notUtf8 = "{\"alias\":\"\xff\"}";
    // The pairing and power handlers answer with their own name and what the router captured.
    QTest::newRow("display") << QByteArray("GET") << QStringLiteral("/ostrel/remote/display") << QByteArray() << 200
                             << QByteArray("display");
    QTest::newRow("keep-awake") << QByteArray("GET") << QStringLiteral("/ostrel/remote/keep-awake") << QByteArray()
                                << 200 << QByteArray("keep-awake");
    // The unreadable body doesn't matter here: the router goes by method and path and hands the
    // request on.
    QTest::newRow("power action") << QByteArray("POST") << QStringLiteral("/ostrel/remote/power/sleep") << notUtf8
                                  << 200 << QByteArray("power sleep");
    QTest::newRow("pair") << QByteArray("POST") << QStringLiteral("/ostrel/remote/pair") << notUtf8 << 200
                          << QByteArray("pair");
    // The refusal comes ahead of decoding: the same body sent to hello gives 500, but here the
    // answer is 403.
    QTest::newRow("show") << QByteArray("POST") << QStringLiteral("/ostrel/remote/show") << notUtf8 << 403
                          << QByteArray("{}");
    // The wrong method makes it an unknown route, so the answer is 404 and the body isn't looked
    // at.
    QTest::newRow("hello by GET") << QByteArray("GET") << QStringLiteral("/ostrel/remote/hello") << notUtf8 << 404
                                  << QByteArray();
    QTest::newRow("hello, not UTF-8") << QByteArray("POST") << QStringLiteral("/ostrel/remote/hello") << notUtf8 << 500
                                      << QByteArray();
    // Valid JSON but an array and not an object: the text can be read, so it is the sender's
    // mistake and gets 400 with a message.
    QTest::newRow("hello, not a description")
        << QByteArray("POST") << QStringLiteral("/ostrel/remote/hello") << QByteArray("[1]") << 400
        << QByteArray(R"({"message":"Request body malformed"})");
    QTest::newRow("power by GET") << QByteArray("GET") << QStringLiteral("/ostrel/remote/power/sleep") << QByteArray()
                                  << 404 << QByteArray();
}

void TestServerLifecycle::routesInTheirPlaces()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    test::TestInstance self(0);
    auto named = std::make_shared<NamedRoutes>();
    // One object plays both handlers, each registered under its own interface. Both replacements
    // must stand before the server starts and the routes reach for them.
    self.container.override(pairRouteHandlerProvider, std::shared_ptr<PairRouteHandler>(named));
    self.container.override(powerRouteHandlerProvider, std::shared_ptr<PowerRouteHandler>(named));
    const quint16 port = self.freePort();
    QVERIFY(test::runTask(self.notifier().startServer(QStringLiteral("Desk"), port)));
    HttpsClient client(std::nullopt, nullptr);
    HttpClientRequest r;
    r.method = method;
    r.url = QUrl(QStringLiteral("https://%1:%2%3").arg(self.host).arg(port).arg(path));
    r.body = body;
    const HttpResult result = test::runTask(client.send(r));
    QVERIFY(std::holds_alternative<HttpReply>(result));
    QCOMPARE(std::get<HttpReply>(result).status, status);
    // Compares the body as well, since the status 200 alone would not tell the display route from
    // the pairing route.
    QCOMPARE(std::get<HttpReply>(result).rawBody, reply);
    test::runTask(self.notifier().stopServer());
}

// What we tell a peer about ourselves in a hello and an announcing info request: the running
// server's name and port, or while it is stopped the settings' name and port, and no port to
// look us up on.
void TestServerLifecycle::introductionFollowsTheServer_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("hello");
    QTest::newRow("hello, running") << true << true;
    QTest::newRow("hello, stopped") << false << true;
    QTest::newRow("announce, running") << true << false;
    QTest::newRow("announce, stopped") << false << false;
}

// A introduces itself to B, whose server runs in each row, while A's own server runs or not. What
// B then knows about A shows where A took its name and port from.
void TestServerLifecycle::introductionFollowsTheServer()
{
    QFETCH(bool, running);
    QFETCH(bool, hello);
    // 45001 is never bound. It differs from `portA`, so the port B sees tells the settings from
    // the running server.
    test::TestInstance a(0, QStringLiteral("127.0.0.2"), test::testSettings(QStringLiteral("Settings name"), 45001));
    test::TestInstance b(1, QStringLiteral("127.0.0.3"));
    const quint16 portA = a.freePort(), portB = b.freePort();
    QVERIFY(test::runTask(b.notifier().startServer(QStringLiteral("Beta"), portB)));
    if (running)
        QVERIFY(test::runTask(a.notifier().startServer(QStringLiteral("Running name"), portA)));
    PeerInfoClient &client = a.container.read(peerInfoClientProvider);
    if (hello) {
        QVERIFY(test::runTask(client.sendHello(b.fingerprint, b.host, portB)));
        QCOMPARE(b.nearby->devices().size(), 1);
        // B files A from the hello alone, so these are exactly the name and port A sent.
        const Device seen = b.nearby->devices().values().first();
        QCOMPARE(seen.alias, running ? QStringLiteral("Running name") : QStringLiteral("Settings name"));
        QCOMPARE(seen.port, running ? qint64(portA) : qint64(45001));
    } else {
        // The leading `true` makes this an announcing request: B should look A up in return.
        QVERIFY(test::runTask(client.fetchInfo(true, b.host, portB, b.fingerprint)));
        // Without a port the peer looks us up on its own. Our requests leave from 127.0.0.1.
        const qint64 lookUpOn = running ? portA : portB;
        QCOMPARE(b.logLines(), QStringList{QStringLiteral("[TCP] Received /INFO from 127.0.0.1:%1").arg(lookUpOn)});
        // B looks A up after handling the request, possibly later than A has its reply, so the
        // test waits for the contact.
        QVERIFY(test::waitUntil([&] { return !b.nearby->contacts().isEmpty(); }));
        // B remembers the fingerprint along with the address and port, so it can check that the
        // device it looks up is the one that announced itself.
        QCOMPARE(b.nearby->contacts(), (QList<test::RecordingNearbyRegistry::Contact>{
                                           {QStringLiteral("127.0.0.1"), lookUpOn, a.fingerprint}}));
    }
    if (running)
        test::runTask(a.notifier().stopServer());
    test::runTask(b.notifier().stopServer());
}

// This computer as the pages show it: the first local address, the running server, the model
// start-up read.
void TestServerLifecycle::thisDeviceFollowsTheServer()
{
    test::TestInstance self(0);
    auto platform = std::make_shared<test::FakeNetworkPlatform>();
    // The only interface, so its address is the first local one whatever the real machine has.
    platform->interfaces = {
        NetworkInterfaceInfo{.name = QStringLiteral("eth0"), .index = 2, .ipv4 = {QStringLiteral("192.168.1.5")}}};
    self.container.override(networkPlatformProvider, std::shared_ptr<NetworkPlatform>(platform));
    self.container.override(connectivityWatcherProvider,
                            std::shared_ptr<ConnectivityWatcher>(std::make_shared<test::FakeConnectivityWatcher>()));
    self.container.override(deviceRawInfoProvider,
                            std::make_shared<DeviceInfo>(DeviceInfo{DeviceType::linux, QStringLiteral("Linux")}));
    // The type comes out as mac although the raw information says linux, while the model passes
    // through unchanged.
    QCOMPARE(self.container.read(deviceInfoProvider), (DeviceInfo{DeviceType::mac, QStringLiteral("Linux")}));

    ThisDeviceNotifier &thisDevice = self.container.read(thisDeviceProvider);
    // While the server is stopped, "-" and -1 fill the places of address, name and port;
    // fingerprint, model and type are known without it.
    const Device stopped{.ip = QStringLiteral("-"),
                         .port = -1,
                         .fingerprint = self.fingerprint,
                         .alias = QStringLiteral("-"),
                         .deviceModel = QStringLiteral("Linux"),
                         .deviceType = DeviceType::mac};
    QCOMPARE(thisDevice.state(), stopped);
    // Reads the fake interfaces. The address in the next comparison comes from here and the port
    // and name from the server.
    self.container.read(networkStateProvider).refresh();
    const quint16 port = self.freePort();
    QVERIFY(test::runTask(self.notifier().startServer(QStringLiteral("Desk"), port)));
    // Only these three fields may change with the server; the others must stay as they were while
    // it was stopped.
    QCOMPARE(thisDevice.state(),
             stopped.copyWith({.ip = QStringLiteral("192.168.1.5"), .port = port, .alias = QStringLiteral("Desk")}));
    test::runTask(self.notifier().stopServer());
    QCOMPARE(thisDevice.state().port, qint64(-1));
}

// The check must say yes only for this instance's own running server: not for a closed port,
// before a start or after a stop, and not for a port that another instance serves.
void TestServerLifecycle::checkLocalServer()
{
    test::TestInstance self(0);
    test::TestInstance other(1);
    const quint16 port = self.freePort();
    QVERIFY(!test::runTask(self.notifier().checkLocalServer(port)));
    QVERIFY(test::runTask(self.notifier().startServer(QStringLiteral("Desk"), port)));
    const quint16 otherPort = other.freePort();
    QVERIFY(test::runTask(other.notifier().startServer(QStringLiteral("Other"), otherPort)));
    // Answers with 412 even when not discoverable: the own fingerprint comes first.
    self.nearby->setDiscoverable(false);
    // Asks through the client directly; the calls around it go through the notifier and have to
    // agree with it.
    QVERIFY(test::runTask(self.container.read(peerInfoClientProvider).checkLocalServer(port)));
    // Another instance's server on that port is not ours.
    QVERIFY(!test::runTask(self.notifier().checkLocalServer(otherPort)));
    test::runTask(self.notifier().stopServer());
    QVERIFY(!test::runTask(self.notifier().checkLocalServer(port)));
    test::runTask(other.notifier().stopServer());
}

// A first asks B for its description and announces itself, then B sends A a hello, so each side
// learns the other in a different way. At the end A sends B a hello with a fingerprint that isn't
// its own.
void TestServerLifecycle::twoInstancesLearnEachOther()
{
    test::TestInstance a(0, QStringLiteral("127.0.0.2"), test::testSettings(QStringLiteral("Alpha")));
    test::TestInstance b(1, QStringLiteral("127.0.0.3"), test::testSettings(QStringLiteral("Beta")));
    const quint16 portA = a.freePort(), portB = b.freePort();
    QVERIFY(test::runTask(a.notifier().startServer(QStringLiteral("Alpha"), portA)));
    QVERIFY(test::runTask(b.notifier().startServer(QStringLiteral("Beta"), portB)));
    // B knows A as a favourite under A's real fingerprint and grants it the mask 6. That number
    // has to show up in B's reply to A and in B's hello to A.
    b.favorites->list = {FavoriteDevice{.id = QStringLiteral("k"),
                                        .fingerprint = a.fingerprint,
                                        .alias = QStringLiteral("Old"),
                                        .allowedPowerActions = 6}};

    PeerInfoClient &clientA = a.container.read(peerInfoClientProvider);
    PeerInfoClient &clientB = b.container.read(peerInfoClientProvider);
    const auto bSeenByA = test::runTask(clientA.fetchInfo(true, b.host, portB, b.fingerprint));
    QVERIFY(bSeenByA);
    // The whole device is compared: what B says about itself, plus the rights it grants. B can
    // pick the entry for A only because it recognises the caller.
    QCOMPARE(*bSeenByA, (Device{.ip = b.host,
                                .port = portB,
                                .fingerprint = b.fingerprint,
                                .alias = QStringLiteral("Beta"),
                                .deviceModel = QStringLiteral("Test Model"),
                                .deviceType = DeviceType::mac,
                                .macAddresses = QStringList{QStringLiteral("aa:bb:cc:dd:ee:01")},
                                .allowedPowerActions = 6,
                                .allowWakeOnLan = true})); // B's favourite for A
    // The announce made B look A up in return, on A's server port.
    QVERIFY(test::waitUntil([&] { return !b.nearby->contacts().isEmpty(); }));
    // The port A announced, not the short-lived one its request came from, on which nobody could
    // reach it.
    QCOMPARE(b.nearby->contacts().first().port, qint64(portA));
    QCOMPARE(b.nearby->contacts().first().fingerprint, std::optional<QString>(a.fingerprint));

    // The hello is answered with A's own description, so B learns A from the same exchange.
    const auto aSeenByB = test::runTask(clientB.sendHello(a.fingerprint, a.host, portA));
    QVERIFY(aSeenByB);
    QCOMPARE(aSeenByB->fingerprint, a.fingerprint);
    QCOMPARE(aSeenByB->alias, QStringLiteral("Alpha"));
    QCOMPARE(aSeenByB->port, qint64(portA));
    // A was told who B is, with B's certificate behind the claim: B is in A's nearby list.
    QCOMPARE(a.nearby->devices().size(), 1);
    const Device bAtA = a.nearby->devices().values().first();
    QCOMPARE(bAtA.fingerprint, b.fingerprint);
    QCOMPARE(bAtA.alias, QStringLiteral("Beta"));
    QCOMPARE(bAtA.port, qint64(portB));
    // B's hello carried the mask B grants A (its favourite's).
    QCOMPARE(bAtA.allowedPowerActions, qint64(6));
    QVERIFY(b.logLines().contains(QStringLiteral("[TCP] Sending /HELLO to %1:%2").arg(a.host).arg(portA)));

    // A hello claiming B's fingerprint from A's own certificate changes nothing at B.
    HttpClientRequest forged;
    // Built by hand, because the client itself would always put in its own identity.
    forged.method = "POST";
    forged.url = QUrl(apiUrl(ApiRoute::hello, b.host, portB));
    RegisterDto claim = test::runTask(clientB.buildRegisterDto(std::nullopt, a.host));
    // The claim now names identity 2, while the connection below shows A's certificate, so the two
    // don't match.
    claim.fingerprint = test::storedIdentity(2).certificateHash; // a third device's
    forged.body = claim.toJson().toUtf8();
    // A's discovery client brings A's certificate to the handshake.
    const auto clients = a.container.read(apiHttpClientsProvider).clients();
    const HttpResult forgedResult = test::runTask(clients->discoveryClient->send(forged));
    // The sender gets an ordinary 200, so whether the claim was believed can be seen only in B's
    // lists.
    QCOMPARE(std::get<HttpReply>(forgedResult).status, 200);
    // This also shows that A's earlier info request did not put A into the list; it only led to a
    // contact.
    QCOMPARE(b.nearby->devices().size(), 0);
    // The favourite for A keeps its alias "Old", as no message here led B to change the entry.
    QVERIFY(b.favorites->updates.isEmpty());

    test::runTask(a.notifier().stopServer());
    test::runTask(b.notifier().stopServer());
}

// Covers each way a request to a peer can end without a device. The caller gets no value and no
// exception in these cases, so the tests need only check for emptiness.
void TestServerLifecycle::peerReplyChecks()
{
    test::TestInstance self(0);
    test::TestInstance peer(1, QStringLiteral("127.0.0.4"));
    const quint16 port = peer.freePort();
    QVERIFY(test::runTask(peer.notifier().startServer(QStringLiteral("Peer"), port)));
    PeerInfoClient &client = self.container.read(peerInfoClientProvider);
    // The expected fingerprint in another case still passes.
    QVERIFY(test::runTask(client.fetchInfo(false, peer.host, port, peer.fingerprint.toUpper())));
    // Another certificate than the expected one is refused in the handshake.
    QVERIFY(!test::runTask(client.fetchInfo(false, peer.host, port, test::storedIdentity(2).certificateHash)));
    QVERIFY(!test::runTask(client.sendHello(test::storedIdentity(2).certificateHash, peer.host, port)));
    // A failed hello is logged with its target; the text after the colon is the system's reason
    // and is not compared.
    QVERIFY(
        self.logLines().last().startsWith(QStringLiteral("[TCP] Failed /HELLO to %1:%2: ").arg(peer.host).arg(port)));
    // Our own server answers our own fetch with 412: none.
    const quint16 ownPort = self.freePort();
    QVERIFY(test::runTask(self.notifier().startServer(QStringLiteral("Me"), ownPort)));
    // No fingerprint is expected here, so the handshake goes through and it is the server's answer
    // that turns the request down.
    QVERIFY(!test::runTask(client.fetchInfo(false, self.host, ownPort, std::nullopt)));
    // Nothing listening: none, and no log line from fetchInfo.
    const int lines = self.logLines().size();
    QVERIFY(!test::runTask(client.fetchInfo(false, peer.host, peer.freePort(), std::nullopt)));
    QCOMPARE(self.logLines().size(), lines);
    test::runTask(self.notifier().stopServer());
    test::runTask(peer.notifier().stopServer());
}

// The server lifts the handshake budget only for an address a paired route answered with success
// or a favourite's address; any other answer leaves it limited.
void TestServerLifecycle::knownPeersOnlyThroughPairedRoutes_data()
{
    QTest::addColumn<QString>("path"); // asked once first; empty: nothing
    QTest::addColumn<bool>("favourite");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("admitted"); // of five more handshakes
    QTest::newRow("paired route answered") << "/ostrel/remote/display" << false << 200 << 5;
    QTest::newRow("paired route refused") << "/ostrel/remote/display?status=401" << false << 401 << 1;
    // An open route answers anyone, so its 200 proves nothing about the caller and must not lift
    // the limit.
    QTest::newRow("open route answered") << "/ostrel/remote/info?deviceId=x" << false << 200 << 1;
    QTest::newRow("no route") << "/ostrel/remote/nothing" << false << 404 << 1;
    // Nothing is asked, so the status is 0. The address alone makes the peer known, and all five
    // handshakes pass without a paired request.
    QTest::newRow("a favourite's address") << QString() << true << 0 << 5;
}

void TestServerLifecycle::knownPeersOnlyThroughPairedRoutes()
{
    QFETCH(QString, path);
    QFETCH(bool, favourite);
    QFETCH(int, status);
    QFETCH(int, admitted);
    test::TestInstance self(0, QStringLiteral("127.0.0.2"));
    self.container.override(powerRouteHandlerProvider,
                            std::shared_ptr<PowerRouteHandler>(std::make_shared<NamedRoutes>()));
    ServerOptions options;
    // Small enough for five attempts to go over it.
    options.limits.handshakeBurst = 2;
    // Far longer than the test runs, so no handshake is given back between the attempts and the
    // counts stay exact.
    options.limits.handshakeRefill = 1h;
    self.rebuildServer(options);
    if (favourite)
        self.favorites->list << FavoriteDevice{
            .id = QStringLiteral("f"), .fingerprint = QStringLiteral("f"), .ip = QStringLiteral("127.0.0.7")};
    const auto state = test::runTask(self.notifier().startServer(QStringLiteral("Desk"), self.freePort()));
    QVERIFY(state);
    const quint16 port = quint16(state->port);
    // Comes first because its answer decides whether the address counts as known. It also uses up
    // one of the two handshakes.
    QCOMPARE(connectAndAsk(QStringLiteral("127.0.0.7"), self.host, port, path), status);
    int encrypted = 0;
    // Each pass opens a new connection and asks nothing: 0 means the handshake went through and
    // adds 1, while -1 means it was refused and adds nothing.
    for (int i = 0; i < 5; ++i)
        encrypted += connectAndAsk(QStringLiteral("127.0.0.7"), self.host, port) == 0;
    QCOMPARE(encrypted, admitted);
    test::runTask(self.notifier().stopServer());
}

QTEST_GUILESS_MAIN(TestServerLifecycle)
} // namespace tst_server_lifecycle

#include "tst_server_lifecycle.moc"
