/*
 * Checks how MulticastService sends and receives discovery datagrams, with fake sockets,
 * interfaces, clock and timers in place of the real ones. Apart from the payload check, the tests
 * each build a Rig, whose service asks for settings, server port and own fingerprint through
 * callbacks, so changing a field of the rig takes effect at the service's next query. Sent
 * datagrams are collected in net.sent; received ones are injected with deliver into the listener's
 * socket, which exists only after restart. Results are read from the sink's calls, the network log
 * and the captured log records.
 */
#include "core/network_log.h"
#include "net/discovery/multicast_service.h"
#include "support/fake_network.h"
#include "support/fake_time.h"
#include "support/log_capture.h"

#include <QTest>
#include <stdexcept>

using namespace vv;
using namespace vv::test;

namespace tst_multicast_service {

namespace {

// Stands in for the device list. Every callback is written to calls before anything is decided, so
// a test can tell a datagram that never reached the sink from one the sink turned down.
class FakeSink final : public AnnouncementSink {
public:
    bool isDiscoverable = true;
    bool probeThrows = false;
    QMap<QString, QString> listed; // ip -> fingerprint
    QStringList calls;

    bool discoverable() const override { return isDiscoverable; }
    QCoro::Task<void> udpAnnouncementReceived(QString ip, int port, QString fingerprint) override
    {
        calls << QStringLiteral("seen %1 %2 %3").arg(ip).arg(port).arg(fingerprint);
        // Thrown inside the coroutine, so the exception travels in the returned task and surfaces
        // where the service handles that task.
        if (probeThrows)
            throw std::runtime_error("probe went wrong");
        co_return;
    }
    bool udpExitReceived(const QString &ip, const QString &fingerprint) override
    {
        calls << QStringLiteral("exit %1 %2").arg(ip, fingerprint);
        // An exit counts only if the address is listed under the same fingerprint, compared
        // without regard to case. The entry is removed then, so a second equal exit returns false.
        // The return value decides whether the service logs the exit.
        if (!listed.contains(ip) || listed[ip].compare(fingerprint, Qt::CaseInsensitive) != 0)
            return false;
        listed.remove(ip);
        return true;
    }
};

NetworkInterfaceInfo iface(const char *name, int index, const char *ip)
{
    return {QString::fromLatin1(name), index, {QString::fromLatin1(ip)}, {24}};
}

// The fakes come from the base and are built before any member, and service is declared last,
// after the fields its callbacks read. The callbacks hold this, so a rig must stay where it was
// created and can't be copied or moved.
struct Rig : FakeUdpRig {
    FakeSink sink;
    MulticastSettings settings;
    std::optional<int> serverPort = 41285;
    QString own = QStringLiteral("ownfp");
    MulticastService service{
        MulticastEnvironment{[this] { return settings; }, [this] { return serverPort; }, [this] { return own; }},
        sink,
        factory,
        platform,
        networkLog,
        clock,
        timers};

    // Filled in after the service has been constructed, which works because interfaces are listed
    // only on demand. Tests replace the list before their first call.
    Rig() { platform.interfaces = {iface("eth0", 2, "10.0.0.5"), iface("wlan0", 3, "192.168.1.23")}; }

