// Real sockets between two private network namespaces joined by a veth pair. The test binary
// runs itself inside each namespace as a helper ("--helper <mode>"); nothing leaves the
// namespaces, and they are deleted at the end.
#include "core/clock.h"
#include "core/coro.h"
#include "core/log.h"
#include "core/network_log.h"
#include "net/discovery/connectivity_watcher.h"
#include "net/discovery/multicast_service.h"
#include "net/discovery/network_interfaces.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/network_state.h"
#include "app/network_wiring.h"
#include "support/netns.h"
#include "support/tls_peers.h"
#include "support/wired_instance.h"

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

using namespace vv;
using test::NetnsPair;
using test::sayLine;

namespace {

const QString helperFlag = QStringLiteral("--helper");

// Turns what the service reports into ANN and EXIT lines on standard output, where the parent test
// picks them up with awaitLine. The wording is a small protocol: the tests compare whole lines
// such as "EXIT <ip> peer-a", so a change here needs the same change there.
class PrintingSink final : public AnnouncementSink {
public:
    bool discoverable() const override { return true; }
    QCoro::Task<void> udpAnnouncementReceived(QString ip, int port, QString fingerprint) override
    {
        sayLine(QStringLiteral("ANN %1 %2 %3").arg(ip).arg(port).arg(fingerprint));
        co_return;
    }
    bool udpExitReceived(const QString &ip, const QString &fingerprint) override
    {
        sayLine(QStringLiteral("EXIT %1 %2").arg(ip, fingerprint));
        // Queued, so the quit runs from the event loop after the service has finished with this
        // datagram, and its log entries are complete when the helper prints them.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        return true;
    }
};

// The settings are copied into the callback, so a helper's configuration stays fixed for its whole
// run. The server port is a constant 4242: no server runs behind it, the test only looks for that
// number in the ANN lines. Fields other than the multicast port keep their defaults.
MulticastEnvironment environment(std::optional<int> multicastPort, QString fingerprint)
{
    MulticastSettings settings;
    settings.multicastPort = multicastPort;
    return MulticastEnvironment{[settings] { return settings; }, [] { return std::optional<int>(4242); },
                                [fingerprint] { return fingerprint; }};
}

NetworkWiring withoutDnssd()
{
    NetworkWiring wiring;
    wiring.useSystemDnssd = false;
    return wiring;
}

// The service start as the program runs it, then the discovery restart a network change brings.
QCoro::Task<void> startInstance(ProviderContainer *c)
{
    // The hooks live in the coroutine's frame and so last across every co_await below. READY is
    // printed once discovery has restarted but before the initial scan, so the parent can start
    // the other instance without waiting for that scan.
    const HomeServiceHooks hooks = networkHomeServiceHooks(*c, true);
    co_await hooks.refreshNetworkState();
    co_await hooks.startServerFromSettings();
    co_await hooks.restartDiscovery();
    sayLine(QStringLiteral("READY"));
    co_await hooks.smartScanInitial();
}

// The exit announcement is awaited before the quit, because the quit ends the event loop that the
// sending may still need. EXITED goes out in between, as the parent's sign that the announcement
// was made.
QCoro::Task<void> leave(ProviderContainer *c)
{
    co_await c->read(nearbyDevicesProvider).sendExitAnnouncement();
    sayLine(QStringLiteral("EXITED"));
    QCoreApplication::quit();
}

int runInstance(QCoreApplication &app, int identity, bool leaveOnceListed)
{
    // A whole instance as the program wires it: its identity, the server on the default port,
    // multicast on, DNS-SD and sweeps off.
    test::WiredInstance instance(test::instancePrefs(identity, QStringLiteral("Peer %1").arg(identity),
                                                     {{prefkey::mdnsScan, false}, {prefkey::fullNetScan, false}}),
                                 withoutDnssd());
    // Identities are made per process: the test learns this one's from here.
    sayLine(QStringLiteral("ME ") + test::storedIdentity(identity).certificateHash);
    NearbyDevicesNotifier &nearby = instance.container.read(nearbyDevicesProvider);
    // The addresses already reported. Each change of the notifier is compared with this set, which
    // turns a full state into single LISTED and REMOVED lines. Only addresses are compared, so a
    // new fingerprint under an address already listed prints nothing.
    QSet<QString> listed;
    bool leaving = false;
    QObject::connect(&nearby, &Notifier::changed, &app, [&] {
        QSet<QString> now;
        for (const auto &[ip, device] : nearby.state().devices) {
            now.insert(ip);
            if (!listed.contains(ip))
                sayLine(QStringLiteral("LISTED %1 %2").arg(ip, device.fingerprint));
        }
        for (const QString &ip : listed)
            if (!now.contains(ip))
                sayLine(QStringLiteral("REMOVED ") + ip);
        listed = now;
    });
    // The test writes a line once both sides listed each other: then this one leaves.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        // The input is never read, so the descriptor stays readable and the notifier would fire
        // without end if it were left enabled. What the parent writes doesn't matter, and an end
        // of file counts as a signal too.
        input.setEnabled(false);
        if (leaveOnceListed && !leaving) {
            leaving = true;
            startDetached(leave(&instance.container), loggers::init(), QStringLiteral("Leaving failed"));
        }
    });
    startDetached(startInstance(&instance.container), loggers::init(), QStringLiteral("Start failed"));
    const int rc = app.exec();
    // The application's loop has ended, yet the stopping coroutine may still need events, so a
    // local loop runs for a fixed 300 ms. The task is held in stop meanwhile. The return code was
    // taken before this and isn't affected by how the stopping goes.
    QEventLoop settle;
    auto stop = stopNetworkServices(instance.container);
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    return rc;
}

