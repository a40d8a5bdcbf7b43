// Magic packets over real sockets between two private network namespaces joined by a veth pair.
// The test binary runs itself inside each namespace as a helper ("--helper <mode>"); nothing
// leaves the namespaces, and they are deleted at the end.
#include "core/clock.h"
#include "core/log.h"
#include "core/network_log.h"
#include "net/discovery/network_interfaces.h"
#include "net/discovery/udp_socket.h"
#include "net/wol/wake_sender.h"
#include "support/netns.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QNetworkDatagram>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <memory>
#include <unistd.h>

using namespace vv;
using test::NetnsPair;
using test::sayLine;

namespace {

// main compares argv[1] with the same text spelled out, so both must change together. A helper
// started with a flag that main does not know would run the whole test again instead of its mode.
const QString helperFlag = QStringLiteral("--helper");
// Two spellings on purpose: the packets only match if both are normalised on the way, and the
// receiver reports them as aa:bb:cc:dd:ee:01 and aa:bb:cc:dd:ee:02.
const QStringList storedMacs{QStringLiteral("AA-BB-CC-DD-EE-01"), QStringLiteral("aa:bb:cc:dd:ee:02")};

// Which stored MAC a datagram wakes, or "bad" for anything that is no whole magic packet of one.
QString macOf(const QByteArray &data)
{
    // The whole datagram is compared, so one byte too few or too many already makes it "bad". Both
    // stored texts are valid addresses, which is why the normalised result is dereferenced
    // unchecked.
    for (const QString &mac : storedMacs)
        if (data == buildMagicPacket(mac))
            return *normalizeMacAddress(mac);
    return QStringLiteral("bad");
}

// The pointed-to objects must outlive the coroutine: runHelper holds them on its stack until
// app.exec() returns. A failed wake also ends in quit(), so the exit code does not tell success;
// the test looks for the REC line instead.
QCoro::Task<void> wakeAndQuit(QString target, NetworkPlatform *platform, UdpSocketFactory *sockets,
                              NetworkLogNotifier *log)
{
    FavoriteDevice favorite{.id = QStringLiteral("0a").repeated(16),
                            .fingerprint = QStringLiteral("ab").repeated(20),
                            .ip = target,
                            .port = 41285,
                            .alias = QStringLiteral("Office"),
                            .macAddresses = storedMacs};
    RecordOutgoingWake record = [](FavoriteDevice, QString, PowerHistoryResult result,
                                   std::optional<QString>) -> QCoro::Task<void> {
        sayLine(QStringLiteral("REC ") + textForm(result));
        co_return;
    };
    try {
        co_await wakeFavorite(favorite, *platform, *sockets, qtTimers(), *log, record,
                              [](const std::exception_ptr &e) { return log::describe(e); });
    } catch (...) {
        sayLine(QStringLiteral("FAILED"));
    }
    QCoreApplication::quit();
}

// Helper modes, each inside a namespace; they give up after a few seconds.
int runHelper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[2]);
    // Ends before the 10 s the test waits for the waker, so a stuck wake shows up as exit code 2
    // and not as a process that has to be killed.
    QTimer::singleShot(8000, &app, [] { QCoreApplication::exit(2); });

    if (mode == QStringLiteral("receive")) {
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<QUdpSocket>> sockets;
        // Exit code 3 means that a port could not be bound. The handlers hold the clock by
        // reference, which works because clock and sockets stay in this block until app.exec()
        // returns.
        for (quint16 port : {quint16(9), quint16(7)}) {
            auto socket = std::make_unique<QUdpSocket>();
            if (!socket->bind(QHostAddress::AnyIPv4, port))
                return 3;
            QUdpSocket *s = socket.get();
            QObject::connect(s, &QUdpSocket::readyRead, &app, [s, port, &clock] {
                // One readyRead may stand for several datagrams, and Qt does not signal again
                // while some are left unread, so the queue is drained here.
                while (s->hasPendingDatagrams()) {
                    const QByteArray data = s->receiveDatagram().data();
                    sayLine(QStringLiteral("PKT %1 %2 %3").arg(port).arg(macOf(data)).arg(clock.elapsed()));
                }
            });
            sockets.push_back(std::move(socket));
        }
        // Printed only after both binds; the test starts the waker on this line, so that no packet
        // is sent before there is a socket to take it.
        sayLine(QStringLiteral("LISTENING"));
        return app.exec();
    }
    if (mode == QStringLiteral("wake") && argc >= 4) {
        LinuxNetworkPlatform platform;
        QtUdpSocketFactory sockets;
        NetworkLogNotifier networkLog;
        wakeAndQuit(QString::fromLocal8Bit(argv[3]), &platform, &sockets, &networkLog);
        const int rc = app.exec();
        // The log is printed after the event loop has ended, when the wake has written its last
        // entry.
        for (const LogEntry &e : networkLog.state())
            sayLine(QStringLiteral("LOG ") + e.log);
        return rc;
    }
    return 4;
}

} // namespace

