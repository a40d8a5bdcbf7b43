/*
 * Checks which local IPv4 addresses are kept, in what order they are listed and when a change is
 * announced. Tables of rows exercise isPrivateIpv4Address and orderLocalIps directly, and the
 * remaining tests go through a NetworkStateNotifier built on a fake platform, watcher and timers.
 * Those tests set fields on the fake platform, call refresh() or fire the watcher, then read the
 * state, the log records or the listing counter. Time moves only when a test advances the fake
 * timers, so the debounce can be checked to the millisecond.
 */
#include "net/discovery/network_state.h"
#include "support/fake_network.h"
#include "support/fake_time.h"
#include "support/log_capture.h"

#include <QSignalSpy>
#include <QTest>

using namespace vv;
using namespace vv::test;

namespace tst_network_state {

namespace {
NetworkInterfaceInfo iface(const QString &name, int index, QStringList ips) { return {name, index, std::move(ips)}; }
QStringList ips(const char *joined) { return QString::fromLatin1(joined).split(QLatin1Char(' '), Qt::SkipEmptyParts); }
} // namespace

class TestNetworkState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void privateAddress_data();
    void privateAddress();
    void order_data();
    void order();
    void collect_data();
    void collect();
    void listingFailureStillRefreshes();
    void sameAddressesPublishOnce();
    void connectivityBurstRefreshesOnceAfterLast();
};

void TestNetworkState::privateAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isPrivate");
    QTest::newRow("10/8") << QStringLiteral("10.0.0.7") << true;
    QTest::newRow("172.16") << QStringLiteral("172.16.0.1") << true;
    // The private 172 block has second octets 16 to 31, so 172.31 is the last one inside, while
    // 172.15 and 172.32 are its nearest neighbours outside.
    QTest::newRow("172.31 top") << QStringLiteral("172.31.255.1") << true;
    QTest::newRow("172.32") << QStringLiteral("172.32.0.5") << false;
    QTest::newRow("172.15") << QStringLiteral("172.15.9.9") << false;
    QTest::newRow("192.168") << QStringLiteral("192.168.1.23") << true;
    QTest::newRow("192.169") << QStringLiteral("192.169.0.1") << false;
    // Link-local and loopback addresses are not publicly routed either, but they do not count as
    // private here.
    QTest::newRow("link-local") << QStringLiteral("169.254.3.4") << false;
    QTest::newRow("loopback") << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("public") << QStringLiteral("8.8.8.8") << false;
    // A unique local IPv6 address, refused because the function accepts IPv4 only.
    QTest::newRow("ipv6") << QStringLiteral("fd00::1") << false;
    QTest::newRow("short form") << QStringLiteral("10.1") << false;
    QTest::newRow("byte overflow") << QStringLiteral("10.0.0.256") << false;
    QTest::newRow("garbage") << QStringLiteral("ten.0.0.1") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestNetworkState::privateAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, isPrivate);
    QCOMPARE(isPrivateIpv4Address(text), isPrivate);
}

void TestNetworkState::order_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("preferred"); // empty: none
    QTest::addColumn<QStringList>("expected");
    // With no preferred address, one ending in .1 counts as a likely router and moves behind the
    // others.
    QTest::newRow("router last") << ips("192.168.1.1 192.168.1.23") << QString() << ips("192.168.1.23 192.168.1.1");
    QTest::newRow("wifi first") << ips("10.0.0.7 192.168.1.23") << QStringLiteral("192.168.1.23")
                                << ips("192.168.1.23 10.0.0.7");
    // The preferred address is added although it is not in the list, but the .1 rule outranks the
    // preference, so it goes last instead of first.
    QTest::newRow("wifi .1 last") << ips("10.0.0.7") << QStringLiteral("192.168.1.1") << ips("10.0.0.7 192.168.1.1");
    QTest::newRow("wifi .1 listed, not repeated")
        << ips("192.168.1.1 10.0.0.7") << QStringLiteral("192.168.1.1") << ips("10.0.0.7 192.168.1.1");
    QTest::newRow("wifi unlisted, first")
        << ips("10.0.0.7 10.0.0.8") << QStringLiteral("192.168.1.50") << ips("192.168.1.50 10.0.0.7 10.0.0.8");
    QTest::newRow("wifi only") << QStringList{} << QStringLiteral("192.168.1.1") << ips("192.168.1.1");
    QTest::newRow("nothing") << QStringList{} << QString() << QStringList{};
    QTest::newRow("stable otherwise") << ips("10.0.0.5 10.0.0.1 192.168.0.9 172.16.0.1 10.9.9.9") << QString()
                                      << ips("10.0.0.5 192.168.0.9 10.9.9.9 10.0.0.1 172.16.0.1");
    QTest::newRow("wifi from the middle")
        << ips("10.0.0.1 10.0.0.2 10.0.0.3") << QStringLiteral("10.0.0.3") << ips("10.0.0.3 10.0.0.2 10.0.0.1");
}

