/*
 * Exercises the HTTPS client against servers inside the same process, over real loopback sockets,
 * and checks how it classifies failures, applies time limits, parses replies and restricts TLS
 * suites. Where limits matter, client and server take their time from fake timers: a test waits in
 * real time until the exchange has reached a known phase, then advances the clock, so limits of
 * seconds cost no waiting. Advancing earlier could end the request in the wrong phase. A last test
 * binds a UDP socket with a proxy set in the environment.
 */
#include "net/discovery/udp_socket.h"
#include "net/http/https_client.h"
#include "net/http/https_server.h"
#include "support/fake_time.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_https_client {

// Starts a request and stores its result; no captures, since the lambda dies before the task.
static QCoro::Task<void> startSend(const HttpsClient *client, HttpClientRequest request, std::optional<HttpResult> *out)
{
    *out = co_await client->send(std::move(request));
}

// Keeps no state between tests: each builds its own servers on ports the system picks, so they do
// not depend on their order.
class TestHttpsClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failureKinds_data();
    void failureKinds();
    void perRequestReceiveTimeout();
    void replyBodies_data();
    void replyBodies();
    void replyEndedByClose_data();
    void replyEndedByClose();
    void onlyForwardSecretAeadSuites_data();
    void onlyForwardSecretAeadSuites();
    void udpBindIgnoresProxiesInTheEnvironment();
};

// Each row names a peer that failureKinds() sets up and the failure it has to cause. The kind
// travels as an int and is cast back there.
void TestHttpsClient::failureKinds_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<int>("kind");
    QTest::newRow("refused port") << QStringLiteral("refused") << int(HttpFailureKind::ConnectionError);
    QTest::newRow("silent server") << QStringLiteral("silent") << int(HttpFailureKind::ConnectTimeout);
    QTest::newRow("server not reading") << QStringLiteral("notReading") << int(HttpFailureKind::SendTimeout);
    QTest::newRow("slow reply") << QStringLiteral("slow") << int(HttpFailureKind::ReceiveTimeout);
    QTest::newRow("closed without reply") << QStringLiteral("hangUp") << int(HttpFailureKind::ConnectionError);
    QTest::newRow("wrong certificate") << QStringLiteral("wrongCertificate") << int(HttpFailureKind::Other);
    QTest::newRow("malformed reply") << QStringLiteral("garbage") << int(HttpFailureKind::Other);
}

