/*
 * Runs PairingClient::pair() against an HTTPS server on loopback and checks what the user is
 * shown, what is logged, what goes over the wire and what ends up among the favourites. A test
 * scripts the peer's one reply, fills the fake services and the fake UI, runs the coroutine to its
 * end with runTask and then reads the lists that the peer and the fakes have recorded. Identity 0
 * is our side and identity 1 the peer, so an approval is accepted when it names the fingerprint of
 * identity 1. The unreachable case has no peer at all and uses a port on which nothing listens.
 */
#include "net/http/http_router.h"
#include "net/http/https_server.h"
#include "net/pairing/pairing_client.h"
#include "support/fake_pairing.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

using namespace vv;

namespace tst_pairing_client {

namespace {

// Three different keys, so that a comparison tells whose key ended up where: the fake services
// hand out the first for our request, an approval carries the second, and the third is stored
// before a pairing is renewed.
const QString ourKey = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString peerKey = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString oldKey = QStringLiteral("99999999999999999999999999999999");

// A peer on loopback whose pairing route answers with a fixed reply and keeps what it got.
struct ScriptedPeer {
    // The route's handler captures this, so a peer has to stay where it was built. Moving it would
    // leave the handler appending to the old object.
    explicit ScriptedPeer(HttpResponse reply) : identity(test::tlsIdentity(1))
    {
        HttpRouter router;
        router.add("POST", QStringLiteral("/ostrel/remote/pair"),
                   [this, reply](HttpRequest r) -> QCoro::Task<HttpResponse> {
                       // Recorded before the reply is returned, so once the client has its answer
                       // the request is already in the list.
                       received.append(r);
                       co_return reply;
                   });
        server = std::make_unique<HttpsServer>(identity, router.handler());
        // Port 0 makes the system pick a free port, which keeps parallel runs apart. device()
        // reads the chosen port back, so it is of use after this call.
        server->listen(QHostAddress::LocalHost, 0);
    }
    Device device() const
    {
        // The peer as our side would know it before pairing. The fingerprint is that of the
        // certificate the server presents, and the MAC address is the "known" one that
        // wakeOnLanAddresses() expects to be kept.
        return Device{.ip = QStringLiteral("127.0.0.1"),
                      .port = server->serverPort(),
                      .fingerprint = identity.fingerprint,
                      .alias = QStringLiteral("Bee"),
                      .deviceType = DeviceType::linux,
                      .macAddresses = QStringList{QStringLiteral("aa:aa:aa:aa:aa:01")},
                      .allowedPowerActions = 30};
    }
    // The constructor's body builds the server from the identity, and device() and the tests read
    // the fingerprint from it later.
    TlsIdentity identity;
    std::unique_ptr<HttpsServer> server;
    QList<HttpRequest> received;
};

// An error reply with a message and no code. The client's log then shows the bare status, as in
// "[403]".
HttpResponse message(int status, const QString &text)
{
    return HttpResponse::json(status, QJsonObject{{QStringLiteral("message"), text}});
}

// Sends the body exactly as given, so a test can reply with JSON that is no pairing answer, such
// as "[1,2]".
HttpResponse raw(int status, const QByteArray &body)
{
    HttpResponse r;
    r.status = status;
    r.headers.set("content-type", "application/json");
    r.body = body;
    return r;
}

// A 200 reply that grants the pairing. The fingerprint is what the peer claims in the body and is
// independent of its certificate, which lets a test make the two differ. The port in the body,
// 41285, differs from the one the server listens on, so a stored port shows which of the two was
// used.
HttpResponse approval(const QString &fingerprint, const QString &key = peerKey, bool allowWake = true,
                      std::optional<QStringList> macs = std::nullopt, qint64 mask = 6)
{
    const PairDto dto{.info = RegisterDto{.alias = QStringLiteral("Bee"),
                                          .deviceType = DeviceType::linux,
                                          .fingerprint = fingerprint,
                                          .port = 41285,
                                          .version = QStringLiteral("Q10"),
                                          .macAddresses = macs,
                                          .allowedPowerActions = mask,
                                          .allowWakeOnLan = allowWake},
                      .pairId = key};
    return raw(200, dto.toJson().toUtf8());
}

} // namespace

class TestPairingClient : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void confirmationSheet_data();
    void confirmationSheet();
    void failedReplies_data();
    void failedReplies();
    void unreachablePeer_data();
    void unreachablePeer();
    void requestBody();
    void rePairingKeepsTheUsersChoices();
    void wakeOnLanAddresses_data();
    void wakeOnLanAddresses();
};