    QStringList logLines() const
    {
        QStringList out;
        for (const auto &e : networkLog.state())
            out << e.log;
        return out;
    }
    // Runs the task to its end, moving the fake time as it sleeps.
    bool finish(QCoro::Task<void> task)
    {
        // Set by the wrapper only if the task ends normally: an exception from the task skips the
        // assignment, and finish returns false. The wrapper takes the task by value, so the task
        // lives in the wrapper's frame.
        bool done = false;
        auto wrapper = [](QCoro::Task<void> t, bool *d) -> QCoro::Task<void> {
            co_await std::move(t);
            *d = true;
        }(std::move(task), &done);
        // At most 500 steps of 10 ms, that is 5 s of fake time, so a task that never ends fails
        // the test instead of hanging it. A task that completes without sleeping leaves the loop
        // at once and moves no time.
        for (int i = 0; i < 500 && !done; ++i)
            timers.advance(Millis(10));
        return done;
    }
    // True means that the task ended, not that anything was sent; the tests look at net.sent for
    // that.
    bool announce(AnnounceFlags flags) { return finish(service.sendAnnouncement(flags)); }
    // Returns the newest socket, which is the listener's only as long as no other was created
    // after it. Announcements use a socket of their own, so fetch it straight after restart.
    FakeUdpSocket *listener() const { return net.sockets.isEmpty() ? nullptr : net.sockets.last().data(); }
    bool restart() { return finish(service.restartListener()); }
};

AnnounceFlags flagsOf(bool force, bool exit, bool burst) { return AnnounceFlags{force, exit, burst}; }

} // namespace

class TestMulticastService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void payloadFormat();
    void throttle();
    void sendConditions_data();
    void sendConditions();
    void burstOverTwoInterfaces();
    void exitIsSentOnce();
    void interfaceFailures_data();
    void interfaceFailures();
    void announcementFailure_data();
    void announcementFailure();
    void usableInterfaceFilter();
    void interfaceCacheLivesFiveSeconds();
    void listenerStart();
    void listenerStartWithoutJoin();
    void listenerBindFailure();
    void datagrams_data();
    void datagrams();
    void senderOnArrivalLink_data();
    void senderOnArrivalLink();
    void announcementLinesPerSenderBounded();
    void receiveAndSocketErrors();
    void probeFailureIsLogged();
};

void TestMulticastService::payloadFormat()
{
    // Three fields separated by bars: the tag, the fingerprint and the port. A missing port is
    // what makes the payload an exit.
    QCOMPARE(announcementPayload(QStringLiteral("ab12"), 41285), QByteArray("Q10|ab12|41285"));
    QCOMPARE(announcementPayload(QStringLiteral("ab12"), std::nullopt), QByteArray("Q10|ab12|exit"));
}

void TestMulticastService::throttle()
{
    Rig r;
    // With a single interface a plain announcement is exactly one datagram, so the difference in
    // net.sent tells whether it was let through.
    r.platform.interfaces = {iface("eth0", 2, "10.0.0.5")};
    auto count = [&](AnnounceFlags f) {
        const auto before = r.net.sent.size();
        r.announce(f);
        return int(r.net.sent.size() - before);
    };
    QCOMPARE(count(flagsOf(false, false, false)), 1); // 0 s
    r.clock.advance(Millis(2000));
    QCOMPARE(count(flagsOf(false, true, false)), 1); // exit at 2 s is sent
    r.clock.advance(Millis(1000));
    QCOMPARE(count(flagsOf(false, false, false)), 0); // 3 s: throttled
    r.clock.advance(Millis(7000));
    QCOMPARE(count(flagsOf(false, false, false)), 1); // 10 s after the first: the exit did not move the window
    r.clock.advance(Millis(3000));
    QCOMPARE(count(flagsOf(false, false, false)), 0);
    QCOMPARE(count(flagsOf(true, false, false)), 1); // forced
    r.clock.advance(Millis(9000));
    // Now at 22 s: 12 s after the plain announcement at 10 s, which would be enough, but only 9 s
    // after the forced one at 13 s. So the window runs from the forced one.
    QCOMPARE(count(flagsOf(false, false, false)), 0); // the forced one moved the window
}

void TestMulticastService::sendConditions_data()
{
    QTest::addColumn<bool>("discoverable");
    QTest::addColumn<bool>("serverRunning");
    QTest::addColumn<bool>("exit");
    QTest::addColumn<int>("sent");
    QTest::newRow("normal") << true << true << false << 1;
    QTest::newRow("not discoverable") << false << true << false << 0;
    QTest::newRow("server down") << true << false << false << 0;
    // An exit goes out whatever the other two conditions are, so that peers can still be told when
    // the server is already down.
    QTest::newRow("exit, not discoverable, server down") << false << false << true << 1;
}

void TestMulticastService::sendConditions()
{
    QFETCH(bool, discoverable);
    QFETCH(bool, serverRunning);
    QFETCH(bool, exit);
    QFETCH(int, sent);
    Rig r;
    r.platform.interfaces = {iface("eth0", 2, "10.0.0.5")};
    r.sink.isDiscoverable = discoverable;
    if (!serverRunning)
        r.serverPort.reset();
    // Forced, so the throttle has no part in the result. The call must end properly in the rows
    // where nothing is sent too.
    QVERIFY(r.announce(flagsOf(true, exit, false)));
    QCOMPARE(int(r.net.sent.size()), sent);
    // One network log line for a send and none for a skipped one, hence the same number as the
    // datagrams.
    QCOMPARE(r.logLines().size(), sent);
}