// Helper modes, each inside a namespace; they give up after a few seconds.
int runHelper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Log records go to standard error, which keeps standard output free for the lines the parent
    // parses. The parent prints this stream when a helper fails to get ready.
    log::setListener(
        [](const LogRecord &r) { std::fputs((formatLogRecord(r) + QLatin1Char('\n')).toUtf8().constData(), stderr); });
    const QString mode = QString::fromLocal8Bit(argv[2]);
    // Ends a helper that got stuck with exit code 2. The other codes are 3 for a listener that
    // didn't start, 4 for an unknown mode or missing arguments and 5 for a failed send in forge
    // mode. The eight seconds count from here, so in the two-instance tests the first helper's
    // time must also cover the start of the second and everything checked afterwards.
    QTimer::singleShot(8000, &app, [] { QCoreApplication::exit(2); });
    QtUdpSocketFactory sockets;
    LinuxNetworkPlatform platform;
    NetworkLogNotifier networkLog;
    PrintingSink sink;

    if (mode == QStringLiteral("listen")) {
        // Port 0 lets the system pick a free port, and the real one is reported in the LISTENING
        // line. The fingerprint differs from the sender's "peer-a", since the service drops
        // announcements that carry its own.
        MulticastService service(environment(0, QStringLiteral("peer-b")), sink, sockets, platform, networkLog,
                                 systemClock(), qtTimers());
        // No event loop has run when listening() is checked below, so this relies on a first start
        // completing without suspending. The task is kept in a variable for the rest of the
        // branch.
        auto start = service.restartListener();
        Q_UNUSED(start);
        if (!service.listening())
            return 3;
        sayLine(QStringLiteral("LISTENING %1").arg(service.listenerPort()));
        const int rc = app.exec();
        // These lines appear only after the loop has ended, so a test that wants them has to wait
        // for the process to finish and then read what is left.
        for (const LogEntry &e : networkLog.state())
            sayLine(QStringLiteral("LOG ") + e.log);
        return rc;
    }
    // Seven arguments: program, flag, mode, port, interface name, forged source and genuine
    // source. With fewer, control falls through to the final return 4.
    if (mode == QStringLiteral("forge") && argc >= 7) {
        // Announcements from `source`, an address of this side that is on no link the listener
        // has, then the same from `genuine`, the veth's own address.
        const quint16 port = quint16(QString::fromLocal8Bit(argv[3]).toInt());
        const int index = QNetworkInterface::interfaceIndexFromName(QString::fromLocal8Bit(argv[4]));
        // The order carries the test. The listener quits at the first exit it accepts, so if the
        // forged exit were taken, an EXIT line with the forged address would appear. Both exits
        // name "peer-a", which leaves the source address as the only difference between them.
        const QList<QPair<QString, QByteArray>> sends{{QString::fromLocal8Bit(argv[5]), "Q10|forged|8443"},
                                                      {QString::fromLocal8Bit(argv[5]), "Q10|peer-a|exit"},
                                                      {QString::fromLocal8Bit(argv[6]), "Q10|peer-a|4242"},
                                                      {QString::fromLocal8Bit(argv[6]), "Q10|peer-a|exit"}};
        for (const auto &[from, payload] : sends) {
            // The source address of a datagram comes from the bind, so each one gets a socket of
            // its own. The interface index sends it out over the veth whichever source it carries.
            // The first step that fails ends the helper with 5, which the parent sees as the exit
            // code.
            std::unique_ptr<UdpSocket> socket = sockets.create();
            if (!socket->bind(QHostAddress(from), 0, false) || !socket->setMulticastTtl(1)
                || !socket->setMulticastInterface(QHostAddress(from), index)
                || socket->writeDatagram(payload, QHostAddress(QStringLiteral("224.0.0.192")), port) != payload.size())
                return 5;
            socket->close();
        }
        return 0;
    }
    if (mode == QStringLiteral("send")) {
        const int port = QString::fromLocal8Bit(argv[3]).toInt();
        MulticastService service(environment(port, QStringLiteral("peer-a")), sink, sockets, platform, networkLog,
                                 systemClock(), qtTimers());
        // The lambda captures nothing and takes the service as a parameter, because the lambda
        // object is gone after this statement while parameters live on in the coroutine's frame.
        // The burst pauses between its rounds, so the quit at the end comes when app.exec is
        // already running; before that it would have no effect.
        auto run = [](MulticastService &s) -> QCoro::Task<void> {
            // The fields are force, exit and burst in that order: first a forced burst, then a
            // single exit.
            const AnnounceFlags burst{true, false, true};
            co_await s.sendAnnouncement(burst);
            const AnnounceFlags exit{false, true, false};
            co_await s.sendAnnouncement(exit);
            QCoreApplication::quit();
        }(service);
        const int rc = app.exec();
        for (const LogEntry &e : networkLog.state())
            sayLine(QStringLiteral("LOG ") + e.log);
        return rc;
    }
    if (mode == QStringLiteral("instance") && argc >= 5)
        return runInstance(app, QString::fromLocal8Bit(argv[3]).toInt(), qstrcmp(argv[4], "leave") == 0);
    if (mode == QStringLiteral("watch")) {
        NetlinkConnectivityWatcher watcher;
        NetworkStateNotifier notifier(platform, watcher, qtTimers());
        // Connected before the refresh, since the test expects a first STATE line ahead of
        // WATCHING. An empty address list prints "STATE " with nothing after it, and the first
        // list that isn't empty ends the helper.
        QObject::connect(&notifier, &Notifier::changed, &app, [&] {
            sayLine(QStringLiteral("STATE ") + notifier.state().localIps.join(QLatin1Char(',')));
            if (!notifier.state().localIps.isEmpty())
                QCoreApplication::quit();
        });
        notifier.refresh();
        sayLine(QStringLiteral("WATCHING"));
        return app.exec();
    }
    return 4;
}

