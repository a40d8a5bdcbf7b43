#include "net/http/https_server.h"
#include "support/fake_time.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QFile>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTest>
#include <QThread>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_https_server {

namespace {

qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A server on loopback with fake timers; its handler records requests and answers 200 with the
// body size, or waits when the path says so. `vouched` holds the addresses the program vouches for.
struct Fixture {
    test::FakeClock clock;
    test::FakeTimers timers{clock};
    QList<HttpRequest> seen;
    QSet<QString> vouched;
    QSet<QString> paired; // favourites' addresses: vouched for, and kept places are theirs
    int oversized = 0;    // requests whose body went over the limit, answered by the route
    std::unique_ptr<HttpsServer> server;

    // `realTime`: the server on the real clock and timers, for a client on a real, slow link.
    explicit Fixture(HttpsServerLimits limits = {}, bool realTime = false)
    {
        HttpRouter router;
        router.add("POST", QStringLiteral("/ostrel/remote/hello"), [this](HttpRequest r) -> QCoro::Task<HttpResponse> {
            if (r.bodyTooLarge) {
                ++oversized;
                co_return HttpResponse::text(413, QStringLiteral("route: %1 bytes kept").arg(r.body.size()));
            }
            seen.append(r);
            co_return HttpResponse::text(200, QString::number(r.body.size()));
        });
        router.add("GET", QStringLiteral("/ostrel/remote/slow/<seconds>"),
                   [this](HttpRequest r) -> QCoro::Task<HttpResponse> {
                       seen.append(r);
                       co_await timers.sleep(Millis(r.params.value(QStringLiteral("seconds")).toInt() * 1000));
                       co_return HttpResponse::text(200, r.params.value(QStringLiteral("seconds")));
                   });
        router.add("GET", QStringLiteral("/ostrel/remote/big"), [this](HttpRequest r) -> QCoro::Task<HttpResponse> {
            seen.append(r);
            co_return HttpResponse::text(200, QString(16 * 1024, QLatin1Char('z')));
        });
        // A route that checked its sender, answering with the status the path names.
        router.add("GET", QStringLiteral("/ostrel/remote/checked/<status>"),
                   [](HttpRequest r) -> QCoro::Task<HttpResponse> {
                       HttpResponse response = HttpResponse::empty(r.params.value(QStringLiteral("status")).toInt());
                       response.senderChecked = true;
                       co_return response;
                   });
        router.add("GET", QStringLiteral("/ostrel/remote/fail"), [](HttpRequest) -> QCoro::Task<HttpResponse> {
            throw std::runtime_error("boom");
            co_return HttpResponse::empty(200);
        });
        server = std::make_unique<HttpsServer>(test::tlsIdentity(0), router.handler(),
                                               realTime ? qtTimers() : static_cast<Timers &>(timers), limits,
                                               realTime ? systemClock() : static_cast<const Clock &>(clock));
        server->setVouchedPeers(
            [this](const QHostAddress &a) { return vouched.contains(a.toString()) || paired.contains(a.toString()); });
        server->setPairedPeers([this](const QHostAddress &a) { return paired.contains(a.toString()); });
        server->listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server->serverPort(); }
};

QByteArray post(const QByteArray &extraHeaders, qint64 bodySize)
{
    return "POST /ostrel/remote/hello HTTP/1.1\r\nhost: x\r\n" + extraHeaders
           + "content-length: " + QByteArray::number(bodySize) + "\r\n\r\n" + QByteArray(bodySize, 'a');
}

// A request whose head (request line, header lines and the blank line) is exactly headBytes long.
QByteArray postWithHead(qsizetype headBytes)
{
    const QByteArray head = post("x-pad: \r\n", 0);
    return post("x-pad: " + QByteArray(headBytes - head.size(), 'p') + "\r\n", 0);
}

// A TLS client from one of loopback's addresses that trusts anything.
std::unique_ptr<QSslSocket> tlsFrom(const char *from, quint16 port)
{
    auto s = std::make_unique<QSslSocket>();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    s->setSslConfiguration(tls);
    s->bind(QHostAddress(QString::fromLatin1(from)), 0);
    s->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return s;
}

// The first 2 KiB of a request's head.
const QByteArray dripHead = "POST /ostrel/remote/hello HTTP/1.1\r\nhost: x\r\nx-pad: " + QByteArray(1990, 'p') + "\r\n";

QByteArray chunked(qint64 bodySize)
{
    QByteArray out = "POST /ostrel/remote/hello HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n";
    for (qint64 left = bodySize; left > 0; left -= 4096) {
        const qint64 n = std::min<qint64>(left, 4096);
        out += QByteArray::number(n, 16) + "\r\n" + QByteArray(n, 'b') + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// A slow, lossy link on loopback between a client and the server: each way, every byte arrives
// 300 ms late, at most 8000 bytes a second (64 kbit/s), and one chunk in six a second later still,
// as a lost segment waits for its retransmission; what follows it waits too.
class LossyLink : public QObject {
public:
    explicit LossyLink(quint16 target)
    {
        listener_.listen(QHostAddress::LocalHost, 0);
        connect(&listener_, &QTcpServer::newConnection, this, [this, target] {
            while (QTcpSocket *in = listener_.nextPendingConnection()) {
                auto *out = new QTcpSocket(in);
                out->connectToHost(QHostAddress::LocalHost, target);
                carry(in, out);
                carry(out, in);
            }
        });
    }
    quint16 port() const { return listener_.serverPort(); }

private:
    QTcpServer listener_;

    void carry(QTcpSocket *from, QTcpSocket *to)
    {
        auto last = std::make_shared<qint64>(0); // when the previous chunk leaves
        auto chunks = std::make_shared<int>(0);
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        connect(from, &QIODevice::readyRead, to, [from, to, last, chunks, clock] {
            const QByteArray data = from->readAll();
            for (qsizetype at = 0; at < data.size(); at += 256) {
                const QByteArray chunk = data.mid(at, 256);
                const qint64 now = clock->elapsed();
                qint64 leaves = std::max(now + 300, *last + chunk.size() * 1000 / 8000);
                if (++*chunks % 6 == 0)
                    leaves += 1000;
                *last = leaves;
                QTimer::singleShot(std::chrono::milliseconds(leaves - now), Qt::PreciseTimer, to,
                                   [to, chunk] { to->write(chunk); });
            }
        });
        connect(from, &QAbstractSocket::disconnected, to, [to, last, clock] {
            QTimer::singleShot(std::chrono::milliseconds(std::max<qint64>(0, *last - clock->elapsed()) + 10), to,
                               [to] { to->disconnectFromHost(); });
        });
    }
};

} // namespace

class TestHttpsServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void limits_data();
    void limits();
    void deferredReplyToDepartedClient();
    void pipelinedRepliesKeepOrder();
    void memoryBoundedForHugeBody_data();
    void memoryBoundedForHugeBody();
    void unreadRepliesStopReading_data();
    void unreadRepliesStopReading();
    void keptAliveConnectionIdle_data();
    void keptAliveConnectionIdle();
    void connectionCapsAndHandshakeDeadline();
    void handshakeAndFirstRequestShareTheDeadline();
    void fullServerMakesRoomForAnotherAddress();
    void silentConnectionsGoBeforeHandshakes();
    void burstFromManyAddressesWaitsForUs();
    void handshakeBudgetOfUnknownAddresses();
    void sharedHandshakeBudget();
    void silentAfterHandshakeClosedAtGrace();
    void fullServerClosesIdleConnectionsFirst_data();
    void fullServerClosesIdleConnectionsFirst();
    void knownPeerOnlyByCheckedSuccess_data();
    void knownPeerOnlyByCheckedSuccess();
    void fullAddressTableKeepsSpentBudgets_data();
    void fullAddressTableKeepsSpentBudgets();
    void withinBudgetWaitsForSharedBudget();
    void fairAdmission_data();
    void fairAdmission();
    void mappedAddressIsIPv4();
    void slowLossyClientIsServed();
};

void TestHttpsServer::limits_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("advanceMs"); // fake time let pass after sending
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<bool>("closed");
    QTest::newRow("body 65536 read") << post({}, 65536) << 0 << 200 << true << false;
    // Over the limit the route still answers (its own checks may come first), from the head
    // alone; the connection closes after it.
    QTest::newRow("body 65537 to the route") << post({}, 65537) << 0 << 413 << false << true;
    QTest::newRow("chunked 65536 read") << chunked(65536) << 0 << 200 << true << false;
    QTest::newRow("chunked 65537 to the route") << chunked(65537) << 0 << 413 << false << true;
    // Only the head is sent: the answer comes without waiting for a byte of the body.
    QTest::newRow("content-length 70000 to the route unread")
        << QByteArray("POST /ostrel/remote/hello HTTP/1.1\r\nhost: x\r\ncontent-length: 70000\r\n\r\n") << 0 << 413
        << false << true;
    QTest::newRow("content-length 70000 without a route")
        << QByteArray("POST /ostrel/remote/none HTTP/1.1\r\nhost: x\r\ncontent-length: 70000\r\n\r\n") << 0 << 404
        << false << true;
    // The limit counts the head as it is on the wire, up to and including the blank line's CRLF.
    QTest::newRow("head 16384 read") << postWithHead(16384) << 0 << 200 << true << false;
    QTest::newRow("head 16385 too large") << postWithHead(16385) << 0 << 431 << false << true;
    QTest::newRow("oversize header") << post("x-big: " + QByteArray(17 * 1024, 'h') + "\r\n", 2) << 0 << 431 << false
                                     << true;
    QTest::newRow("many small headers") << post(QByteArray("x-h: 0123456789012345678901234567890\r\n").repeated(600), 2)
                                        << 0 << 431 << false << true;
    // A head has a deadline of its own, well within the request's.
    QTest::newRow("slow headers timed out")
        << QByteArray("POST /ostrel/remote/hello HTTP/1.1\r\nhost: x\r\n") << 4'000 << 408 << false << true;
    // Head and body share one deadline from the request's first byte.
    QTest::newRow("body slower than the deadline") << post({}, 10).chopped(5) << 4'000 << 408 << false << true;
    QTest::newRow("malformed") << QByteArray("HELLO\r\n\r\n") << 0 << 400 << false << true;
    QTest::newRow("content-length with chunked")
        << QByteArray("POST /ostrel/remote/hello HTTP/1.1\r\ncontent-length: 3\r\ntransfer-encoding: chunked\r\n\r\n")
        << 0 << 400 << false << true;
    QTest::newRow("no route") << QByteArray("GET /ostrel/remote/none HTTP/1.1\r\n\r\n") << 0 << 404 << false << false;
    QTest::newRow("wrong method") << QByteArray("GET /ostrel/remote/hello HTTP/1.1\r\n\r\n") << 0 << 404 << false
                                  << false;
    QTest::newRow("handler throws") << QByteArray("GET /ostrel/remote/fail HTTP/1.1\r\n\r\n") << 0 << 500 << false
                                    << false;
}

