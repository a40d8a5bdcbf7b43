/*
 * Runs the HTTPS client against loopback TLS servers and checks when a certificate fingerprint pin
 * lets a request through. A pin travels either in the request's expectedFingerprint or in the
 * cache handed to the client, and each pinned test uses fpA as the pin while the server's identity
 * decides whether it matches. The outcome is read on both ends: the client's HttpResult, and the
 * server's count of bytes and finished handshakes. The last test turns round and checks what a
 * server handler learns about the client and its URL.
 */
#include "core/tls/peer_fingerprint_cache.h"
#include "net/http/https_client.h"
#include "net/http/https_server.h"
#include "support/fake_time.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QTest>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_https_pinning {

// Identities: 0 = server A, 1 = server B, 2 = our client.
class TestHttpsPinning : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void unpinnedIsAcceptedAndObserved();
    void pinDecidesBeforeAnyRequestByte_data();
    void pinDecidesBeforeAnyRequestByte();
    void pinnedAfterUnpinnedIsCheckedAgain();
    void pinnedConnectLongerThanPinLifetime_data();
    void pinnedConnectLongerThanPinLifetime();
    void serverSeesClientCertificate_data();
    void serverSeesClientCertificate();

private:
    // Filled by initTestCase(), which Qt Test runs before the first test function, and only read
    // after that.
    QString fpA, fpB, fpClient;
    QUrl urlOf(const QTcpServer &s) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1/ostrel/remote/info").arg(s.serverPort()));
    }
};

void TestHttpsPinning::initTestCase()
{
    fpA = test::storedIdentity(0).certificateHash;
    fpB = test::storedIdentity(1).certificateHash;
    fpClient = test::storedIdentity(2).certificateHash;
}

void TestHttpsPinning::unpinnedIsAcceptedAndObserved()
{
    test::RecordingTlsServer server(test::tlsIdentity(0));
    // Declared before the client, which holds a plain pointer to it, so that the cache is
    // destroyed last.
    PeerFingerprintCache cache;
    HttpsClient client(test::tlsIdentity(2), &cache);
    const HttpResult result = test::runTask(client.send(HttpClientRequest::get(urlOf(server))));
    QVERIFY(std::holds_alternative<HttpReply>(result));
    const auto &reply = std::get<HttpReply>(result);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.peerFingerprint, fpA);
    // Even with no pin set, the cache notes which certificate this host and port showed.
    QCOMPARE(cache.observedFingerprint(QStringLiteral("127.0.0.1"), server.serverPort()), fpA);
    QVERIFY(server.receivedBytes() > 0);
}

// The pin is A's in every row, so a row is accepted exactly when A answers. The upper-case rows
// show that letter case does not matter, and that ignoring it does not let B through.
void TestHttpsPinning::pinDecidesBeforeAnyRequestByte_data()
{
    QTest::addColumn<bool>("answerWithB");
    QTest::addColumn<bool>("pinInRequest"); // else pinned through the cache only
    QTest::addColumn<bool>("upperCase");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("request pin A, A answers") << false << true << false << true;
    QTest::newRow("request pin A, B answers") << true << true << false << false;
    QTest::newRow("upper-case request pin A, A answers") << false << true << true << true;
    QTest::newRow("upper-case request pin A, B answers") << true << true << true << false;
    QTest::newRow("cache pin A, A answers") << false << false << false << true;
    QTest::newRow("cache pin A, B answers") << true << false << false << false;
    QTest::newRow("upper-case cache pin A, A answers") << false << false << true << true;
}

void TestHttpsPinning::pinDecidesBeforeAnyRequestByte()
{
    QFETCH(bool, answerWithB);
    QFETCH(bool, pinInRequest);
    QFETCH(bool, upperCase);
    QFETCH(bool, accepted);
    test::RecordingTlsServer server(test::tlsIdentity(answerWithB ? 1 : 0));
    PeerFingerprintCache cache;
    HttpsClient client(test::tlsIdentity(2), &cache);
    const QString pin = upperCase ? fpA.toUpper() : fpA;
    // A POST with a body, so the zero byte count on refusal covers headers and body alike.
    HttpClientRequest request = HttpClientRequest::postJson(urlOf(server), QJsonObject{{QStringLiteral("x"), 1}});
    if (pinInRequest)
        request.expectedFingerprint = pin;
    else
        cache.expectFingerprint(pin, QStringLiteral("127.0.0.1"), server.serverPort());

    const HttpResult result = test::runTask(client.send(request));
    // QCOMPARE leaves the function on a mismatch, so the std::get calls below always meet the
    // alternative they ask for.
    QCOMPARE(std::holds_alternative<HttpReply>(result), accepted);
    if (accepted) {
        QCOMPARE(std::get<HttpReply>(result).peerFingerprint, fpA);
        QVERIFY(server.receivedBytes() > 0);
    } else {
        QCOMPARE(std::get<HttpFailure>(result).kind, HttpFailureKind::Other);
        // The message names the fingerprint the server showed, not the one expected.
        QVERIFY(std::get<HttpFailure>(result).message.contains(fpB));
        // The server side never completed a handshake and never got a byte.
        QVERIFY(test::waitUntil([&] { return !server.connections().isEmpty(); }));
        // The wait above ends as soon as the connection is listed; this pause gives late handshake
        // or data events time to show up before the zeros are read.
        QTest::qWait(50);
        QCOMPARE(server.encryptedCount(), 0);
        QCOMPARE(server.receivedBytes(), 0);
    }
    // The observation is recorded on refusal too: with pin A and B answering, the cache holds fpB.
    QCOMPARE(cache.observedFingerprint(QStringLiteral("127.0.0.1"), server.serverPort()), answerWithB ? fpB : fpA);
}

