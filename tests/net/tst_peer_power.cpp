/*
 * Runs PeerClient's power, status and wake calls and checks three results of each attempt: what
 * the caller gets back, what lands in the outgoing history and what is logged. Controller is the
 * sending instance with fake favourites, nearby list and pairing. At the other end of a loopback
 * TLS connection stands either Target, which runs the real power routes, or a recording server
 * with a fixed reply. Wake is checked over a fake UDP net instead. Tests that wait for a limit
 * move a fake clock by hand while real sockets keep running on the event loop.
 */
#include "core/models/register_dto.h"
#include "net/api/api_clients.h"
#include "net/api/peer_client.h"
#include "net/discovery/network_state.h"
#include "support/fake_network.h"
#include "support/fake_peer_services.h"
#include "support/power_routes_host.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QJsonDocument>
#include <QTest>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_peer_power {

namespace {

// The two constants mirror each other: Controller stores officeKey as its favourite's pairId and
// sends it, and Target finds the sender because its own favourite has officeKey as id.
const QString officeKey = QStringLiteral("0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a"); // the target's key for us
const QString ownId = QStringLiteral("1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b1b");

// The nearby list as the power side sees it.
class FakePresence final : public PowerPresence {
public:
    // What a recheck reports. The default false means the peer stays silent, which lets a lost
    // reply to a going-away action count as success.
    bool answers = false;
    // One element per expectOffline call, so the size shows how often the list was told and not
    // only which action it was.
    QList<PowerAction> expected;
    int rechecks = 0;
    void expectOffline(const Device &, PowerAction action) override { expected.append(action); }
    QCoro::Task<bool> recheckDevice(Device) override
    {
        ++rechecks;
        co_return answers;
    }
};

// Pairing that either stores the favourite with a key or ends like a cancelled sheet.
class FakePairing final : public PeerPairing {
public:
    // Keeps a reference to the list that the client reads too, so a key stored by pair() is there
    // when the client goes on after pairing.
    explicit FakePairing(test::FakeFavorites &favorites) : favorites_(favorites) {}
    // While false, pair() returns normally with the favourites untouched. The client can notice a
    // cancelled pairing only by the key that is still missing.
    bool approve = false;
    QList<Device> asked;
    QCoro::Task<void> pair(Device device, bool confirm) override
    {
        asked.append(device);
        Q_UNUSED(confirm);
        // The favourite is matched by fingerprint, not by id or address, and is replaced by a copy
        // that differs only in its pairId.
        if (approve)
            for (auto &f : favorites_.list)
                if (f.fingerprint == device.fingerprint)
                    f = f.copyWith({.pairId = officeKey});
        co_return;
    }

private:
    test::FakeFavorites &favorites_;
};

// The peer: the real power routes on loopback with identity 0, a fake host and fake stores.
struct Target : test::PowerRoutesHost {
    // With knowsUs false no favourite is added, so the mask has no effect and the routes answer
    // our pairId with 401.
    explicit Target(qint64 mask = defaultAllowedPowerActions, bool knowsUs = true)
    {
        // The fingerprint is that of identity 1, the certificate Controller uses. The id must stay
        // equal to the key Controller sends, or every row would end as unpaired.
        if (knowsUs)
            favorites.favorites = {FavoriteDevice{.id = officeKey,
                                                  .fingerprint = test::storedIdentity(1).certificateHash,
                                                  .ip = QStringLiteral("127.0.0.1"),
                                                  .port = 41285,
                                                  .alias = QStringLiteral("Desk"),
                                                  .pairId = ownId,
                                                  .allowedPowerActions = mask}};
    }
};

// This instance (identity 1) with a favourite "Office" at 127.0.0.1:port, certificate of identity 0.
struct Controller {
    // Members are built in the order they are declared. Pairing needs self.favorites, timers needs
    // clock and client needs self.container, so each of these must stay above its user.
    test::TestInstance self{1};
    test::FakeClock clock;
    test::FakeTimers timers{clock};
    // Kept as the concrete fake as well as handed to the container, so a test can set answers and
    // read the counters on the object the client uses.
    std::shared_ptr<FakePresence> presence = std::make_shared<FakePresence>();
    std::shared_ptr<FakePairing> pairing = std::make_shared<FakePairing>(*self.favorites);
    PeerClient client{self.container, clock};
    Device device;