// Waits for a line starting with prefix on the process's output; returns the line.
QString awaitLine(QProcess &p, const QString &prefix, QStringList *seen, int timeoutMs = 5000)
{
    // Lines that don't match are consumed as well and remain only in seen, so callers must await
    // lines in the order the helper prints them. A return of an empty string means the time ran
    // out or the process ended without a match.
    QElapsedTimer t;
    t.start();
    for (;;) {
        // Buffered lines are read before the time and the process state are looked at, so the last
        // output of a finished helper isn't lost, and a timeout of 0 still drains the buffer. A
        // partial line stays in the buffer until its newline arrives. The trimming also turns
        // "STATE " into "STATE".
        while (p.canReadLine()) {
            const QString line = QString::fromUtf8(p.readLine()).trimmed();
            seen->append(line);
            if (line.startsWith(prefix))
                return line;
        }
        if (t.elapsed() > timeoutMs || p.state() == QProcess::NotRunning)
            return {};
        // Waits in slices of at most 100 ms, so a helper's end is noticed soon, and the time limit
        // can be overrun by about one slice.
        p.waitForReadyRead(100);
    }
}

} // namespace

class TestMulticastNetns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void burstAndExitCrossTheVeth();
    void forgedSourcesAreIgnored();
    void addressChangeRefreshesNetworkState();
    void wiredInstancesFindEachOtherAndExit();
    void selfAssignedPeerIsFound();