void TestMulticastService::burstOverTwoInterfaces()
{
    Rig r;
    r.serverPort = 41300; // the running port wins over the configured one
    const qint64 start = r.clock.monotonicMs();
    QVERIFY(r.announce(flagsOf(false, false, true)));

    // Three rounds over two interfaces.
    QCOMPARE(r.net.sent.size(), 6);
    const QStringList via{QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.23")};
    for (int i = 0; i < 6; ++i) {
        const SentDatagram &d = r.net.sent[i];
        QCOMPARE(d.data, QByteArray("Q10|ownfp|41300"));
        QCOMPARE(d.to, QHostAddress(QStringLiteral("224.0.0.192")));
        QCOMPARE(d.port, quint16(41285));
        // Within a round the interfaces follow in their listed order, and rounds are 120 ms apart.
        // For i = 3 that gives via[1], the wlan0 address, and 120 * 1 = 120 ms after the start.
        QCOMPARE(d.viaAddress, via[i % 2]);
        QCOMPARE(d.atMs - start, qint64(120 * (i / 2)));
        QCOMPARE(d.ttl, 1);
        QVERIFY(!d.loopback);
    }
    // The whole burst leaves a single line that names each interface once, not one line per round.
    QCOMPARE(r.logLines(), QStringList{QStringLiteral(
                               "[UDP] Announcement to 224.0.0.192:41285; TCP endpoint 41300 via eth0, wlan0")});
    // All six datagrams share one socket, which is closed at the end.
    QCOMPARE(r.net.closes, 1);
}

void TestMulticastService::exitIsSentOnce()
{
    Rig r;
    r.settings.multicastPort = 5999;
    r.settings.multicastGroup = QStringLiteral("239.1.2.3");
    // The burst flag is set as well, yet there is one datagram for each of the two interfaces
    // instead of six: exit overrides burst.
    QVERIFY(r.announce(flagsOf(false, true, true)));
    QCOMPARE(r.net.sent.size(), 2);
    QCOMPARE(r.net.sent[0].data, QByteArray("Q10|ownfp|exit"));
    QCOMPARE(r.net.sent[0].port, quint16(5999));
    QCOMPARE(r.logLines(), QStringList{QStringLiteral("[UDP] Exit announcement to 239.1.2.3:5999 via eth0, wlan0")});
}

void TestMulticastService::interfaceFailures_data()
{
    QTest::addColumn<QList<NetworkInterfaceInfo>>("interfaces");
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<bool>("fallbackFails");
    QTest::addColumn<int>("sent");
    QTest::addColumn<QString>("via");
    QTest::addColumn<QStringList>("warnings");
    const QList<NetworkInterfaceInfo> two{iface("eth0", 2, "10.0.0.5"), iface("wlan0", 3, "192.168.1.23")};
    const QString eth0Warning = QStringLiteral("Failed to send multicast on eth0");
    // Without a usable interface the datagram is sent with none selected, and the system picks the
    // route. The burst still has its three rounds, so three are sent.
    QTest::newRow("no interface, default route") << QList<NetworkInterfaceInfo>{} << QStringList{} << false << 3
                                                 << QStringLiteral("default route") << QStringList{};
    QTest::newRow("no interface, nothing accepted") << QList<NetworkInterfaceInfo>{} << QStringList{} << true << 0
                                                    << QStringLiteral("no interface") << QStringList{};
    // The refusing interface is tried again in every round, which gives three equal warnings, and
    // the other one still gets its three datagrams. Only the interface that worked is named in the
    // log line.
    QTest::newRow("one interface refuses")
        << two << QStringList{QStringLiteral("10.0.0.5")} << false << 3 << QStringLiteral("wlan0")
        << QStringList{eth0Warning, eth0Warning, eth0Warning};
}

void TestMulticastService::interfaceFailures()
{
    QFETCH(QList<NetworkInterfaceInfo>, interfaces);
    QFETCH(QStringList, failing);
    QFETCH(bool, fallbackFails);
    QFETCH(int, sent);
    QFETCH(QString, via);
    QFETCH(QStringList, warnings);
    Rig r;
    r.platform.interfaces = interfaces;
    // Keyed by the interface's address, not its name.
    r.net.failingInterfaces = QSet<QString>(failing.begin(), failing.end());
    r.net.failUnselectedSend = fallbackFails;
    LogCapture capture;
    QVERIFY(r.announce(flagsOf(false, false, true)));
    QCOMPARE(int(r.net.sent.size()), sent);
    // An empty viaAddress marks a send with no interface selected. It may occur only when there
    // was no interface to choose, not as a fallback for one that refused.
    for (const auto &d : r.net.sent)
        QCOMPARE(d.viaAddress.isEmpty(), interfaces.isEmpty());
    // Written even when nothing could be sent; the part after "via" then says "no interface".
    QCOMPARE(r.logLines(),
             QStringList{QStringLiteral("[UDP] Announcement to 224.0.0.192:41285; TCP endpoint 41285 via ") + via});
    QCOMPARE(capture.lines(QStringLiteral("Multicast")), warnings);
}

void TestMulticastService::announcementFailure_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("bindFails");
    QTest::addColumn<QString>("error");
    QTest::newRow("bad group") << QStringLiteral("not-an-address") << false
                               << QStringLiteral("Invalid multicast group address: not-an-address");
    QTest::newRow("bind refused") << QStringLiteral("224.0.0.192") << true
                                  << QStringLiteral("Cannot bind: Address already in use");
}