    // A pairId of nullopt gives a favourite that is not paired yet. fakeTransportTimers puts the
    // limits of the HTTP clients on the fake clock; otherwise the tests use the container's usual
    // HTTP clients.
    explicit Controller(quint16 port, std::optional<QString> pairId = officeKey, bool fakeTransportTimers = false)
    {
        self.container.override(powerPresenceProvider, std::shared_ptr<PowerPresence>(presence));
        self.container.override(peerPairingProvider, std::shared_ptr<PeerPairing>(pairing));
        // With this service a receive limit runs out only when the test advances timers, so a 30 s
        // limit can be tested without waiting 30 s.
        if (fakeTransportTimers)
            self.container.override(apiHttpClientsProvider,
                                    std::make_shared<ApiHttpClientsService>(self.container, timers));
        // The fingerprint is the certificate the client insists on: a server with identity 0 is
        // accepted, one with identity 2 is refused.
        device = Device{.ip = QStringLiteral("127.0.0.1"),
                        .port = port,
                        .fingerprint = test::storedIdentity(0).certificateHash,
                        .alias = QStringLiteral("Office"),
                        .deviceType = DeviceType::windows};
        // Shares its fingerprint with device, which is what ties the two together here;
        // FakePairing finds the entry by it as well.
        self.favorites->list = {FavoriteDevice{.id = ownId,
                                               .fingerprint = device.fingerprint,
                                               .ip = device.ip,
                                               .port = port,
                                               .alias = QStringLiteral("Office"),
                                               .deviceType = DeviceType::windows,
                                               .pairId = std::move(pairId)}};
    }