private:
    std::unique_ptr<NetnsPair> lab_;
};

void TestMulticastNetns::initTestCase()
{
    // Loopback is up in both: a server proves itself ready over it.
    test::NetnsStart start = test::startNetnsPair(QStringLiteral("vvmc"), 0, QStringLiteral("exercise real multicast"));
    // A skip reason leaves out the whole class, while an error fails it. The lab is taken over
    // only after both checks, so the tests can use lab_ without testing it for null.
    if (!start.skip.isEmpty())
        QSKIP(qPrintable(start.skip));
    QVERIFY2(start.error.isEmpty(), qPrintable(start.error));
    lab_ = std::move(start.lab);
}

void TestMulticastNetns::cleanupTestCase() { lab_.reset(); }

void TestMulticastNetns::burstAndExitCrossTheVeth()
{
    const QString addressA = lab_->address(NetnsPair::A), ifA = lab_->interfaceName(NetnsPair::A);
    test::ScopedHelpers helpers(*lab_);
    QProcess &listener = helpers.start(NetnsPair::B, {helperFlag, QStringLiteral("listen")});
    QStringList received;
    const QString ready = awaitLine(listener, QStringLiteral("LISTENING "), &received);
    QVERIFY2(!ready.isEmpty(), qPrintable(QString::fromLocal8Bit(listener.readAllStandardError())));
    const QString port = ready.section(QLatin1Char(' '), 1);

    QProcess &sender = helpers.start(NetnsPair::A, {helperFlag, QStringLiteral("send"), port});
    // Ten seconds outlast the helper's own eight, so a stuck sender ends by itself and shows up as
    // exit code 2 in the comparison below.
    QVERIFY(sender.waitForFinished(10000));
    const QString sent = QString::fromUtf8(sender.readAllStandardOutput());
    QCOMPARE(sender.exitCode(), 0);

    // The result isn't needed, because the contents of received are checked below; the call only
    // collects lines until the exit has arrived. It stops there, so the LOG lines the listener
    // prints at its end are not in received.
    awaitLine(listener, QStringLiteral("EXIT "), &received, 5000);
    listener.waitForFinished(5000);
    const QString announced = QStringLiteral("ANN %1 4242 peer-a").arg(addressA);
    // A burst is three rounds with one datagram per interface, and the veth is the only interface
    // used, hence exactly three equal lines.
    QCOMPARE(received.count(announced), 3);
    QVERIFY2(received.contains(QStringLiteral("EXIT %1 peer-a").arg(addressA)),
             qPrintable(received.join(QLatin1Char('\n'))));
    // The newline in the expected text makes sure that the interface list ends after the veth, so
    // no second interface was used.
    QVERIFY2(sent.contains(
                 QStringLiteral("LOG [UDP] Announcement to 224.0.0.192:%1; TCP endpoint 4242 via %2\n").arg(port, ifA)),
             qPrintable(sent));
    QVERIFY2(sent.contains(QStringLiteral("LOG [UDP] Exit announcement to 224.0.0.192:%1 via %2\n").arg(port, ifA)),
             qPrintable(sent));
}

