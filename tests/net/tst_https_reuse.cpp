// Kept-alive connections of our HTTPS client against our own server on loopback: which request may
// ride a kept connection, how long both ends keep one, the per-host cap, and no request sent twice.
#include "net/http/https_client.h"
#include "net/http/https_server.h"
#include "support/fake_time.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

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

QTEST_GUILESS_MAIN(TestHttpsReuse)
} // namespace tst_https_reuse

#include "tst_https_reuse.moc"