    // Builds the whole expected record, so a comparison also catches a field that should have
    // stayed empty. The optional arguments come in the order seconds, reason, status; a refused
    // stop therefore passes nullopt, "invalid-state", 409.
    PowerHistoryRecord entry(PowerAction action, PowerHistoryResult result, std::optional<qint64> seconds = {},
                             std::optional<QString> reason = {}, std::optional<qint64> status = {}) const
    {
        return PowerHistoryRecord{.action = action,
                                  .direction = PowerHistoryDirection::outgoing,
                                  .result = result,
                                  .details = {.alias = QStringLiteral("Office"),
                                              .deviceType = DeviceType::windows,
                                              .ip = device.ip,
                                              .fingerprint = device.fingerprint,
                                              .seconds = seconds,
                                              .statusCode = status,
                                              .reason = reason}};
    }
};

// What a call ended with: "" (done), "unpaired", "request: <message>" or "other: <what>" (thrown).
QString endingOf(const std::exception_ptr &error)
{
    // An exception_ptr can only be inspected by throwing it again. The pointer must not be null,
    // which holds because ending() passes it only when the outcome holds an error. Anything not
    // derived from std::exception leaves this function.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
}

// The remaining alternative is a value, and it gives an empty string whatever the value is.
// PeerResult<bool> true and false therefore look alike here, so tests that care about the value
// compare the result itself.
template <typename T> QString endingOf(const PeerResult<T> &result)
{
    if (std::holds_alternative<PeerUnpaired>(result))
        return QStringLiteral("unpaired");
    if (const auto *failure = std::get_if<PeerRequestFailure>(&result))
        return QStringLiteral("request: ") + failure->message;
    return QString();
}

// Index 1 holds a thrown error and index 0 a returned result. Overload resolution picks the
// matching endingOf, so T has to be a PeerResult.
template <typename T> QString ending(const Outcome<T> &outcome)
{
    return outcome.index() == 1 ? endingOf(std::get<1>(outcome)) : endingOf(std::get<0>(outcome));
}

// The outer optional stays empty until the call has ended, which lets a test assert that a request
// is still waiting.
struct Pending {
    std::optional<Outcome<PeerResult<Done>>> outcome;
};
// The caller drops the returned task and the coroutine runs on by itself, so client and out must
// live until outcome is set. captured() turns a thrown error into a value; without it the error
// would be lost with the dropped task.
QCoro::Task<void> sendInto(PeerClient *client, PowerAction action, Device device, Pending *out)
{
    out->outcome = co_await captured(client->sendPowerAction(action, std::move(device)));
}

// The content length is taken from the body, for example 3 for "[1]", so the client knows where
// the reply ends. Closing afterwards makes the next request open a new connection.
QByteArray replyWith(int status, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\ncontent-type: application/json\r\ncontent-length: "
           + QByteArray::number(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
}

} // namespace

// Qt Test runs a slot once per row of the _data slot with the same name. The bodies create their
// peer and sending instance as locals, so a row does not inherit history, log lines or counters
// from the one before.
class TestPeerPower : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One request against the real routes: its history entry, its ending and the list's notice.
    void againstTheRoutes_data()
    {
        QTest::addColumn<PowerAction>("action");
        QTest::addColumn<qint64>("seconds"); // 0: none
        QTest::addColumn<qint64>("mask");    // what the target grants us
        QTest::addColumn<bool>("knowsUs");
        QTest::addColumn<PowerHistoryResult>("result");
        // Empty stands for an entry without a reason.
        QTest::addColumn<QString>("reason");
        // 0 stands for an entry without a status code; a success stores none even though the peer
        // did reply.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("ending");
        const qint64 all = defaultAllowedPowerActions;
        QTest::newRow("lock") << PowerAction::lock << qint64(0) << all << true << PowerHistoryResult::performed
                              << QString() << 0 << QString();
        QTest::newRow("sleep") << PowerAction::sleep << qint64(0) << all << true << PowerHistoryResult::performed
                               << QString() << 0 << QString();
        QTest::newRow("keep awake 600 s") << PowerAction::keepAwake << qint64(600) << all << true
                                          << PowerHistoryResult::performed << QString() << 0 << QString();
        // The peer refuses with 409, which the history records as ignored and not as failed, while
        // the caller still gets a request failure. The message carries the peer's error code after
        // the status; the 403 below has only the status.
        QTest::newRow("stop without a period")
            << PowerAction::keepAwakeStop << qint64(0) << all << true << PowerHistoryResult::ignored << "invalid-state"
            << 409 << "request: [409/invalid-state] Invalid keep-awake state";
        // A 401 does not come back as a request failure but as the separate unpaired result.
        QTest::newRow("peer forgot us") << PowerAction::lock << qint64(0) << all << false << PowerHistoryResult::failed
                                        << "unpaired" << 401 << "unpaired";
        // The mask grants only the lock bit, so the pairing is accepted and just the asked action
        // is refused.
        QTest::newRow("no permission") << PowerAction::sleep << qint64(0) << actionBit(PowerAction::lock) << true
                                       << PowerHistoryResult::failed << "no-permission" << 403
                                       << "request: [403] No permission for sleep";
    }
    void againstTheRoutes()
    {
        QFETCH(PowerAction, action);
        QFETCH(qint64, seconds);
        QFETCH(qint64, mask);
        QFETCH(bool, knowsUs);
        QFETCH(PowerHistoryResult, result);
        QFETCH(QString, reason);
        QFETCH(int, status);
        QFETCH(QString, ending);
        Target target(mask, knowsUs);
        Controller c(target.port());
        // A 0 in the table becomes no value at all, so neither the call nor the expected entry has
        // a duration.
        const auto secs = seconds ? std::optional<qint64>(seconds) : std::nullopt;
        const auto outcome = test::runTaskOutcome(c.client.sendPowerAction(action, c.device, false, secs));
        // The fetched variable ending hides the helper of the same name, hence the qualified call.
        QCOMPARE(tst_peer_power::ending(outcome), ending);
        // Comparing the whole list also fails on a second entry for the same request.
        QCOMPARE(c.self.history->entries,
                 QList<PowerHistoryRecord>{c.entry(action, result, secs,
                                                   reason.isEmpty() ? std::nullopt : std::optional<QString>(reason),
                                                   status ? std::optional<qint64>(status) : std::nullopt)});
        const QString wire = wireName(action);
        QStringList lines{QStringLiteral("[TCP] Sending /POWER:%1 to Office, 127.0.0.1").arg(wire)};
        // A refused request leaves only the "Sending" line; "Dispatched" follows once the peer has
        // accepted the action.
        if (ending.isEmpty())
            lines << QStringLiteral("[TCP] Dispatched /POWER:%1 to Office, 127.0.0.1").arg(wire);
        QCOMPARE(c.self.logLines(), lines);
        // Only a success tells the list; the list itself ignores actions that do not go away.
        QCOMPARE(c.presence->expected, ending.isEmpty() ? QList<PowerAction>{action} : QList<PowerAction>{});
        // A reply of either kind settles the result, so nobody has to probe the peer.
        QCOMPARE(c.presence->rechecks, 0);
    }