// Anyone on the segment can put any source on a datagram: one from outside the link it came in
// on is not taken, so no connection goes to the host it names and no device is hidden by it.
void TestMulticastNetns::forgedSourcesAreIgnored()
{
    const QString addressA = lab_->address(NetnsPair::A), ifA = lab_->interfaceName(NetnsPair::A);
    const QString forged = QStringLiteral("203.0.113.5");
    QString error;
    // Side A must own the address, or the helper's bind to it would fail. The /32 keeps it a
    // single host that belongs to no subnet of the listener's link.
    QVERIFY2(lab_->ip(NetnsPair::A,
                      {QStringLiteral("addr"), QStringLiteral("add"), forged + QStringLiteral("/32"),
                       QStringLiteral("dev"), ifA},
                      &error),
             qPrintable(error));
    // The kernel passes what the program must judge itself.
    QVERIFY2(
        lab_->exec(NetnsPair::B,
                   {QStringLiteral("sysctl"), QStringLiteral("-qw"), QStringLiteral("net.ipv4.conf.all.rp_filter=0"),
                    QStringLiteral("net.ipv4.conf.%1.rp_filter=0").arg(lab_->interfaceName(NetnsPair::B))},
                   &error),
        qPrintable(error));
    test::ScopedHelpers helpers(*lab_);
    QProcess &listener = helpers.start(NetnsPair::B, {helperFlag, QStringLiteral("listen")});
    QStringList received;
    const QString ready = awaitLine(listener, QStringLiteral("LISTENING "), &received);
    QVERIFY2(!ready.isEmpty(), qPrintable(QString::fromLocal8Bit(listener.readAllStandardError())));
    QProcess &forger = helpers.start(
        NetnsPair::A, {helperFlag, QStringLiteral("forge"), ready.section(QLatin1Char(' '), 1), ifA, forged, addressA});
    QVERIFY(forger.waitForFinished(10000));
    QCOMPARE(forger.exitCode(), 0);
    // The genuine exit ends the listener; the forged one before it did not.
    QVERIFY(listener.waitForFinished(5000));
    // No line starts with NONE, so this reads everything the finished listener has left, its LOG
    // lines included. They are needed for the last check.
    awaitLine(listener, QStringLiteral("NONE"), &received, 0);
    const QString all = received.join(QLatin1Char('\n'));
    QVERIFY2(received.contains(QStringLiteral("ANN %1 4242 peer-a").arg(addressA)), qPrintable(all));
    QVERIFY2(received.contains(QStringLiteral("EXIT %1 peer-a").arg(addressA)), qPrintable(all));
    QVERIFY2(!all.contains(QStringLiteral("ANN ") + forged) && !all.contains(QStringLiteral("EXIT ") + forged),
             qPrintable(all));
    // Asks only whether the line is present: two forged datagrams come in quick succession, and
    // the service limits how often it writes this line.
    QVERIFY2(
        received.contains(
            QStringLiteral("LOG [UDP] Ignored an announcement from %1: not on the link it arrived on").arg(forged)),
        qPrintable(all));
}