void TestHttpsPinning::pinnedAfterUnpinnedIsCheckedAgain()
{
    test::RecordingTlsServer server(test::tlsIdentity(1));
    PeerFingerprintCache cache;
    HttpsClient client(test::tlsIdentity(2), &cache);
    QVERIFY(std::holds_alternative<HttpReply>(test::runTask(client.send(HttpClientRequest::get(urlOf(server))))));
    // The accepted request has already left bytes on the server, so the refused one is measured
    // against this count instead of zero.
    const qint64 before = server.receivedBytes();

    HttpClientRequest pinned = HttpClientRequest::get(urlOf(server));
    pinned.expectedFingerprint = fpA;
    const HttpResult result = test::runTask(client.send(pinned));
    QVERIFY(std::holds_alternative<HttpFailure>(result));
    // The pinned request opened a second connection instead of riding the one accepted without a
    // pin, and that second handshake never completed on the server.
    QCOMPARE(server.connections().size(), 2);
    QCOMPARE(server.connections().last()->encrypted, false);
    QCOMPARE(server.receivedBytes(), before);
}

void TestHttpsPinning::pinnedConnectLongerThanPinLifetime_data()
{
    QTest::addColumn<bool>("pinInRequest");
    QTest::addColumn<bool>("accepted");
    // A request that names its peer never falls open, however long the connect took.
    QTest::newRow("request pin") << true << false;
    // A discovery pin in the cache is housekeeping: after 120 s it no longer holds.
    QTest::newRow("cache pin only") << false << true;
}

void TestHttpsPinning::pinnedConnectLongerThanPinLifetime()
{
    QFETCH(bool, pinInRequest);
    QFETCH(bool, accepted);
    // B answers in both rows while the pin is A's, so a reply can only mean that the pin no longer
    // counted.
    test::RecordingTlsServer server(test::tlsIdentity(1));
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    PeerFingerprintCache cache(clock);
    HttpsClient client(test::tlsIdentity(2), &cache, HttpsClientOptions{std::nullopt, 2s, 2s}, timers);
    // Set in both rows at the clock's starting time. After the 121 s step it has lapsed, so in the
    // first row only the request's own pin can refuse.
    cache.expectFingerprint(fpA, QStringLiteral("127.0.0.1"), server.serverPort());
    HttpClientRequest request = HttpClientRequest::get(urlOf(server));
    if (pinInRequest)
        request.expectedFingerprint = fpA;

    // A QCoro task starts running when called, so the send begins while the cache pin is still
    // valid; advancing the clock before this line would test a pin that had already lapsed.
    auto task = client.send(request);
    clock.advance(121s); // the handshake has not run yet: it completes after the pin lifetime
    const HttpResult result = test::runTask(std::move(task));
    QCOMPARE(std::holds_alternative<HttpReply>(result), accepted);
    QCOMPARE(server.receivedBytes() > 0, accepted);
}

void TestHttpsPinning::serverSeesClientCertificate_data()
{
    QTest::addColumn<bool>("presentCertificate");
    QTest::newRow("client certificate") << true;
    QTest::newRow("no client certificate") << false;
}

void TestHttpsPinning::serverSeesClientCertificate()
{
    QFETCH(bool, presentCertificate);
    // The handler writes here by reference, so it is declared before the server and outlives it.
    std::optional<HttpRequest> seen;
    HttpsServer server(test::tlsIdentity(0), [&seen](HttpRequest r) -> QCoro::Task<HttpResponse> {
        seen = r;
        co_return HttpResponse::json(200, QJsonObject{});
    });
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    HttpsClient client(presentCertificate ? std::optional(test::tlsIdentity(2)) : std::nullopt, nullptr);
    // arg() replaces only the lowest-numbered marker, %1, so the escaped space %20 stays in the
    // URL. A second arg() call would overwrite it.
    QUrl url(
        QStringLiteral("https://127.0.0.1:%1/ostrel/remote/info?deviceId=ab%20c&announce").arg(server.serverPort()));
    const HttpResult result = test::runTask(client.send(HttpClientRequest::get(url)));
    QVERIFY(std::holds_alternative<HttpReply>(result));
    QVERIFY(seen);
    QCOMPARE(seen->clientFingerprint, presentCertificate ? std::optional(fpClient) : std::nullopt);
    QCOMPARE(seen->remoteAddress, QHostAddress(QStringLiteral("127.0.0.1")));
    QCOMPARE(seen->remoteAddressText(), QStringLiteral("127.0.0.1"));
    // The remote port is the client's own end of the connection, hence different from the port the
    // server listens on.
    QVERIFY(seen->remotePort != 0 && seen->remotePort != server.serverPort());
    QCOMPARE(seen->method, QByteArray("GET"));
    QCOMPARE(seen->path, QStringLiteral("/ostrel/remote/info"));
    // Query values arrive decoded: ab%20c becomes "ab c".
    QCOMPARE(seen->queryValue(QStringLiteral("deviceId")), QStringLiteral("ab c"));
    // A key without a value gives an empty string, while a key that is absent, as port below,
    // gives no value at all.
    QCOMPARE(seen->queryValue(QStringLiteral("announce")), QString());
    QVERIFY(!seen->queryValue(QStringLiteral("port")));
}

QTEST_GUILESS_MAIN(TestHttpsPinning)
} // namespace tst_https_pinning

#include "tst_https_pinning.moc"
