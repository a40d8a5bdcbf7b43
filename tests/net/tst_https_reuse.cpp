// Kept-alive connections of our HTTPS client against our own server on loopback: which request may
// ride a kept connection, how long both ends keep one, the per-host cap, no request sent twice,
// and the pool forgetting a host once nothing of it is left.
#include "net/http/https_client.h"
#include "net/http/https_server.h"
#include "support/fake_time.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QTcpServer>
#include <QTest>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_https_reuse {

namespace {

// Identity 0 serves, 1 is another device, 2 is our client. The server runs on its own fake timers,
// the client on others, so that each end's idle time can be let pass alone.
struct Fixture {
    test::FakeClock serverClock;
    test::FakeTimers serverTimers{serverClock};
    test::FakeClock clientClock;
    test::FakeTimers clientTimers{clientClock};
    QList<quint16> ports; // the client port of each request the server handled, in order
    QStringList paths;
    std::unique_ptr<HttpsServer> server;
    std::unique_ptr<HttpsClient> client;

    Fixture()
    {
        HttpRouter router;
        router.add("GET", QStringLiteral("/ostrel/remote/info"), [this](HttpRequest r) -> QCoro::Task<HttpResponse> {
            record(r);
            co_return HttpResponse::text(200, QStringLiteral("info"));
        });
        router.add("GET", QStringLiteral("/ostrel/remote/slow"), [this](HttpRequest r) -> QCoro::Task<HttpResponse> {
            record(r);
            co_await serverTimers.sleep(1s);
            co_return HttpResponse::text(200, QStringLiteral("slow"));
        });
        // Takes the request and drops the connection without a word.
        router.add("POST", QStringLiteral("/ostrel/remote/drop"), [this](HttpRequest r) -> QCoro::Task<HttpResponse> {
            record(r);
            if (r.connection)
                r.connection->deleteLater();
            co_await serverTimers.sleep(1h);
            co_return HttpResponse::empty(200);
        });
        server = std::make_unique<HttpsServer>(test::tlsIdentity(0), router.handler(), serverTimers);
        server->listen(QHostAddress::LocalHost, 0);
        client = std::make_unique<HttpsClient>(test::tlsIdentity(2), nullptr, HttpsClientOptions{}, clientTimers);
    }

    void record(const HttpRequest &r)
    {
        ports.append(r.remotePort);
        paths.append(r.path);
    }

    HttpClientRequest request(const QString &path, const std::optional<QString> &pin, QByteArray method = "GET") const
    {
        HttpClientRequest r;
        r.method = std::move(method);
        r.url = QUrl(QStringLiteral("https://127.0.0.1:%1/ostrel/remote/%2").arg(server->serverPort()).arg(path));
        r.expectedFingerprint = pin;
        return r;
    }

    HttpResult send(const QString &path, const std::optional<QString> &pin, QByteArray method = "GET")
    {
        return test::runTask(client->send(request(path, pin, std::move(method))));
    }
};

int statusOf(const HttpResult &result)
{
    const auto *reply = std::get_if<HttpReply>(&result);
    return reply ? reply->status : 0;
}

QCoro::Task<void> startSend(const HttpsClient *client, HttpClientRequest request, std::optional<HttpResult> *out)
{
    *out = co_await client->send(std::move(request));
}

// As a row names it: the status of a reply, else the failure kind's name.
QString outcomeOf(const HttpResult &result)
{
    if (const auto *reply = std::get_if<HttpReply>(&result))
        return QString::number(reply->status);
    return httpFailureKindName(std::get<HttpFailure>(result).kind);
}

// Many peers of one kind on loopback, each its own host and port.
struct Peers {
    test::FakeClock clock;
    test::FakeTimers timers{clock}; // the servers' own; the slow handler ends only when advanced
    std::vector<std::unique_ptr<QTcpServer>> tcp;
    std::vector<std::unique_ptr<test::RecordingTlsServer>> tls;
    std::vector<std::unique_ptr<HttpsServer>> https;
    QList<quint16> ports;
    int handled = 0;