// Sets up the peer, sends one POST and waits until the request has either failed by itself or
// reached the phase under test. From there the clock or a hang-up by the server ends it.
void TestHttpsClient::failureKinds()
{
    QFETCH(QString, peer);
    QFETCH(int, kind);
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    test::FakeClock serverClock;
    test::FakeTimers serverTimers(serverClock); // never advanced: the slow handler never ends

    quint16 port = 0;
    // True means the clock ends the request, if it has not failed already; false means the test
    // closes the connection itself.
    bool ready = true;
    // Tells that the request is in the phase whose limit is tested. Peers that fail without help
    // keep this default, and the wait then ends on the result alone.
    std::function<bool()> reached = [] { return false; }; // for peers that fail at once
    QTcpServer tcp;
    std::unique_ptr<test::RecordingTlsServer> tls;
    std::unique_ptr<HttpsServer> https;
    bool handlerCalled = false;
    QByteArray body;
    if (peer == QLatin1String("refused")) {
        // Listening first yields a port that was free a moment ago; closing it again leaves nobody
        // to accept the connection.
        QVERIFY(tcp.listen(QHostAddress::LocalHost, 0));
        port = tcp.serverPort();
        tcp.close();
    } else if (peer == QLatin1String("silent")) {
        QVERIFY(tcp.listen(QHostAddress::LocalHost, 0));
        port = tcp.serverPort();
        // The TCP connection is made, but nothing answers the TLS handshake. The connect limit
        // therefore has to cover the handshake as well.
        reached = [&] { return tcp.hasPendingConnections(); };
    } else if (peer == QLatin1String("notReading")) {
        tls = std::make_unique<test::RecordingTlsServer>(test::tlsIdentity(0));
        tls->silentAfterHandshake = true;
        port = tls->serverPort();
        // 32 MiB, far more than the socket buffers between the two ends take, so sending stalls
        // while the server does not read.
        body = QByteArray(32 * 1024 * 1024, 'x');
        // A finished handshake means the connect phase is over, so the limit that strikes next is
        // the one for sending.
        reached = [&] { return tls->encryptedCount() == 1; };
    } else if (peer == QLatin1String("slow")) {
        https = std::make_unique<HttpsServer>(
            test::tlsIdentity(0),
            [&](HttpRequest) -> QCoro::Task<HttpResponse> {
                // Once the handler runs, the request has arrived, so what remains is the wait for
                // the reply.
                handlerCalled = true;
                co_await serverTimers.sleep(1h);
                co_return HttpResponse::empty(200);
            },
            serverTimers); // the server's own deadlines must not end the request first
        QVERIFY(https->listen(QHostAddress::LocalHost, 0));
        port = https->serverPort();
        reached = [&] { return handlerCalled; };
    } else if (peer == QLatin1String("hangUp")) {
        tls = std::make_unique<test::RecordingTlsServer>(test::tlsIdentity(0), QByteArray());
        // With an empty reply the server has nothing to send. The hang-up waits until request
        // bytes have arrived, so it falls after the handshake and not into it.
        port = tls->serverPort();
        reached = [&] { return tls->receivedBytes() > 0; };
        ready = false; // the server hangs up itself, below
    } else if (peer == QLatin1String("wrongCertificate")) {
        // Presents identity 1 while the request expects the fingerprint of identity 0.
        tls = std::make_unique<test::RecordingTlsServer>(test::tlsIdentity(1));
        port = tls->serverPort();
    } else if (peer == QLatin1String("garbage")) {
        // The certificate is the right one, so the failure can only come from a reply that is not
        // HTTP.
        tls = std::make_unique<test::RecordingTlsServer>(test::tlsIdentity(0), "SSH-2.0-OpenSSH\r\n\r\n");
        port = tls->serverPort();
    }

    // The limits for connecting, sending and receiving differ, and the client runs on the fake
    // clock, so none can expire while the test waits in real time.
    HttpsClient client(test::tlsIdentity(2), nullptr, HttpsClientOptions{2s, 3s, 4s}, timers);
    HttpClientRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/ostrel/remote/pair").arg(port));
    request.body = body;
    // Pins the certificate of identity 0, which is what the peers that get as far as a valid
    // handshake present.
    request.expectedFingerprint = test::storedIdentity(0).certificateHash;

    std::optional<HttpResult> result;
    auto run = startSend(&client, request, &result);
    QVERIFY(test::waitUntil([&] { return result || reached(); }, 30000));
    if (!ready)
        tls->connections().first()->socket->disconnectFromHost();
    else if (!result) {
        // A second short of each limit changes nothing; the limit itself ends the request.
        timers.advance(1s);
        // One second in, even the shortest limit of 2 s has not passed.
        QVERIFY(!result);
        // Makes 5 s in all, past 2, 3 and 4 s alike. Which limit struck is told by the failure
        // kind, not by the time.
        timers.advance(4s);
    }
    QVERIFY(test::waitUntil([&] { return result.has_value(); }, 30000));
    QVERIFY(std::holds_alternative<HttpFailure>(*result));
    const HttpFailure &f = std::get<HttpFailure>(*result);
    // Compares names, so a mismatch prints readable kinds instead of numbers.
    QCOMPARE(httpFailureKindName(f.kind), httpFailureKindName(HttpFailureKind(kind)));
    QVERIFY(!f.message.isEmpty());
}