    void requestBody()
    {
        test::RecordingTlsServer peer(test::tlsIdentity(0));
        Controller c(peer.serverPort());
        // The clock counts microseconds and the body carries milliseconds: 1712345678901000
        // becomes a ts of 1712345678901.
        c.clock.setWallMicros(1'712'345'678'901'000);
        test::runTask(c.client.sendPowerAction(PowerAction::keepAwake, c.device, true, 900));
        QCOMPARE(peer.connections().size(), 1);
        const QByteArray received = peer.connections().first()->received;
        QVERIFY(received.startsWith("POST /ostrel/remote/power/keep-awake "));
        // The 4 skips the blank line, "\r\n\r\n", that separates the headers from the body.
        const QByteArray body = received.mid(received.indexOf("\r\n\r\n") + 4);
        QCOMPARE(PowerActionDto::fromJson(QString::fromUtf8(body)), (PowerActionDto{.pairId = officeKey,
                                                                                    .action = PowerAction::keepAwake,
                                                                                    .ts = 1'712'345'678'901,
                                                                                    .confirmed = true,
                                                                                    .seconds = 900}));
    }

    // A going-away action whose reply never comes: success is inferred only from a broken
    // connection or a missing reply, and only when the peer then stays silent.
    void withoutReply_data()
    {
        QTest::addColumn<PowerAction>("action");
        QTest::addColumn<QString>("peer"); // silent, absent (nothing listens), impostor (other certificate)
        QTest::addColumn<bool>("answersInfo");
        // Fake time until the receive limit ends the call; 0 means the connection fails by itself
        // and no time is advanced.
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<PowerHistoryResult>("result");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("rechecks");
        QTest::addColumn<int>("expectOffline");
        // The limit passes, one recheck finds the peer silent, and the sleep counts as performed.
        QTest::newRow("sleep, peer gone") << PowerAction::sleep << "silent" << false << 5000
                                          << PowerHistoryResult::performed << QString() << QString() << 1 << 1;
        QTest::newRow("shutdown, peer gone") << PowerAction::shutdown << "silent" << false << 5000
                                             << PowerHistoryResult::performed << QString() << QString() << 1 << 1;
        // The same timeout, but the recheck gets an answer, so the action failed. The list has
        // been told to expect the peer offline all the same, so that count does not follow the
        // result.
        QTest::newRow("sleep, peer still answers")
            << PowerAction::sleep << "silent" << true << 5000 << PowerHistoryResult::failed << "network-error"
            << "request: Waiting for the reply of 127.0.0.1:%1 timed out" << 1 << 1;
        // No connection was ever made, so the list is not told. The recheck still takes place, and
        // its silence is enough for success.
        QTest::newRow("restart, connection refused, peer gone")
            << PowerAction::restart << "absent" << false << 0 << PowerHistoryResult::performed << QString() << QString()
            << 1 << 0;
        // A wrong certificate is neither a broken connection nor a missing reply. There is no
        // recheck, and the reason is request-failed instead of network-error.
        QTest::newRow("logout, impostor")
            << PowerAction::logout << "impostor" << false << 0 << PowerHistoryResult::failed << "request-failed"
            << "request: Server certificate refused" << 0 << 0;
        // A locked peer stays online, so silence proves nothing: the limit is 30 s instead of 5 s,
        // and its end is a failure without a recheck.
        QTest::newRow("lock waits 30 s") << PowerAction::lock << "silent" << false << 30000
                                         << PowerHistoryResult::failed << "network-error"
                                         << "request: Waiting for the reply of 127.0.0.1:%1 timed out" << 0 << 0;
    }
    void withoutReply()
    {
        QFETCH(PowerAction, action);
        QFETCH(QString, peer);
        QFETCH(bool, answersInfo);
        QFETCH(int, timeoutMs);
        QFETCH(PowerHistoryResult, result);
        QFETCH(QString, reason);
        QFETCH(QString, ending);
        QFETCH(int, rechecks);
        QFETCH(int, expectOffline);

        // With an empty reply the server takes the request and stays quiet, so only the receive
        // limit can end the call. Identity 2 does not match the fingerprint the controller
        // expects.
        test::RecordingTlsServer server(test::tlsIdentity(peer == QLatin1String("impostor") ? 2 : 0), QByteArray());
        // Read before the server is closed, because the absent row needs a port that existed and
        // now refuses connections.
        quint16 port = server.serverPort();
        if (peer == QLatin1String("absent")) {
            server.close();
        }
        Controller c(port, officeKey, true);
        c.presence->answers = answersInfo;
        Pending pending;
        // Started without waiting for the result, since this function has to advance the clock
        // while the request is pending.
        sendInto(&c.client, action, c.device, &pending);
        if (timeoutMs) {
            // The whole request is at the peer before the receive limit starts counting.
            QVERIFY(test::waitUntil([&] {
                // The body is a JSON object, so a closing brace at the end of the received bytes
                // shows that all of it has arrived.
                return !server.connections().isEmpty() && server.connections().first()->received.endsWith("}");
            }));
            // Real time for the event loop, so that the client can start its limit before the fake
            // clock moves.
            QTest::qWait(50);
            // Checks both sides of the limit: at 4999 ms of 5000 the call must still be pending,
            // and the last millisecond ends it. A shorter limit would fail at the check in
            // between.
            c.timers.advance(Millis(timeoutMs - 1));
            QTest::qWait(50);
            QVERIFY(!pending.outcome);
            c.timers.advance(1ms);
        }
        QVERIFY(test::waitUntil([&] { return pending.outcome.has_value(); }));
        const QString got = tst_peer_power::ending(*pending.outcome);
        // The port is only known at run time, so the table leaves a place for it.
        if (ending.contains(QLatin1String("%1")))
            ending = ending.arg(port);
        // Expected failures are compared as a beginning, which allows further detail after them.
        // An empty expectation needs its own test, because every string starts with an empty one.
        QVERIFY2(ending.isEmpty() ? got.isEmpty() : got.startsWith(ending), qPrintable(got));
        QCOMPARE(c.self.history->entries,
                 QList<PowerHistoryRecord>{c.entry(action, result, std::nullopt,
                                                   reason.isEmpty() ? std::nullopt : std::optional<QString>(reason))});
        QCOMPARE(c.presence->rechecks, rechecks);
        QCOMPARE(c.presence->expected.size(), expectOffline);
        if (result == PowerHistoryResult::performed)
            QCOMPARE(c.self.logLines().last(),
                     QStringLiteral("[TCP] Inferred /POWER:%1 success for Office, 127.0.0.1 after heartbeat miss")
                         .arg(wireName(action)));
    }

    void refusedBeforeAnything_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("wake") << "wake";
        QTest::newRow("pairing cancelled") << "cancelled";
    }
    void refusedBeforeAnything()
    {
        QFETCH(QString, kind);
        test::RecordingTlsServer peer(test::tlsIdentity(0));
        // The favourite has no key in either row. That the wake row asks for no pairing shows that
        // wake is rejected before the key is looked at.
        Controller c(peer.serverPort(), std::nullopt);
        const bool wake = kind == QLatin1String("wake");
        const auto outcome =
            test::runTaskOutcome(c.client.sendPowerAction(wake ? PowerAction::wake : PowerAction::sleep, c.device));
        // Wake ends with a thrown error, whereas a cancelled pairing ends like a finished call;
        // the empty history is what tells it from a real success.
        QCOMPARE(tst_peer_power::ending(outcome),
                 wake ? QStringLiteral("other: Wake must be sent with sendWakeOnLan") : QString());
        QCOMPARE(c.pairing->asked.size(), wake ? 0 : 1);
        QVERIFY(c.self.history->entries.isEmpty());
        QVERIFY(c.self.logLines().isEmpty());
        QVERIFY(peer.connections().isEmpty());
    }