void TestHttpsServer::limits()
{
    QFETCH(QByteArray, request);
    QFETCH(int, advanceMs);
    QFETCH(int, status);
    QFETCH(bool, handled);
    QFETCH(bool, closed);
    Fixture f;
    test::RawTlsClient client(f.port());
    QVERIFY(client.waitEncrypted());
    client.write(request);
    if (advanceMs) {
        QTest::qWait(50); // the bytes reach the server first
        f.timers.advance(Millis(advanceMs - 1));
        QCOMPARE(client.received, QByteArray());
        f.timers.advance(1ms);
    }
    QCOMPARE(client.waitStatus(), status);
    QCOMPARE(f.seen.size(), handled ? 1 : 0);
    if (status == 413)
        QVERIFY(test::waitUntil([&] { return client.received.endsWith("\r\n\r\nroute: 0 bytes kept"); }));
    if (handled)
        QVERIFY(client.received.endsWith("\r\n\r\n" + QByteArray::number(f.seen.first().body.size())));
    if (closed) {
        f.timers.advance(1s); // the short drain after a refusal
        QVERIFY(client.waitClosed());
        QVERIFY(client.received.contains("connection: close\r\n"));
    } else {
        QTest::qWait(20);
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    }
}

void TestHttpsServer::deferredReplyToDepartedClient()
{
    Fixture f;
    {
        test::RawTlsClient client(f.port());
        QVERIFY(client.waitEncrypted());
        client.write("GET /ostrel/remote/slow/300 HTTP/1.1\r\n\r\n");
        QVERIFY(test::waitUntil([&] { return f.seen.size() == 1; }));
        QVERIFY(f.seen.first().clientConnected());
        client.socket.abort();
    }
    QVERIFY(test::waitUntil([&] { return f.server->connectionCount() == 0; }));
    QVERIFY(!f.seen.first().clientConnected());
    f.timers.advance(300s); // the handler finishes and finds nobody to write to
    QCOMPARE(f.server->connectionCount(), 0);

    // The server still serves.
    test::RawTlsClient next(f.port());
    QVERIFY(next.waitEncrypted());
    next.write(post({}, 1));
    QCOMPARE(next.waitStatus(), 200);
}

void TestHttpsServer::pipelinedRepliesKeepOrder()
{
    Fixture f;
    test::RawTlsClient client(f.port());
    QVERIFY(client.waitEncrypted());
    client.write(QByteArray("GET /ostrel/remote/slow/5 HTTP/1.1\r\n\r\n") + post({}, 3)
                 + "GET /ostrel/remote/slow/0 HTTP/1.1\r\nconnection: close\r\n\r\n");
    QVERIFY(test::waitUntil([&] { return f.seen.size() == 1; }));
    QTest::qWait(50);
    QCOMPARE(f.seen.size(), 1); // the next request waits for the deferred reply
    QCOMPARE(client.received, QByteArray());
    f.timers.advance(5s);
    QVERIFY(client.waitClosed());
    QCOMPARE(client.received.count("HTTP/1.1 200 OK"), 3);
    QVERIFY2(client.received.endsWith("0"), client.received.constData());
    // Bodies in request order: 5 (deferred), 3 (the POST's size), 0.
    const qsizetype five = client.received.indexOf("\r\n\r\n5HTTP"), three = client.received.indexOf("\r\n\r\n3HTTP");
    QVERIFY(five > 0 && three > five);
}