// Two requests to one slow handler, which sleeps 10 s on the clock the client uses too. At 6 s the
// request with a 5 s limit has failed while the other still waits; at 11 s the handler has
// answered and the unlimited one gets its 200.
void TestHttpsClient::perRequestReceiveTimeout()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    bool called = false;
    HttpsServer server(
        test::tlsIdentity(0),
        [&](HttpRequest) -> QCoro::Task<HttpResponse> {
            called = true;
            co_await timers.sleep(10s);
            co_return HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
        },
        timers);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // No receive limit on the client; the request sets none either, so a late reply arrives.
    HttpsClient client(test::tlsIdentity(2), nullptr, HttpsClientOptions{2s, 2s, std::nullopt}, timers);
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/x").arg(server.serverPort()));
    std::optional<HttpResult> late, limited;
    auto a = startSend(&client, HttpClientRequest::get(url), &late);
    QVERIFY(test::waitUntil([&] { return called; }));
    // Cleared so that the next wait sees the second request arrive and not the first. The clock
    // has not moved in between, so both sleeps end at 10 s.
    called = false;
    HttpClientRequest req = HttpClientRequest::get(url);
    req.receiveTimeout = 5s;
    auto b = startSend(&client, req, &limited);
    QVERIFY(test::waitUntil([&] { return called; }));
    timers.advance(6s);
    QVERIFY(test::waitUntil([&] { return limited.has_value(); }));
    QCOMPARE(std::get<HttpFailure>(*limited).kind, HttpFailureKind::ReceiveTimeout);
    timers.advance(5s);
    QVERIFY(test::waitUntil([&] { return late.has_value(); }));
    QCOMPARE(std::get<HttpReply>(*late).status, 200);
}

// The check column is read according to the variant: the "code" member of an object, the last
// element of an array, the value itself for other JSON, or the whole text. An empty body counts as
// text and gives an empty string.
void TestHttpsClient::replyBodies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("variant"); // 0 object, 1 other JSON, 2 text
    QTest::addColumn<QString>("check");
    QTest::newRow("object") << 409 << QByteArray(R"({"message":"Invalid keep-awake state","code":"invalid-state"})")
                            << 0 << QStringLiteral("invalid-state");
    QTest::newRow("array") << 400 << QByteArray("[1,2]") << 1 << QStringLiteral("2");
    QTest::newRow("number") << 200 << QByteArray("42") << 1 << QStringLiteral("42");
    QTest::newRow("string") << 200 << QByteArray(R"("hi")") << 1 << QStringLiteral("hi");
    QTest::newRow("text") << 500 << QByteArray("Sleep failed") << 2 << QStringLiteral("Sleep failed");
    QTest::newRow("empty") << 403 << QByteArray() << 2 << QString();
}

// Has the server return the row's body unchanged and checks which alternative of the reply's
// variant the client chose. A mismatch in the index stops the test before std::get could throw on
// the wrong alternative.
void TestHttpsClient::replyBodies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, variant);
    QFETCH(QString, check);
    HttpsServer server(test::tlsIdentity(0), [&](HttpRequest) -> QCoro::Task<HttpResponse> {
        HttpResponse r = HttpResponse::empty(status);
        r.body = body;
        co_return r;
    });
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    HttpsClient client(test::tlsIdentity(2), nullptr);
    const HttpResult result = test::runTask(
        client.send(HttpClientRequest::get(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(server.serverPort())))));
    const HttpReply &reply = std::get<HttpReply>(result);
    QCOMPARE(reply.status, status);
    // Holds for the statuses in the table, where 200 is the only success.
    QCOMPARE(reply.isSuccess(), status == 200);
    QCOMPARE(int(reply.body.index()), variant);
    switch (variant) {
    case 0:
        QCOMPARE(std::get<QJsonObject>(reply.body).value(QStringLiteral("code")).toString(), check);
        break;
    case 1: {
        const QJsonValue v = std::get<QJsonValue>(reply.body);
        // For "[1,2]" this takes the last element and gives "2"; 42 becomes "42", and a JSON
        // string is taken without its quotes.
        const QString text = v.isArray()    ? QString::number(v.toArray().last().toInt())
                             : v.isString() ? v.toString()
                                            : QString::number(v.toInt());
        QCOMPARE(text, check);
        break;
    }
    default:
        QCOMPARE(std::get<QString>(reply.body), check);
    }
}