class TestWakeNetns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void bothMacsArriveOnPortsNineAndSeven();

private:
    // Set by initTestCase. If that skips or fails, Qt runs no test function, so the test can use
    // it without a null check.
    std::unique_ptr<NetnsPair> lab_;
};

void TestWakeNetns::initTestCase()
{
    test::NetnsStart start =
        test::startNetnsPair(QStringLiteral("vvwol"), 0, QStringLiteral("send real magic packets"));
    if (!start.skip.isEmpty())
        QSKIP(qPrintable(start.skip));
    QVERIFY2(start.error.isEmpty(), qPrintable(start.error));
    lab_ = std::move(start.lab);
}

void TestWakeNetns::cleanupTestCase() { lab_.reset(); }

void TestWakeNetns::bothMacsArriveOnPortsNineAndSeven()
{
    const QString ifA = lab_->interfaceName(NetnsPair::A);
    test::ScopedHelpers helpers(*lab_);
    QProcess &receiver = helpers.start(NetnsPair::B, {helperFlag, QStringLiteral("receive")});
    QVERIFY(receiver.waitForReadyRead(5000));
    QCOMPARE(QString::fromUtf8(receiver.readLine()).trimmed(), QStringLiteral("LISTENING"));

    QProcess &waker = helpers.start(NetnsPair::A, {helperFlag, QStringLiteral("wake"), lab_->address(NetnsPair::B)});
    QVERIFY(waker.waitForFinished(10000));
    QCOMPARE(waker.exitCode(), 0);
    const QStringList wakeLines = QString::fromUtf8(waker.readAllStandardOutput()).split(QLatin1Char('\n'));
    QVERIFY2(wakeLines.contains(QStringLiteral("REC PowerHistoryResult.performed")),
             qPrintable(wakeLines.join(QLatin1Char('\n'))));
    // The route texts that were used, from the "Sent" log line.
    QStringList routes;
    const QString sentPrefix = QStringLiteral("LOG [UDP] Sent Wake-on-LAN to Office via ");
    for (const QString &line : wakeLines)
        if (line.startsWith(sentPrefix))
            routes = line.mid(sentPrefix.size()).split(QStringLiteral(", "));
    QVERIFY2(routes.contains(QStringLiteral("%1 -> 255.255.255.255:9").arg(ifA)),
             qPrintable(routes.join(QLatin1Char(','))));
    QVERIFY(routes.contains(QStringLiteral("%1 -> 198.18.0.255:7").arg(ifA)));

    // Gives the receiver time to print the last datagrams; killing it at once could lose them.
    QTest::qWait(300);
    receiver.kill();
    receiver.waitForFinished(5000);
    QHash<QString, int> counts; // "port mac" -> datagrams
    QHash<QString, QList<qint64>> times;
    for (const QString &line : QString::fromUtf8(receiver.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList parts = line.split(QLatin1Char(' '));
        // A packet line has four parts: "PKT 9 aa:bb:cc:dd:ee:01 412" counts under "9
        // aa:bb:cc:dd:ee:01" with time 412. The empty text after the last newline is dropped here
        // too.
        if (parts.size() != 4 || parts[0] != QLatin1String("PKT"))
            continue;
        const QString key = parts[1] + QLatin1Char(' ') + parts[2];
        ++counts[key];
        times[key].append(parts[3].toLongLong());
    }
    QCOMPARE(counts.value(QStringLiteral("9 bad")) + counts.value(QStringLiteral("7 bad")), 0);
    // Every used target gets both packets once per pass, three passes 150 ms apart.
    for (const QString &port : {QStringLiteral("9"), QStringLiteral("7")}) {
        // Taken from the routes the log names, as their number depends on the interfaces: four
        // routes ending in ":9" mean 12 datagrams for each MAC on port 9.
        const int targets = int(std::count_if(routes.begin(), routes.end(),
                                              [&](const QString &r) { return r.endsWith(QLatin1Char(':') + port); }));
        for (const QString &mac : {QStringLiteral("aa:bb:cc:dd:ee:01"), QStringLiteral("aa:bb:cc:dd:ee:02")}) {
            const QString key = port + QLatin1Char(' ') + mac;
            QCOMPARE(counts.value(key), 3 * targets);
            // First to last pass is 2 x 150 = 300 ms, with 10 ms allowed for jitter. The lists are
            // not empty: the route checks above proved a target on each port, so the count was at
            // least 3.
            QVERIFY2(times[key].last() - times[key].first() >= 290, qPrintable(key));
        }
    }
}

int main(int argc, char **argv)
{
    // runHelper reads argv[2] unchecked and relies on this argument count.
    if (argc >= 3 && qstrcmp(argv[1], "--helper") == 0)
        return runHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestWakeNetns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wake_netns.moc"
