// Two instances wired exactly as the program wires them (stores, settings, routes, discovery),
// each with its own preferences and identity, talking over loopback.
#include "core/models/register_dto.h"
#include "core/network_log.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/favorite_devices.h"
#include "core/stores/power_history.h"
#include "net/api/api_clients.h"
#include "net/discovery/nearby_devices.h"
#include "net/power/power_notices.h"
#include "net/server/pairing_controller.h"
#include "net/server/server_notifier.h"
#include "app/network_wiring.h"
#include "net/pairing/pairing_client.h"
#include "net/pairing/pairing_route.h"
#include "support/fake_pairing.h"
#include "support/fake_time.h"
#include "support/run_task.h"
#include "support/free_port.h"
#include "support/tls_peers.h"
#include "support/wired_instance.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>

using namespace vv;

namespace tst_network_wiring {

namespace {

// Builds the preferences an instance starts from. Scanning is off, so instances learn of each
// other only through what a test passes in. Favorites are stored as a list of JSON strings, one
// per device. The extra entries are merged last and therefore replace a value set here under the
// same key.
PrefMap instancePrefs(int identity, const QString &alias, quint16 port, const QList<FavoriteDevice> &favorites,
                      const PrefMap &extra)
{
    QStringList devices;
    for (const auto &f : favorites)
        devices << f.toJson();
    PrefMap prefs{{prefkey::port, qint64(port)},
                  {prefkey::multicastScan, false},
                  {prefkey::mdnsScan, false},
                  {prefkey::devices, devices}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        prefs.insert(it.key(), it.value());
    return test::instancePrefs(identity, alias, prefs);
}

// On loopback, without DNS-SD.
NetworkWiring loopbackWiring(std::function<void()> showWindow, std::shared_ptr<PairingPrompt> prompt,
                             Timers *pairingTimers)
{
    NetworkWiring wiring;
    wiring.pairingTimers = pairingTimers;
    wiring.showWindow = std::move(showWindow);
    wiring.useSystemDnssd = false;
    wiring.server.bindAddress = QHostAddress::LocalHost;
    wiring.pairingPrompt = std::move(prompt);
    return wiring;
}

// One complete program instance with its own preferences, identity and port. Construction only
// wires it; the server listens after start(). An instance that only sends requests can skip
// start().
struct Instance : test::WiredInstance {
    // The port is needed both in the preferences given to the base class and in the port member,
    // so it is picked once here and handed to the second constructor.
    Instance(int identity, const QString &alias, QList<FavoriteDevice> favorites, PrefMap extra = {},
             std::shared_ptr<PairingPrompt> prompt = nullptr, Timers *pairingTimers = nullptr)
        : Instance(test::freeLoopbackPort(), identity, alias, favorites, extra, std::move(prompt), pairingTimers)
    {}
    // The base class is built first, from preferences that already contain the port. The window
    // callback is stored at that moment, before windowShown receives its initial 0, so it must not
    // be called until construction has finished.
    Instance(quint16 listenPort, int identity, const QString &alias, const QList<FavoriteDevice> &favorites,
             const PrefMap &extra, std::shared_ptr<PairingPrompt> prompt, Timers *pairingTimers = nullptr)
        : WiredInstance(instancePrefs(identity, alias, listenPort, favorites, extra),
                        loopbackWiring([this] { ++windowShown; }, std::move(prompt), pairingTimers)),
          port(listenPort)
    {
        // Makes the native lock call report success, which the paired row of powerRequests needs
        // to see its history entry as performed.
        channel.setTrue(QString(native::lock));
        // Taken before a test can clear the preferences, so send() can still pin the original
        // certificate afterwards.
        startFingerprint = fingerprint();
    }
    // Runs the shutdown to its end while the container still exists, since the base class is
    // destroyed only after this body. It also runs for instances that were never started.
    ~Instance() { test::runTask(stopNetworkServices(container)); }

    // Port and alias come from the stored preferences. An empty result means the server did not
    // start and fails the test.
    void start() { QVERIFY(test::runTask(container.read(serverProvider).startFromSettings()).has_value()); }
    HistoryList history() { return container.read(powerHistoryProvider).state(); }

    // A request from this instance to `peer`, pinned to its certificate.
    HttpReply send(Instance &peer, QByteArray method, const QString &path, const QByteArray &body = {},
                   const QString &query = {})
    {
        QUrl url;
        url.setScheme(QStringLiteral("https"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(peer.port);
        url.setPath(path);
        if (!query.isEmpty())
            url.setQuery(query);
        HttpClientRequest request;
        request.method = std::move(method);
        request.url = url;
        request.body = body;
        request.headers.set("Content-Type", "application/json");
        // The peer must present the certificate it started with. identityHoldsUntilTheNextStart
        // relies on this: a restarted server with a new certificate would not match the pin.
        request.expectedFingerprint = peer.startFingerprint;
        // Taken from this instance's own container, so the peer sees this instance's identity.
        // powerRequests confirms it through the fingerprint in the history entry.
        const auto clients = container.read(apiHttpClientsProvider).clients();
        const HttpResult result = test::runTask(clients->commandClient->send(std::move(request)));
        const auto *reply = std::get_if<HttpReply>(&result);
        // Any result other than an HttpReply becomes a default-constructed reply, so callers
        // detect a failed send by checking the status.
        return reply ? *reply : HttpReply{};
    }

    quint16 port;
    int windowShown = 0;
    QString startFingerprint; // the identity this instance started with
};

// Builds the entry one side keeps about the other: ourKey becomes id and theirKey becomes pairId,
// so the two sides pass the same keys in swapped order. The fingerprint comes from the stored test
// identity, which allows an entry to be made before the other instance exists.
FavoriteDevice favorite(int identity, const QString &alias, const QString &ourKey, const QString &theirKey,
                        quint16 port)
{
    return FavoriteDevice{.id = ourKey,
                          .fingerprint = test::storedIdentity(identity).certificateHash,
                          .ip = QStringLiteral("127.0.0.1"),
                          .port = port,
                          .alias = alias,
                          .deviceType = DeviceType::mac,
                          .pairId = theirKey};
}

// keyOfAForB is the id in A's entry for B and the pairId in B's entry for A; keyOfBForA is the
// reverse. They differ so that a mix-up of the two directions shows.
const QString keyOfAForB = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString keyOfBForA = QStringLiteral("fedcba9876543210fedcba9876543210");

QByteArray powerBody(const QString &pairId, PowerAction action)
{
    // The timestamp is the real current time in milliseconds, so a body is built for each request
    // instead of being kept as a constant.
    PowerActionDto dto{.pairId = pairId, .action = action, .ts = QDateTime::currentMSecsSinceEpoch()};
    return dto.toJson().toUtf8();
}

} // namespace

// Each test, and each data row, builds its own instances, so no stored favorites, history or
// settings carry over. Their destructors stop the services when the test function returns.
class TestNetworkWiring : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void powerRequests_data();
    void powerRequests();
    void infoListsThePeerAndRefreshesItsFavorite();
    void pairingStoresCrossedKeysOnBothSides();
    void withoutAPageTheRequestIsDeclinedWhenTheWaitEnds();
    void pageAnswersThroughTheServersPairingController();
    void identityHoldsUntilTheNextStart();
    void showRouteComparesTheStoredToken_data();
    void showRouteComparesTheStoredToken();
};

void TestNetworkWiring::powerRequests_data()
{
    QTest::addColumn<QString>("pairId");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("locks");
    QTest::addColumn<int>("historyEntries");
    // B stores A under keyOfBForA: that is the key A's requests carry.
    QTest::newRow("paired") << keyOfBForA << 200 << 1 << 1;
    // The sender's certificate belongs to a stored favorite, but the key does not match: the
    // request is refused with 401 before the lock call and leaves no history entry.
    QTest::newRow("unknown key") << QStringLiteral("00000000000000000000000000000000") << 401 << 0 << 0;
}

void TestNetworkWiring::powerRequests()
{
    QFETCH(QString, pairId);
    QFETCH(int, status);
    QFETCH(int, locks);
    QFETCH(int, historyEntries);
    // B's entry for A needs a port before A exists. A only sends in this test and its server is
    // not started.
    const quint16 portA = test::freeLoopbackPort();
    Instance b(1, QStringLiteral("Bee"), {favorite(0, QStringLiteral("Ay"), keyOfBForA, keyOfAForB, portA)});
    Instance a(0, QStringLiteral("Ay"), {favorite(1, QStringLiteral("Bee"), keyOfAForB, keyOfBForA, b.port)});
    b.start();

    const HttpReply reply =
        a.send(b, "POST", QStringLiteral("/ostrel/remote/power/lock"), powerBody(pairId, PowerAction::lock));
    QCOMPARE(reply.status, status);
    QCOMPARE(b.channel.callCount(QString(native::lock)), locks);
    // The entry may be added after the reply has reached A, so the size is polled instead of read
    // once.
    QVERIFY(test::waitUntil([&] { return b.history().size() == historyEntries; }));
    if (historyEntries) {
        const PowerHistoryEntry entry = b.history().first();
        QCOMPARE(entry.action, PowerAction::lock);
        QCOMPARE(entry.direction, PowerHistoryDirection::incoming);
        QCOMPARE(entry.result, PowerHistoryResult::performed);
        QCOMPARE(entry.fingerprint, std::optional(a.fingerprint()));
        // Stored, not only published.
        QCOMPARE(b.persistence.service->getHistory().size(), 1);
        QVERIFY(b.container.read(powerNoticeProvider).state().has_value());
    }
}

void TestNetworkWiring::infoListsThePeerAndRefreshesItsFavorite()
{
    // B reports a different alias from the one in A's stored favorite, and that difference is what
    // the refresh has to carry over. B has no favorites, so A can read its info without being
    // paired on B's side.
    Instance b(1, QStringLiteral("Bee renamed"), {});
    FavoriteDevice stale = favorite(1, QStringLiteral("Bee"), keyOfAForB, keyOfBForA, b.port);
    Instance a(0, QStringLiteral("Ay"), {stale});
    b.start();
    a.start();

    NearbyDevicesNotifier &nearby = a.container.read(nearbyDevicesProvider);
    // Only address, port and fingerprint are passed in, so the alias checked below must have been
    // fetched from B.
    test::runTask(nearby.handleIncomingContact(QStringLiteral("127.0.0.1"), b.port, b.fingerprint()));
    const std::optional<Device> listed = nearby.deviceByFingerprint(b.fingerprint());
    QVERIFY(listed.has_value());
    QCOMPARE(listed->alias, QStringLiteral("Bee renamed"));
    // The favorite is updated outside the awaited task, so storage is polled. The size check comes
    // first because first() must not be called on an empty list.
    QVERIFY(test::waitUntil([&] {
        const auto favorites = a.persistence.service->getFavoriteDevices();
        return favorites.size() == 1 && favorites.first().alias == QStringLiteral("Bee renamed");
    }));
    // The refresh keeps the keys.
    QCOMPARE(a.persistence.service->getFavoriteDevices().first().id, keyOfAForB);
}

void TestNetworkWiring::pairingStoresCrossedKeysOnBothSides()
{
    auto page = std::make_shared<test::ScriptedPairingPrompt>();
    // The prompt is shared: B's wiring uses it to show the request, and the test keeps its own
    // pointer to count the pages shown.
    Instance b(1, QStringLiteral("Bee"), {}, {}, page);
    Instance a(0, QStringLiteral("Ay"), {});
    b.start();
    a.start();

    // Filled in by hand as discovery would report B, because scanning is switched off in these
    // instances.
    const Device seen{.ip = QStringLiteral("127.0.0.1"),
                      .port = b.port,
                      .fingerprint = b.fingerprint(),
                      .alias = QStringLiteral("Bee"),
                      .deviceType = DeviceType::mac};
    test::ScriptedPairingUi ui;
    PairingClient client(a.container.read(pairingServicesProvider), ui);
    test::runTask(client.pair(seen, false));
    QVERIFY2(ui.errors.isEmpty(), qPrintable(ui.errors.join(QLatin1Char('\n'))));
    QCOMPARE(page->shown.size(), 1);

    const QList<FavoriteDevice> inA = a.persistence.service->getFavoriteDevices();
    const QList<FavoriteDevice> inB = b.persistence.service->getFavoriteDevices();
    QCOMPARE(inA.size(), 1);
    QCOMPARE(inB.size(), 1);
    QCOMPARE(inA.first().fingerprint, b.fingerprint());
    QCOMPARE(inB.first().fingerprint, a.fingerprint());
    // Each side's own key is the other side's pairId: if A stores id x with pairId y, B must store
    // id y with pairId x. Without this crossing, later power requests would carry a key the
    // receiver does not know.
    QCOMPARE(inA.first().pairId, std::optional(inB.first().id));
    QCOMPARE(inB.first().pairId, std::optional(inA.first().id));
    QCOMPARE(inA.first().id.size(), 32);
}

void TestNetworkWiring::withoutAPageTheRequestIsDeclinedWhenTheWaitEnds()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    // Only B's pairing wait runs on the fake clock. The connection between the two still runs in
    // real time, so the checks below mix advance() with waitUntil().
    Instance b(1, QStringLiteral("Bee"), {}, {}, nullptr, &timers);
    Instance a(0, QStringLiteral("Ay"), {});
    b.start();
    const Device seen{.ip = QStringLiteral("127.0.0.1"),
                      .port = b.port,
                      .fingerprint = b.fingerprint(),
                      .alias = QStringLiteral("Bee"),
                      .deviceType = DeviceType::mac};
    test::ScriptedPairingUi ui;
    PairingClient client(a.container.read(pairingServicesProvider), ui);
    bool answered = false;
    // The lambda captures nothing and takes its data as parameters, which the coroutine frame
    // keeps across suspension. The pointers refer to locals of this test, so those must live until
    // the pairing has ended.
    auto pairing = [](PairingClient *c, Device d, bool *done) -> QCoro::Task<void> {
        co_await c->pair(d, false);
        *done = true;
    }(&client, seen, &answered);

    // No page can be shown: the request is held for the decision wait, not declined at once.
    ServerNotifier &server = b.container.read(serverProvider);
    // Both conditions matter: the request must be held and its timer registered before the clock
    // moves. Advancing earlier would start the wait from a later time and shift the deadline.
    QVERIFY(test::waitUntil([&] { return server.state()->pairResponseHandler && timers.pending() == 1; }));
    timers.advance(PairingRoute::decisionTimeout - Millis(1));
    // One millisecond is left. The short real wait gives a premature answer time to cross the
    // connection and be noticed.
    QVERIFY(!test::waitUntil([&] { return answered; }, 300));
    QVERIFY(server.state()->pairResponseHandler);

    timers.advance(Millis(1));
    QVERIFY(test::waitUntil([&] { return answered; }));
    // A silent timeout reaches A as an ordinary decline. Neither side stores a favorite, and the
    // handler is cleared so the server no longer holds a request.
    QCOMPARE(ui.errors, QStringList{QStringLiteral("Bee: Pairing request declined")});
    QVERIFY(a.persistence.service->getFavoriteDevices().isEmpty());
    QVERIFY(b.persistence.service->getFavoriteDevices().isEmpty());
    QVERIFY(!server.state()->pairResponseHandler);
}

// The page stores the (edited) candidate, then answers through the running server; only the first
// answer counts.
void TestNetworkWiring::pageAnswersThroughTheServersPairingController()
{
    auto page = std::make_shared<test::ScriptedPairingPrompt>();
    // Keeps the page open after it is shown, so the test itself can save and answer in its place
    // until release().
    page->script = test::ScriptedPairingPrompt::Script::holdOpen;
    Instance b(1, QStringLiteral("Bee"), {}, {}, page);
    Instance a(0, QStringLiteral("Ay"), {});
    b.start();
    PairingController &controller = b.container.read(serverProvider).pairingController();
    test::runTask(controller.answerPairingRequest(true)); // nothing pending: nothing happens

    const Device seen{.ip = QStringLiteral("127.0.0.1"),
                      .port = b.port,
                      .fingerprint = b.fingerprint(),
                      .alias = QStringLiteral("Bee"),
                      .deviceType = DeviceType::mac};
    test::ScriptedPairingUi ui;
    PairingClient client(a.container.read(pairingServicesProvider), ui);
    bool paired = false;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. Completion is reported through the paired flag.
    [](PairingClient *c, Device d, bool *done) -> QCoro::Task<void> {
        co_await c->pair(std::move(d), false);
        *done = true;
    }(&client, seen, &paired);
    QVERIFY(test::waitUntil([&] { return page->shown.size() == 1; }));

    // Changing one field makes the edited entry distinguishable from the candidate the server
    // offered.
    const FavoriteDevice edited = page->shown.first().copyWith({.allowedPowerActions = 6});
    // The save completes before the answer is given, so the edited value 6 is already stored on B
    // when A is told, and A ends up with it in remoteAllowedPowerActions.
    test::runTask(b.container.read(favoriteDevicesProvider).dispatch(SaveFavoriteAction{edited}));
    test::runTask(controller.answerPairingRequest(true));
    QVERIFY(test::waitUntil([&] { return paired; }));
    // If this late refusal counted, the checks below would not find the pairing intact on both
    // sides.
    test::runTask(controller.answerPairingRequest(false)); // already answered
    page->release();

    QVERIFY2(ui.errors.isEmpty(), qPrintable(ui.errors.join(QLatin1Char('\n'))));
    const QList<FavoriteDevice> inA = a.persistence.service->getFavoriteDevices();
    const QList<FavoriteDevice> inB = b.persistence.service->getFavoriteDevices();
    // Comparing the whole list shows that the answer neither replaced the edited entry with the
    // original candidate nor added a second one.
    QCOMPARE(inB, QList<FavoriteDevice>{edited});
    QCOMPARE(inA.size(), 1);
    QCOMPARE(inA.first().pairId, std::optional(edited.id));
    QCOMPARE(inA.first().remoteAllowedPowerActions, qint64(6));
    QVERIFY(!b.container.read(serverProvider).state()->pairResponseHandler);
}

// The identity is read once: after "reset settings" the running instance restarts its server and
// answers with the identity it started with; the reset takes effect at the next start.
void TestNetworkWiring::identityHoldsUntilTheNextStart()
{
    Instance b(1, QStringLiteral("Bee"), {});
    Instance a(0, QStringLiteral("Ay"), {});
    b.start();
    test::runTask(b.persistence.service->clearAllPreferences());
    QVERIFY(!b.persistence.store->contains(prefkey::cert));

    // Alias and port are passed explicitly because the stored ones were cleared too. The port
    // stays the same so that send() still reaches B.
    const auto restarted = test::runTask(b.container.read(serverProvider).restartServer(QStringLiteral("Bee"), b.port));
    QVERIFY(restarted.has_value());
    const HttpReply reply = a.send(b, "GET", QStringLiteral("/ostrel/remote/info"));
    QCOMPARE(reply.status, 200);
    // The identity is checked in two places, the certificate seen on the connection and the
    // fingerprint in the info body, and the two must agree.
    QCOMPARE(reply.peerFingerprint, std::optional<QString>(b.startFingerprint));
    QCOMPARE(RegisterDto::fromJson(QString::fromUtf8(reply.rawBody)).fingerprint, b.startFingerprint);
    QCOMPARE(b.startFingerprint, test::storedIdentity(1).certificateHash);
}

void TestNetworkWiring::showRouteComparesTheStoredToken_data()
{
    // Optional, so that a row can leave the setting out entirely, which is different from storing
    // the default token.
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("status");
    QTest::newRow("default") << std::optional<QString>() << defaultSingleInstanceToken << 200;
    // Once another token is stored, the default is no longer accepted as a fallback and gets 403.
    QTest::newRow("changed setting") << std::optional<QString>(QStringLiteral("ours-only"))
                                     << defaultSingleInstanceToken << 403;
    QTest::newRow("changed setting sent")
        << std::optional<QString>(QStringLiteral("ours-only")) << QStringLiteral("ours-only") << 200;
}

void TestNetworkWiring::showRouteComparesTheStoredToken()
{
    QFETCH(std::optional<QString>, stored);
    QFETCH(QString, sent);
    QFETCH(int, status);
    PrefMap extra;
    // The key is added only when the row has a value, so the default row tests what happens with
    // no stored token.
    if (stored)
        extra.insert(prefkey::singleInstanceToken, *stored);
    Instance a(0, QStringLiteral("Ay"), {}, extra);
    a.start();
    // The second start of the same installation presents the same identity.
    Instance second(0, QStringLiteral("Ay"), {});
    const HttpReply reply =
        second.send(a, "POST", QStringLiteral("/ostrel/remote/show"), {}, QStringLiteral("token=") + sent);
    QCOMPARE(reply.status, status);
    // The window shows once the reply has left.
    if (status == 200)
        QTRY_COMPARE(a.windowShown, 1);
    else
        QCOMPARE(a.windowShown, 0);
}

QTEST_GUILESS_MAIN(TestNetworkWiring)
} // namespace tst_network_wiring

#include "tst_network_wiring.moc"