// A reply without a length ends with the connection; the server here closes with TLS's close
// notice, as `openssl s_server -www` does.
void TestHttpsClient::replyEndedByClose_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status"); // 0: no reply
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("HTTP/1.0 without length")
        << QByteArray("HTTP/1.0 200 ok\r\ncontent-type: text/html\r\n\r\n<pre>status</pre>") << 200
        << QByteArray("<pre>status</pre>");
    QTest::newRow("HTTP/1.1 close without length")
        << QByteArray("HTTP/1.1 404 Not Found\r\nconnection: close\r\n\r\nnone") << 404 << QByteArray("none");
    // Announces 10 bytes and delivers 3. The close may end a reply without a length, but here it
    // has to count as a failure and not as a short body.
    QTest::newRow("cut short of its length")
        << QByteArray("HTTP/1.1 200 OK\r\ncontent-length: 10\r\nconnection: close\r\n\r\nabc") << 0 << QByteArray();
}

void TestHttpsClient::replyEndedByClose()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    // Takes the reply as raw bytes, so the test controls the status line and the headers,
    // including a missing or wrong length.
    test::RecordingTlsServer server(test::tlsIdentity(0), reply);
    HttpsClient client(test::tlsIdentity(2), nullptr);
    HttpClientRequest request =
        HttpClientRequest::get(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(server.serverPort())));
    request.expectedFingerprint = test::storedIdentity(0).certificateHash;
    const HttpResult result = test::runTask(client.send(request));
    // Status 0 marks rows where no reply may come out, so there is no status or body to compare.
    if (status == 0) {
        QVERIFY(std::holds_alternative<HttpFailure>(result));
        return;
    }
    // Reports the client's own message; going straight to std::get would only throw.
    if (const auto *f = std::get_if<HttpFailure>(&result))
        QFAIL(qPrintable(f->message));
    QCOMPARE(std::get<HttpReply>(result).status, status);
    QCOMPARE(std::get<HttpReply>(result).rawBody, body);
}

// Both ends are this program: TLS 1.3, or TLS 1.2 with ECDHE and an AEAD suite, and nothing
// else, whichever end the other program is.
void TestHttpsClient::onlyForwardSecretAeadSuites_data()
{
    // The refused rows each lack something different: AES128-GCM-SHA256 is AEAD but has no
    // ephemeral key exchange, ECDHE-RSA-AES128-SHA has the exchange but uses CBC, and the DHE row
    // has both properties but not over elliptic curves.
    QTest::addColumn<QString>("cipher"); // empty: TLS 1.3 with its own suites
    QTest::addColumn<bool>("accepted");
    QTest::newRow("TLS 1.3") << QString() << true;
    QTest::newRow("ECDHE GCM") << QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256") << true;
    QTest::newRow("ECDHE GCM 256") << QStringLiteral("ECDHE-RSA-AES256-GCM-SHA384") << true;
    QTest::newRow("ECDHE ChaCha20") << QStringLiteral("ECDHE-RSA-CHACHA20-POLY1305") << true;
    QTest::newRow("static RSA CBC SHA-1") << QStringLiteral("AES128-SHA") << false;
    QTest::newRow("static RSA CBC SHA-256") << QStringLiteral("AES256-SHA256") << false;
    QTest::newRow("static RSA GCM") << QStringLiteral("AES128-GCM-SHA256") << false;
    QTest::newRow("ECDHE CBC SHA-1") << QStringLiteral("ECDHE-RSA-AES128-SHA") << false;
    QTest::newRow("ECDHE CBC SHA-384") << QStringLiteral("ECDHE-RSA-AES256-SHA384") << false;
    QTest::newRow("DHE GCM") << QStringLiteral("DHE-RSA-AES128-GCM-SHA256") << false;
}