    Peers(const QString &kind, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (kind == QLatin1String("refused")) {
                QTcpServer closed;
                closed.listen(QHostAddress::LocalHost, 0);
                ports.append(closed.serverPort());
            } else if (kind == QLatin1String("silent")) {
                tcp.push_back(std::make_unique<QTcpServer>());
                tcp.back()->listen(QHostAddress::LocalHost, 0);
                ports.append(tcp.back()->serverPort());
            } else if (kind == QLatin1String("closing") || kind == QLatin1String("wrong certificate")) {
                tls.push_back(std::make_unique<test::RecordingTlsServer>(
                    test::tlsIdentity(kind == QLatin1String("closing") ? 0 : 1)));
                ports.append(tls.back()->serverPort());
            } else {
                HttpRouter router;
                router.add("GET", QStringLiteral("/ostrel/remote/info"),
                           [this](HttpRequest) -> QCoro::Task<HttpResponse> {
                               ++handled;
                               co_return HttpResponse::text(200, QStringLiteral("info"));
                           });
                router.add("GET", QStringLiteral("/ostrel/remote/slow"),
                           [this](HttpRequest) -> QCoro::Task<HttpResponse> {
                               ++handled;
                               co_await timers.sleep(1h);
                               co_return HttpResponse::empty(200);
                           });
                https.push_back(std::make_unique<HttpsServer>(test::tlsIdentity(0), router.handler(), timers));
                https.back()->listen(QHostAddress::LocalHost, 0);
                ports.append(https.back()->serverPort());
            }
        }
    }

    // Every silent server holds its connection.
    bool allConnected() const
    {
        return std::all_of(tcp.begin(), tcp.end(), [](const auto &s) { return s->hasPendingConnections(); });
    }
};

HttpClientRequest pinnedRequest(quint16 port, const QString &path)
{
    HttpClientRequest r;
    r.url = QUrl(QStringLiteral("https://127.0.0.1:%1/ostrel/remote/%2").arg(port).arg(path));
    r.expectedFingerprint = test::storedIdentity(0).certificateHash;
    return r;
}

std::optional<QString> pinNamed(const QString &name)
{
    if (name == QLatin1String("none"))
        return std::nullopt;
    if (name == QLatin1String("A upper"))
        return test::storedIdentity(0).certificateHash.toUpper();
    return test::storedIdentity(name == QLatin1String("A") ? 0 : 1).certificateHash;
}

} // namespace

class TestHttpsReuse : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pinRule_data();
    void pinRule();
    void clientClosesIdleAfter15s();
    void serverKeepsIdleFor20s_data();
    void serverKeepsIdleFor20s();
    void atMostSixPerHost();
    void requestThatWentOutIsNotSentAgain();
    void hostsForgotten_data();
    void hostsForgotten();
    void waitersKeepTheirHost();
};

void TestHttpsReuse::pinRule_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("sameConnection");
    QTest::addColumn<bool>("answered");
    QTest::newRow("pinned to what it proved") << "A"
                                              << "A" << true << true;
    QTest::newRow("pin in another case") << "A"
                                         << "A upper" << true << true;
    QTest::newRow("proved unpinned, then pinned to it") << "none"
                                                        << "A" << true << true;
    // The kept connection proved A: a request for B must face a handshake of its own, and fail.
    QTest::newRow("pinned to another certificate") << "A"
                                                   << "B" << false << false;
    QTest::newRow("not pinned") << "A"
                                << "none" << false << true;
}

void TestHttpsReuse::pinRule()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, sameConnection);
    QFETCH(bool, answered);
    Fixture f;
    QCOMPARE(statusOf(f.send(QStringLiteral("info"), pinNamed(first))), 200);
    QCOMPARE(f.client->keptConnectionCount(), 1);
    const HttpResult result = f.send(QStringLiteral("info"), pinNamed(second));
    QCOMPARE(statusOf(result), answered ? 200 : 0);
    if (!answered) {
        QCOMPARE(std::get<HttpFailure>(result).kind, HttpFailureKind::Other);
        QVERIFY(std::get<HttpFailure>(result).message.contains(QStringLiteral("certificate refused")));
    }
    QCOMPARE(f.ports.size(), answered ? 2 : 1);
    if (answered)
        QCOMPARE(f.ports[0] == f.ports[1], sameConnection);
    // The connection proved A is still kept for a later request pinned to A.
    QCOMPARE(statusOf(f.send(QStringLiteral("info"), pinNamed(QStringLiteral("A")))), 200);
    QVERIFY(f.ports.contains(f.ports.last()) && f.ports.indexOf(f.ports.last()) < f.ports.size() - 1);
}