void TestPairingClient::confirmationSheet_data()
{
    // The columns are whether pair() is told to ask first, what the sheet answers, and whether a
    // request must go out. The last row answers false on purpose: without a question that answer
    // must not matter, and the request is still sent.
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("sent");
    QTest::newRow("cancelled") << true << false << false;
    QTest::newRow("confirmed") << true << true << true;
    QTest::newRow("asked before") << false << false << true;
}

void TestPairingClient::confirmationSheet()
{
    QFETCH(bool, confirm);
    QFETCH(bool, answer);
    QFETCH(bool, sent);
    // A refusal is enough here, since the test is about whether a request leaves at all and not
    // about its outcome.
    ScriptedPeer peer(message(403, QStringLiteral("Pairing request declined")));
    test::FakePairingServices services(test::tlsIdentity(0));
    test::ScriptedPairingUi ui;
    ui.confirmAnswer = answer;
    PairingClient client(services, ui);
    test::runTask(client.pair(peer.device(), confirm));

    QCOMPARE(ui.sheets.size(), confirm ? 1 : 0);
    if (confirm) {
        // Reading first() is fine at this point because a failed QCOMPARE above would already have
        // left the function.
        QCOMPARE(ui.sheets.first().title, QStringLiteral("Pair with Bee?"));
        QCOMPARE(
            ui.sheets.first().message,
            QStringLiteral("As soon as your pairing request is approved, you can send power commands to this device."));
        QCOMPARE(ui.sheets.first().confirmLabel, QStringLiteral("Send Pairing Request"));
    }
    QCOMPARE(peer.received.size(), sent ? 1 : 0);
    QCOMPARE(services.pinned.size(), sent ? 1 : 0);
    // Cancelling leaves no trace: no notice, no log line and no key handed out. The client
    // therefore has to ask before it draws a key or logs the request.
    if (!sent) {
        QVERIFY(ui.infos.isEmpty());
        QVERIFY(ui.errors.isEmpty());
        QVERIFY(services.logLines().isEmpty());
        QVERIFY(services.issuedKeys.isEmpty());
    }
}

void TestPairingClient::failedReplies_data()
{
    QTest::addColumn<int>("reply"); // index into the replies below
    QTest::addColumn<bool>("isError");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("logLine");

    // The notice names the device "Desk", the alias the user gave the favourite, while the log
    // names it "Bee", the alias the device itself goes by.
    QTest::newRow("declined") << 0 << true << QStringLiteral("Desk: Pairing request declined")
                              << QStringLiteral("[TCP] Error while pairing with Bee: [403] Pairing request declined");
    // For 409 the user reads the client's own wording, and the peer's text appears in the log
    // alone.
    QTest::newRow("busy") << 1 << true << QStringLiteral("Desk: Busy with another request")
                          << QStringLiteral("[TCP] Error while pairing with Bee: [409] Blocked by another session");
    // The same text as in the 409 row, but status 429 means that our own request is already
    // waiting there. It is shown as an info and not as an error, so the status decides and not the
    // message.
    QTest::newRow("pending there") << 2 << false
                                   << QStringLiteral("Waiting for user to approve your pairing request on Desk")
                                   << QStringLiteral(
                                          "[TCP] Error while pairing with Bee: [429] Blocked by another session");
    // A code in the body joins the status with a slash: 500 and "server-error" become
    // "[500/server-error]".
    QTest::newRow("other status") << 3 << true << QStringLiteral("Desk: [500/server-error] boom")
                                  << QStringLiteral("[TCP] Error while pairing with Bee: [500/server-error] boom");
    // A success status other than 200 does not count as an approval. The log has the plain
    // response line and the user sees the number.
    QTest::newRow("201") << 4 << true << QStringLiteral("Desk: Pairing failed with error #201")
                         << QStringLiteral("[TCP] Pairing response from Bee: 201");
    QTest::newRow("200 not decodable") << 5 << true << QStringLiteral("Desk: Pairing failed (invalid response)")
                                       << QStringLiteral("[TCP] Pairing response from Bee: 200");
    // The placeholder is filled in by failedReplies() with the fingerprint of identity 1. The
    // other value is the one that reply number 6 claims.
    QTest::newRow("200 from another fingerprint")
        << 6 << true << QStringLiteral("Desk: Pairing failed (invalid response)")
        << QStringLiteral("[TCP] Pairing fingerprint mismatch from Bee: expected %1, got 0badf00d");
    // The fingerprint in this reply is right, so the refusal can come from the key alone, which
    // holds characters that are not hex digits.
    QTest::newRow("200 with a key that is no key")
        << 7 << true << QStringLiteral("Desk: Pairing failed (invalid response)")
        << QStringLiteral("[TCP] Malformed pairing key from Bee");
}