// Tries each suite in both directions, first against the server and then against the client,
// because each end has its own TLS settings and one could be loosened without the other.
void TestHttpsClient::onlyForwardSecretAeadSuites()
{
    QFETCH(QString, cipher);
    QFETCH(bool, accepted);
    const QSsl::SslProtocol protocol = cipher.isEmpty() ? QSsl::TlsV1_3 : QSsl::TlsV1_2;
    QList<QSslCipher> only;
    if (!cipher.isEmpty()) {
        only << QSslCipher(cipher);
        // A suite unknown to the TLS library gives a null cipher. Without this check a refused row
        // could pass merely because the suite was not there to be offered.
        QVERIFY2(!only.first().isNull(), "the TLS library lacks this suite");
    }

    // Our server, and a client that speaks only this.
    HttpsServer server(test::tlsIdentity(0),
                       [](HttpRequest) -> QCoro::Task<HttpResponse> { co_return HttpResponse::empty(204); });
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QSslSocket peer;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Certificate checks are off, so a refusal comes from the protocol or the suite.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(protocol);
    // For TLS 1.3 the list is empty and the default suites stay in place.
    if (!only.isEmpty())
        tls.setCiphers(only);
    peer.setSslConfiguration(tls);
    peer.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort());
    // Waits for either end of the handshake, encrypted or disconnected, so refused rows finish as
    // soon as the connection drops.
    QVERIFY(test::waitUntil([&] { return peer.isEncrypted() || peer.state() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(peer.isEncrypted(), accepted);

    // Our client, and a server that speaks only this.
    test::RecordingTlsServer other(test::tlsIdentity(0));
    other.protocol = protocol;
    other.ciphers = only;
    HttpsClient client(test::tlsIdentity(2), nullptr);
    HttpClientRequest request =
        HttpClientRequest::get(QUrl(QStringLiteral("https://127.0.0.1:%1/ostrel/remote/info").arg(other.serverPort())));
    // The right fingerprint is pinned, so a failed request cannot be blamed on the certificate.
    request.expectedFingerprint = test::storedIdentity(0).certificateHash;
    const HttpResult result = test::runTask(client.send(request));
    QCOMPARE(std::holds_alternative<HttpReply>(result), accepted);
    // Shows that a refused suite stopped the handshake itself, rather than the request failing
    // later over an encrypted connection.
    QCOMPARE(other.encryptedCount(), accepted ? 1 : 0);
}

// A SOCKS proxy in the environment would take even a bind on loopback through the proxy, which
// here never answers: the multicast listener and the server would start seconds late, or not.
// (Connections to peers are shown going direct by the test across namespaces.)
void TestHttpsClient::udpBindIgnoresProxiesInTheEnvironment()
{
    // Accepts connections at TCP level but never speaks SOCKS, so anything routed through it would
    // hang.
    QTcpServer proxy;
    QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
    const QByteArray at = "socks5://127.0.0.1:" + QByteArray::number(proxy.serverPort());
    qputenv("http_proxy", at);
    qputenv("all_proxy", at);
    // Runs on each way out, including the early return of a failing check, so later code in this
    // process does not see the dead proxy.
    const auto restore = qScopeGuard([] {
        qunsetenv("http_proxy");
        qunsetenv("all_proxy");
    });
    QtUdpSocketFactory factory;
    const std::unique_ptr<UdpSocket> socket = factory.create();
    QElapsedTimer t;
    t.start();
    QVERIFY2(socket->bind(QHostAddress::LocalHost, 0, true), qPrintable(socket->errorString()));
    // A bind through the silent proxy could still succeed after a delay, so the time is checked as
    // well as the result.
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    QVERIFY(socket->localPort() != 0);
    // Runs the event loop briefly, so a connection attempt to the proxy would be noticed before
    // the check that there was none.
    QTest::qWait(50);
    QVERIFY(!proxy.hasPendingConnections());
}

QTEST_GUILESS_MAIN(TestHttpsClient)
} // namespace tst_https_client

#include "tst_https_client.moc"