void TestMulticastNetns::addressChangeRefreshesNetworkState()
{
    test::ScopedHelpers helpers(*lab_);
    QProcess &watcher = helpers.start(NetnsPair::A, {helperFlag, QStringLiteral("watch")});
    QStringList lines;
    QVERIFY2(!awaitLine(watcher, QStringLiteral("WATCHING"), &lines).isEmpty(),
             qPrintable(QString::fromLocal8Bit(watcher.readAllStandardError())));
    QCOMPARE(lines.first(), QStringLiteral("STATE")); // the veth's own address is not private

    QString error;
    // Added only after WATCHING was seen, when the watcher is set up and the first state has been
    // printed, so the next change can come only from a notification.
    QVERIFY2(lab_->ip(NetnsPair::A,
                      {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.77.0.1/24"),
                       QStringLiteral("dev"), lab_->interfaceName(NetnsPair::A)},
                      &error),
             qPrintable(error));
    // The prefix passes over further empty STATE lines. The exact comparison then shows that the
    // private address is the only one listed, although the interface has others.
    QCOMPARE(awaitLine(watcher, QStringLiteral("STATE 10"), &lines), QStringLiteral("STATE 10.77.0.1"));
    QVERIFY(watcher.waitForFinished(5000));
}

void TestMulticastNetns::wiredInstancesFindEachOtherAndExit()
{
    const QString addressA = lab_->address(NetnsPair::A), addressB = lab_->address(NetnsPair::B);
    test::ScopedHelpers helpers(*lab_);
    QProcess &stays = helpers.start(
        NetnsPair::B, {helperFlag, QStringLiteral("instance"), QStringLiteral("1"), QStringLiteral("stay")});
    QStringList seenB;
    // The helper prints ME before it starts anything, so this must be awaited before READY; the
    // other way round the line would be consumed and the fingerprint lost.
    const QString fingerprintB = awaitLine(stays, QStringLiteral("ME "), &seenB).section(QLatin1Char(' '), 1);
    QVERIFY2(!awaitLine(stays, QStringLiteral("READY"), &seenB).isEmpty(),
             qPrintable(QString::fromLocal8Bit(stays.readAllStandardError())));

    QElapsedTimer sinceStart;
    sinceStart.start();
    QProcess &leaves = helpers.start(
        NetnsPair::A, {helperFlag, QStringLiteral("instance"), QStringLiteral("0"), QStringLiteral("leave")});
    QStringList seenA;
    const QString fingerprintA = awaitLine(leaves, QStringLiteral("ME "), &seenA).section(QLatin1Char(' '), 1);
    // The newcomer's first burst is enough: each lists the other with its fingerprint.
    const QString listedByA = awaitLine(leaves, QStringLiteral("LISTED "), &seenA, 4000);
    QCOMPARE(listedByA, QStringLiteral("LISTED %1 %2").arg(addressB, fingerprintB));
    const QString listedByB = awaitLine(stays, QStringLiteral("LISTED "), &seenB, 4000);
    if (listedByB.isEmpty())
        qWarning("%s", stays.readAllStandardError().constData());
    QCOMPARE(listedByB, QStringLiteral("LISTED %1 %2").arg(addressA, fingerprintA));
    qInfo("listed both ways %lld ms after the second start", qint64(sinceStart.elapsed()));

    // Any input will do. It is sent only after both sides listed each other, so the removal that
    // follows on side B is due to the exit.
    leaves.write("leave\n");
    QVERIFY(!awaitLine(leaves, QStringLiteral("EXITED"), &seenA, 4000).isEmpty());
    QCOMPARE(awaitLine(stays, QStringLiteral("REMOVED "), &seenB, 4000), QStringLiteral("REMOVED ") + addressA);
    leaves.waitForFinished(5000);
    // An instance in "stay" mode doesn't react to input and would otherwise run until its time
    // limit.
    stays.kill();
    stays.waitForFinished(5000);
}