void TestMulticastService::announcementFailure()
{
    QFETCH(QString, group);
    QFETCH(bool, bindFails);
    QFETCH(QString, error);
    Rig r;
    r.settings.multicastGroup = group;
    r.net.failBind = bindFails;
    LogCapture capture;
    // Must still end normally: a failure is logged by the service and not passed on to the caller,
    // in which case announce would return false.
    QVERIFY(r.announce(flagsOf(false, false, false)));
    QVERIFY(r.net.sent.isEmpty());
    QCOMPARE(r.logLines(), QStringList{QStringLiteral("[UDP] Announcement failed: ") + error});
    QCOMPARE(capture.records.size(), 2); // the warning, and the network log's own line
    QCOMPARE(capture.records[0].message, QStringLiteral("Failed to send multicast announcement"));
    QCOMPARE(capture.records[0].error, error);
    // The socket is closed on the failing path too, also for a bad group address.
    QCOMPARE(r.net.closes, 1);
}

void TestMulticastService::usableInterfaceFilter()
{
    Rig r;
    r.platform.interfaces = {iface("awdl0", 4, "10.0.0.9"),
                             iface("AWDL1", 5, "10.0.0.10"),
                             iface("llw0", 6, "10.0.0.11"),
                             iface("LLW1", 7, "10.0.0.12"),
                             iface("lo", 1, "127.0.0.1"),
                             {QStringLiteral("tap0"), 8, {}},
                             {QStringLiteral("eth0"),
                              2,
                              {QStringLiteral("127.0.0.2"), QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.6")}},
                             iface("myllw", 9, "10.0.0.13")};
    const QList<MulticastInterface> expected{{QStringLiteral("eth0"), 2, QStringLiteral("10.0.0.5")},
                                             {QStringLiteral("myllw"), 9, QStringLiteral("10.0.0.13")}};
    QCOMPARE(r.service.usableInterfaces(), expected);
}

void TestMulticastService::interfaceCacheLivesFiveSeconds()
{
    Rig r;
    const auto first = r.service.usableInterfaces();
    r.platform.interfaces = {iface("eth1", 9, "10.0.9.9")};
    // At 4999 ms the old list still holds, although the platform already reports another one. One
    // millisecond later the age is exactly 5000 ms and the interfaces are listed again. The
    // listings counter tells a cached answer from a fresh one that happens to be equal.
    r.clock.advance(Millis(4999));
    QCOMPARE(r.service.usableInterfaces(), first);
    QCOMPARE(r.platform.listings, 1);
    r.clock.advance(Millis(1));
    QCOMPARE(r.service.usableInterfaces().first().name, QStringLiteral("eth1"));
    QCOMPARE(r.platform.listings, 2);
    // Drops the list without any time passing, so the next call asks the platform for a third
    // time.
    r.service.invalidateInterfaceCache();
    r.service.usableInterfaces();
    QCOMPARE(r.platform.listings, 3);
}

void TestMulticastService::listenerStart()
{
    Rig r;
    // The refused interface sits between two that join, which shows that a failed join doesn't
    // stop the ones after it. It leaves a warning, and the start line names only the interfaces
    // that joined.
    r.net.refusedJoins = {QStringLiteral("192.168.1.23")};
    r.platform.interfaces.append(iface("eth1", 4, "10.0.1.5"));
    LogCapture capture;
    QVERIFY(r.restart());
    QVERIFY(r.service.listening());
    FakeUdpSocket *socket = r.listener();
    QVERIFY(socket->reuse);
    QCOMPARE(socket->localPort(), quint16(41285));
    QCOMPARE(socket->joined, (QStringList{QStringLiteral("10.0.0.5"), QStringLiteral("10.0.1.5")}));
    QCOMPARE(socket->ttl, 1);
    QVERIFY(!socket->loopback);
    QCOMPARE(capture.lines(QStringLiteral("Multicast")),
             QStringList{QStringLiteral("Failed to join multicast on wlan0")});
    QCOMPARE(r.logLines(), QStringList{QStringLiteral("[UDP] Starting multicast listener on 41285 via eth0, eth1")});

    r.settings.multicastPort = 5999;
    // Changing the settings alone does nothing to a running listener; the old socket is closed and
    // the new port taken only by the restart.
    QCOMPARE(r.net.closes, 0);
    QVERIFY(r.restart());
    QCOMPARE(r.net.closes, 1);
    QCOMPARE(r.listener()->localPort(), quint16(5999));
    QCOMPARE(r.logLines().last(), QStringLiteral("[UDP] Restarting multicast listener on 5999 via eth0, eth1"));

    bool stopped = false;
    // The service and the result are passed as parameters, since a capturing lambda would be
    // destroyed while its coroutine might still run. stopListener returns whether there was
    // something to stop: true here, false in the second call.
    QVERIFY(r.finish([](MulticastService &s, bool *out) -> QCoro::Task<void> {
        *out = co_await s.stopListener();
    }(r.service, &stopped)));
    QVERIFY(stopped);
    QVERIFY(!r.service.listening());
    QVERIFY(r.finish([](MulticastService &s, bool *out) -> QCoro::Task<void> {
        *out = co_await s.stopListener();
    }(r.service, &stopped)));
    QVERIFY(!stopped);

    // A restart while not discoverable ends normally but creates no socket at all, as the
    // unchanged count shows.
    r.sink.isDiscoverable = false;
    const auto sockets = r.net.sockets.size();
    QVERIFY(r.restart());
    QVERIFY(!r.service.listening());
    QCOMPARE(r.net.sockets.size(), sockets);
}

void TestMulticastService::listenerStartWithoutJoin()
{
    Rig r;
    r.platform.interfaces.clear();
    LogCapture capture;
    QVERIFY(r.restart());
    // With no group joined the listener still counts as running. The only signs are the warning
    // and "via no interface" in the start line.
    QVERIFY(r.service.listening());
    QCOMPARE(capture.lines(QStringLiteral("Multicast")),
             QStringList{QStringLiteral("No network interfaces joined multicast group 224.0.0.192")});
    QCOMPARE(r.logLines(), QStringList{QStringLiteral("[UDP] Starting multicast listener on 41285 via no interface")});
}

void TestMulticastService::listenerBindFailure()
{
    Rig r;
    r.net.failBind = true;
    LogCapture capture;
    QVERIFY(r.restart());
    QVERIFY(!r.service.listening());
    QCOMPARE(capture.lines(QStringLiteral("Multicast")), QStringList{QStringLiteral("Failed to bind socket")});
    QCOMPARE(capture.records.first().error, QStringLiteral("Address already in use"));
    // A failed bind goes to the program log only; the network log gets no start line for a
    // listener that never ran.
    QVERIFY(r.logLines().isEmpty());
    QCOMPARE(r.net.closes, 1);

    r.net.failBind = false;
    // Here the bind succeeds and the failure comes afterwards, from listing the interfaces. The
    // open socket must be closed again, which makes the second close, and the service must not
    // report itself as listening.
    r.platform.failListing = true;
    QVERIFY(r.restart());
    QVERIFY(!r.service.listening());
    QCOMPARE(r.net.closes, 2);
    QCOMPARE(capture.records.last().error, QStringLiteral("interface listing refused"));
}

void TestMulticastService::datagrams_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("discoverable");
    QTest::addColumn<bool>("serverRunning");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("calls");
    const QString peer = QStringLiteral("10.0.0.20");
    const QStringList none;
    // The log line quotes the port field as it was received, blanks and signs included.
    auto invalidPort = [&](const char *port) {
        return QStringList{QStringLiteral("[UDP] Announcement from 10.0.0.20 with invalid TCP port ")
                           + QLatin1String(port)};
    };
    const QStringList announced{QStringLiteral("[UDP] Announcement from 10.0.0.20; TCP endpoint 10.0.0.20:41290")};
    QTest::newRow("announcement") << QByteArray("Q10|peerfp|41290") << peer << true << true << announced
                                  << QStringList{QStringLiteral("seen 10.0.0.20 41290 peerfp")};
    QTest::newRow("extra fields ignored") << QByteArray("Q10|peerfp|41290|more") << peer << true << true << announced
                                          << QStringList{QStringLiteral("seen 10.0.0.20 41290 peerfp")};
    QTest::newRow("highest port") << QByteArray("Q10|peerfp|65535") << peer << true << true
                                  << QStringList{QStringLiteral(
                                         "[UDP] Announcement from 10.0.0.20; TCP endpoint 10.0.0.20:65535")}
                                  << QStringList{QStringLiteral("seen 10.0.0.20 65535 peerfp")};
    // Datagrams with the service's own fingerprint, too few fields or another tag are dropped
    // without a log line, so they neither fill the log nor reach the sink.
    QTest::newRow("own fingerprint") << QByteArray("Q10|ownfp|41290") << peer << true << true << none << none;
    QTest::newRow("own fingerprint upper case")
        << QByteArray("Q10|OWNFP|41290") << peer << true << true << none << none;
    QTest::newRow("two fields") << QByteArray("Q10|peerfp") << peer << true << true << none << none;
    QTest::newRow("other tag") << QByteArray("X10|peerfp|41290") << peer << true << true << none << none;
    // The port must consist of digits and lie between 1 and 65535. A sign or a blank is refused
    // even though the digits after it would be a valid port.
    QTest::newRow("port 0") << QByteArray("Q10|peerfp|0") << peer << true << true << invalidPort("0") << none;
    QTest::newRow("port 65536") << QByteArray("Q10|peerfp|65536") << peer << true << true << invalidPort("65536")
                                << none;
    QTest::newRow("port letters") << QByteArray("Q10|peerfp|abc") << peer << true << true << invalidPort("abc") << none;
    QTest::newRow("port with sign") << QByteArray("Q10|peerfp|+80") << peer << true << true << invalidPort("+80")
                                    << none;
    QTest::newRow("port with blank") << QByteArray("Q10|peerfp| 80") << peer << true << true << invalidPort(" 80")
                                     << none;
    QTest::newRow("exit") << QByteArray("Q10|peerfp|exit") << peer << true << true
                          << QStringList{QStringLiteral("[UDP] Exit announcement from 10.0.0.20")}
                          << QStringList{QStringLiteral("exit 10.0.0.20 peerfp")};
    // The service passes the exit on and leaves the decision to the sink. The call is recorded,
    // but because the sink returns false no exit line is logged.
    QTest::newRow("exit, mismatched fingerprint") << QByteArray("Q10|otherfp|exit") << peer << true << true << none
                                                  << QStringList{QStringLiteral("exit 10.0.0.20 otherfp")};
    QTest::newRow("exit from unknown address") << QByteArray("Q10|peerfp|exit") << QStringLiteral("10.0.0.99") << true
                                               << true << none << QStringList{QStringLiteral("exit 10.0.0.99 peerfp")};
    QTest::newRow("invalid UTF-8") << QByteArray("Q10|peer\xff\xfe|41290") << peer << true << true
                                   << QStringList{QStringLiteral("[UDP] Invalid UTF-8 in datagram from 10.0.0.20")}
                                   << none;
    // Both conditions are checked for each datagram, not only when the listener starts. With
    // either one unmet the datagram is dropped silently, and that includes an exit.
    QTest::newRow("not discoverable") << QByteArray("Q10|peerfp|41290") << peer << false << true << none << none;
    QTest::newRow("server down") << QByteArray("Q10|peerfp|exit") << peer << true << false << none << none;
}

void TestMulticastService::datagrams()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, from);
    QFETCH(bool, discoverable);
    QFETCH(bool, serverRunning);
    QFETCH(QStringList, log);
    QFETCH(QStringList, calls);
    Rig r;
    r.sink.listed = {{QStringLiteral("10.0.0.20"), QStringLiteral("peerfp")}};
    QVERIFY(r.restart());
    // Restarting has already written its own line, so only lines from this point on are compared.
    const qsizetype startLines = r.logLines().size();
    // Changed only after the restart, because a service that isn't discoverable would not start a
    // listener and there would be no socket to deliver to.
    r.sink.isDiscoverable = discoverable;
    if (!serverRunning)
        r.serverPort.reset();

    r.listener()->deliver(payload, from);
    QCOMPARE(r.logLines().mid(startLines), log);
    QCOMPARE(r.sink.calls, calls);
}

