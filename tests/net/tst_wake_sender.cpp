/*
 * Runs the wake coroutine, the status check and the local MAC lookup against fake sockets,
 * platforms and time, and tries the Linux route lookup on the real system. A coroutine starts
 * running when it is called and stops at its first wait; from there it moves only when the test
 * advances the fake timers. Its outcome comes back through pointers the test passes in, while the
 * fake network keeps each sent datagram for counting. The objects behind those pointers therefore
 * have to live until the coroutine has ended.
 */
#include "net/wol/wake_sender.h"
#include "support/fake_network.h"
#include "support/fake_time.h"
#include "support/fake_wake_platform.h"
#include "support/log_capture.h"

#include <QTest>

using namespace vv;
using vv::test::FakeWakePlatform;
using namespace std::chrono_literals;

namespace tst_wake_sender {

namespace {
// What one call of the record callback was given, kept so that it can be checked after the wake.
struct Recorded {
    PowerHistoryResult result;
    std::optional<QString> reason;
};

// The address shares its first three octets with the en0 address in OneLink, so their broadcasts
// coincide and each route has four targets. The alias reappears in the expected log and error
// texts. The MAC texts are stored unchecked, which lets tests pass bad ones.
FavoriteDevice favoriteWith(QStringList macs)
{
    FavoriteDevice f;
    f.id = QStringLiteral("0123456789abcdef0123456789abcdef");
    f.fingerprint = QStringLiteral("ab").repeated(20);
    f.ip = QStringLiteral("192.168.1.40");
    f.port = 41285;
    f.alias = QStringLiteral("Office");
    f.deviceType = DeviceType::mac;
    f.macAddresses = macs;
    return f;
}

// One interface, fake time and sockets, and the logs a wake writes.
struct OneLink {
    // The order matters twice. Members are built from top to bottom, and timers, net and sockets
    // each take one declared above them. The first test also unpacks the struct by position, so a
    // member added or moved here must be matched there.
    test::FakeClock clock;
    test::FakeTimers timers{clock};
    test::FakeUdpNet net{clock};
    test::FakeUdpSocketFactory sockets{net};
    test::FakeNetworkPlatform platform;
    NetworkLogNotifier log;
    test::LogCapture capture;
    OneLink() { platform.interfaces = {{QStringLiteral("en0"), 2, {QStringLiteral("192.168.1.23")}}}; }
};

// Coroutine bodies as plain functions: a capturing lambda would die at its first suspension.
struct WakeRun {
    // Tells a wake that is still waiting from one that has ended; an empty error with done set
    // means success.
    bool done = false;
    QString error;
};
// The favourite and the callback are taken by value, so they live in the coroutine's own frame;
// the rest is only pointed to and stays with the caller. The exception is caught here and turned
// into text because the tests drop the returned task.
QCoro::Task<void> runWake(FavoriteDevice f, NetworkPlatform *platform, UdpSocketFactory *sockets, Timers *timers,
                          NetworkLogNotifier *log, RecordOutgoingWake record, WakeRun *out)
{
    try {
        co_await wakeFavorite(std::move(f), *platform, *sockets, *timers, *log, std::move(record),
                              [](const std::exception_ptr &e) { return log::describe(e); });
    } catch (const std::exception &e) {
        // The text is stored before done is set, and done is set on success and failure alike, so
        // a test can always check done first.
        out->error = QString::fromUtf8(e.what());
    }
    out->done = true;
}

} // namespace

class TestWakeSender : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sendsOnePacketPerTargetForEqualMacs()
    {
        OneLink rig;
        auto &[clock, timers, net, sockets, platform, log, capture] = rig;
        QList<Recorded> history;
        RecordOutgoingWake record = [&](FavoriteDevice, QString, PowerHistoryResult r,
                                        std::optional<QString> reason) -> QCoro::Task<void> {
            history.append({r, reason});
            co_return;
        };
        WakeRun run;
        // Two spellings of one address. Comparing the texts as stored would send everything twice,
        // 48 datagrams instead of 24.
        const QStringList macs{QStringLiteral("AA-BB-CC-DD-EE-FF"), QStringLiteral("aabb.ccdd.eeff")};
        runWake(favoriteWith(macs), &platform, &sockets, &timers, &log, record, &run);
        QVERIFY(!run.done); // waits 150 ms between passes
        // One millisecond short of the pause, so the run must still be waiting. The full second
        // that follows covers the rest of this pause and the next one.
        timers.advance(149ms);
        QVERIFY(!run.done);
        timers.advance(1s);
        QVERIFY(run.done);
        QCOMPARE(run.error, QString());
        // Two routes (en0, any), four targets each, three passes, one packet: both texts are one MAC.
        QCOMPARE(net.sent.size(), 2 * 4 * 3);
        QCOMPARE(net.sent.first().data, buildMagicPacket(QStringLiteral("aa:bb:cc:dd:ee:ff")));
        // One history entry for the whole wake, not one for each packet or pass.
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first().result, PowerHistoryResult::performed);
        QCOMPARE(log.state().size(), 2);
        // The log names both stored entries in normalised form, repeat included; only the sending
        // drops the repeat.
        QCOMPARE(log.state().at(0).log, QStringLiteral("[UDP] Sending Wake-on-LAN to Office: MAC aa:bb:cc:dd:ee:ff, "
                                                       "aa:bb:cc:dd:ee:ff, last IP 192.168.1.40"));
        // Each target is named once although it was used in three passes, in sending order with
        // en0 ahead of "any".
        QCOMPARE(
            log.state().at(1).log,
            QStringLiteral("[UDP] Sent Wake-on-LAN to Office via en0 -> 255.255.255.255:9, en0 -> 255.255.255.255:7, "
                           "en0 -> 192.168.1.255:9, en0 -> 192.168.1.255:7, any -> 255.255.255.255:9, "
                           "any -> 255.255.255.255:7, any -> 192.168.1.255:9, any -> 192.168.1.255:7"));
    }

    // A favourite's list, however it was made, wakes at most 16 addresses.
    void oversizedMacListIsCut()
    {
        OneLink rig;
        RecordOutgoingWake record = [](FavoriteDevice, QString, PowerHistoryResult,
                                       std::optional<QString>) -> QCoro::Task<void> { co_return; };
        QStringList macs;
        // The index is split over the last two octets, so all addresses differ: 15 gives 00:0f and
        // 3599 gives 0e:0f. Repeats would be merged and leave the limit untested.
        for (int i = 0; i < 3600; ++i)
            macs << QStringLiteral("02:00:00:00:%1:%2")
                        .arg(i >> 8, 2, 16, QLatin1Char('0'))
                        .arg(i & 0xff, 2, 16, QLatin1Char('0'));
        WakeRun run;
        runWake(favoriteWith(macs), &rig.platform, &rig.sockets, &rig.timers, &rig.log, record, &run);
        rig.timers.advance(1s);
        // 16 addresses times 24 datagrams make 384.
        QVERIFY(run.done);
        // Two routes, four targets each, three passes.
        QCOMPARE(rig.net.sent.size(), 16 * 2 * 4 * 3);
        // The last packet belongs to index 15, which shows that the first sixteen entries are
        // kept, in list order.
        QCOMPARE(rig.net.sent.last().data, buildMagicPacket(QStringLiteral("02:00:00:00:00:0f")));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("macs");
        QTest::addColumn<QString>("network"); // "", "bind refused", "sends refused", "sends short"
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("recorded");
        const QStringList mac{QStringLiteral("aa:bb:cc:dd:ee:ff")};
        const QString noRoute = QStringLiteral("Wake-on-LAN could not be sent on any interface");
        // A list holding only an empty text counts as having no MAC stored. That ends the wake
        // before anything is logged or recorded, whereas text that is present but invalid counts
        // as a failed wake and is recorded.
        QTest::newRow("no mac") << QStringList{QString()} << QString()
                                << QStringLiteral("Wake is unavailable because no MAC address is stored for Office")
                                << false;
        QTest::newRow("invalid mac") << QStringList{QStringLiteral("xyz")} << QString()
                                     << QStringLiteral("No valid MAC address to wake") << true;
        QTest::newRow("no route") << mac << "bind refused" << noRoute << true;
        QTest::newRow("every send refused") << mac << "sends refused" << noRoute << true;
        // A socket that took only part of a packet sent nothing the target can read.
        QTest::newRow("every send short") << mac << "sends short" << noRoute << true;
    }
    void failures()
    {
        QFETCH(QStringList, macs);
        QFETCH(QString, network);
        QFETCH(QString, message);
        QFETCH(bool, recorded);
        test::FakeClock clock;
        test::FakeTimers timers(clock);
        test::FakeUdpNet net(clock);
        net.failBind = network == QLatin1String("bind refused");
        net.failUnselectedSend = network == QLatin1String("sends refused");
        // A magic packet has 102 bytes, so a limit of 101 cuts every one by a single byte.
        if (network == QLatin1String("sends short"))
            net.acceptAtMost = 101;
        test::FakeUdpSocketFactory sockets(net);
        test::FakeNetworkPlatform platform;
        NetworkLogNotifier log;
        test::LogCapture capture;
        QList<Recorded> history;
        RecordOutgoingWake record = [&](FavoriteDevice, QString, PowerHistoryResult r,
                                        std::optional<QString> reason) -> QCoro::Task<void> {
            history.append({r, reason});
            co_return;
        };
        WakeRun run;
        runWake(favoriteWith(macs), &platform, &sockets, &timers, &log, record, &run);
        // Long enough for every pause of a wake; a row that has failed already is not affected.
        timers.advance(1s);
        QVERIFY(run.done);
        QCOMPARE(run.error, message);
        QCOMPARE(history.size(), recorded ? 1 : 0);
        if (recorded) {
            QCOMPARE(history.first().result, PowerHistoryResult::failed);
            // The history keeps this fixed reason for each recorded failure, while the detailed
            // message goes to the exception and the log.
            QCOMPARE(history.first().reason, std::optional<QString>(QStringLiteral("request-failed")));
            QCOMPARE(log.state().last().log, QStringLiteral("[UDP] Wake-on-LAN failed for Office: ") + message);
        } else {
            QVERIFY(log.state().isEmpty());
        }
    }

    void statusAnswersAfterOneAndAHalfSeconds()
    {
        test::FakeClock clock;
        test::FakeTimers timers(clock);
        FakeWakePlatform platform;
        platform.power = QStringLiteral(" womp 1\n");
        std::optional<WakeOnLanCheckResult> result;
        // The lambda captures nothing and gets pointers instead. The closure is gone once this
        // statement ends, but the coroutine resumes later, when the timers advance, and would then
        // read captures that no longer exist.
        [](FakeWakePlatform *p, Clock *c, Timers *t, std::optional<WakeOnLanCheckResult> *out) -> QCoro::Task<void> {
            *out = co_await checkWakeOnLanStatus(*p, *c, *t);
        }(&platform, &clock, &timers, &result);
        // The answer is held back for exactly 1500 ms: nothing at 1499, the result one millisecond
        // later.
        timers.advance(1499ms);
        QVERIFY(!result);
        timers.advance(1ms);
        QVERIFY(result);
        QCOMPARE(result->status, WakeOnLanStatus::enabled);
    }

    void localMacsPutTheRouteInterfaceFirst()
    {
        FakeWakePlatform platform;
        platform.listing =
            QStringLiteral("eth0: flags\n\tether 02:11:22:33:44:55\nwlan0: flags\n\tether a4:83:e7:01:02:03\n");
        // The address on eth0 is locally administered and would be left out of the plain listing;
        // it appears, and first, because the route names that interface.
        platform.route = QStringLiteral("eth0");
        QStringList macs;
        [](FakeWakePlatform *p, QStringList *out) -> QCoro::Task<void> {
            *out = co_await localMacAddressesFor(*p, QStringLiteral("10.0.0.2"));
        }(&platform, &macs);
        QCOMPARE(macs, (QStringList{QStringLiteral("02:11:22:33:44:55"), QStringLiteral("a4:83:e7:01:02:03")}));
    }

    // Every info and hello reply asks: the listing is read again only after five seconds.
    void macListingIsCachedForFiveSeconds()
    {
        test::FakeClock clock;
        // Shared because the lookup takes the pointer too; the test keeps its own to swap the
        // listing and count the reads.
        auto platform = std::make_shared<FakeWakePlatform>();
        platform->listing = QStringLiteral("eth0: flags\n\tether a4:83:e7:01:02:03\n");
        CachedMacAddressLookup lookup(platform, clock);
        // The list is returned right after the call, so this works only while the lookup finishes
        // without waiting.
        auto ask = [&] {
            QStringList macs;
            [](CachedMacAddressLookup *l, QStringList *out) -> QCoro::Task<void> {
                *out = co_await l->localMacAddressesFor(QStringLiteral("10.0.0.2"));
            }(&lookup, &macs);
            return macs;
        };
        QCOMPARE(ask(), QStringList{QStringLiteral("a4:83:e7:01:02:03")});
        // Changed before the clock moves, so the old address at 4999 ms can only come from the
        // cache. At exactly 5000 ms the entry has expired and the second read finds the new one.
        platform->listing = QStringLiteral("eth1: flags\n\tether a4:83:e7:0a:0b:0c\n");
        clock.advance(4999ms);
        QCOMPARE(ask(), QStringList{QStringLiteral("a4:83:e7:01:02:03")});
        QCOMPARE(platform->listings, 1);
        clock.advance(1ms);
        QCOMPARE(ask(), QStringList{QStringLiteral("a4:83:e7:0a:0b:0c")});
        QCOMPARE(platform->listings, 2);
    }

    // Asks the running system, so it needs a Linux host whose loopback interface is called lo.
    void linuxRouteInterfaceOfLoopback()
    {
        LinuxWakePlatform platform;
        std::optional<QString> route;
        [](LinuxWakePlatform *p, std::optional<QString> *out) -> QCoro::Task<void> {
            *out = co_await p->routeInterfaceFor(QStringLiteral("127.0.0.1"));
        }(&platform, &route);
        QCOMPARE(route, std::optional<QString>(QStringLiteral("lo")));
    }

    void linuxRouteLookupRefusesOddAddresses()
    {
        LinuxWakePlatform platform;
        // Starts with a value so that the final check proves the coroutine ran to its end and
        // cleared it; an empty start would pass even if it had never finished.
        std::optional<QString> route = QStringLiteral("unset");
        [](LinuxWakePlatform *p, std::optional<QString> *out) -> QCoro::Task<void> {
            *out = co_await p->routeInterfaceFor(QStringLiteral("10.0.0.1; rm -rf /"));
        }(&platform, &route);
        QVERIFY(!route.has_value());
    }
};

QTEST_GUILESS_MAIN(TestWakeSender)
} // namespace tst_wake_sender

#include "tst_wake_sender.moc"