void TestNetworkState::order()
{
    QFETCH(QStringList, addresses);
    QFETCH(QString, preferred);
    QFETCH(QStringList, expected);
    // The column holds a plain QString, so an empty one is turned into nullopt to mean no
    // preference.
    QCOMPARE(orderLocalIps(addresses, preferred.isEmpty() ? std::nullopt : std::optional<QString>(preferred)),
             expected);
}

void TestNetworkState::collect_data()
{
    QTest::addColumn<QList<NetworkInterfaceInfo>>("interfaces");
    QTest::addColumn<QString>("wifi");
    QTest::addColumn<bool>("wifiFails");
    QTest::addColumn<QStringList>("expected");
    const QList<NetworkInterfaceInfo> two{iface(QStringLiteral("eth0"), 2, ips("10.0.0.7 8.8.4.4")),
                                          iface(QStringLiteral("wlan0"), 3, ips("192.168.1.23"))};
    QTest::newRow("wifi preferred") << two << QStringLiteral("192.168.1.23") << false << ips("192.168.1.23 10.0.0.7");
    // Although eth0 lists this address, being reported as the wifi address does not let it past
    // the private filter, and the rest stay in interface order.
    QTest::newRow("public wifi ignored") << two << QStringLiteral("8.8.4.4") << false << ips("10.0.0.7 192.168.1.23");
    QTest::newRow("link-local wifi ignored")
        << two << QStringLiteral("169.254.7.7") << false << ips("10.0.0.7 192.168.1.23");
    QTest::newRow("wifi query fails") << two << QString() << true << ips("10.0.0.7 192.168.1.23");
    QTest::newRow("172.32 dropped, 172.31 kept")
        << QList<NetworkInterfaceInfo>{iface(QStringLiteral("eth0"), 2, ips("172.32.0.5 172.31.255.1"))} << QString()
        << false << ips("172.31.255.1");
}

void TestNetworkState::collect()
{
    QFETCH(QList<NetworkInterfaceInfo>, interfaces);
    QFETCH(QString, wifi);
    QFETCH(bool, wifiFails);
    QFETCH(QStringList, expected);
    FakeClock clock;
    FakeTimers timers(clock);
    FakeNetworkPlatform platform;
    FakeConnectivityWatcher watcher;
    platform.interfaces = interfaces;
    platform.wifi = wifi.isEmpty() ? std::nullopt : std::optional<QString>(wifi);
    platform.failWifi = wifiFails;
    NetworkStateNotifier notifier(platform, watcher, timers);
    // Capturing starts before refresh(), so the messages checked below are among the records.
    LogCapture capture;

    const NetworkState state = notifier.refresh();
    QCOMPARE(state.localIps, expected);
    QVERIFY(state.initialized);
    QCOMPARE(notifier.legacyScanAddresses(), expected);
    // arg() replaces both %1 markers with the same text, so the state and the legacy scan must
    // list the same addresses in the same order.
    QCOMPARE(capture.records.last().message,
             QStringLiteral("Network state: [%1], legacy scan: [%1]").arg(expected.join(QStringLiteral(", "))));
    // Comparing with wifiFails checks both directions: the message must appear when the query
    // fails and must be absent when there is merely no wifi address.
    QCOMPARE(capture.lines(QStringLiteral("NetworkInfo")).contains(QStringLiteral("Failed to get wifi IP")), wifiFails);
}