// A peer that has only a self-assigned address (and, as such hosts are set up, its default route on
// that link) announces from it; one beside it with both kinds of address finds it.
void TestMulticastNetns::selfAssignedPeerIsFound()
{
    const QString ifA = lab_->interfaceName(NetnsPair::A), ifB = lab_->interfaceName(NetnsPair::B);
    const QString addressA = lab_->address(NetnsPair::A) + QStringLiteral("/24");
    const QString selfA = QStringLiteral("169.254.10.1"), selfB = QStringLiteral("169.254.10.2/16");
    const auto addr = [](const QString &verb, const QString &address, const QString &dev) {
        return QStringList{QStringLiteral("addr"), verb, address, QStringLiteral("dev"), dev};
    };
    QString error;
    // Flushing takes away every address of the interface, including those earlier tests left
    // there, so that the self-assigned one is the only one.
    const QStringList flushA{QStringLiteral("addr"), QStringLiteral("flush"), QStringLiteral("dev"), ifA};
    QVERIFY2(lab_->ip(NetnsPair::A, flushA, &error), qPrintable(error));
    // Runs on every way out, also when a QVERIFY below returns early. The helpers are declared
    // later and so destroyed first, before the addresses change under them. Results are ignored,
    // since after an early return some of these things were never set up. The flush has to come
    // before the original address is added back.
    const auto restore = qScopeGuard([&] {
        lab_->ip(NetnsPair::A, {QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default")});
        lab_->ip(NetnsPair::A, flushA);
        lab_->ip(NetnsPair::A, addr(QStringLiteral("add"), addressA, ifA));
        lab_->ip(NetnsPair::B, addr(QStringLiteral("del"), selfB, ifB));
    });
    QVERIFY2(lab_->ip(NetnsPair::A, addr(QStringLiteral("add"), selfA + QStringLiteral("/16"), ifA), &error),
             qPrintable(error));
    // A default route without a gateway, bound to the link. The flush removed the routes that went
    // with the old address.
    QVERIFY2(lab_->ip(NetnsPair::A,
                      {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("dev"),
                       ifA, QStringLiteral("scope"), QStringLiteral("link")},
                      &error),
             qPrintable(error));
    QVERIFY2(lab_->ip(NetnsPair::B, addr(QStringLiteral("add"), selfB, ifB), &error), qPrintable(error));

    test::ScopedHelpers helpers(*lab_);
    QProcess &both = helpers.start(
        NetnsPair::B, {helperFlag, QStringLiteral("instance"), QStringLiteral("1"), QStringLiteral("stay")});
    QStringList seenB;
    QVERIFY2(!awaitLine(both, QStringLiteral("READY"), &seenB).isEmpty(),
             qPrintable(QString::fromLocal8Bit(both.readAllStandardError())));
    QProcess &selfOnly = helpers.start(
        NetnsPair::A, {helperFlag, QStringLiteral("instance"), QStringLiteral("0"), QStringLiteral("stay")});
    QStringList seenA;
    const QString fingerprintA = awaitLine(selfOnly, QStringLiteral("ME "), &seenA).section(QLatin1Char(' '), 1);
    const QString listed = awaitLine(both, QStringLiteral("LISTED "), &seenB, 6000);
    if (listed.isEmpty())
        qWarning("%s", both.readAllStandardError().constData());
    // The peer has to be listed under its self-assigned address, although side B still has its
    // original address beside its own self-assigned one.
    QCOMPARE(listed, QStringLiteral("LISTED %1 %2").arg(selfA, fingerprintA));
    selfOnly.kill();
    both.kill();
    selfOnly.waitForFinished(5000);
    both.waitForFinished(5000);
}

int main(int argc, char **argv)
{
    // Decided before QTest sees the arguments, since it would not know this flag. Requiring three
    // arguments guarantees that runHelper can read argv[2]. The literal has to stay equal to
    // helperFlag.
    if (argc >= 3 && qstrcmp(argv[1], "--helper") == 0)
        return runHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestMulticastNetns test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_multicast_netns.moc"