void TestMulticastService::senderOnArrivalLink_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("arrivedOn");
    QTest::addColumn<QStringList>("calls");
    const QByteArray hello("Q10|peerfp|41290");
    const QByteArray exit("Q10|peerfp|exit");
    const QStringList none;
    // eth0 (2) is 10.0.0.5/24, wlan0 (3) 192.168.1.23/24.
    QTest::newRow("on eth0") << hello << QStringLiteral("10.0.0.20") << 2
                             << QStringList{QStringLiteral("seen 10.0.0.20 41290 peerfp")};
    QTest::newRow("on wlan0") << hello << QStringLiteral("192.168.1.40") << 3
                              << QStringList{QStringLiteral("seen 192.168.1.40 41290 peerfp")};
    QTest::newRow("exit on eth0") << exit << QStringLiteral("10.0.0.20") << 2
                                  << QStringList{QStringLiteral("exit 10.0.0.20 peerfp")};
    QTest::newRow("foreign address") << hello << QStringLiteral("198.51.100.7") << 2 << none;
    QTest::newRow("next subnet") << hello << QStringLiteral("10.0.1.20") << 2 << none;
    // The address fits wlan0, but the datagram came in on eth0. The sender has to match the
    // interface of arrival, not just one of the interfaces.
    QTest::newRow("other interface's subnet") << hello << QStringLiteral("192.168.1.40") << 2 << none;
    QTest::newRow("unknown interface") << hello << QStringLiteral("10.0.0.20") << 7 << none;
    // Index 0 means that the arrival interface isn't known. The sender is then refused although
    // its address would fit eth0, and the last row shows the same for a self-assigned address.
    QTest::newRow("interface not told") << hello << QStringLiteral("10.0.0.20") << 0 << none;
    QTest::newRow("IPv6 sender") << hello << QStringLiteral("fe80::1") << 2 << none;
    QTest::newRow("forged exit") << exit << QStringLiteral("198.51.100.7") << 2 << none;
    // Never routed: a self-assigned source is on the link it arrived on, whatever that link's
    // listed addresses (which leave link-local ones out).
    QTest::newRow("self-assigned on eth0")
        << hello << QStringLiteral("169.254.7.9") << 2 << QStringList{QStringLiteral("seen 169.254.7.9 41290 peerfp")};
    QTest::newRow("self-assigned exit") << exit << QStringLiteral("169.254.7.9") << 3
                                        << QStringList{QStringLiteral("exit 169.254.7.9 peerfp")};
    QTest::newRow("self-assigned, interface not told") << hello << QStringLiteral("169.254.7.9") << 0 << none;
}