void TestPairingClient::failedReplies()
{
    QFETCH(int, reply);
    QFETCH(bool, isError);
    QFETCH(QString, notice);
    QFETCH(QString, logLine);
    const QString peerFingerprint = test::tlsIdentity(1).fingerprint;
    const QList<HttpResponse> replies{
        message(403, QStringLiteral("Pairing request declined")),
        message(409, QStringLiteral("Blocked by another session")),
        message(429, QStringLiteral("Blocked by another session")),
        HttpResponse::json(500, QJsonObject{{QStringLiteral("message"), QStringLiteral("boom")},
                                            {QStringLiteral("code"), QStringLiteral("server-error")}}),
        raw(201, "{}"),
        raw(200, "[1,2]"),
        approval(QStringLiteral("0badf00d")),
        approval(peerFingerprint, QStringLiteral("1234&pairId=x")),
    };
    ScriptedPeer peer(replies.at(reply));
    test::FakePairingServices services(test::tlsIdentity(0));
    // The favourite supplies the alias "Desk" for the notices. Its port and key differ from the
    // peer's current ones, so a partial update would show up in the final comparison.
    const FavoriteDevice existing{.id = QStringLiteral("oldid"),
                                  .fingerprint = peerFingerprint,
                                  .ip = QStringLiteral("127.0.0.1"),
                                  .port = 1,
                                  .alias = QStringLiteral("Bee"),
                                  .pairId = oldKey,
                                  .editedAlias = QStringLiteral("Desk")};
    services.favorites_ = {existing};
    test::ScriptedPairingUi ui;
    PairingClient client(services, ui);
    test::runTask(client.pair(peer.device(), false));

    QCOMPARE(peer.received.size(), 1);
    // The request did go out in each of these rows, so the "sent" info comes first even when an
    // error follows. The 429 row adds its notice as a second info.
    QStringList expectedInfos{QStringLiteral("Pairing request sent to Desk")};
    if (!isError)
        expectedInfos.append(notice);
    QCOMPARE(ui.infos, expectedInfos);
    QCOMPARE(ui.errors, isError ? QStringList{notice} : QStringList{});
    // Qt prints a warning when arg() finds no placeholder, so the other rows are left alone.
    if (logLine.contains(QStringLiteral("%1")))
        logLine = logLine.arg(peerFingerprint);
    QVERIFY2(services.logLines().contains(logLine), qPrintable(services.logLines().join(u'\n')));
    // Nothing stored: the old key stays.
    QCOMPARE(services.saves, 0);
    QCOMPARE(services.favorites_, QList<FavoriteDevice>{existing});
}

void TestPairingClient::unreachablePeer_data()
{
    QTest::addColumn<bool>("answersCheck");
    QTest::newRow("silent") << false;
    QTest::newRow("answering") << true;
}

void TestPairingClient::unreachablePeer()
{
    QFETCH(bool, answersCheck);
    // Listening and closing again yields a port that was free a moment ago, so the connection is
    // refused. The number has to be read before close(), after which serverPort() returns 0.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    test::FakePairingServices services(test::tlsIdentity(0));
    services.recheckAnswers = answersCheck;
    test::ScriptedPairingUi ui;
    PairingClient client(services, ui);
    const Device device{.ip = QStringLiteral("127.0.0.1"),
                        .port = port,
                        .fingerprint = QStringLiteral("ab"),
                        .alias = QStringLiteral("Bee")};
    test::runTask(client.pair(device, false));

    // A failed connection makes the client check the device once more, and that check gets the
    // device exactly as it was passed in.
    QCOMPARE(services.rechecked, QList<Device>{device});
    QCOMPARE(ui.errors.size(), 1);
    // A device that answers the check is not offline, so the error must say something else. Its
    // wording is left open here, apart from not being empty and not starting with the device's
    // name.
    if (answersCheck) {
        QVERIFY(!ui.errors.first().isEmpty());
        QVERIFY(!ui.errors.first().startsWith(QStringLiteral("Bee")));
    } else {
        QCOMPARE(ui.errors.first(), QStringLiteral("Bee is offline"));
    }
    QVERIFY(services.logLines().last().startsWith(QStringLiteral("[TCP] Error while pairing with Bee: ")));

    // Unmounted: the check still runs, no notice appears.
    ui.isMounted = false;
    // Both lists still hold the first run's entries. The record of checks is not cleared, which is
    // why it counts 2 below.
    ui.errors.clear();
    ui.infos.clear();
    test::runTask(client.pair(device, true));
    QCOMPARE(services.rechecked.size(), 2);
    QVERIFY(ui.errors.isEmpty());
    QVERIFY(ui.infos.isEmpty());
}