void TestHttpsServer::memoryBoundedForHugeBody_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("chunkedBody");
    QTest::newRow("declared 1 GiB") << QByteArray(
        "POST /ostrel/remote/hello HTTP/1.1\r\ncontent-length: 1073741824\r\n\r\n")
                                    << false;
    QTest::newRow("chunked without end") << QByteArray(
        "POST /ostrel/remote/hello HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n")
                                         << true;
}

void TestHttpsServer::memoryBoundedForHugeBody()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, chunkedBody);
    Fixture f;
    const qint64 before = residentKiB();
    test::RawTlsClient client(f.port());
    QVERIFY(client.waitEncrypted());
    client.write(head);
    const QByteArray block = chunkedBody ? "10000\r\n" + QByteArray(0x10000, 'c') + "\r\n" : QByteArray(0x10000, 'c');
    qint64 sent = 0;
    // Keep sending, a little at a time, for as long as the server takes it (up to 64 MiB).
    while (sent < 64 * 1024 * 1024 && client.socket.state() == QAbstractSocket::ConnectedState) {
        if (client.socket.bytesToWrite() + client.socket.encryptedBytesToWrite() < 256 * 1024) {
            client.write(block);
            sent += block.size();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (client.received.contains("\r\n\r\n"))
            f.timers.advance(1s); // drain time over
    }
    QVERIFY(client.waitClosed());
    QVERIFY(client.received.startsWith("HTTP/1.1 413 "));
    QVERIFY(client.received.endsWith("route: 0 bytes kept"));
    QVERIFY2(sent < 8 * 1024 * 1024, qPrintable(QString::number(sent)));
    QVERIFY2(residentKiB() - before < 16 * 1024, qPrintable(QString::number(residentKiB() - before)));
    QCOMPARE(f.seen.size(), 0);
    QCOMPARE(f.oversized, 1);
}

void TestHttpsServer::keptAliveConnectionIdle_data()
{
    QTest::addColumn<int>("idleMs");
    QTest::addColumn<bool>("served");
    // A client keeps a connection for up to 15 s: we must not close it under its feet.
    QTest::newRow("after 12 s") << 12'000 << true;
    QTest::newRow("after 18 s") << 18'000 << true;
    QTest::newRow("just before 20 s") << 19'999 << true;
    QTest::newRow("closed at 20 s") << 20'000 << false;
}

void TestHttpsServer::keptAliveConnectionIdle()
{
    QFETCH(int, idleMs);
    QFETCH(bool, served);
    Fixture f;
    test::RawTlsClient client(f.port());
    QVERIFY(client.waitEncrypted());
    client.write(post({}, 1));
    QCOMPARE(client.waitStatus(), 200);
    QVERIFY(client.received.contains("connection: keep-alive\r\n"));
    client.received.clear();
    f.timers.advance(Millis(idleMs));
    if (!served) {
        QVERIFY(client.waitClosed());
        QCOMPARE(client.received, QByteArray());
        return;
    }
    QTest::qWait(20);
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    // A request begun on an idle connection has the request's deadline, from its first byte.
    client.write(post({}, 10).chopped(5));
    QTest::qWait(50);
    f.timers.advance(3'999ms);
    QCOMPARE(client.received, QByteArray());
    client.write("aaaaa");
    QCOMPARE(client.waitStatus(), 200);
    QCOMPARE(f.seen.size(), 2);
    client.received.clear();
    client.write(post({}, 10).chopped(5));
    QTest::qWait(50);
    f.timers.advance(10s);
    QCOMPARE(client.waitStatus(), 408);
}

// A client that pipelines requests and does not read the replies: the server stops reading its
// requests while the replies wait, goes on once they are read, and closes a connection whose
// replies do not drain within the request deadline.
void TestHttpsServer::unreadRepliesStopReading_data()
{
    QTest::addColumn<bool>("readsLater");
    QTest::newRow("reads later") << true;
    QTest::newRow("never reads") << false;
}

void TestHttpsServer::unreadRepliesStopReading()
{
    QFETCH(bool, readsLater);
    Fixture f;
    const qint64 before = residentKiB();
    constexpr int total = 4000; // 64 MiB of replies
    QSslSocket client;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.setSslConfiguration(tls);
    client.setReadBufferSize(64 * 1024); // what it does not read stays in the kernel
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), f.port());
    QVERIFY(test::waitUntil([&] { return client.isEncrypted(); }));
    client.write(QByteArray("GET /ostrel/remote/big HTTP/1.1\r\n\r\n").repeated(total));

    // Wait until the server stops taking requests (it takes them all without a bound).
    qsizetype seen = -1;
    for (int i = 0; i < 100 && seen != f.seen.size(); ++i) {
        seen = f.seen.size();
        QTest::qWait(200);
    }
    QVERIFY2(f.seen.size() < total / 2, qPrintable(QString::number(f.seen.size())));
#ifdef __SANITIZE_ADDRESS__
    constexpr qint64 growthKiB = 128 * 1024; // the sanitizer holds freed memory back in quarantine
#else
    constexpr qint64 growthKiB = 32 * 1024;