void TestHttpsReuse::clientClosesIdleAfter15s()
{
    Fixture f;
    const auto pin = pinNamed(QStringLiteral("A"));
    QCOMPARE(statusOf(f.send(QStringLiteral("info"), pin)), 200);
    f.clientTimers.advance(14'999ms);
    QCOMPARE(f.client->keptConnectionCount(), 1);
    QCOMPARE(f.server->connectionCount(), 1);
    f.clientTimers.advance(1ms);
    QCOMPARE(f.client->keptConnectionCount(), 0);
    QVERIFY(test::waitUntil([&] { return f.server->connectionCount() == 0; }));
    QCOMPARE(statusOf(f.send(QStringLiteral("info"), pin)), 200);
    QVERIFY(f.ports[0] != f.ports[1]);
}

void TestHttpsReuse::serverKeepsIdleFor20s_data()
{
    QTest::addColumn<int>("idleMs");
    QTest::addColumn<bool>("sameConnection");
    QTest::newRow("12 s") << 12'000 << true;
    QTest::newRow("18 s") << 18'000 << true;
    // The server closed it meanwhile: the request goes on a fresh connection, once.
    QTest::newRow("20 s") << 20'000 << false;
}

void TestHttpsReuse::serverKeepsIdleFor20s()
{
    QFETCH(int, idleMs);
    QFETCH(bool, sameConnection);
    Fixture f;
    const auto pin = pinNamed(QStringLiteral("A"));
    QCOMPARE(statusOf(f.send(QStringLiteral("info"), pin)), 200);
    f.serverTimers.advance(Millis(idleMs));
    if (!sameConnection)
        QVERIFY(test::waitUntil([&] { return f.server->connectionCount() == 0; }));
    QTest::qWait(20);
    QCOMPARE(statusOf(f.send(QStringLiteral("info"), pin)), 200);
    QCOMPARE(f.ports.size(), 2);
    QCOMPARE(f.ports[0] == f.ports[1], sameConnection);
}

void TestHttpsReuse::atMostSixPerHost()
{
    Fixture f;
    const auto pin = pinNamed(QStringLiteral("A"));
    std::vector<QCoro::Task<HttpResult>> tasks;
    for (int i = 0; i < 8; ++i)
        tasks.push_back(f.client->send(f.request(QStringLiteral("slow"), pin)));
    QVERIFY(test::waitUntil([&] { return f.ports.size() == 6; }));
    QTest::qWait(100);
    QCOMPARE(f.ports.size(), 6); // the other two wait for a place
    QCOMPARE(f.server->connectionCount(), 6);
    f.serverTimers.advance(1s);
    QVERIFY(test::waitUntil([&] { return f.ports.size() == 8; }));
    f.serverTimers.advance(1s);
    for (auto &task : tasks)
        QCOMPARE(statusOf(test::runTask(std::move(task))), 200);
    QCOMPARE(QSet<quint16>(f.ports.begin(), f.ports.end()).size(), 6); // the last two rode kept ones
    QCOMPARE(f.client->keptConnectionCount(), 6);
}

void TestHttpsReuse::requestThatWentOutIsNotSentAgain()
{
    Fixture f;
    const auto pin = pinNamed(QStringLiteral("A"));
    QCOMPARE(statusOf(f.send(QStringLiteral("info"), pin)), 200);
    // On the kept connection: it reached the server, which closed without a reply.
    const HttpResult onKept = f.send(QStringLiteral("drop"), pin, "POST");
    QCOMPARE(std::get<HttpFailure>(onKept).kind, HttpFailureKind::ConnectionError);
    QCOMPARE(f.paths, (QStringList{QStringLiteral("/ostrel/remote/info"), QStringLiteral("/ostrel/remote/drop")}));
    QCOMPARE(f.ports[0], f.ports[1]);
    // On a fresh connection the same.
    const HttpResult onFresh = f.send(QStringLiteral("drop"), pin, "POST");
    QCOMPARE(std::get<HttpFailure>(onFresh).kind, HttpFailureKind::ConnectionError);
    QCOMPARE(f.paths.count(QStringLiteral("/ostrel/remote/drop")), 2);
    QCOMPARE(f.client->keptConnectionCount(), 0);
}

void TestHttpsReuse::hostsForgotten_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("keptMs"); // how long the hosts stay after their requests; 0: not at all
    QTest::newRow("answered, connection closed") << "closing"
                                                 << "info"
                                                 << "200" << 0;
    QTest::newRow("answered, kept") << "https"
                                    << "info"
                                    << "200" << 15'000;
    QTest::newRow("refused") << "refused"
                             << "info" << httpFailureKindName(HttpFailureKind::ConnectionError) << 0;
    QTest::newRow("certificate refused") << "wrong certificate"
                                         << "info" << httpFailureKindName(HttpFailureKind::Other) << 0;
    QTest::newRow("silent: connect time-out") << "silent"
                                              << "info" << httpFailureKindName(HttpFailureKind::ConnectTimeout) << 0;
    QTest::newRow("no reply: receive time-out") << "https"
                                                << "slow" << httpFailureKindName(HttpFailureKind::ReceiveTimeout) << 0;
}

