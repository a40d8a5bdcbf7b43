/*
 * End-to-end tests of the power routes: requests go over TLS to a server on loopback and are
 * carried out by a fake host channel. A request passes the checks first, then the accepted action
 * runs, and each case compares what this leaves behind: reply, history entry, network log, notice
 * and host calls. Actions that take the machine away are answered before they are performed, so
 * those cases wait for the later effects, while the others can compare at once. The controller's
 * clock is fake and moves only when a test advances it, which makes the one-second rule exact to
 * the millisecond. Two cases call the controller directly, because the routes cannot produce their
 * input.
 */
#include "core/models/register_dto.h"
#include "core/network_log.h"
#include "net/http/https_client.h"
#include "core/oneshot.h"
#include "support/log_capture.h"
#include "support/power_routes_host.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QJsonDocument>
#include <QTest>
#include <map>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_power_routes {

namespace {

// These are the ids of the favourites below, and a peer sends the id as its "pairId". The
// favourite's own pairId field holds another value and is not what a request is matched by.
const QString officeKey = QStringLiteral("0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a");
const QString laptopKey = QStringLiteral("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
const QString unpairedKey = QStringLiteral("0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c");
const QString limitedKey = QStringLiteral("0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d");

// The certificate each favourite presents (the server itself is identity 0).
const int officeIdentity = 1;
const int laptopIdentity = 2;
const int kioskIdentity = 3;

// Without a pairId the entry is known but not paired, and its requests are answered like those of
// a stranger. The default mask leaves permission out of the cases that are not about it.
FavoriteDevice favorite(const QString &id, const QString &alias, std::optional<QString> pairId, QString fingerprint,
                        qint64 mask = defaultAllowedPowerActions)
{
    return FavoriteDevice{.id = id,
                          .fingerprint = std::move(fingerprint),
                          .ip = QStringLiteral("192.168.1.30"),
                          .port = 41285,
                          .alias = alias,
                          .deviceType = DeviceType::windows,
                          .pairId = std::move(pairId),
                          .allowedPowerActions = mask};
}

// Builds the JSON by hand so that a test can leave out a required field, here "ts". The action
// uses the enumerator's spelling, such as "keepAwake", while the path uses the wire name, such as
// "keep-awake".
QByteArray body(const QString &pairId, const char *action, std::optional<qint64> seconds = std::nullopt,
                bool withTs = true)
{
    QJsonObject o{{QStringLiteral("pairId"), pairId}, {QStringLiteral("action"), QString::fromLatin1(action)}};
    if (withTs)
        o.insert(QStringLiteral("ts"), qint64(1'700'000'000'000));
    if (seconds)
        o.insert(QStringLiteral("seconds"), *seconds);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Replies are compared as the bytes a peer reads: fields in their order, nothing between them.
QByteArray object(const QString &json) { return json.toUtf8(); }

// A server on loopback with the power routes, a fake host and fake stores; the controller's
// clock is fake, the transport runs on real timers.
struct Fixture : test::PowerRoutesHost {
    // Counts how often the controller asked for the goodbye to peers; expected to stay 0 for
    // actions that leave the machine running.
    int exitAnnouncements = 0;
    std::unique_ptr<OneShot<bool>> announcementGate; // set: the announcement waits for it
    // The id of each notice in order of appearance, so a test sees repeated notices that the
    // current state alone would hide.
    QList<int> noticeIds;
    // By the certificate it presents; -1 presents none.
    std::map<int, std::unique_ptr<HttpsClient>> clients;

    Fixture()
        : PowerRoutesHost([this]() -> QCoro::Task<void> {
              // Counted before the wait, so an announcement that is held back already shows as
              // started.
              ++exitAnnouncements;
              if (announcementGate)
                  co_await *announcementGate;
          })
    {
        // Office's fingerprint is stored in upper case: the certificate is matched without case.
        favorites.favorites = {
            favorite(officeKey, QStringLiteral("Office"), QStringLiteral("peer-office"),
                     test::storedIdentity(officeIdentity).certificateHash.toUpper()),
            favorite(laptopKey, QStringLiteral("Laptop"), QStringLiteral("peer-laptop"),
                     test::storedIdentity(laptopIdentity).certificateHash)
                .copyWith({.editedAlias = QStringLiteral("My Laptop")}),
            favorite(unpairedKey, QStringLiteral("Stranger"), std::nullopt, QString(40, QLatin1Char('c'))),
            favorite(limitedKey, QStringLiteral("Kiosk"), QStringLiteral("peer-kiosk"),
                     test::storedIdentity(kioskIdentity).certificateHash, actionBit(PowerAction::lock))};
        // Runs on each change and notes the id of the notice then current.
        QObject::connect(&notices, &Notifier::changed, &notices,
                         [this] { noticeIds.append(int(notices.state()->id)); });
    }

    QUrl url(const QString &path) const
    {
        return QUrl(QStringLiteral("https://127.0.0.1:%1/ostrel/remote/%2").arg(server->serverPort()).arg(path));
    }
    // Creates the client for an identity at first use and keeps it, so later requests with the
    // same certificate go through the same client.
    const HttpsClient &client(int identity)
    {
        auto &c = clients[identity];
        // A negative identity builds a client that presents no certificate.
        if (!c)
            c = std::make_unique<HttpsClient>(identity < 0 ? std::nullopt : std::optional(test::tlsIdentity(identity)),
                                              nullptr);
        return *c;
    }
    // The certificate the holder of a key presents: its own, or identity 1 for keys of nobody.
    static int ownIdentity(const QString &key)
    {
        if (key == laptopKey)
            return laptopIdentity;
        if (key == limitedKey)
            return kioskIdentity;
        return officeIdentity;
    }
    // Reads the key from the body. Bytes that are not a JSON object give an empty key and so the
    // Office certificate, which means a malformed body is still sent by a paired peer.
    static int ownIdentity(const QByteArray &bytes)
    {
        return ownIdentity(QJsonDocument::fromJson(bytes).object().value(QStringLiteral("pairId")).toString());
    }
    HttpReply post(const QString &wire, const QByteArray &bytes) { return post(wire, bytes, ownIdentity(bytes)); }
    // Lets a test pair a key with a certificate that is not its holder's. HTTP error statuses come
    // back as replies like any other.
    HttpReply post(const QString &wire, const QByteArray &bytes, int identity)
    {
        HttpClientRequest r;
        r.method = "POST";
        r.url = url(QStringLiteral("power/") + wire);
        r.headers.set("content-type", "application/json");
        r.body = bytes;
        // Real time, unlike the controller's clock, so a reply that does not come ends the wait.
        r.receiveTimeout = Millis(10'000);
        const HttpResult result = test::runTask(client(identity).send(r));
        // A transport failure aborts the run with its message, because no reply exists that the
        // caller could compare.
        if (const auto *f = std::get_if<HttpFailure>(&result))
            qFatal("request failed: %s", qPrintable(f->message));
        return std::get<HttpReply>(result);
    }
    HttpReply get(const QString &path, const std::optional<QString> &pairId)
    {
        return get(path, pairId, ownIdentity(pairId.value_or(QString())));
    }
    HttpReply get(const QString &path, const std::optional<QString> &pairId, int identity)
    {
        // Without a value the parameter is left out altogether, which is a case of its own for the
        // status routes.
        QUrl u = url(path);
        if (pairId)
            u.setQuery(QStringLiteral("pairId=") + *pairId);
        const HttpResult result = test::runTask(client(identity).send(HttpClientRequest::get(u)));
        return std::get<HttpReply>(result);
    }
    // Only the texts, oldest first, so that tests can compare the tail or skip the lines written
    // before their request.
    QStringList logLines() const
    {
        QStringList out;
        for (const auto &e : networkLog.state())
            out << e.log;
        return out;
    }
};

QByteArray replyJson(const HttpReply &reply) { return reply.rawBody; }

// Builds the history entry expected for a request from a peer. The address is loopback because the
// clients connect there, and the name, device type and fingerprint are filled only for an
// identified sender.
PowerHistoryRecord incoming(PowerAction action, PowerHistoryResult result, std::optional<QString> reason,
                            std::optional<qint64> status, std::optional<qint64> seconds = std::nullopt,
                            std::optional<FavoriteDevice> from = std::nullopt)
{
    PowerHistoryRecord r{
        .action = action,
        .direction = PowerHistoryDirection::incoming,
        .result = result,
        .details = {
            .ip = QStringLiteral("127.0.0.1"), .seconds = seconds, .statusCode = status, .reason = std::move(reason)}};
    if (from) {
        // The shown name, not the peer's alias: for the second favourite this is "My Laptop" and
        // not "Laptop".
        r.details.alias = from->displayName();
        r.details.deviceType = from->deviceType;
        r.details.fingerprint = from->fingerprint;
    }
    return r;
}

} // namespace

// Each test builds its own Fixture, so the rate rule, the history, the log and the notices start
// empty and no case depends on another.
class TestPowerRoutes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every check in its order: the first failing one decides the reply, history, log and notice.
    void checksInOrder_data()
    {
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("primeKey"); // a favourite whose lock was accepted just before
        QTest::addColumn<int>("advanceMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("reason"); // history reason; "-" for no entry, "" for performed
        QTest::addColumn<QString>("from");   // the favourite the entry names, if any
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("notice");

        // A null string: no favourite was active before the request, so the rate rule cannot
        // apply.
        const QString none;
        QTest::newRow("unknown action") << "hibernate" << body(officeKey, "lock") << none << 0 << 404
                                        << R"({"message":"Unknown power action"})"
                                        << "-"
                                        << ""
                                        << ""
                                        << "";
        QTest::newRow("wake") << "wake" << body(officeKey, "wake") << none << 0 << 404
                              << R"({"message":"Unknown power action"})"
                              << "-"
                              << ""
                              << ""
                              << "";
        // Spaces only, so the body would also fail as JSON; the 413 shows that size is judged
        // before content.
        QTest::newRow("body too large") << "lock" << QByteArray(70'000, ' ') << none << 0 << 413
                                        << R"({"message":"Request body too large"})"
                                        << "-"
                                        << ""
                                        << ""
                                        << "";
        // The same body under an unknown action gets 404, so the action name is judged before the
        // size.
        QTest::newRow("body too large, unknown action")
            << "hibernate" << QByteArray(70'000, ' ') << none << 0 << 404 << R"({"message":"Unknown power action"})"
            << "-"
            << ""
            << ""
            << "";
        QTest::newRow("not json") << "lock" << QByteArray("{oops") << none << 0 << 400
                                  << R"({"message":"Request body malformed"})"
                                  << "malformed"
                                  << ""
                                  << ""
                                  << "";
        // Valid JSON that is not an object has to end in the same answer as broken JSON.
        QTest::newRow("not an object") << "lock" << QByteArray("[1]") << none << 0 << 400
                                       << R"({"message":"Request body malformed"})"
                                       << "malformed"
                                       << ""
                                       << ""
                                       << "";
        QTest::newRow("no ts") << "lock" << body(officeKey, "lock", std::nullopt, false) << none << 0 << 400
                               << R"({"message":"Request body malformed"})"
                               << "malformed"
                               << ""
                               << ""
                               << "";
        // The body is valid and its sender allowed, but it names another action than the path.
        // Neither of the two may be performed.
        QTest::newRow("action mismatch") << "sleep" << body(officeKey, "lock") << none << 0 << 400
                                         << R"({"message":"Power action mismatch"})"
                                         << "action-mismatch"
                                         << ""
                                         << ""
                                         << "";
        // No history entry and no notice: the sender is unknown, so the log names the address
        // only.
        QTest::newRow("unknown pairId") << "lock" << body(QStringLiteral("f00"), "lock") << none << 0 << 401
                                        << R"({"message":"Unpaired devices"})"
                                        << "-"
                                        << ""
                                        << "[TCP] Rejected /POWER:lock from 127.0.0.1: unpaired"
                                        << "";
        // Answered and logged exactly like an unknown key, so a peer cannot tell that the entry
        // exists.
        QTest::newRow("favourite not paired")
            << "lock" << body(unpairedKey, "lock") << none << 0 << 401 << R"({"message":"Unpaired devices"})"
            << "-"
            << ""
            << "[TCP] Rejected /POWER:lock from 127.0.0.1: unpaired"
            << "";
        // The lock accepted just before lies 999 ms back, one less than the gap.
        QTest::newRow("within 999 ms") << "lock" << body(officeKey, "lock") << officeKey << 999 << 429
                                       << R"({"message":"Too many power requests"})"
                                       << "rate-limit" << officeKey
                                       << "[TCP] Rejected /POWER:lock from Office: rate limit"
                                       << "Lock command from Office failed: Too many requests";
        // At exactly 1000 ms the request passes, so the gap is an inclusive minimum.
        QTest::newRow("after 1000 ms") << "lock" << body(officeKey, "lock") << officeKey << 1000 << 200
                                       << R"({"performed":true})"
                                       << "" << officeKey << "[POWER] Dispatched lock from Office"
                                       << "Lock command received from Office";
        // Only 10 ms after a lock from Office, yet accepted: the second is counted for each
        // favourite separately. The log and the notice use the name the user gave this device.
        QTest::newRow("another favourite")
            << "lock" << body(laptopKey, "lock") << officeKey << 10 << 200 << R"({"performed":true})"
            << "" << laptopKey << "[POWER] Dispatched lock from My Laptop"
            << "Lock command received from My Laptop";
        // Kiosk is allowed to lock and nothing else, so its sleep request passes pairing and rate
        // and stops at the permission.
        QTest::newRow("no permission") << "sleep" << body(limitedKey, "sleep") << none << 0 << 403
                                       << R"({"message":"No permission for sleep"})"
                                       << "no-permission" << limitedKey
                                       << "[TCP] Rejected /POWER:sleep from Kiosk: no permission"
                                       << "Sleep command from Kiosk failed: No permission";
        // One second outside each end of the range. The refusal reaches the history and a notice
        // but writes no log line.
        for (qint64 s : {59, 86401}) {
            QTest::addRow("keep awake %lld s", s) << "keep-awake" << body(officeKey, "keepAwake", s) << none << 0 << 400
                                                  << R"({"message":"Invalid keep-awake duration"})"
                                                  << "invalid-duration" << officeKey << ""
                                                  << "Keep awake command from Office failed: Invalid duration";
        }
        // A missing duration is refused like a bad one; no default takes its place.
        QTest::newRow("keep awake without seconds") << "keep-awake" << body(officeKey, "keepAwake") << none << 0 << 400
                                                    << R"({"message":"Invalid keep-awake duration"})"
                                                    << "invalid-duration" << officeKey << ""
                                                    << "Keep awake command from Office failed: Invalid duration";
        // Both ends of the range, 60 s and 86400 s, are themselves accepted.
        for (qint64 s : {60, 86400}) {
            QTest::addRow("keep awake %lld s accepted", s)
                << "keep-awake" << body(officeKey, "keepAwake", s) << none << 0 << 200 << R"({"performed":true})"
                << "" << officeKey << "[POWER] Dispatched keep-awake from Office"
                << "Keep awake command received from Office";
        }
    }
    void checksInOrder()
    {
        QFETCH(QString, wire);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, primeKey);
        QFETCH(int, advanceMs);
        QFETCH(int, status);
        QFETCH(QString, reply);
        QFETCH(QString, reason);
        QFETCH(QString, from);
        QFETCH(QString, logLine);
        QFETCH(QString, notice);
        Fixture f;
        // Makes the named favourite's last accepted action, then moves the fake clock by the row's
        // distance. The history is emptied in between so that it holds only what the request under
        // test adds.
        if (!primeKey.isEmpty()) {
            QCOMPARE(f.post(QStringLiteral("lock"), body(primeKey, "lock")).status, 200);
            f.history.records.clear();
            f.clock.advance(Millis(advanceMs));
        }
        // The first lock has left log lines, a notice and a host call behind, so the comparisons
        // below count from here.
        const int logsBefore = int(f.networkLog.state().size());
        const int noticesBefore = int(f.noticeIds.size());
        const auto calls = f.channel.calls.size();

        const HttpReply r = f.post(wire, bytes);
        QCOMPARE(r.status, status);
        if (!reply.isEmpty())
            QCOMPARE(replyJson(r), object(reply));

        std::optional<FavoriteDevice> sender;
        if (!from.isEmpty())
            sender = f.favorites.findFavoriteByPairId(from);
        // An unknown name falls back to wake. The value is not compared then, since rows with an
        // unknown action expect no history entry.
        const auto action = powerActionFromWireName(wire).value_or(PowerAction::wake);
        const bool ignored = status >= 400;
        // The body is parsed only for keep awake, because several other rows send bytes that are
        // no valid request.
        const std::optional<qint64> seconds = action == PowerAction::keepAwake
                                                  ? PowerActionDto::fromJson(QString::fromUtf8(bytes)).seconds
                                                  : std::nullopt;
        // 404, 413 and 401 leave no entry here; among the refusals, only malformed or mismatching
        // requests and those of identified senders do.
        if (reason == QLatin1String("-")) {
            QVERIFY(f.history.records.isEmpty());
        } else if (reason.isEmpty()) {
            // A performed action is stored without a reason and without a status code.
            QCOMPARE(f.history.records,
                     QList<PowerHistoryRecord>{
                         incoming(action, PowerHistoryResult::performed, std::nullopt, std::nullopt, seconds, sender)});
        } else {
            // The refused duration is kept in the entry, such as 59, because it is what the
            // refusal was about.
            const bool withSeconds = reason == QLatin1String("invalid-duration");
            QCOMPARE(f.history.records,
                     QList<PowerHistoryRecord>{
                         incoming(action, ignored ? PowerHistoryResult::ignored : PowerHistoryResult::performed, reason,
                                  status, withSeconds ? seconds : std::nullopt, sender)});
        }

        const QStringList newLogs = f.logLines().mid(logsBefore);
        if (logLine.isEmpty())
            QVERIFY(newLogs.isEmpty());
        else
            QCOMPARE(newLogs.last(), logLine);
        // The line about acceptance comes before the one about the outcome. The sender is set
        // here, since each row with status 200 names a favourite.
        if (status == 200)
            QCOMPARE(newLogs.first(),
                     QStringLiteral("[TCP] Allowed /POWER:%1 from %2, 127.0.0.1").arg(wire, sender->displayName()));

        const QList<int> newNotices = f.noticeIds.mid(noticesBefore);
        if (notice.isEmpty()) {
            QVERIFY(newNotices.isEmpty());
        } else {
            // One notice for one request: a lock or keep awake that is received and performed must
            // not be reported twice.
            QCOMPARE(newNotices.size(), 1);
            QCOMPARE(f.notices.state()->message, notice);
            QCOMPARE(f.notices.state()->isError, status != 200);
            // Codes come from the host, and none of these requests fails there.
            QCOMPARE(f.notices.state()->code, std::optional<QString>());
        }
        // A refusal must not reach the host at all, not even with a query.
        if (status != 200)
            QCOMPARE(f.channel.calls.size(), calls); // nothing performed
    }

    // A refused request does not move the favourite's clock: the rule counts from the last
    // accepted one.
    void refusedRequestsDoNotRestartTheSecond()
    {
        Fixture f;
        // Accepted at 0. The refusals at 500 must not count, so the request at 1000 is accepted;
        // the one at 1999 is only 999 ms after that and refused. Had a refusal restarted the
        // second, the request at 1000 would be just 500 ms late and get 429.
        QCOMPARE(f.post(QStringLiteral("lock"), body(officeKey, "lock")).status, 200);
        f.clock.advance(500ms);
        QCOMPARE(f.post(QStringLiteral("lock"), body(officeKey, "lock")).status, 429);
        // Refused by an earlier check than the rate, so this shows that a mismatch does not move
        // the clock either.
        QCOMPARE(f.post(QStringLiteral("sleep"), body(officeKey, "lock")).status, 400);
        f.clock.advance(500ms);
        QCOMPARE(f.post(QStringLiteral("lock"), body(officeKey, "lock")).status, 200);
        f.clock.advance(999ms);
        QCOMPARE(f.post(QStringLiteral("lock"), body(officeKey, "lock")).status, 429);
        // The two accepted requests and none of the refused ones.
        QCOMPARE(f.channel.callCount(native::lock), 2);
    }

    // A key is good only with its holder's certificate: a paired key presented with another
    // paired peer's certificate, a stranger's or none is unknown, and nothing is credited to the
    // key's holder.
    void keyWithForeignCertificate_data()
    {
        // The first two names are posted as actions, the other two are queried as status.
        QTest::addColumn<QString>("route"); // a power action, or "display" / "keep-awake" status
        QTest::addColumn<int>("identity");
        for (const char *route : {"lock", "sleep", "display", "keep-awake"}) {
            // This certificate belongs to a paired favourite, so being paired is not enough: key
            // and certificate have to belong to the same one.
            QTest::addRow("%s, another favourite's certificate", route) << route << laptopIdentity;
            // Identity 0 is the server's own certificate, which no favourite is stored with.
            QTest::addRow("%s, a stranger's certificate", route) << route << 0;
            QTest::addRow("%s, no certificate", route) << route << -1;
        }
    }
    void keyWithForeignCertificate()
    {
        QFETCH(QString, route);
        QFETCH(int, identity);
        Fixture f;
        // With the display state at hand, a query that got past the check would answer 200 and
        // fail the test.
        f.channel.setReply(native::isDisplayOn, NativeReply::withValue(true));
        const bool status = route == QLatin1String("display") || route == QLatin1String("keep-awake");
        // For lock and sleep the wire name and the enumerator are spelled alike, so the route can
        // serve as the action in the body as well.
        const HttpReply r = status ? f.get(route, officeKey, identity)
                                   : f.post(route, body(officeKey, route.toLatin1().constData()), identity);
        QCOMPARE(r.status, 401);
        QCOMPARE(replyJson(r), object(QStringLiteral(R"({"message":"Unpaired devices"})")));
        // Not even the query for the display state may be passed to the host before the sender is
        // known.
        QVERIFY(f.channel.calls.isEmpty());
        QVERIFY(f.history.records.isEmpty());
        QVERIFY(f.noticeIds.isEmpty());
        QCOMPARE(f.exitAnnouncements, 0);
        // Only the action routes log the refusal here, and by address, since the name of the key's
        // holder would blame the wrong device.
        if (!status)
            QCOMPARE(f.logLines(),
                     QStringList{QStringLiteral("[TCP] Rejected /POWER:%1 from 127.0.0.1: unpaired").arg(route)});
        // Not counted against the holder either: its own request right after is accepted.
        QCOMPARE(f.post(QStringLiteral("lock"), body(officeKey, "lock")).status, 200);
        QCOMPARE(f.channel.callCount(native::lock), 1);
    }

    // Senders nobody identified get one history entry per second per address; the rest are
    // answered alike but only counted in the log. Identified senders are all recorded.
    void unidentifiedSendersOncePerSecond_data()
    {
        // The number is the distance from the previous request, not from the start.
        QTest::addColumn<QStringList>("requests"); // "<address> <ms later>"
        QTest::addColumn<QStringList>("recorded"); // addresses of the entries, oldest first
        QTest::addColumn<QStringList>("counted");  // log lines of the requests not recorded
        const auto at = [](const char *address, int ms) {
            return QStringLiteral("%1 %2").arg(QLatin1String(address)).arg(ms);
        };
        const auto counted = [](const char *address) {
            return QStringLiteral("Not recorded in the history: 1 more requests from ") + QLatin1String(address);
        };
        const QString a = QStringLiteral("10.0.0.1"), b = QStringLiteral("10.0.0.2");
        // Requests at 0, 1, 999 and 999 ms fall into one second, so one is recorded. The three
        // left out are not in the log yet, because their count is written together with the
        // address's next entry.
        QTest::newRow("burst from one") << QStringList{at("10.0.0.1", 0), at("10.0.0.1", 1), at("10.0.0.1", 998),
                                                       at("10.0.0.1", 0)}
                                        << QStringList{a} << QStringList{};
        // Requests at 0, 500, 1000 and 1300 ms: the one at 1000 is recorded and reports the one at
        // 500 as left out. The one at 1300 starts a new count that nothing reports yet.
        QTest::newRow("a second later") << QStringList{at("10.0.0.1", 0), at("10.0.0.1", 500), at("10.0.0.1", 500),
                                                       at("10.0.0.1", 300)}
                                        << QStringList{a, a} << QStringList{counted("10.0.0.1")};
        // Each address has its own second. The second address sends at 0, 20 and 1020 ms, so its
        // last request is recorded and reports one left out; the first sends at 0 and 10 ms and
        // gets no further entry.
        QTest::newRow("two senders") << QStringList{at("10.0.0.1", 0), at("10.0.0.2", 0), at("10.0.0.1", 10),
                                                    at("10.0.0.2", 10), at("10.0.0.2", 1000)}
                                     << QStringList{a, b, b} << QStringList{counted("10.0.0.2")};
    }
    void unidentifiedSendersOncePerSecond()
    {
        QFETCH(QStringList, requests);
        QFETCH(QStringList, recorded);
        QFETCH(QStringList, counted);
        Fixture f;
        test::LogCapture logs;
        for (const QString &r : requests) {
            // Splits "<address> <ms later>" and moves the clock before the request is made.
            const QStringList parts = r.split(QLatin1Char(' '));
            f.clock.advance(Millis(parts[1].toInt()));
            // Built by hand and given to the controller directly, because over the server each
            // request would come from the loopback address.
            HttpRequest request;
            request.method = "POST";
            // Broken JSON names no key, which is what leaves the sender unidentified.
            request.body = "{oops";
            request.remoteAddress = QHostAddress(parts[0]);
            // The status is the same whether or not the request is recorded, so a peer cannot see
            // the limit.
            QCOMPARE(test::runTask(f.controller.handlePowerAction(request, QStringLiteral("lock"))).status, 400);
        }
        QStringList addresses;
        for (const auto &e : f.history.records) {
            QCOMPARE(e.details.reason, std::optional<QString>(QStringLiteral("malformed")));
            addresses << e.details.ip.value_or(QString());
        }
        // Addresses in the order of the entries, which also shows that two senders do not take
        // each other's place.
        QCOMPARE(addresses, recorded);
        QCOMPARE(logs.lines(QStringLiteral("PowerController")), counted);
    }

    void identifiedSendersAreAllRecorded()
    {
        Fixture f;
        // All three arrive at the same instant of the fake clock: one performed and two refused
        // for the rate. The limit of one entry a second applies only to senders nobody identified.
        QCOMPARE(f.post(QStringLiteral("lock"), body(officeKey, "lock")).status, 200);
        QCOMPARE(f.post(QStringLiteral("lock"), body(officeKey, "lock")).status, 429);
        QCOMPARE(f.post(QStringLiteral("lock"), body(officeKey, "lock")).status, 429);
        QCOMPARE(f.history.records.size(), 3);
    }

    // The sleep reply leaves without waiting for the exit announcement or the native call.
    void sleepIsAcceptedBeforeItIsPerformed()
    {
        Fixture f;
        // Holds the announcement open, so that anything the controller does after it cannot happen
        // until the test allows it.
        f.announcementGate = std::make_unique<OneShot<bool>>();
        const HttpReply r = f.post(QStringLiteral("sleep"), body(officeKey, "sleep"));
        QCOMPARE(r.status, 200);
        // "accepted" and not "performed", because the reply is sent before the outcome is known.
        QCOMPARE(replyJson(r), object(QStringLiteral(R"({"accepted":true})")));
        QCOMPARE(f.channel.callCount(native::sleep), 0);
        QCOMPARE(f.notices.state()->message, QStringLiteral("Sleep command received from Office"));
        // The entry states a result, so it has to wait for the host; the notice about the received
        // command does not.
        QVERIFY(f.history.records.isEmpty());

        // Opens the gate. From here the rest runs on the event loop, so its effects are waited
        // for.
        f.announcementGate->send(true);
        QVERIFY(test::waitUntil([&] { return f.channel.callCount(native::sleep) == 1; }));
        QVERIFY(test::waitUntil([&] { return !f.history.records.isEmpty(); }));
        QCOMPARE(f.exitAnnouncements, 1);
        QCOMPARE(f.history.records,
                 QList<PowerHistoryRecord>{incoming(PowerAction::sleep, PowerHistoryResult::performed, std::nullopt,
                                                    std::nullopt, std::nullopt, f.favorites.favorites[0])});
        QCOMPARE(f.logLines().last(), QStringLiteral("[POWER] Dispatched sleep from Office"));
        // A single notice with id 1 in the whole run.
        QCOMPARE(f.noticeIds, QList<int>{1}); // received once, not again after performing
    }

    // After the reply: peers are told, then what waits to be stored is stored, then the host is
    // asked. (This computer's own action stores its entry first: the power sheet's tests.)
    void goingAwayTellsPeersAndStoresBeforeTheHost()
    {
        QStringList steps; // outlives the fixture, whose host channel still hears the release
        Fixture f;
        // Puts the number of announcements so far into the step, so one string proves the order of
        // two events.
        f.history.onFlush = [&] { steps << QStringLiteral("flush after %1 announcement").arg(f.exitAnnouncements); };
        f.channel.responder = [&](const QString &method, const QVariant &) {
            steps << method;
            return NativeReply::withValue(true);
        };
        QCOMPARE(f.post(QStringLiteral("sleep"), body(officeKey, "sleep")).status, 200);
        QVERIFY(test::waitUntil([&] { return steps.contains(QStringLiteral("sleep")); }));
        // The exact list also shows that there is one flush and one host call, with the
        // announcement already made at the flush.
        QCOMPARE(steps, (QStringList{QStringLiteral("flush after 1 announcement"), QStringLiteral("sleep")}));
    }

    // Even without an announcement to wait for, the reply's bytes are with the client before the
    // machine is asked to go away.
    void goingAwayReplyIsOnTheWireFirst_data()
    {
        // The four actions after which the machine or the session may be gone before a late reply
        // could leave.
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("method");
        QTest::newRow("sleep") << "sleep"
                               << "sleep";
        QTest::newRow("restart") << "restart"
                                 << "restart";
        QTest::newRow("shutdown") << "shutdown"
                                  << "shutdown";
        QTest::newRow("logout") << "logout"
                                << "logout";
    }
    void goingAwayReplyIsOnTheWireFirst()
    {
        QFETCH(QString, wire);
        QFETCH(QString, method);
        Fixture f;
        // A plain TLS socket is used because the test has to read it from within the host call,
        // which the coroutine client does not allow for.
        test::RawTlsClient raw(f.server->serverPort(), test::tlsIdentity(officeIdentity)); // the key's holder
        QVERIFY(raw.waitEncrypted());
        // Stays empty until the host is called, so "not called yet" differs from "called before
        // the reply arrived".
        std::optional<bool> replyReadableAtCall;
        f.channel.responder = [&](const QString &m, const QVariant &) {
            if (m == method) {
                // Runs inside the host call, at the moment the machine would go away. Each wait
                // gives bytes already under way up to three seconds to arrive, and the loop ends
                // when the reply is there or nothing more comes.
                while (!raw.received.contains("\"accepted\":true") && raw.socket.waitForReadyRead(3000)) {
                }
                replyReadableAtCall = raw.received.contains("\"accepted\":true");
            }
            return NativeReply::withValue(true);
        };
        // The path has the wire name, but the body needs the enumerator's name, so it is derived
        // from the parsed action.
        const QByteArray b = body(officeKey, valueName(*powerActionFromWireName(wire)).toLatin1().constData());
        // The length is computed from the body, since a wrong one would leave the server waiting
        // or cut the JSON short.
        raw.write("POST /ostrel/remote/power/" + wire.toUtf8()
                  + " HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\n"
                    "content-length: "
                  + QByteArray::number(b.size()) + "\r\n\r\n" + b);
        QVERIFY(test::waitUntil([&] { return replyReadableAtCall.has_value(); }));
        QVERIFY(*replyReadableAtCall);
        QCOMPARE(raw.waitStatus(), 200);
    }

    // A failure after the reply reaches only the history, the log and the notices.
    void goingAwayFailureAfterTheReply()
    {
        Fixture f;
        test::LogCapture logs;
        // The host refuses only after the peer has been told "accepted", so this code cannot reach
        // the peer any more.
        f.channel.setReply(native::sleep, NativeReply::failure(QStringLiteral("loginManagerNotPermitted"),
                                                               QStringLiteral("Not allowed to suspend")));
        const HttpReply r = f.post(QStringLiteral("sleep"), body(officeKey, "sleep"));
        QCOMPARE(r.status, 200);
        QCOMPARE(replyJson(r), object(QStringLiteral(R"({"accepted":true})")));
        QVERIFY(test::waitUntil([&] { return !f.history.records.isEmpty(); }));
        // The reason is the host's code. There is no status, because the peer did get a 200.
        QCOMPARE(f.history.records,
                 QList<PowerHistoryRecord>{incoming(PowerAction::sleep, PowerHistoryResult::failed,
                                                    QStringLiteral("loginManagerNotPermitted"), std::nullopt,
                                                    std::nullopt, f.favorites.favorites[0])});
        QVERIFY(f.notices.state()->isError);
        QCOMPARE(f.notices.state()->message,
                 QStringLiteral("Sleep command from Office failed: Not allowed to suspend"));
        // The notice carries the code along with the text, so the display side can react to the
        // kind of failure.
        QCOMPARE(f.notices.state()->code, std::optional<QString>(QStringLiteral("loginManagerNotPermitted")));
        QCOMPARE(f.logLines().last(), QStringLiteral("[POWER] Failed sleep from Office: PowerActionException("
                                                     "loginManagerNotPermitted): Not allowed to suspend"));
        QCOMPARE(logs.lines(QStringLiteral("PowerController")),
                 QStringList{QStringLiteral("Power action failed: sleep")});
    }

    // A running period ends (and is recorded) before the machine goes away.
    void sleepEndsAKeepAwakePeriodFirst()
    {
        Fixture f;
        // Starts a period of ten minutes, which is still running when the sleep request comes.
        QCOMPARE(f.post(QStringLiteral("keep-awake"), body(officeKey, "keepAwake", 600)).status, 200);
        QCOMPARE(f.keepAwake.state().requestedBy, std::optional<QString>(QStringLiteral("Office")));
        // Past the one-second rule for the same favourite, and long enough to give the period a
        // length.
        f.clock.advance(2s);
        QCOMPARE(f.post(QStringLiteral("sleep"), body(officeKey, "sleep")).status, 200);
        // Three entries: the request that started the period, the end of the period, and the
        // sleep.
        QVERIFY(test::waitUntil([&] { return f.history.records.size() == 3; }));
        // The end is a local entry, because this computer ended the period itself, with the coming
        // power action as the reason.
        QCOMPARE(f.history.records[1].direction, PowerHistoryDirection::local);
        QCOMPARE(f.history.records[1].details.reason, std::optional<QString>(QStringLiteral("power-action")));
        QCOMPARE(f.history.records[2].action, PowerAction::sleep);
        QVERIFY(!f.keepAwake.isKeepAwakeActive());
        // Only the last two calls matter: the host has to release the period before it is asked to
        // sleep.
        QCOMPARE(f.channel.methods().mid(f.channel.methods().size() - 2),
                 (QStringList{QStringLiteral("cancelKeepAwake"), QStringLiteral("sleep")}));
    }

    void sleepRefusedWhenThePeriodCannotEnd()
    {
        Fixture f;
        test::LogCapture logs;
        QCOMPARE(f.post(QStringLiteral("keep-awake"), body(officeKey, "keepAwake", 600)).status, 200);
        f.clock.advance(2s);
        // One queued refusal for the stop, so the period cannot be ended when sleep asks for it.
        f.channel.queueReply(native::cancelKeepAwake, NativeReply::withValue(false));
        const HttpReply r = f.post(QStringLiteral("sleep"), body(officeKey, "sleep"));
        // The stop is tried before the reply is sent, so this failure can still reach the peer,
        // unlike one of the sleep call itself.
        QCOMPARE(r.status, 500);
        QCOMPARE(replyJson(r), object(QStringLiteral(R"({"message":"Sleep failed"})")));
        QCOMPARE(f.history.records.size(), 3);
        // First the failed end of the period, then the failed sleep with the generic reason, since
        // the host gave no code.
        QCOMPARE(f.history.records[1].details.reason, std::optional<QString>(QStringLiteral("request-failed")));
        QCOMPARE(f.history.records[1].result, PowerHistoryResult::failed);
        QCOMPARE(f.history.records[2],
                 incoming(PowerAction::sleep, PowerHistoryResult::failed, QStringLiteral("server-error"), std::nullopt,
                          std::nullopt, f.favorites.favorites[0]));
        QCOMPARE(f.logLines().last(),
                 QStringLiteral("[POWER] Failed to stop keep awake before sleep from Office: cancelKeepAwake failed"));
        QCOMPARE(f.notices.state()->message,
                 QStringLiteral("Sleep command from Office failed: cancelKeepAwake failed"));
        QCOMPARE(logs.lines(QStringLiteral("PowerController")),
                 QStringList{QStringLiteral("Failed to stop keep awake before sleep")});
        // Real time for the event loop: a sleep wrongly scheduled after the error reply would show
        // up in the counts below.
        QTest::qWait(50);
        QCOMPARE(f.channel.callCount(native::sleep), 0);
        QCOMPARE(f.exitAnnouncements, 0);
    }

    void lockIsPerformedBeforeTheReply()
    {
        // The counterpart to sleep: the machine stays reachable, so the host is called first and
        // the reply can state the result.
        Fixture f;
        const HttpReply r = f.post(QStringLiteral("lock"), body(officeKey, "lock"));
        QCOMPARE(r.status, 200);
        QCOMPARE(replyJson(r), object(QStringLiteral(R"({"performed":true})")));
        QCOMPARE(f.channel.methods(), QStringList{QStringLiteral("lock")});
        // Locking does not take the computer off the network, so peers are not told goodbye.
        QCOMPARE(f.exitAnnouncements, 0);
        QCOMPARE(f.logLines(), (QStringList{QStringLiteral("[TCP] Allowed /POWER:lock from Office, 127.0.0.1"),
                                            QStringLiteral("[POWER] Dispatched lock from Office")}));
    }

    void keepAwakeStopWhileIdleIsAnInvalidState()
    {
        Fixture f;
        // No period runs, so the request is valid and allowed but has nothing to stop.
        const HttpReply r = f.post(QStringLiteral("keep-awake-stop"), body(officeKey, "keepAwakeStop"));
        QCOMPARE(r.status, 409);
        QCOMPARE(replyJson(r),
                 object(QStringLiteral(R"({"message":"Invalid keep-awake state","code":"invalid-state"})")));
        // Stored as ignored and not as failed, and with the 409, because the state and not the
        // host was the obstacle.
        QCOMPARE(f.history.records, QList<PowerHistoryRecord>{incoming(
                                        PowerAction::keepAwakeStop, PowerHistoryResult::ignored,
                                        QStringLiteral("invalid-state"), 409, std::nullopt, f.favorites.favorites[0])});
        QCOMPARE(f.logLines().last(), QStringLiteral("[POWER] Ignored keep-awake-stop from Office: invalid state"));
        QCOMPARE(f.notices.state()->message,
                 QStringLiteral("Stop keep awake command from Office failed: Invalid state"));
        QVERIFY(f.notices.state()->isError);
        // The host is asked to cancel all the same, even though this side knows of no period.
        QCOMPARE(f.channel.methods(), QStringList{QStringLiteral("cancelKeepAwake")});

        f.clock.advance(1s); // the refusal came after acceptance: it counts for the one-second rule
        QCOMPARE(f.post(QStringLiteral("keep-awake"), body(officeKey, "keepAwake", 600)).status, 200);
        // The start just now was accepted as well, so the stop has to keep the same distance from
        // it.
        f.clock.advance(1s);
        QCOMPARE(replyJson(f.post(QStringLiteral("keep-awake-stop"), body(officeKey, "keepAwakeStop"))),
                 object(QStringLiteral(R"({"performed":true})")));
        QVERIFY(!f.keepAwake.isKeepAwakeActive());
        QCOMPARE(f.history.records.last().result, PowerHistoryResult::performed);
    }

    // How a native failure of an accepted action is answered.
    void failureKinds_data()
    {
        QTest::addColumn<NativeReply>("hostReply");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("code");
        const QString msg = QStringLiteral("Velvane needs Accessibility permission to lock the screen.");
        QTest::newRow("permission") << NativeReply::failure(QStringLiteral("accessibilityNotPermitted"), msg)
                                    << QStringLiteral(R"({"message":"%1","code":"accessibilityNotPermitted"})").arg(msg)
                                    << "accessibilityNotPermitted"
                                    << QStringLiteral("Lock command from Office failed: ") + msg
                                    << "accessibilityNotPermitted";
        // A code that is not a permission code is passed on too, and the empty message is replaced
        // by "lock failed".
        QTest::newRow("host's own code") << NativeReply::failure(QStringLiteral("loginManagerTimeout"), QString())
                                         << R"({"message":"lock failed","code":"loginManagerTimeout"})"
                                         << "loginManagerTimeout"
                                         << "Lock command from Office failed: lock failed"
                                         << "loginManagerTimeout";
        // False carries no code, so the history gets "server-error" and the reply has no "code"
        // field.
        QTest::newRow("reply false") << NativeReply::withValue(false) << R"({"message":"Lock failed"})"
                                     << "server-error"
                                     << "Lock command from Office failed: lock failed"
                                     << "";
        QTest::newRow("not implemented") << NativeReply::notImplemented() << R"({"message":"Lock failed"})"
                                         << "server-error"
                                         << "Lock command from Office failed: lock is not implemented by the host"
                                         << "";
    }
    void failureKinds()
    {
        QFETCH(NativeReply, hostReply);
        QFETCH(QString, reply);
        QFETCH(QString, reason);
        QFETCH(QString, notice);
        QFETCH(QString, code);
        Fixture f;
        test::LogCapture logs;
        f.channel.setReply(native::lock, hostReply);
        const HttpReply r = f.post(QStringLiteral("lock"), body(officeKey, "lock"));
        QCOMPARE(r.status, 500);
        QCOMPARE(replyJson(r), object(reply));
        QCOMPARE(f.history.records,
                 QList<PowerHistoryRecord>{incoming(PowerAction::lock, PowerHistoryResult::failed, reason, std::nullopt,
                                                    std::nullopt, f.favorites.favorites[0])});
        QCOMPARE(f.notices.state()->message, notice);
        // An empty cell stands for no code at all, which is not the same as an empty code.
        QCOMPARE(f.notices.state()->code, code.isEmpty() ? std::optional<QString>() : std::optional<QString>(code));
        // Only the start is compared, because the rest is the text of the exception and differs
        // from row to row.
        QVERIFY(f.logLines().last().startsWith(QStringLiteral("[POWER] Failed lock from Office: ")));
        QCOMPARE(logs.lines(QStringLiteral("PowerController")),
                 QStringList{QStringLiteral("Power action failed: lock")});
    }

    void unsupportedActionIs501()
    {
        Fixture f;
        test::LogCapture logs;
        // The route answers wake with 404 before any action is dispatched, so the dispatcher is
        // called directly to reach its branch for unsupported actions.
        HttpRequest request;
        request.remoteAddress = QHostAddress(QStringLiteral("127.0.0.1"));
        const HttpResponse r = test::runTask(
            f.controller.dispatchPowerAction(PowerAction::wake, request, std::nullopt, f.favorites.favorites[0]));
        QCOMPARE(r.status, 501);
        QCOMPARE(r.body, object(QStringLiteral(R"({"message":"Wake is not supported on this platform"})")));
        // The platform cannot do it, so the entry keeps the 501 and a reason apart from
        // "server-error".
        QCOMPARE(f.history.records, QList<PowerHistoryRecord>{incoming(PowerAction::wake, PowerHistoryResult::failed,
                                                                       QStringLiteral("unsupported"), 501, std::nullopt,
                                                                       f.favorites.favorites[0])});
        QCOMPARE(
            f.logLines().last(),
            QStringLiteral("[POWER] Unsupported wake from Office: Wake is sent by the controller via Wake-on-LAN"));
        QCOMPARE(f.notices.state()->message,
                 QStringLiteral("Wake signal from Office failed: Unsupported on this device"));
        QCOMPARE(logs.lines(QStringLiteral("PowerController")),
                 QStringList{QStringLiteral("Power action unsupported: wake")});
        QVERIFY(f.channel.calls.isEmpty());
    }

    // The status routes use GET with the key in the query. They share the pairing check with the
    // actions, but their permission rule is "one of the related bits".
    void statusRoutes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("pairId"); // "none": no parameter
        QTest::addColumn<qint64>("mask");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply");
        const qint64 all = defaultAllowedPowerActions;
        for (const char *path : {"display", "keep-awake"}) {
            QTest::addRow("%s without pairId", path)
                << path << "none" << all << 401 << R"({"message":"Unpaired devices"})";
            QTest::addRow("%s unknown pairId", path)
                << path << "f00" << all << 401 << R"({"message":"Unpaired devices"})";
            QTest::addRow("%s not paired", path)
                << path << unpairedKey << all << 401 << R"({"message":"Unpaired devices"})";
        }
        // Being allowed to lock says nothing about the display, so the query is refused.
        QTest::newRow("display, no bit") << "display" << officeKey << actionBit(PowerAction::lock) << 403
                                         << R"({"message":"No permission for display"})";
        // This row and the next show that either display bit alone is enough to read the state.
        QTest::newRow("display, on bit") << "display" << officeKey << actionBit(PowerAction::displayOn) << 200
                                         << R"({"displayOn":true})";
        QTest::newRow("display, off bit")
            << "display" << officeKey << actionBit(PowerAction::displayOff) << 200 << R"({"displayOn":true})";
        QTest::newRow("keep-awake, no bit") << "keep-awake" << officeKey << actionBit(PowerAction::sleep) << 403
                                            << R"({"message":"No permission for keep-awake"})";
        // The right to stop a period is enough to see whether one runs; the right to start one is
        // not needed.
        QTest::newRow("keep-awake, stop bit") << "keep-awake" << officeKey << actionBit(PowerAction::keepAwakeStop)
                                              << 200 << R"({"active":false,"endsAt":null})";
        QTest::newRow("keep-awake, idle")
            << "keep-awake" << officeKey << all << 200 << R"({"active":false,"endsAt":null})";
    }
    void statusRoutes()
    {
        QFETCH(QString, path);
        QFETCH(QString, pairId);
        QFETCH(qint64, mask);
        QFETCH(int, status);
        QFETCH(QString, reply);
        Fixture f;
        f.channel.setReply(native::isDisplayOn, NativeReply::withValue(true));
        // Replaces the mask of Office alone, the favourite whose key the permission rows use.
        f.favorites.favorites[0] = f.favorites.favorites[0].copyWith({.allowedPowerActions = mask});
        const HttpReply r =
            f.get(path, pairId == QLatin1String("none") ? std::nullopt : std::optional<QString>(pairId));
        QCOMPARE(r.status, status);
        QCOMPARE(replyJson(r), object(reply));
        // Reading a status leaves no trace, even when it is refused, so a peer that polls cannot
        // fill the log or the history.
        QVERIFY(f.logLines().isEmpty());
        QVERIFY(f.history.records.isEmpty());
        QVERIFY(f.noticeIds.isEmpty());
    }

    void statusWhileAPeriodRuns()
    {
        Fixture f;
        // The host gives no value, which has to reach the peer as null and not as false.
        f.channel.setReply(native::isDisplayOn, NativeReply::withValue());
        QCOMPARE(replyJson(f.get(QStringLiteral("display"), officeKey)),
                 object(QStringLiteral(R"({"displayOn":null})")));
        // Started on this computer and not by a peer, so the peer sees periods whoever began them.
        test::runTask(f.keepAwake.startKeepAwake(10min));
        // Ten minutes are 600000 ms. The fake clock stands still between the start and this line,
        // so the end can be compared exactly.
        const qint64 endsAt = f.clock.nowMs() + 600'000;
        QCOMPARE(replyJson(f.get(QStringLiteral("keep-awake"), officeKey)),
                 object(QStringLiteral(R"({"active":true,"endsAt":%1})").arg(endsAt)));
        // Status requests are not subject to the one-second rule, nor count for it.
        QCOMPARE(f.post(QStringLiteral("lock"), body(officeKey, "lock")).status, 200);
    }

    // A history store that cannot write costs the entry, not the reply.
    void historyFailureKeepsTheReply()
    {
        Fixture f;
        // Each attempt to store an entry fails from here on.
        f.history.failWrites = true;
        // Covers both ways an entry is made: after a performed action, and for a request refused
        // by the checks, here by the mismatch.
        QCOMPARE(f.post(QStringLiteral("lock"), body(officeKey, "lock")).status, 200);
        QCOMPARE(f.post(QStringLiteral("sleep"), body(officeKey, "lock")).status, 400);
    }
};

// The routes, the sockets and the fakes need an event loop but no windows, so the application
// without a GUI is enough.
QTEST_GUILESS_MAIN(TestPowerRoutes)
} // namespace tst_power_routes

#include "tst_power_routes.moc"