#endif
    // Unbounded, the replies alone would take over 64 MiB here.
    QVERIFY2(residentKiB() - before < growthKiB, qPrintable(QString::number(residentKiB() - before)));

    if (readsLater) {
        qint64 replies = 0;
        QByteArray buffer;
        connect(&client, &QIODevice::readyRead, &client, [&] {
            buffer += client.readAll();
            qsizetype at;
            while ((at = buffer.indexOf("HTTP/1.1 200 OK")) >= 0) {
                ++replies;
                buffer.remove(0, at + 15);
            }
        });
        buffer += client.readAll();
        QVERIFY(test::waitUntil([&] { return replies == total; }, 30'000));
        QCOMPARE(f.seen.size(), total);
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
        return;
    }
    f.timers.advance(9'999ms);
    QTest::qWait(50);
    QCOMPARE(f.server->connectionCount(), 1);
    f.timers.advance(1ms);
    QVERIFY(test::waitUntil([&] { return f.server->connectionCount() == 0; }));
    QVERIFY(f.seen.size() < total / 2);
}

void TestHttpsServer::connectionCapsAndHandshakeDeadline()
{
    HttpsServerLimits limits;
    limits.maxConnectionsPerAddress = 2;
    limits.maxConnections = 3;
    Fixture f(limits);
    int refused = 0;
    connect(f.server.get(), &HttpsServer::connectionRefused, this, [&] { ++refused; });
    QTcpSocket a, b, c;
    for (QTcpSocket *s : {&a, &b, &c})
        s->connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(test::waitUntil([&] { return refused == 1 && f.server->connectionCount() == 2; }));
    QVERIFY(test::waitUntil([&] { return c.state() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(a.state(), QAbstractSocket::ConnectedState);

    // A connection that never starts TLS is closed at the handshake deadline, freeing its place.
    f.timers.advance(9s);
    QCOMPARE(f.server->connectionCount(), 2);
    f.timers.advance(1s);
    QVERIFY(test::waitUntil([&] { return f.server->connectionCount() == 0; }));
    QVERIFY(test::waitUntil([&] { return a.state() == QAbstractSocket::UnconnectedState; }));
    test::RawTlsClient client(f.port());
    QVERIFY(client.waitEncrypted());
    client.write(post({}, 1));
    QCOMPARE(client.waitStatus(), 200);
}

// The handshake does not get a deadline of its own before the first request's: a client that
// takes 6 s for TLS has 4 s left for its request.
void TestHttpsServer::handshakeAndFirstRequestShareTheDeadline()
{
    HttpsServerLimits limits;
    limits.arrivalTimeout = 10s; // the request's own deadline is not what this is about
    Fixture f(limits);
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(test::waitUntil([&] { return f.server->connectionCount() == 1; }));
    f.timers.advance(6s);
    QSslSocket client;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    client.setSslConfiguration(tls);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), f.port());
    QVERIFY(test::waitUntil([&] { return client.isEncrypted(); }));
    client.write("POST /ostrel/remote/hello HTTP/1.1\r\nhost: x\r\n"); // a head never finished
    QTest::qWait(50);
    f.timers.advance(4s - 1ms);
    QTest::qWait(50);
    QCOMPARE(f.server->connectionCount(), 2);
    f.timers.advance(1ms); // the raw one ends now: it had 10 s
    QVERIFY(test::waitUntil([&] { return f.server->connectionCount() == 1; }));
    QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    f.timers.advance(6s); // the TLS one had 10 s from its own accept
    QVERIFY(test::waitUntil([&] { return client.bytesAvailable() > 0; }));
    QVERIFY(client.readAll().startsWith("HTTP/1.1 408 "));
    f.timers.advance(1s); // the short drain after a refusal
    QVERIFY(test::waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
}

void TestHttpsServer::fullServerMakesRoomForAnotherAddress()
{
    HttpsServerLimits limits;
    limits.maxConnectionsPerAddress = 3;
    limits.maxConnections = 4;
    Fixture f(limits);
    // Connections that never start TLS fill the server from two addresses.
    auto stalled = [&f](const char *from) {
        auto s = std::make_unique<QTcpSocket>();
        s->bind(QHostAddress(QString::fromLatin1(from)), 0);
        s->connectToHost(QHostAddress::LocalHost, f.port());
        return s;
    };
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int i = 0; i < 3; ++i) {
        flood.push_back(stalled("127.0.0.2"));
        QVERIFY(test::waitUntil([&] { return f.server->connectionCount() == i + 1; }));
    }
    auto other = stalled("127.0.0.3");
    QVERIFY(test::waitUntil([&] { return f.server->connectionCount() == 4; }));

    // A client from a third address is served: the flood's oldest connection made room.
    test::RawTlsClient client(f.port());
    QVERIFY(client.waitEncrypted());
    client.write(post({}, 1));
    QCOMPARE(client.waitStatus(), 200);
    QVERIFY(test::waitUntil([&] { return flood.front()->state() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(flood.back()->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(other->state(), QAbstractSocket::ConnectedState);

    // Whatever their addresses, newcomers push out the connections that have gone longest
    // without completing a request: the flood's older ones, then the other address's. The
    // client's connection completed one more recently and stays.
    int refused = 0;
    connect(f.server.get(), &HttpsServer::connectionRefused, this, [&] { ++refused; });
    const QList<QTcpSocket *> order{flood[1].get(), flood[2].get(), other.get()};
    std::vector<std::unique_ptr<QTcpSocket>> newcomers;
    for (int i = 0; i < order.size(); ++i) {
        newcomers.push_back(stalled(QStringLiteral("127.0.0.%1").arg(10 + i).toLatin1().constData()));
        QVERIFY(test::waitUntil([&] { return order[i]->state() == QAbstractSocket::UnconnectedState; }));
        for (int j = i + 1; j < order.size(); ++j)
            QCOMPARE(order[j]->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(f.server->connectionCount(), 4);
    }
    QCOMPARE(refused, 0);
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);

    // A connection whose request is being handled is never pushed out.
    client.received.clear();
    client.write("GET /ostrel/remote/slow/60 HTTP/1.1\r\n\r\n");
    QVERIFY(test::waitUntil([&] { return f.seen.size() == 2; }));
    for (int i = 0; i < 4; ++i) { // each one pushes out the oldest newcomer before it
        newcomers.push_back(stalled(QStringLiteral("127.0.0.%1").arg(20 + i).toLatin1().constData()));
        QVERIFY(test::waitUntil([&] { return newcomers[i]->state() == QAbstractSocket::UnconnectedState; }));
    }
    QCOMPARE(refused, 0);
    f.timers.advance(60s);
    QCOMPARE(client.waitStatus(), 200);
}

// A connection that never said hello goes before an older one that began its handshake: the
// newcomer does not push out a client that is still on its way to its first request.
void TestHttpsServer::silentConnectionsGoBeforeHandshakes()
{
    HttpsServerLimits limits;
    limits.maxConnections = 2;
    Fixture f(limits);
    test::RawTlsClient talking(f.port());
    QVERIFY(talking.waitEncrypted());
    QTcpSocket silent, newcomer;
    silent.connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(test::waitUntil([&] { return f.server->connectionCount() == 2; }));
    newcomer.connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(test::waitUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(talking.socket.state(), QAbstractSocket::ConnectedState);
    talking.write(post({}, 1));
    QCOMPARE(talking.waitStatus(), 200);
}

// Silent connections from many addresses, arriving faster than we accept: the kernel holds every
// one of them for us instead of dropping newcomers from a short queue, the cap closes the silent
// ones, and a client that then asks is answered.
void TestHttpsServer::burstFromManyAddressesWaitsForUs()
{
    Fixture f;
    std::vector<std::unique_ptr<QTcpSocket>> burst;
    // No event runs meanwhile: the server accepts none of them yet.
    for (int i = 0; i < 200; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i % 150)), 0);
        s->connectToHost(QHostAddress::LocalHost, f.port());
        burst.push_back(std::move(s));
    }
    QElapsedTimer t;
    t.start();
    int connected = 0;
    for (auto &s : burst)
        connected += s->waitForConnected(int(std::max<qint64>(1, 1000 - t.elapsed())));
    QCOMPARE(connected, 200);
    QVERIFY(test::waitUntil([&] { return f.server->connectionCount() == 128; }));
    test::RawTlsClient client(f.port());
    QVERIFY(client.waitEncrypted());
    client.write(post({}, 1));
    QCOMPARE(client.waitStatus(), 200);
    QVERIFY(f.server->connectionCount() <= 128);
}

// Handshakes are what a flood makes us pay for. An address that is no known peer gets a few at
// once, then one per refill period; beyond that its connections are closed before TLS. Another
// address has its own budget.
void TestHttpsServer::handshakeBudgetOfUnknownAddresses()
{
    HttpsServerLimits limits;
    limits.handshakeBurst = 3;
    limits.handshakeRefill = 2s;
    limits.firstRequestGrace = 60s;
    Fixture f(limits);
    int refused = 0;
    connect(f.server.get(), &HttpsServer::connectionRefused, this, [&] { ++refused; });
    auto encrypted = [](const std::unique_ptr<QSslSocket> &s) {
        return test::waitUntil([&] { return s->isEncrypted(); });
    };
    auto closedBeforeTls = [&](const std::unique_ptr<QSslSocket> &s, int refusals) {
        return test::waitUntil([&] { return refused == refusals && s->state() == QAbstractSocket::UnconnectedState; })
               && !s->isEncrypted();
    };
    std::vector<std::unique_ptr<QSslSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(tlsFrom("127.0.0.5", f.port()));
        QVERIFY(encrypted(held.back()));
    }
    held.push_back(tlsFrom("127.0.0.5", f.port()));
    QVERIFY(closedBeforeTls(held.back(), 1));
    held.push_back(tlsFrom("127.0.0.6", f.port()));
    QVERIFY(encrypted(held.back()));

    f.timers.advance(2s); // one more handshake for .5
    auto refilled = tlsFrom("127.0.0.5", f.port());
    QVERIFY(encrypted(refilled));
    held.push_back(tlsFrom("127.0.0.5", f.port()));
    QVERIFY(closedBeforeTls(held.back(), 2));

    QCOMPARE(refused, 2);
}

// Many addresses together get no more than the shared budget, except the first connection of an
// address that spent nothing of its own lately: a newcomer still gets in during a flood.
void TestHttpsServer::sharedHandshakeBudget()
{
    HttpsServerLimits limits;
    limits.handshakeBurst = 2;
    limits.handshakeRefill = 2s;
    limits.unknownHandshakeBurst = 2;
    limits.unknownHandshakeRefill = 1h;
    limits.firstRequestGrace = 60s;
    Fixture f(limits);
    std::vector<std::unique_ptr<QSslSocket>> held;
    // One left waiting for the shared budget is not admitted either.
    auto admitted = [&](const char *from) {
        held.push_back(tlsFrom(from, f.port()));
        QSslSocket *s = held.back().get();
        return test::waitUntil([&] { return s->isEncrypted() || s->state() == QAbstractSocket::UnconnectedState; }, 500)
               && s->isEncrypted();
    };
    QVERIFY(admitted("127.0.0.5"));
    QVERIFY(admitted("127.0.0.5")); // the shared budget is spent now
    QVERIFY(admitted("127.0.0.6")); // its first
    QVERIFY(!admitted("127.0.0.6"));
    QVERIFY(admitted("127.0.0.7"));
    // Its own budget full again, but it kept trying: still refused. Quiet for as long as its
    // budget takes to fill (2 x 2 s), it is a newcomer again.
    f.timers.advance(2s);
    QVERIFY(!admitted("127.0.0.6"));
    f.timers.advance(4s - 1ms);
    QVERIFY(!admitted("127.0.0.6"));
    f.timers.advance(4s);
    QVERIFY(admitted("127.0.0.6"));
}

// A client that finished its handshake and asks nothing gives its slot back after a short grace;
// one that has begun its request keeps the request's deadline.
void TestHttpsServer::silentAfterHandshakeClosedAtGrace()
{
    Fixture f;
    auto silent = tlsFrom("127.0.0.1", f.port());
    auto asking = tlsFrom("127.0.0.1", f.port());
    QVERIFY(test::waitUntil([&] { return silent->isEncrypted() && asking->isEncrypted(); }));
    asking->write("POST /ostrel/remote/hello HTTP/1.1\r\n");
    QTest::qWait(50);
    f.timers.advance(HttpsServerLimits{}.firstRequestGrace - 1ms);
    QTest::qWait(50);
    QCOMPARE(f.server->connectionCount(), 2);
    f.timers.advance(1ms);
    QVERIFY(test::waitUntil([&] { return silent->state() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(asking->state(), QAbstractSocket::ConnectedState);
    asking->write("host: x\r\ncontent-length: 0\r\n\r\n");
    QByteArray reply;
    QVERIFY(test::waitUntil([&] { return (reply += asking->readAll()).startsWith("HTTP/1.1 200 "); }));
}

namespace {

// A connection from `from` left in the state `what` names, as the server sees it once it settles.
std::unique_ptr<QSslSocket> connectionIn(const QString &what, const QString &from, quint16 port)
{
    if (what == QLatin1String("silent") || what == QLatin1String("hello")) {
        auto s = std::make_unique<QSslSocket>();
        s->bind(QHostAddress(from), 0);
        s->connectToHost(QHostAddress::LocalHost, port);
        if (!s->waitForConnected(2000))
            return nullptr;
        if (what == QLatin1String("hello"))
            s->write(QByteArray("\x16\x03\x01\x00\x40", 5)); // a record header, its hello never follows
        QTest::qWait(50);
        return s;
    }
    auto s = tlsFrom(from.toLatin1().constData(), port);
    if (!test::waitUntil([&] { return s->isEncrypted(); }))
        return nullptr;
    if (what == QLatin1String("kept alive")) {
        s->write(post({}, 1));
        QByteArray reply;
        if (!test::waitUntil([&] { return (reply += s->readAll()).contains("\r\n\r\n1"); }))
            return nullptr;
    } else if (what == QLatin1String("half head")) {
        s->write("POST /ostrel/remote/hello HTTP/1.1\r\nhost: x\r\n");
    } else if (what == QLatin1String("half body")) {
        s->write("POST /ostrel/remote/hello HTTP/1.1\r\nhost: x\r\ncontent-length: 10\r\n\r\nhalf.");
    }
    QTest::qWait(50);
    return s;
}

} // namespace

// On a full server a newcomer's connection takes the place of one that is quiet, whoever holds
// it: first one silent since its accept, then one kept alive between requests, then one through
// its handshake but not asking yet, a handshake in progress last; the longest quiet first. One
// whose request has just begun, even half received, is not closed for it.
void TestHttpsServer::fullServerClosesIdleConnectionsFirst_data()
{
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("newer");
    QTest::addColumn<int>("closed"); // 0 the older, 1 the newer, -1 neither
    QTest::newRow("silent before a handshake") << QStringLiteral("hello") << QStringLiteral("silent") << 1;
    QTest::newRow("kept alive before a handshake") << QStringLiteral("hello") << QStringLiteral("kept alive") << 1;
    QTest::newRow("kept alive before one not asking yet")
        << QStringLiteral("encrypted") << QStringLiteral("kept alive") << 1;
    QTest::newRow("a vouched peer's kept alive too")
        << QStringLiteral("vouched kept alive") << QStringLiteral("encrypted") << 0;
    QTest::newRow("longest kept alive first") << QStringLiteral("kept alive") << QStringLiteral("kept alive") << 0;
    QTest::newRow("half a head stays") << QStringLiteral("half head") << QStringLiteral("vouched kept alive") << 1;
    QTest::newRow("half a body stays") << QStringLiteral("half body") << QStringLiteral("encrypted") << 1;
    QTest::newRow("requests under way: neither") << QStringLiteral("half head") << QStringLiteral("half body") << -1;
}

void TestHttpsServer::fullServerClosesIdleConnectionsFirst()
{
    QFETCH(QString, older);
    QFETCH(QString, newer);
    QFETCH(int, closed);
    HttpsServerLimits limits;
    limits.maxConnections = 2;
    limits.firstRequestGrace = 60s;
    Fixture f(limits);
    f.vouched.insert(QStringLiteral("127.0.0.9"));
    const QString vouched = QStringLiteral("vouched ");
    std::unique_ptr<QSslSocket> held[2];
    for (int i = 0; i < 2; ++i) {
        QString what = i == 0 ? older : newer;
        const bool fromVouched = what.startsWith(vouched);
        what.remove(vouched);
        held[i] = connectionIn(
            what, fromVouched ? QStringLiteral("127.0.0.9") : QStringLiteral("127.0.0.%1").arg(2 + i), f.port());
        QVERIFY(held[i]);
    }
    QCOMPARE(f.server->connectionCount(), 2);
    QTcpSocket newcomer;
    newcomer.bind(QHostAddress(QStringLiteral("127.0.0.4")), 0);
    newcomer.connectToHost(QHostAddress::LocalHost, f.port());
    QVERIFY(newcomer.waitForConnected(2000));
    if (closed >= 0)
        QVERIFY(test::waitUntil([&] { return held[closed]->state() == QAbstractSocket::UnconnectedState; }));
    QTest::qWait(100);
    for (int i = 0; i < 2; ++i)
        if (i != closed)
            QCOMPARE(held[i]->state(), QAbstractSocket::ConnectedState);
    if (older == QLatin1String("half head")) { // the request it had begun is answered
        held[0]->write("content-length: 1\r\n\r\nx");
        QByteArray reply;
        QVERIFY(test::waitUntil([&] { return (reply += held[0]->readAll()).startsWith("HTTP/1.1 200 "); }));
    }
}

// Only what a real peer can earn lifts the handshake budget: a success on a route that checked
// its sender, or an address the program vouches for. Any other answer, a success included,
// leaves the budget as it was, and the memory of a checked success ends.
void TestHttpsServer::knownPeerOnlyByCheckedSuccess_data()
{
    QTest::addColumn<QByteArray>("request"); // on the first connection; empty: none
    QTest::addColumn<bool>("vouched");
    QTest::addColumn<int>("laterMin"); // minutes let pass after its reply
    QTest::addColumn<int>("admitted"); // of six more connections
    const QByteArray checked200 = "GET /ostrel/remote/checked/200 HTTP/1.1\r\n\r\n";
    QTest::newRow("404") << QByteArray("GET /ostrel/remote/nothing HTTP/1.1\r\n\r\n") << false << 0 << 1;
    QTest::newRow("200, sender unchecked") << post({}, 1) << false << 0 << 1;
    QTest::newRow("429, sender checked") << QByteArray("GET /ostrel/remote/checked/429 HTTP/1.1\r\n\r\n") << false << 0
                                         << 1;
    QTest::newRow("401, sender checked") << QByteArray("GET /ostrel/remote/checked/401 HTTP/1.1\r\n\r\n") << false << 0
                                         << 1;
    QTest::newRow("200, sender checked") << checked200 << false << 0 << 6;
    QTest::newRow("200, sender checked, 10 min ago") << checked200 << false << 10 << 1;
    QTest::newRow("vouched, no request") << QByteArray() << true << 0 << 6;
}

void TestHttpsServer::knownPeerOnlyByCheckedSuccess()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, vouched);
    QFETCH(int, laterMin);
    QFETCH(int, admitted);
    HttpsServerLimits limits;
    limits.handshakeBurst = 2;
    limits.handshakeRefill = 1h;
    limits.unknownHandshakeBurst = 100;
    limits.firstRequestGrace = 60min;
    limits.firstRequestTimeout = 60min;
    limits.idleTimeout = 60min;
    Fixture f(limits);
    if (vouched)
        f.vouched.insert(QStringLiteral("127.0.0.5"));
    auto first = tlsFrom("127.0.0.5", f.port());
    QVERIFY(test::waitUntil([&] { return first->isEncrypted(); }));
    if (!request.isEmpty()) {
        first->write(request);
        QByteArray reply;
        QVERIFY(test::waitUntil([&] { return (reply += first->readAll()).contains("\r\n\r\n"); }));
    }
    f.timers.advance(std::chrono::minutes(laterMin));
    std::vector<std::unique_ptr<QSslSocket>> more;
    int encrypted = 0;
    for (int i = 0; i < 6; ++i) {
        more.push_back(tlsFrom("127.0.0.5", f.port()));
        QSslSocket *s = more.back().get();
        QVERIFY(test::waitUntil([&] { return s->isEncrypted() || s->state() == QAbstractSocket::UnconnectedState; }));
        encrypted += s->isEncrypted();
    }
    QCOMPARE(encrypted, admitted);
}

// More addresses than the table holds: those that lose least by it are forgotten, and an address
// that spent its budget is not one of them, so it does not count as new again. Once only spent
// addresses are left, a newcomer still gets in, on the budget all unknown addresses share.
void TestHttpsServer::fullAddressTableKeepsSpentBudgets_data()
{
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("connectionsEach");
    QTest::newRow("one try from each of 20") << 20 << 1;
    QTest::newRow("12 that spend it all") << 12 << 2;
}

void TestHttpsServer::fullAddressTableKeepsSpentBudgets()
{
    QFETCH(int, addresses);
    QFETCH(int, connectionsEach);
    HttpsServerLimits limits;
    limits.maxTrackedAddresses = 8;
    limits.handshakeBurst = 2;
    limits.handshakeRefill = 1h;
    limits.unknownHandshakeBurst = 1000;
    Fixture f(limits);
    int refused = 0;
    connect(f.server.get(), &HttpsServer::connectionRefused, this, [&] { ++refused; });
    std::vector<std::unique_ptr<QTcpSocket>> held;
    auto from = [&](int n) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(n)), 0);
        held.back()->connectToHost(QHostAddress::LocalHost, f.port());
    };
    auto settled = [&](int open, int refusals) {
        return test::waitUntil([&] { return f.server->connectionCount() == open && refused == refusals; });
    };
    from(5);
    from(5);
    from(5);
    QVERIFY(settled(2, 1)); // .5 has spent its budget
    for (int a = 0; a < addresses; ++a)
        for (int c = 0; c < connectionsEach; ++c)
            from(10 + a);
    const int open = 2 + addresses * connectionsEach;
    QVERIFY(settled(open, 1));
    from(5);
    QVERIFY(settled(open, 2));
    from(60);
    QVERIFY(settled(open + 1, 2));
}

// A connection within its address's own budget that finds the shared budget spent waits for it
// instead of being closed, for a bounded time; beyond its own budget it is closed at once.
void TestHttpsServer::withinBudgetWaitsForSharedBudget()
{
    HttpsServerLimits limits;
    limits.handshakeBurst = 4;
    limits.handshakeRefill = 1h;
    limits.unknownHandshakeBurst = 1;
    limits.unknownHandshakeRefill = 1s;
    limits.handshakeWait = 1500ms;
    limits.firstRequestGrace = 60s;
    Fixture f(limits);
    int refused = 0;
    connect(f.server.get(), &HttpsServer::connectionRefused, this, [&] { ++refused; });
    auto first = tlsFrom("127.0.0.5", f.port()); // rested: in, and the shared budget is spent
    QVERIFY(test::waitUntil([&] { return first->isEncrypted(); }));
    auto second = tlsFrom("127.0.0.5", f.port());
    auto third = tlsFrom("127.0.0.5", f.port());
    QTest::qWait(200);
    QVERIFY(!second->isEncrypted());
    QCOMPARE(second->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(third->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(refused, 0);

    f.timers.advance(1s); // one shared handshake more: the longest waiting takes it
    QVERIFY(test::waitUntil([&] { return second->isEncrypted(); }));
    second->write(post({}, 1));
    QByteArray reply;
    QVERIFY(test::waitUntil([&] { return (reply += second->readAll()).startsWith("HTTP/1.1 200 "); }));
    QVERIFY(!third->isEncrypted());
    f.timers.advance(1s); // the third has waited its longest
    QVERIFY(test::waitUntil([&] { return third->state() == QAbstractSocket::UnconnectedState; }));
    QVERIFY(!third->isEncrypted());
    QCOMPARE(refused, 1);

    // A wait that ran out still spent its handshake: one is left, then none, whatever the shared
    // budget holds.
    f.timers.advance(10s);
    auto fourth = tlsFrom("127.0.0.5", f.port());
    QVERIFY(test::waitUntil([&] { return fourth->isEncrypted(); }));
    auto fifth = tlsFrom("127.0.0.5", f.port());
    QVERIFY(test::waitUntil([&] { return fifth->state() == QAbstractSocket::UnconnectedState; }));
    QVERIFY(!fifth->isEncrypted());
    QCOMPARE(refused, 2);
}

// Admission under a flood, scripted. `X+` opens a TLS connection from address X (127.0.0.10 on for
// A on), named X1, X2, ... in turn; `X1!` aborts it; `X1>slow` asks for a reply that takes a
// minute, `X1>post` asks and reads the reply, `X1>sent` sends a request without running an event,
// `X1>half` sends half a head, `X1>drip` 2 KiB of a head and `X1>line` a 1.2 KiB header line more,
// `X1>body` a head and one of three body bytes and `X1>byte` one more, `X1>pipe` a request and
// 2 KiB of the next one's head; `+ms` lets fake time pass; `X1=enc`, `=wait` (connected, no
// handshake yet), `=closed`, `=open` or a status check it.
void TestHttpsServer::fairAdmission_data()
{
    QTest::addColumn<QString>("limits");
    QTest::addColumn<QString>("script");
    // A shared handshake goes to the address that opened fewest connections lately, not to the
    // longest waiting.
    QTest::newRow("a light address before a flood's waiters")
        << QStringLiteral("shared=1 refill=1000 wait=3000")
        << QStringLiteral("F+ G+ H+ F+ F+ F+ G+ G+ G+ H+ H+ H+ N+ N+ N2=wait +1000 N2=enc F2=wait");
    // A head that ran out of time counts as many connections.
    QTest::newRow("an address whose head ran out goes after a busier one")
        << QStringLiteral("shared=1 refill=1000 wait=3000")
        << QStringLiteral("S+ S1>half +4000 S1=408 N+ S+ N+ N+ +1000 N2=enc S2=wait");
    QTest::newRow("a full queue makes room for a lighter address")
        << QStringLiteral("shared=1 refill=1000 wait=3000 waiting=4")
        << QStringLiteral("F+ F+ F+ F+ G+ G+ N+ N+ N2=wait F4=closed F3=wait G2=wait");
    // A2 takes the first handshake; A3 then waits for A's own place while B5 takes the next.
    QTest::newRow("a waiter that cannot be placed is passed over")
        << QStringLiteral("shared=1 refill=1000 wait=3000 perAddress=1")
        << QStringLiteral("A+ A1! B+ B+ B+ B+ B1! A+ A+ B+ +1000 A2=enc A3=wait B5=wait +1000 B5=enc A3=wait");
    QTest::newRow("slow heads make room, a running handler does not")
        << QStringLiteral("connections=3")
        << QStringLiteral("K+ K1>slow S+ S1>half T+ T1>half N+ N1=wait +1000 N1=enc S1=closed T1=open K1=open "
                          "+3000 T1=408 K1=open +56000 K1=200");
    // K1 sends its next request just before a handshake frees for N2: neither the request nor its
    // reply is cut off.
    QTest::newRow("a kept connection mid-exchange stays")
        << QStringLiteral("shared=1 refill=1000 wait=3000 connections=1")
        << QStringLiteral("N+ N1! K+ K1>post N+ N2=wait K1>sent +1000 K1=200 N2=wait");
    QTest::newRow("the address holding most places gives one up")
        << QStringLiteral("connections=4")
        << QStringLiteral("G+ G1>post F+ F1>post F+ F2>post F+ F3>post N+ N1=enc F1=closed G1=open F2=open");
    // A request still arriving after a second gives way, however fast its bytes come: a peer sends
    // its request at once.
    QTest::newRow("a head still arriving after a second gives way")
        << QStringLiteral("connections=1") << QStringLiteral("D+ D1>drip +1100 D1>line N+ N1=enc D1=closed");
    QTest::newRow("so does a body") << QStringLiteral("connections=1")
                                    << QStringLiteral("B+ B1>body +1100 B1>byte N+ N1=enc B1=closed");
    QTest::newRow("a pipelined request still arriving does not protect its connection")
        << QStringLiteral("connections=1") << QStringLiteral("D+ D1>pipe +1100 N+ N1=enc D1=closed");
    QTest::newRow("a fresh request stays, a slow one goes first")
        << QStringLiteral("connections=2")
        << QStringLiteral("D+ D1>drip +1100 E+ E1>drip N+ N1=enc D1=closed N1>drip M+ M1=wait E1=open");
    // Requests just begun are no shield: an address holding more places than a newcomer's would
    // hold with one more gives one up, until they hold as many.
    QTest::newRow("max-min shares by address")
        << QStringLiteral("connections=4")
        << QStringLiteral("F+ F1>drip F+ F2>drip F+ F3>drip G+ G1>drip G+ G2=enc F1=closed G2>drip G+ G3=wait "
                          "F2=open F3=open");
    // P and Q are favourites' addresses: the kept places are theirs alone.
    QTest::newRow("kept places for a paired device")
        << QStringLiteral("connections=2 kept=1")
        << QStringLiteral("S+ S1>slow T+ T1>slow U+ U1=wait P+ P1=enc P1>post");
}

void TestHttpsServer::fairAdmission()
{
    QFETCH(QString, limits);
    QFETCH(QString, script);
    HttpsServerLimits l;
    l.firstRequestGrace = 60s;
    for (const QString &item : limits.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString key = item.section(QLatin1Char('='), 0, 0);
        const int value = item.section(QLatin1Char('='), 1).toInt();
        if (key == QLatin1String("connections"))
            l.maxConnections = value;
        else if (key == QLatin1String("perAddress"))
            l.maxConnectionsPerAddress = value;
        else if (key == QLatin1String("waiting"))
            l.maxWaiting = value;
        else if (key == QLatin1String("shared"))
            l.unknownHandshakeBurst = value;
        else if (key == QLatin1String("refill"))
            l.unknownHandshakeRefill = Millis(value);
        else if (key == QLatin1String("wait"))
            l.handshakeWait = Millis(value);
        else if (key == QLatin1String("kept"))
            l.pairedPlaces = value;
        else
            QFAIL(qPrintable(item));
    }
    Fixture f(l);
    f.paired = {QStringLiteral("127.0.0.25"), QStringLiteral("127.0.0.26")};
    std::map<QString, std::pair<std::unique_ptr<QSslSocket>, QByteArray>> clients;
    std::map<QChar, int> opened;
    for (const QString &step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QByteArray what = step.toLatin1();
        if (step.startsWith(QLatin1Char('+'))) {
            f.timers.advance(Millis(step.mid(1).toInt()));
            QTest::qWait(50);
            continue;
        }
        if (step.endsWith(QLatin1Char('+'))) {
            const QChar a = step.front();
            const QByteArray from = "127.0.0." + QByteArray::number(10 + a.unicode() - 'A');
            clients[a + QString::number(++opened[a])].first = tlsFrom(from.constData(), f.port());
            QTest::qWait(30); // accepted in this order
            continue;
        }
        const qsizetype at = step.indexOf(QRegularExpression(QStringLiteral("[!>=]")));
        const auto found = clients.find(step.left(at));
        QVERIFY2(at > 0 && found != clients.end(), what);
        QSslSocket &s = *found->second.first;
        QByteArray &got = found->second.second;
        const auto received = [&] { return got += s.readAll(); };
        const QChar op = step.at(at);
        const QString arg = step.mid(at + 1);
        if (op == QLatin1Char('!')) {
            const int before = f.server->connectionCount();
            s.abort();
            QVERIFY2(test::waitUntil([&] { return f.server->connectionCount() < before; }), what);
        } else if (op == QLatin1Char('>')) {
            QVERIFY2(test::waitUntil([&] { return s.isEncrypted(); }), what);
            const qsizetype seen = f.seen.size();
            if (arg == QLatin1String("slow")) {
                s.write("GET /ostrel/remote/slow/60 HTTP/1.1\r\n\r\n");
                QVERIFY2(test::waitUntil([&] { return f.seen.size() > seen; }), what);
            } else if (arg == QLatin1String("post")) {
                s.write(post({}, 1));
                QVERIFY2(test::waitUntil([&] { return received().endsWith("\r\n\r\n1"); }), what);
                got.clear();
            } else if (arg == QLatin1String("drip")) { // 2 KiB of a head, at once
                s.write(dripHead);
                QTest::qWait(50);
            } else if (arg == QLatin1String("line")) {
                s.write("x-more: " + QByteArray(1200, 'p') + "\r\n");
                QTest::qWait(50);
            } else if (arg == QLatin1String("body")) { // a whole head, one of three body bytes
                s.write("POST /ostrel/remote/hello HTTP/1.1\r\nhost: x\r\ncontent-length: 3\r\n\r\nb");
                QTest::qWait(50);
            } else if (arg == QLatin1String("byte")) {
                s.write("b");
                QTest::qWait(50);
            } else if (arg == QLatin1String("pipe")) { // a request, the next one begun behind it
                s.write(post({}, 1) + dripHead);
                QVERIFY2(test::waitUntil([&] { return received().endsWith("\r\n\r\n1"); }), what);
                got.clear();
                QTest::qWait(50);
            } else if (arg == QLatin1String("sent")) { // on the wire, no event run meanwhile
                s.write(post({}, 1));
                s.flush();
                QThread::msleep(50);
            } else {
                s.write("POST /ostrel/remote/hello HTTP/1.1\r\nhost: x\r\n");
                QTest::qWait(50);
            }
        } else if (arg == QLatin1String("enc")) {
            QVERIFY2(test::waitUntil([&] { return s.isEncrypted(); }), what);
        } else if (arg == QLatin1String("closed")) {
            QVERIFY2(test::waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }), what);
        } else if (arg == QLatin1String("wait") || arg == QLatin1String("open")) {
            QTest::qWait(50);
            QVERIFY2(s.state() == QAbstractSocket::ConnectedState && (arg == QLatin1String("open") || !s.isEncrypted()),
                     what);
        } else {
            QVERIFY2(test::waitUntil([&] { return received().startsWith("HTTP/1.1 " + arg.toLatin1()); }), what);
        }
    }
}

void TestHttpsServer::mappedAddressIsIPv4()
{
    QCOMPARE(normalizedRemoteAddress(QHostAddress(QStringLiteral("::ffff:192.168.1.20"))),
             QHostAddress(QStringLiteral("192.168.1.20")));
    QCOMPARE(normalizedRemoteAddress(QHostAddress(QStringLiteral("192.168.1.20"))).toString(),
             QStringLiteral("192.168.1.20"));
}

// A first-time client over a slow, lossy link, on the real clock: its handshake and requests the
// size of a pairing, a show and a lock (the last on the kept connection) are each answered, none
// with 408.
void TestHttpsServer::slowLossyClientIsServed()
{
    Fixture f({}, true);
    LossyLink link(f.port());
    QSslSocket pairing, kept;
    const std::pair<QSslSocket *, qint64> requests[] = {{&pairing, 900}, {&kept, 0}, {&kept, 160}};
    for (const auto &[socket, body] : requests) {
        QSslSocket &s = *socket;
        if (s.state() != QAbstractSocket::ConnectedState) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
            s.setSslConfiguration(tls);
            s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), link.port());
            QVERIFY(test::waitUntil([&] { return s.isEncrypted(); }, 15000));
        }
        s.write(post("content-type: application/json\r\n", body));
        QByteArray reply;
        QVERIFY(test::waitUntil([&] { return (reply += s.readAll()).endsWith("\r\n\r\n" + QByteArray::number(body)); },
                                15000));
        QVERIFY2(reply.startsWith("HTTP/1.1 200 "), reply.constData());
    }
}

QTEST_GUILESS_MAIN(TestHttpsServer)
} // namespace tst_https_server

#include "tst_https_server.moc"