    void pairsFirstThenSends()
    {
        // Target already knows us under officeKey, the key FakePairing stores, so the request sent
        // after pairing is accepted.
        Target target;
        Controller c(target.port(), std::nullopt);
        c.pairing->approve = true;
        test::runTask(c.client.sendPowerAction(PowerAction::lock, c.device));
        QCOMPARE(c.pairing->asked.size(), 1);
        QCOMPARE(c.self.history->entries,
                 QList<PowerHistoryRecord>{c.entry(PowerAction::lock, PowerHistoryResult::performed)});
        // Shows that the lock reached the peer's host and was not merely reported as performed.
        QVERIFY(!target.channel.calls.isEmpty());
    }

    // Keep-awake there and back: start, read the period, stop it, stop again.
    void keepAwakeRoundTrip()
    {
        Target target;
        Controller c(target.port());
        test::runTask(c.client.sendPowerAction(PowerAction::keepAwake, c.device, false, 600));
        const auto running = test::runTask(c.client.fetchKeepAwakeStatus(c.device));
        QVERIFY(running.reachable);
        QVERIFY(running.value && running.value->active);
        // Compared with the peer's own state, so the end time must survive the trip through JSON
        // unchanged.
        QCOMPARE(running.value->until, target.keepAwake.state().until);
        target.clock.advance(2s); // the peer's one-second rule
        // Only 2 s of the 600 s have passed, so there is still a period to stop and the result is
        // true.
        QCOMPARE(test::runTask(c.client.stopKeepAwake(c.device)), PeerResult<bool>(true));
        target.clock.advance(2s);
        // With nothing left to stop the peer answers 409, which stopKeepAwake turns into the value
        // false. The history still gets its ignored entry.
        QCOMPARE(test::runTask(c.client.stopKeepAwake(c.device)), PeerResult<bool>(false));
        QCOMPARE(c.self.history->entries.last(), c.entry(PowerAction::keepAwakeStop, PowerHistoryResult::ignored,
                                                         std::nullopt, QStringLiteral("invalid-state"), 409));
        // An idle peer gives a value with active false, which is not the same as no value.
        const auto idle = test::runTask(c.client.fetchKeepAwakeStatus(c.device));
        QCOMPARE(idle,
                 (PeerQueryResult<KeepAwakeStatus>{.value = KeepAwakeStatus{.active = false}, .reachable = true}));
        target.clock.advance(2s);
        QCOMPARE(test::runTask(c.client.setDisplay(false, c.device)), PeerResult<bool>(false));
        QCOMPARE(c.self.history->entries.last().action, PowerAction::displayOff);
    }