void TestPairingClient::requestBody()
{
    ScriptedPeer peer(message(403, QStringLiteral("Pairing request declined")));
    test::FakePairingServices services(test::tlsIdentity(0));
    // The key the fake services hand out next. It has to come back as pairId in the body the peer
    // received.
    services.keys = {ourKey};
    // Without a running server there is no live alias or port to describe us, so both have to come
    // from the settings below.
    services.running.reset(); // our server is stopped
    services.settings_.deviceName = QStringLiteral("Configured");
    services.settings_.port = 41999;
    test::ScriptedPairingUi ui;
    PairingClient client(services, ui);
    test::runTask(client.pair(peer.device(), false));

    QCOMPARE(peer.received.size(), 1);
    const HttpRequest &got = peer.received.first();
    // The peer saw our certificate, the one our description names.
    QCOMPARE(got.clientFingerprint, std::optional<QString>(test::tlsIdentity(0).fingerprint));
    const PairDto dto = PairDto::fromJson(QString::fromUtf8(got.body));
    QCOMPARE(dto.pairId, ourKey);
    QCOMPARE(dto.info.alias, QStringLiteral("Configured"));
    QCOMPARE(dto.info.port, std::optional<qint64>(41999));
    QCOMPARE(dto.info.fingerprint, test::tlsIdentity(0).fingerprint);
    QCOMPARE(dto.info.version, QStringLiteral("Q10"));
    // The peer is no favourite yet, so our request offers the default mask. When a pairing is
    // renewed, the stored mask is sent instead.
    QCOMPARE(dto.info.allowedPowerActions, qint64(1022));
    QCOMPARE(services.sent.first().expectedFingerprint, std::optional<QString>(peer.identity.fingerprint));
    QCOMPARE(services.pinned, QList<Device>{peer.device()});
    QCOMPARE(services.logLines().first(), QStringLiteral("[TCP] Sending /PAIR to Bee, 127.0.0.1"));
}

void TestPairingClient::rePairingKeepsTheUsersChoices()
{
    const QString fingerprint = test::tlsIdentity(1).fingerprint;
    // The peer's certificate fingerprint in upper case is the same peer.
    ScriptedPeer peer(approval(fingerprint.toUpper()));
    test::FakePairingServices services(test::tlsIdentity(0));
    services.keys = {ourKey};
    // An unrelated favourite placed in front. It must come through unchanged and keep its
    // position.
    const FavoriteDevice other{
        .id = QStringLiteral("x"), .fingerprint = QStringLiteral("other"), .alias = QStringLiteral("Other")};
    // Each value here differs from what the device or its reply says, so the checks below show
    // which side won: the mask 12 is ours to keep, while the 1022 must give way to the 6 in the
    // reply.
    const FavoriteDevice existing{.id = QStringLiteral("oldid"),
                                  .fingerprint = fingerprint,
                                  .ip = QStringLiteral("10.1.1.1"),
                                  .port = 1,
                                  .alias = QStringLiteral("Old name"),
                                  .pairId = oldKey,
                                  .allowedPowerActions = 12,
                                  .remoteAllowedPowerActions = 1022,
                                  .hideDevice = true,
                                  .editedAlias = QStringLiteral("Desk")};
    services.favorites_ = {other, existing};
    test::ScriptedPairingUi ui;
    PairingClient client(services, ui);
    test::runTask(client.pair(peer.device(), true));

    // The sheet uses the alias of the device passed in, while the notices use the name the user
    // chose.
    QCOMPARE(ui.sheets.first().title, QStringLiteral("Pair with Bee?"));
    QCOMPARE(ui.infos,
             QStringList({QStringLiteral("Pairing request sent to Desk"), QStringLiteral("Paired with Desk")}));
    QVERIFY(ui.errors.isEmpty());
    // Still two entries: the upper-case fingerprint in the reply was matched to the stored one and
    // did not add a third.
    QCOMPARE(services.favorites_.size(), 2);
    QCOMPARE(services.favorites_.first(), other);
    const FavoriteDevice stored = services.favorites_.last();
    // The key we sent becomes the id of the entry, and the key the peer replied with becomes its
    // pairId.
    QCOMPARE(stored.id, ourKey);
    QCOMPARE(stored.pairId, std::optional<QString>(peerKey));
    // The stored alias stays, although the device and the reply both say "Bee".
    QCOMPARE(stored.alias, QStringLiteral("Old name"));
    QCOMPARE(stored.editedAlias, std::optional<QString>(QStringLiteral("Desk")));
    QCOMPARE(stored.allowedPowerActions, qint64(12));
    QCOMPARE(stored.remoteAllowedPowerActions, qint64(6));
    QVERIFY(stored.hideDevice);
    // Address and port are those of the device just contacted, neither the stale ones in the
    // favourite nor the port named in the reply.
    QCOMPARE(stored.ip, QStringLiteral("127.0.0.1"));
    QCOMPARE(stored.port, qint64(peer.server->serverPort()));
    QCOMPARE(PairDto::fromJson(QString::fromUtf8(peer.received.first().body)).info.allowedPowerActions, qint64(12));
    QVERIFY(services.logLines().contains(QStringLiteral("[TCP] Pairing response from Bee: 200")));
}