// A sweep asks each address once: the pool must not remember every host it ever asked.
void TestHttpsReuse::hostsForgotten()
{
    QFETCH(QString, peer);
    QFETCH(QString, path);
    QFETCH(QString, outcome);
    QFETCH(int, keptMs);
    constexpr int hosts = 12;
    Peers peers(peer, hosts);
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    HttpsClient client(test::tlsIdentity(2), nullptr, HttpsClientOptions{}, timers);

    std::vector<std::optional<HttpResult>> results(hosts);
    std::vector<QCoro::Task<void>> runs;
    for (int i = 0; i < hosts; ++i)
        runs.push_back(startSend(&client, pinnedRequest(peers.ports[i], path), &results[size_t(i)]));
    const auto allEnded = [&] { return std::all_of(results.begin(), results.end(), [](const auto &r) { return r; }); };
    // The time-outs are let pass once every request waits for them.
    if (peer == QLatin1String("silent")) {
        QVERIFY(test::waitUntil([&] { return peers.allConnected(); }, 30000));
        QCOMPARE(client.hostCount(), hosts);
        timers.advance(2s);
    } else if (path == QLatin1String("slow")) {
        QVERIFY(test::waitUntil([&] { return peers.handled == hosts; }, 30000));
        QCOMPARE(client.hostCount(), hosts);
        timers.advance(2s);
    }
    QVERIFY(test::waitUntil(allEnded, 30000));
    for (const auto &result : results)
        QCOMPARE(outcomeOf(*result), outcome);

    if (keptMs > 0) {
        QCOMPARE(client.keptConnectionCount(), hosts);
        QCOMPARE(client.hostCount(), hosts);
        timers.advance(Millis(keptMs - 1));
        QCOMPARE(client.hostCount(), hosts);
        timers.advance(1ms);
        QCOMPARE(client.keptConnectionCount(), 0);
    }
    QCOMPARE(client.hostCount(), 0);
}

// One place per host and three requests: the two waiting keep the host known until each had its
// turn, also while the first place stands empty between two turns.
void TestHttpsReuse::waitersKeepTheirHost()
{
    Peers peers(QStringLiteral("https"), 1);
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    HttpsClientOptions options;
    options.maxConnectionsPerHost = 1;
    options.connectTimeout = 10s; // also how long a request waits for a place
    options.receiveTimeout = 1s;
    HttpsClient client(test::tlsIdentity(2), nullptr, options, timers);

    std::vector<std::optional<HttpResult>> results(3);
    std::vector<QCoro::Task<void>> runs;
    for (auto &result : results)
        runs.push_back(startSend(&client, pinnedRequest(peers.ports[0], QStringLiteral("slow")), &result));
    for (int turn = 1; turn <= 3; ++turn) {
        QVERIFY2(test::waitUntil([&] { return peers.handled == turn; }, 30000), qPrintable(QString::number(turn)));
        QCOMPARE(client.hostCount(), 1);
        timers.advance(1s);
    }
    QVERIFY(test::waitUntil([&] { return results[2].has_value(); }, 30000));
    for (const auto &result : results)
        QCOMPARE(outcomeOf(*result), httpFailureKindName(HttpFailureKind::ReceiveTimeout));
    QCOMPARE(client.hostCount(), 0);

    // A request that gives up waiting leaves the host to the one that holds its place.
    std::optional<HttpResult> holder, giver;
    options.receiveTimeout = 5s;
    options.connectTimeout = 1s;
    HttpsClient shortWait(test::tlsIdentity(2), nullptr, options, timers);
    auto holding = startSend(&shortWait, pinnedRequest(peers.ports[0], QStringLiteral("slow")), &holder);
    QVERIFY(test::waitUntil([&] { return peers.handled == 4; }, 30000));
    auto giving = startSend(&shortWait, pinnedRequest(peers.ports[0], QStringLiteral("slow")), &giver);
    timers.advance(1s);
    QVERIFY(test::waitUntil([&] { return giver.has_value(); }));
    QCOMPARE(outcomeOf(*giver), httpFailureKindName(HttpFailureKind::ConnectTimeout));
    QCOMPARE(shortWait.hostCount(), 1);
    timers.advance(4s);
    QVERIFY(test::waitUntil([&] { return holder.has_value(); }));
    QCOMPARE(outcomeOf(*holder), httpFailureKindName(HttpFailureKind::ReceiveTimeout));
    QCOMPARE(shortWait.hostCount(), 0);
}

QTEST_GUILESS_MAIN(TestHttpsReuse)
} // namespace tst_https_reuse

#include "tst_https_reuse.moc"