    // Only the refusal for a missing period becomes false; a lost pairing must still reach the
    // caller as unpaired.
    void stopKeepAwakeUnpairedPropagates()
    {
        Target target(defaultAllowedPowerActions, false);
        Controller c(target.port());
        const auto outcome = test::runTaskOutcome(c.client.stopKeepAwake(c.device));
        QCOMPARE(tst_peer_power::ending(outcome), QStringLiteral("unpaired"));
    }

    // What a status reply reads as, over the wire.
    void statusReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("keepAwake"); // "-" no value; else "active until-ms" ("none" for no end)
        QTest::addColumn<QString>("display");   // "-" no value, "on", "off"
        QTest::addColumn<bool>("reachable");
        QTest::newRow("not an object") << replyWith(200, "[1]") << "-"
                                       << "-" << true;
        QTest::newRow("not json") << replyWith(200, "hello") << "-"
                                  << "-" << true;
        // Strings are not converted to booleans, so both values are missing. The peer still counts
        // as reachable, because it did reply.
        QTest::newRow("active yes") << replyWith(200, R"({"active":"yes","displayOn":"true"})") << "-"
                                    << "-" << true;
        QTest::newRow("endsAt null") << replyWith(200, R"({"active":false,"endsAt":null,"displayOn":false})")
                                     << "false none"
                                     << "off" << true;
        QTest::newRow("endsAt integer") << replyWith(200, R"({"active":true,"endsAt":1700000600000,"displayOn":true})")
                                        << "true 1700000600000"
                                        << "on" << true;
        // An end that is not a whole number is dropped by itself, and active keeps its value.
        QTest::newRow("endsAt fractional")
            << replyWith(200, R"({"active":true,"endsAt":1700000600000.5})") << "true none"
            << "-" << true;
        // The lowest time a JavaScript date can hold, 8.64e15 ms before the epoch. The limit
        // itself is still accepted.
        QTest::newRow("endsAt at the end of dates")
            << replyWith(200, R"({"active":true,"endsAt":-8640000000000000})") << "true -8640000000000000"
            << "-" << true;
        // This number fits in 64 bits, whose maximum is about 9.22e18, but lies beyond the date
        // range. It is rejected by its range and not by overflow.
        QTest::newRow("endsAt huge") << replyWith(200, R"({"active":true,"endsAt":8640000000000001000})") << "true none"
                                     << "-" << true;
        QTest::newRow("displayOn null") << replyWith(200, R"({"displayOn":null})") << "-"
                                        << "-" << true;
        // An error status gives no value but still proves that the peer is there.
        QTest::newRow("error reply") << replyWith(500, R"({"message":"Display toggle failed"})") << "-"
                                     << "-" << true;
        QTest::newRow("no reply") << QByteArray() << "-"
                                  << "-" << false;
    }
    void statusReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, keepAwake);
        QFETCH(QString, display);
        QFETCH(bool, reachable);
        // "no reply": the connection closes right after the request arrived.
        test::RecordingTlsServer peer(test::tlsIdentity(0), reply.isEmpty() ? QByteArray(" ") : reply);
        Controller c(peer.serverPort());
        const auto k = test::runTask(c.client.fetchKeepAwakeStatus(c.device));
        QCOMPARE(k.reachable, reachable);
        // Writes the result in the table's form: active true with an end at 1700000600000 becomes
        // "true 1700000600000".
        QString kText = QStringLiteral("-");
        if (k.value)
            kText = (k.value->active ? QStringLiteral("true ") : QStringLiteral("false "))
                    + (k.value->until ? QString::number(k.value->until->msSinceEpoch()) : QStringLiteral("none"));
        QCOMPARE(kText, keepAwake);
        // The millisecond count is the same in every time zone, so the text above cannot show a
        // wrong one.
        if (k.value && k.value->until)
            QVERIFY(k.value->until->isUtc());
        // The second query gets the same fixed reply, so one body serves both columns; a body
        // without displayOn gives "-" here.
        const auto d = test::runTask(c.client.fetchDisplayStatus(c.device));
        QCOMPARE(d.reachable, reachable);
        QCOMPARE(d.value ? (*d.value ? QStringLiteral("on") : QStringLiteral("off")) : QStringLiteral("-"), display);
        // Keep-awake was asked first, so it is on the first connection. The space after the key
        // makes sure that nothing follows it in the address.
        const QByteArray first = peer.connections().first()->received;
        QVERIFY2(first.startsWith("GET /ostrel/remote/keep-awake?pairId=" + officeKey.toLatin1() + " "),
                 first.constData());
    }

    // Wake goes through the same history as every other action.
    void wakeIsRecorded_data()
    {
        QTest::addColumn<bool>("sendsRefused");
        QTest::addColumn<PowerHistoryResult>("result");
        QTest::newRow("sent") << false << PowerHistoryResult::performed;
        QTest::newRow("refused") << true << PowerHistoryResult::failed;
    }
    void wakeIsRecorded()
    {
        QFETCH(bool, sendsRefused);
        QFETCH(PowerHistoryResult, result);
        test::TestInstance self(1);
        test::FakeClock clock;
        test::FakeTimers timers(clock);
        test::FakeUdpNet net(clock);
        // Makes the sends that are not bound to a chosen interface fail, which leaves the refused
        // row with no way out.
        net.failUnselectedSend = sendsRefused;
        self.container.override(udpSocketFactoryProvider,
                                std::shared_ptr<UdpSocketFactory>(std::make_shared<test::FakeUdpSocketFactory>(net)));
        self.container.override(networkPlatformProvider,
                                std::shared_ptr<NetworkPlatform>(std::make_shared<test::FakeNetworkPlatform>()));
        // Unlike in Controller the client gets the fake timers too, so the wake call advances with
        // them.
        PeerClient client(self.container, clock, timers);
        // There is no pairId, so waking needs no pairing; the MAC address and the last known IP
        // are what it works from.
        const FavoriteDevice office{.id = ownId,
                                    .fingerprint = QStringLiteral("ab").repeated(20),
                                    .ip = QStringLiteral("10.0.0.5"),
                                    .port = 41285,
                                    .alias = QStringLiteral("Office"),
                                    .deviceType = DeviceType::windows,
                                    .macAddresses = QStringList{QStringLiteral("aa:bb:cc:dd:ee:ff")}};
        // Pending does not fit here, because sendWakeOnLan gives a plain Done and not a
        // PeerResult.
        struct {
            std::optional<Outcome<Done>> outcome;
        } pending;
        // The lambda is a temporary that is gone after this statement, while its coroutine may
        // still run. Everything is therefore passed as a parameter, which the coroutine keeps, and
        // nothing is captured.
        [](PeerClient *c, FavoriteDevice f, decltype(pending) *out) -> QCoro::Task<void> {
            out->outcome = co_await captured(c->sendWakeOnLan(std::move(f)));
        }(&client, office, &pending);
        // One step of fake time must be enough to finish the call; the next line checks this
        // without waiting on the event loop.
        timers.advance(1s);
        QVERIFY(pending.outcome);
        QCOMPARE(pending.outcome->index(), sendsRefused ? 1u : 0u);
        const PowerHistoryRecord expected{
            .action = PowerAction::wake,
            .direction = PowerHistoryDirection::outgoing,
            .result = result,
            .details = {.alias = QStringLiteral("Office"),
                        .deviceType = DeviceType::windows,
                        .ip = office.ip,
                        .fingerprint = office.fingerprint,
                        .reason =
                            sendsRefused ? std::optional<QString>(QStringLiteral("request-failed")) : std::nullopt}};
        QCOMPARE(self.history->entries, QList<PowerHistoryRecord>{expected});
        QCOMPARE(self.logLines().last(),
                 sendsRefused ? QStringLiteral(
                     "[UDP] Wake-on-LAN failed for Office: Wake-on-LAN could not be sent on any interface")
                              : QStringLiteral("[UDP] Sent Wake-on-LAN to Office via any -> 255.255.255.255:9, "
                                               "any -> 255.255.255.255:7, any -> 10.0.0.255:9, any -> 10.0.0.255:7"));
    }

    void statusOfAnUnpairedDeviceAsksNobody()
    {
        test::RecordingTlsServer peer(test::tlsIdentity(0));
        Controller c(peer.serverPort(), std::nullopt);
        QCOMPARE(test::runTask(c.client.fetchKeepAwakeStatus(c.device)), PeerQueryResult<KeepAwakeStatus>{});
        // The first query had a favourite without a key; now there is no favourite at all, and the
        // result must be just as empty.
        c.self.favorites->list.clear();
        QCOMPARE(test::runTask(c.client.fetchDisplayStatus(c.device)), PeerQueryResult<bool>{});
        // Gives a connection opened by mistake time to arrive, since the check below would
        // otherwise pass too early.
        QTest::qWait(20);
        QVERIFY(peer.connections().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPeerPower)
} // namespace tst_peer_power

#include "tst_peer_power.moc"