// Announcements go to a link-local group with TTL 1: one from outside the link is forged, and
// taking it would aim our connections (or an exit's removal) wherever the forger likes.
void TestMulticastService::senderOnArrivalLink()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, from);
    QFETCH(int, arrivedOn);
    QFETCH(QStringList, calls);
    Rig r;
    // The sender is listed under the matching fingerprint, so the sink would accept a forged exit.
    // An empty calls list therefore proves that the service itself stopped it.
    r.sink.listed = {{from, QStringLiteral("peerfp")}};
    QVERIFY(r.restart());
    r.listener()->deliver(payload, from, arrivedOn);
    QCOMPARE(r.sink.calls, calls);
    // The same line is used for announcements and exits from a sender that isn't on the link.
    if (calls.isEmpty())
        QCOMPARE(r.logLines().last(),
                 QStringLiteral("[UDP] Ignored an announcement from %1: not on the link it arrived on").arg(from));
}

// A sender's flood leaves one line a second; the lines left out are counted before its next.
void TestMulticastService::announcementLinesPerSenderBounded()
{
    Rig r;
    QVERIFY(r.restart());
    const qsizetype startLines = r.logLines().size();
    // Fifty announcements over 500 ms, with ports 6000 to 6049. The first is logged at 0 ms and
    // the other 49 fall within its second.
    for (int i = 0; i < 50; ++i) {
        r.listener()->deliver(QByteArray("Q10|peerfp|") + QByteArray::number(6000 + i), QStringLiteral("10.0.0.20"));
        r.clock.advance(Millis(10));
    }
    // A line about an invalid port counts against the same limit, so this is the 50th one left
    // out. The next sender has a limit of its own and is logged at once.
    r.listener()->deliver(QByteArray("Q10|peerfp|0"), QStringLiteral("10.0.0.20"));
    r.listener()->deliver(QByteArray("Q10|otherfp|41290"), QStringLiteral("10.0.0.21"));
    r.clock.advance(Millis(500));
    // Now 1000 ms after the first line, so a line is allowed again, preceded by the count of 49 +
    // 1 = 50 left out.
    r.listener()->deliver(QByteArray("Q10|peerfp|7000"), QStringLiteral("10.0.0.20"));
    QCOMPARE(r.logLines().mid(startLines),
             (QStringList{QStringLiteral("[UDP] Announcement from 10.0.0.20; TCP endpoint 10.0.0.20:6000"),
                          QStringLiteral("[UDP] Announcement from 10.0.0.21; TCP endpoint 10.0.0.21:41290"),
                          QStringLiteral("[UDP] \u2026 50 more announcements from 10.0.0.20 not shown"),
                          QStringLiteral("[UDP] Announcement from 10.0.0.20; TCP endpoint 10.0.0.20:7000")}));
    // Every announcement still reaches the list, which has limits of its own.
    QCOMPARE(r.sink.calls.size(), 52);

    // Forged senders share one line a second, whatever addresses they make up.
    const qsizetype before = r.logLines().size();
    // Each datagram has a different source, so a limit kept per sender would let 50 lines through.
    for (int i = 0; i < 50; ++i)
        r.listener()->deliver(QByteArray("Q10|peerfp|22"), QStringLiteral("198.51.100.%1").arg(i));
    QCOMPARE(r.logLines().size(), before + 1);
    QCOMPARE(r.sink.calls.size(), 52);
}