void TestNetworkState::listingFailureStillRefreshes()
{
    FakeClock clock;
    FakeTimers timers(clock);
    FakeNetworkPlatform platform;
    FakeConnectivityWatcher watcher;
    platform.failListing = true;
    platform.wifi = QStringLiteral("192.168.1.23");
    NetworkStateNotifier notifier(platform, watcher, timers);
    LogCapture capture;

    // A failed listing does not abort the refresh: the wifi address is still queried and becomes
    // the whole list.
    QCOMPARE(notifier.refresh(), (NetworkState{ips("192.168.1.23"), true}));
    const LogRecord failure = capture.records.first();
    QCOMPARE(failure.message, QStringLiteral("Failed to get network interfaces"));
    QCOMPARE(failure.level, LogLevel::Info);
    QCOMPARE(failure.error, QStringLiteral("interface listing refused"));

    // With neither source giving an address the list is empty, yet initialized stays true, so "no
    // addresses" can be told from "not refreshed yet".
    platform.wifi.reset();
    QCOMPARE(notifier.refresh(), (NetworkState{{}, true}));
}

void TestNetworkState::sameAddressesPublishOnce()
{
    FakeClock clock;
    FakeTimers timers(clock);
    FakeNetworkPlatform platform;
    FakeConnectivityWatcher watcher;
    platform.interfaces = {iface(QStringLiteral("eth0"), 2, ips("10.0.0.7"))};
    // Declared after the fakes, so it is destroyed before them. It keeps using the same platform
    // object, which is why interfaces added later show up in the next refresh.
    NetworkStateNotifier notifier(platform, watcher, timers);
    QSignalSpy changes(&notifier, &Notifier::changed);

    notifier.refresh();
    notifier.refresh();
    // Both calls query the platform, but the second finds equal addresses and emits nothing. The
    // first counts as a change because it fills the initial state.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(platform.listings, 2);

    platform.interfaces.append(iface(QStringLiteral("eth1"), 3, ips("10.0.1.7")));
    notifier.refresh();
    QCOMPARE(changes.count(), 2);
    QCOMPARE(notifier.state().localIps, ips("10.0.0.7 10.0.1.7"));
    // Three refreshes start the watcher once, not once per call.
    QCOMPARE(watcher.starts, 1);
}

void TestNetworkState::connectivityBurstRefreshesOnceAfterLast()
{
    FakeClock clock;
    FakeTimers timers(clock);
    FakeNetworkPlatform platform;
    FakeConnectivityWatcher watcher;
    platform.interfaces = {iface(QStringLiteral("eth0"), 2, ips("10.0.0.7"))};
    NetworkStateNotifier notifier(platform, watcher, timers);

    watcher.fire(); // not watched before the first refresh
    // Well beyond the 400 ms debounce, so a refresh scheduled by the event would have run by now.
    timers.advance(Millis(1000));
    QCOMPARE(platform.listings, 0);

    notifier.refresh();
    QCOMPARE(platform.listings, 1);
    // Replaced before the events, so the new address can reach the state only through the second
    // listing.
    platform.interfaces = {iface(QStringLiteral("wlan0"), 3, ips("192.168.1.23"))};
    // Events fall at 0, 100 and 200 ms and the loop ends at 300. Each event restarts the 400 ms
    // wait, so the refresh is due at 600, not at 400 as it would be if counted from the first.
    for (int i = 0; i < 3; ++i) {
        watcher.fire();
        timers.advance(Millis(100));
    }
    timers.advance(Millis(299)); // 399 ms after the third event
    QCOMPARE(platform.listings, 1);
    timers.advance(Millis(1));
    QCOMPARE(platform.listings, 2);
    QCOMPARE(notifier.state().localIps, ips("192.168.1.23"));
    // No timer left over from the earlier events may cause another listing.
    timers.advance(Millis(5000));
    QCOMPARE(platform.listings, 2);
}

QTEST_GUILESS_MAIN(TestNetworkState)
} // namespace tst_network_state

#include "tst_network_state.moc"