void TestPairingClient::wakeOnLanAddresses_data()
{
    // An empty optional stands for no list being sent or stored, which is not the same as an empty
    // list.
    QTest::addColumn<bool>("deviceAllows");
    QTest::addColumn<bool>("replyAllows");
    QTest::addColumn<std::optional<QStringList>>("replyMacs");
    QTest::addColumn<std::optional<QStringList>>("stored");
    QTest::addColumn<QString>("logLine");

    const QStringList known{QStringLiteral("aa:aa:aa:aa:aa:01")};
    // The log describes what the reply carried, hence "MAC none", although the known address is
    // stored.
    QTest::newRow("reply sends none: known kept")
        << true << true << std::optional<QStringList>() << std::optional<QStringList>(known)
        << QStringLiteral("[TCP] Pairing Wake-on-LAN from Bee: enabled, MAC none");
    // Dashes and capitals are turned into the usual form, and "bogus" is dropped because it is no
    // MAC address.
    QTest::newRow("reply's, normalised")
        << true << true
        << std::optional<QStringList>(QStringList{QStringLiteral("BB-BB-BB-BB-BB-02"), QStringLiteral("bogus")})
        << std::optional<QStringList>(QStringList{QStringLiteral("bb:bb:bb:bb:bb:02")})
        << QStringLiteral("[TCP] Pairing Wake-on-LAN from Bee: enabled, MAC bb:bb:bb:bb:bb:02");
    // The peer's refusal wins over both the address it sent and the one already known.
    QTest::newRow("peer disallows: cleared")
        << true << false << std::optional<QStringList>(QStringList{QStringLiteral("bb:bb:bb:bb:bb:02")})
        << std::optional<QStringList>() << QStringLiteral("[TCP] Pairing Wake-on-LAN from Bee: disabled, MAC none");
    // With Wake-on-LAN off on the device passed in, its known address is not taken over. The log
    // still says "enabled", since that is the setting in the reply.
    QTest::newRow("device disallowed, reply sends none")
        << false << true << std::optional<QStringList>() << std::optional<QStringList>()
        << QStringLiteral("[TCP] Pairing Wake-on-LAN from Bee: enabled, MAC none");
}

void TestPairingClient::wakeOnLanAddresses()
{
    QFETCH(bool, deviceAllows);
    QFETCH(bool, replyAllows);
    QFETCH(std::optional<QStringList>, replyMacs);
    QFETCH(std::optional<QStringList>, stored);
    QFETCH(QString, logLine);
    ScriptedPeer peer(approval(test::tlsIdentity(1).fingerprint, peerKey, replyAllows, replyMacs));
    test::FakePairingServices services(test::tlsIdentity(0));
    test::ScriptedPairingUi ui;
    PairingClient client(services, ui);
    Device device = peer.device();
    device.allowWakeOnLan = deviceAllows;
    test::runTask(client.pair(device, false));

    // The favourites were empty, so the approval adds exactly one entry.
    QCOMPARE(services.favorites_.size(), 1);
    QCOMPARE(services.favorites_.first().macAddresses, stored);
    QVERIFY(services.logLines().contains(logLine));
}

QTEST_GUILESS_MAIN(TestPairingClient)
} // namespace tst_pairing_client

#include "tst_pairing_client.moc"