void TestMulticastService::receiveAndSocketErrors()
{
    Rig r;
    QVERIFY(r.restart());
    LogCapture capture;
    FakeUdpSocket *socket = r.listener();
    // The read fails but the datagram stays queued in the fake socket, so the first delivery
    // produces a warning and no call.
    socket->failNextReceive();
    socket->deliver(QByteArray("Q10|peerfp|41290"), QStringLiteral("10.0.0.20"));
    QCOMPARE(capture.lines(QStringLiteral("Multicast")),
             QStringList{QStringLiteral("Failed to read multicast datagram")});
    QVERIFY(r.sink.calls.isEmpty());

    // The datagram left waiting is read with the next event.
    socket->deliver(QByteArray("Q10|peerfp|41291"), QStringLiteral("10.0.0.21"));
    QCOMPARE(r.sink.calls, (QStringList{QStringLiteral("seen 10.0.0.20 41290 peerfp"),
                                        QStringLiteral("seen 10.0.0.21 41291 peerfp")}));

    // A socket error is only logged; the listener stays up and no restart follows by itself.
    Q_EMIT socket->errorOccurred(QStringLiteral("Network down"));
    QCOMPARE(r.logLines().last(), QStringLiteral("[UDP] Listener failed: Network down"));
    QVERIFY(r.service.listening());
}

void TestMulticastService::probeFailureIsLogged()
{
    Rig r;
    // The sink's coroutine fails after the datagram was accepted. The service has to catch the
    // exception and write its text to the network log, where it follows the line for the
    // announcement.
    r.sink.probeThrows = true;
    QVERIFY(r.restart());
    r.listener()->deliver(QByteArray("Q10|peerfp|41290"), QStringLiteral("10.0.0.20"));
    QCOMPARE(r.logLines().last(), QStringLiteral("[UDP] probe went wrong"));
}

QTEST_GUILESS_MAIN(TestMulticastService)
} // namespace tst_multicast_service

#include "tst_multicast_service.moc"
