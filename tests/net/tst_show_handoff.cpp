/*
 * Runs askRunningInstanceToShow against real loopback sockets and checks that it reports success
 * only when a server with the expected certificate answers 200. Each data row names a peer
 * behaviour, which the test body turns into a status code, a delay, a server identity or a bare
 * TCP socket before making the call. The handler records each request it receives, so the test can
 * check both the returned bool and what was sent. A separate case leaves the fingerprint unset and
 * expects no request to reach the handler.
 */
#include "net/http/https_server.h"
#include "net/http/show_handoff.h"
#include "support/fake_time.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_show_handoff {

class TestShowHandoff : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void outcomes_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("handedOff");
        QTest::newRow("200: a running instance shows itself") << QStringLiteral("ok") << true;
        QTest::newRow("404: another program") << QStringLiteral("404") << false;
        QTest::newRow("500") << QStringLiteral("500") << false;
        QTest::newRow("403: wrong token") << QStringLiteral("403") << false;
        QTest::newRow("refused") << QStringLiteral("refused") << false;
        QTest::newRow("no answer within 100 ms") << QStringLiteral("slow") << false;
        QTest::newRow("TCP accepts, no TLS") << QStringLiteral("silent") << false;
        QTest::newRow("another certificate") << QStringLiteral("otherCertificate") << false;
    }
    void outcomes()
    {
        QFETCH(QString, peer);
        QFETCH(bool, handedOff);
        test::FakeClock serverClock;
        test::FakeTimers serverTimers(serverClock); // never advanced: the slow handler never ends
        QList<HttpRequest> seen;
        // Peers without a status of their own fall through to 200. The otherCertificate server
        // would therefore answer with success if asked, so its expected false has to come from the
        // certificate and not from the reply.
        const int status = peer == QLatin1String("404")   ? 404
                           : peer == QLatin1String("500") ? 500
                           : peer == QLatin1String("403") ? 403
                                                          : 200;
        const bool slow = peer == QLatin1String("slow");
        auto handler = [&seen, &serverTimers, status, slow](HttpRequest r) -> QCoro::Task<HttpResponse> {
            // Recorded before the sleep, so the slow peer's request is also available to the
            // checks at the end.
            seen << r;
            if (slow)
                co_await serverTimers.sleep(1h);
            co_return HttpResponse::json(status, QJsonObject());
        };
        // An instance of this installation presents identity 0; a stranger presents identity 1.
        const int serverIdentity = peer == QLatin1String("otherCertificate") ? 1 : 0;
        HttpsServer server(test::tlsIdentity(serverIdentity), handler);
        QTcpServer tcp;
        quint16 port = 0;
        if (peer == QLatin1String("refused")) {
            // Binding to port 0 lets the system pick a free port; closing the socket again leaves
            // a port number with no listener, so the connection is refused.
            QVERIFY(tcp.listen(QHostAddress::LocalHost, 0));
            port = tcp.serverPort();
            tcp.close();
        } else if (peer == QLatin1String("silent")) {
            // The socket stays open but nothing reads from it: the system completes the TCP
            // connection, and the client's TLS handshake then waits for a reply that never comes.
            QVERIFY(tcp.listen(QHostAddress::LocalHost, 0));
            port = tcp.serverPort();
        } else {
            QVERIFY(server.listen(QHostAddress::LocalHost, 0));
            port = server.serverPort();
        }

        ShowHandoff handoff;
        handoff.port = port;
        handoff.fingerprint = test::tlsIdentity(0).fingerprint.toUpper(); // compared without case
        handoff.identity = test::tlsIdentity(0);
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(test::runTask(askRunningInstanceToShow(handoff)), handedOff);
        // Bounded by the 100 ms limits, with room for a loaded machine.
        QVERIFY2(elapsed.elapsed() < 1500, qPrintable(QString::number(elapsed.elapsed())));

        if (peer == QLatin1String("otherCertificate")) {
            QVERIFY(seen.isEmpty()); // nothing was sent to a server with another certificate
        } else if (!seen.isEmpty()) {
            // Refused and silent peers leave the list empty and skip these checks.
            const HttpRequest &r = seen.first();
            QCOMPARE(r.method, QByteArray("POST"));
            QCOMPARE(r.path, QStringLiteral("/ostrel/remote/show"));
            QCOMPARE(r.queryValue(QStringLiteral("token")), std::optional(defaultSingleInstanceToken));
            QVERIFY(r.body.isEmpty());
            QVERIFY(r.remoteAddress.isLoopback());
        }
    }

    void noStoredFingerprintSendsNothing()
    {
        int calls = 0;
        HttpsServer server(test::tlsIdentity(0), [&calls](HttpRequest) -> QCoro::Task<HttpResponse> {
            ++calls;
            co_return HttpResponse::json(200, QJsonObject());
        });
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        ShowHandoff handoff;
        handoff.port = server.serverPort();
        // The server would answer 200, so false here comes from the client side, with fingerprint
        // and identity left at their defaults.
        QCOMPARE(test::runTask(askRunningInstanceToShow(handoff)), false);
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestShowHandoff)
} // namespace tst_show_handoff

#include "tst_show_handoff.moc"
