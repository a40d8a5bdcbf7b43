// The routes that need no pairing, called directly with crafted requests, and the shared rules.
#include "net/server/pairing_controller.h"
#include "net/wire/rest_common.h"
#include "support/fake_peer_services.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_rest_routes {

namespace {

// Fills a request as the server would hand it to a handler, so the handler runs without a socket.
// Leaving clientFingerprint out stands for a caller that presented no certificate, which is
// different from presenting the wrong one. remote has to be a literal address, since QHostAddress
// does not resolve names.
HttpRequest makeRequest(const QByteArray &method, ApiRoute route, const QString &remote,
                        const QList<QPair<QString, QString>> &query = {}, const QByteArray &body = {},
                        std::optional<QString> clientFingerprint = std::nullopt)
{
    HttpRequest r;
    r.method = method;
    r.path = apiRoutePath(route);
    for (const auto &[k, v] : query)
        r.query.addQueryItem(k, v);
    r.body = body;
    r.remoteAddress = QHostAddress(remote);
    r.remotePort = 50000;
    r.clientFingerprint = std::move(clientFingerprint);
    return r;
}

// A body that is not a JSON object gives an empty object here, so a later comparison fails on the
// missing value instead of crashing.
QJsonObject bodyOf(const HttpResponse &r) { return QJsonDocument::fromJson(r.body).object(); }

// A reply without a message reads as an empty string, so callers compare it only where they expect
// a refusal text.
QString messageOf(const HttpResponse &r) { return bodyOf(r).value(QStringLiteral("message")).toString(); }

// A valid description of peer number which. Its fingerprint is the hash of the same stored
// identity the tests present as client certificate, so claim and proof agree unless a test changes
// one of them. The mask 6 differs from the 14 given to favourites, which lets a test see whose
// mask ended up where.
RegisterDto peerDto(int which, qint64 port = 41300)
{
    return RegisterDto{
        .alias = QStringLiteral("Peer %1").arg(which),
        .deviceModel = QStringLiteral("Model"),
        .deviceType = DeviceType::windows,
        .fingerprint = test::storedIdentity(which).certificateHash,
        .port = port,
        .version = QStringLiteral("Q10"),
        .macAddresses = QStringList{QStringLiteral("11:22:33:44:55:66")},
        .allowedPowerActions = 6,
        .allowWakeOnLan = true,
    };
}

const QString peerIp = QStringLiteral("127.0.0.9");

} // namespace

// Qt Test runs each slot X once per row that X_data added, or once if there is no X_data. The
// tests with a controller build a new TestInstance per run, so limiter, favourites and log start
// fresh; what the runs share is the constant start.
class TestRestRoutes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void jsonReplies_data();
    void jsonReplies();
    void infoCheckOrder_data();
    void infoCheckOrder();
    void infoAnnounce_data();
    void infoAnnounce();
    void infoDescribesThisStart_data();
    void infoDescribesThisStart();
    void helloStatus_data();
    void helloStatus();
    void helloBodyAtTheLimit();
    void helloInvalidUtf8Fails();
    void helloNeedsTheClaimedCertificate_data();
    void helloNeedsTheClaimedCertificate();
    void show_data();
    void show();
    void limiter_data();
    void limiter();
    void declaredLengthAboveTheLimit();

private:
    // Name, fingerprint and port the server was started with, passed to the handlers by hand. The
    // fingerprint is that of identity 0, the one every TestInstance here uses, so a request
    // carrying it comes from the device itself.
    const ServerStartInfo start{QStringLiteral("Desk"), test::storedIdentity(0).certificateHash, 41285};
};

void TestRestRoutes::jsonReplies_data()
{
    QTest::addColumn<std::optional<QString>>("message");
    QTest::addColumn<std::optional<QString>>("code");
    QTest::addColumn<bool>("withBody");
    QTest::addColumn<QByteArray>("expected");
    const std::optional<QString> none;
    const std::optional<QString> msg = QStringLiteral("Invalid keep-awake state");
    const std::optional<QString> code = QStringLiteral("invalid-state");
    QTest::newRow("message and code") << msg << code << true
                                      << QByteArray(R"({"message":"Invalid keep-awake state","code":"invalid-state"})");
    QTest::newRow("message only") << msg << none << true << QByteArray(R"({"message":"Invalid keep-awake state"})");
    // A code is sent only along with a message; alone it leaves the empty object.
    QTest::newRow("code without message dropped") << none << code << false << QByteArray("{}");
    // z stands before a on purpose: the reply has to keep insertion order, and a type that sorts
    // its keys, as QJsonObject does, would give a first and fail the byte comparison.
    QTest::newRow("body in field order") << none << none << true << QByteArray(R"({"z":1,"a":2})");
    QTest::newRow("nothing") << none << none << false << QByteArray("{}");
}

void TestRestRoutes::jsonReplies()
{
    QFETCH(std::optional<QString>, message);
    QFETCH(std::optional<QString>, code);
    QFETCH(bool, withBody);
    QFETCH(QByteArray, expected);
    Json body = Json::object();
    body["z"] = 1;
    body["a"] = 2;
    const HttpResponse r = jsonResponse(409, message, code, withBody ? std::optional<Json>(body) : std::nullopt);
    QCOMPARE(r.status, 409);
    QCOMPARE(r.headers.value("content-type").value_or(QByteArray()), QByteArray("application/json"));
    QCOMPARE(r.body, expected);
}

// The refused rows pin the order of the checks by breaking several conditions at once: the status
// tells which check came first. With the limit spent and the device's own fingerprint and
// discovery off, 429 wins over 412, and 412 in turn wins over 404.
void TestRestRoutes::infoCheckOrder_data()
{
    QTest::addColumn<bool>("limitSpent");
    QTest::addColumn<bool>("ownFingerprint");
    QTest::addColumn<bool>("discoverable");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("open") << false << false << true << 200 << QString();
    QTest::newRow("not discoverable") << false << false << false << 404 << QStringLiteral("Not available");
    QTest::newRow("self before discoverable") << false << true << false << 412 << QStringLiteral("Self-discovered");
    QTest::newRow("limit before self") << true << true << false << 429 << QStringLiteral("Too many requests");
    QTest::newRow("limit on an open device") << true << false << true << 429 << QStringLiteral("Too many requests");
}

void TestRestRoutes::infoCheckOrder()
{
    QFETCH(bool, limitSpent);
    QFETCH(bool, ownFingerprint);
    QFETCH(bool, discoverable);
    QFETCH(int, status);
    QFETCH(QString, message);
    test::TestInstance self(0);
    self.nearby->setDiscoverable(discoverable);
    PairingController &routes = self.notifier().pairingController();
    // Empties the caller's bucket through the controller's own limiter, using the address text as
    // key, so the request below is the one too many. The QVERIFY also shows that a new bucket
    // starts with the full infoCapacity.
    if (limitSpent)
        for (int i = 0; i < PairingController::infoCapacity; ++i)
            QVERIFY(routes.infoLimiter().tryAcquire(peerIp));
    const QString deviceId = ownFingerprint ? start.fingerprint : test::storedIdentity(1).certificateHash;
    const HttpResponse r = test::runTask(
        routes.handleInfo(makeRequest("GET", ApiRoute::info, peerIp, {{QStringLiteral("deviceId"), deviceId}}), start));
    QCOMPARE(r.status, status);
    // An empty message marks the row that succeeds, where the body is our description and not an
    // error.
    if (!message.isEmpty())
        QCOMPARE(messageOf(r), message);
    else
        QCOMPARE(bodyOf(r).value(QStringLiteral("fingerprint")).toString(), start.fingerprint);
}

// The port in the log and the port used for a look-up are separate columns because they differ for
// bad input: 65536 is logged as it was sent but leads to no look-up, while abc is logged as the
// word invalid.
void TestRestRoutes::infoAnnounce_data()
{
    QTest::addColumn<std::optional<QString>>("port");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<qint64>("lookedUpOn"); // 0: no look-up
    // Without a port the caller is taken to listen on the same port as this server, 41285 from
    // start.
    QTest::newRow("no port: own port") << std::optional<QString>() << QStringLiteral("41285") << qint64(41285);
    QTest::newRow("given port") << std::optional<QString>(QStringLiteral("41300")) << QStringLiteral("41300")
                                << qint64(41300);
    QTest::newRow("not a number") << std::optional<QString>(QStringLiteral("abc")) << QStringLiteral("invalid")
                                  << qint64(0);
    QTest::newRow("zero") << std::optional<QString>(QStringLiteral("0")) << QStringLiteral("0") << qint64(0);
    QTest::newRow("above range") << std::optional<QString>(QStringLiteral("65536")) << QStringLiteral("65536")
                                 << qint64(0);
}

void TestRestRoutes::infoAnnounce()
{
    QFETCH(std::optional<QString>, port);
    QFETCH(QString, logged);
    QFETCH(qint64, lookedUpOn);
    test::TestInstance self(0);
    const QString caller = test::storedIdentity(1).certificateHash;
    // The announce item carries an empty value, and the rows with a usable port still expect a
    // look-up.
    QList<QPair<QString, QString>> query{{QStringLiteral("deviceId"), caller}, {QStringLiteral("announce"), QString()}};
    if (port)
        query.append({QStringLiteral("port"), *port});
    const HttpResponse r = test::runTask(
        self.notifier().pairingController().handleInfo(makeRequest("GET", ApiRoute::info, peerIp, query), start));
    QCOMPARE(r.status, 200);
    QCOMPARE(self.logLines(), QStringList{QStringLiteral("[TCP] Received /INFO from 127.0.0.9:") + logged});
    // The look-up may finish after the reply, so wait for the contact to be recorded. Rows with
    // lookedUpOn 0 have nothing to wait for and the condition holds at once.
    QVERIFY(test::waitUntil([&] { return lookedUpOn == 0 || !self.nearby->contacts().isEmpty(); }));
    if (lookedUpOn == 0)
        QVERIFY(self.nearby->contacts().isEmpty());
    else
        QCOMPARE(self.nearby->contacts(),
                 (QList<test::RecordingNearbyRegistry::Contact>{{peerIp, lookedUpOn, caller}}));
}

// All rows expect the favourite's mask 14, not the default of an unknown caller. The upper-case
// row requires fingerprints to be matched without regard to case, and the last row shows that
// switching Wake-on-LAN off leaves the mask alone.
void TestRestRoutes::infoDescribesThisStart_data()
{
    QTest::addColumn<bool>("wakeOnLan");
    QTest::addColumn<QString>("favoriteFingerprint");
    QTest::addColumn<qint64>("mask");
    const QString caller = test::storedIdentity(1).certificateHash;
    QTest::newRow("favourite's mask") << true << caller << qint64(14);
    QTest::newRow("fingerprint in another case: the same favourite") << true << caller.toUpper() << qint64(14);
    QTest::newRow("Wake-on-LAN off") << false << caller << qint64(14);
}

void TestRestRoutes::infoDescribesThisStart()
{
    QFETCH(bool, wakeOnLan);
    QFETCH(QString, favoriteFingerprint);
    QFETCH(qint64, mask);
    // Name and port differ from start on purpose. The reply must carry Desk and 41285, the values
    // the running server was started with, even if the settings say something else by now.
    SettingsState settings = test::testSettings(QStringLiteral("Settings name"), 50000);
    settings.allowWakeOnLan = wakeOnLan;
    test::TestInstance self(0, QStringLiteral("127.0.0.1"), settings);
    self.favorites->list = {
        FavoriteDevice{.id = QStringLiteral("k"), .fingerprint = favoriteFingerprint, .allowedPowerActions = 14}};
    const HttpResponse r = test::runTask(self.notifier().pairingController().handleInfo(
        makeRequest("GET", ApiRoute::info, peerIp,
                    {{QStringLiteral("deviceId"), test::storedIdentity(1).certificateHash}}),
        start));
    const RegisterDto dto = RegisterDto::fromJson(QString::fromUtf8(r.body));
    // The extra parentheses are needed: the preprocessor would otherwise split the braced
    // initialiser at its commas into several macro arguments.
    QCOMPARE(dto, (RegisterDto{
                      .alias = start.alias,
                      .deviceModel = QStringLiteral("Test Model"),
                      .deviceType = DeviceType::mac,
                      .fingerprint = start.fingerprint,
                      .port = start.port,
                      .version = QStringLiteral("Q10"),
                      .macAddresses = wakeOnLan
                                          ? std::optional<QStringList>(QStringList{QStringLiteral("aa:bb:cc:dd:ee:00")})
                                          : std::nullopt,
                      .allowedPowerActions = mask,
                      .allowWakeOnLan = wakeOnLan,
                  }));
    // Checked on the raw text, where an explicit null can be told from a key that was left out.
    // Wake-on-LAN off has to send the null.
    QVERIFY(r.body.contains(wakeOnLan ? "\"macAddresses\":[" : "\"macAddresses\":null"));
    // With Wake-on-LAN off the MAC address must not even be looked up; with it on there is one
    // query, for the caller's address.
    QCOMPARE(self.macs->asked(), wakeOnLan ? QStringList{peerIp} : QStringList{});
}

// Rows that break two rules fix the order of the checks, the others fix the edge of a single rule.
// Ports are accepted from 1 to 65535, so 0, 65536 and a missing port are refused.
void TestRestRoutes::helloStatus_data()
{
    QTest::addColumn<bool>("discoverable");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    auto withDto = [](RegisterDto d) { return d.toJson().toUtf8(); };
    RegisterDto own = peerDto(1);
    own.fingerprint = test::storedIdentity(0).certificateHash;
    RegisterDto otherVersion = peerDto(1);
    otherVersion.version = QStringLiteral("R10");
    RegisterDto laterVersion = peerDto(1);
    laterVersion.version = QStringLiteral("Q99");
    RegisterDto noPort = peerDto(1);
    noPort.port = std::nullopt;
    // Valid JSON followed by 65537 spaces: it would still parse, so nothing but its size can be
    // the reason for a 413.
    const QByteArray tooLarge = withDto(peerDto(1)) + QByteArray(65537, ' ');
    QTest::newRow("not discoverable before size") << false << tooLarge << 404 << QStringLiteral("Not available");
    QTest::newRow("too large") << true << tooLarge << 413 << QStringLiteral("Request body too large");
    QTest::newRow("not JSON") << true << QByteArray("{alias") << 400 << QStringLiteral("Request body malformed");
    QTest::newRow("array") << true << QByteArray("[1]") << 400 << QStringLiteral("Request body malformed");
    // A missing fingerprint makes the body malformed, whereas a missing port further down gets the
    // port message: the port may be absent when parsing and is judged afterwards.
    QTest::newRow("no fingerprint") << true << QByteArray(R"({"alias":"x","version":"Q10","port":1})") << 400
                                    << QStringLiteral("Request body malformed");
    // The request still presents the certificate of identity 1, which does not match this claim.
    // The 412 therefore also shows that the self check comes before the certificate comparison,
    // which would have answered 200.
    QTest::newRow("own fingerprint") << true << withDto(own) << 412 << QStringLiteral("Self-discovered");
    QTest::newRow("other protocol") << true << withDto(otherVersion) << 405 << QStringLiteral("Not allowed");
    QTest::newRow("port 65536") << true << withDto(peerDto(1, 65536)) << 400
                                << QStringLiteral("Sender port is invalid");
    QTest::newRow("port 0") << true << withDto(peerDto(1, 0)) << 400 << QStringLiteral("Sender port is invalid");
    QTest::newRow("no port") << true << withDto(noPort) << 400 << QStringLiteral("Sender port is invalid");
    // Only the first character of the version decides: Q99 is accepted next to our Q10, while R10
    // above is refused with 405.
    QTest::newRow("same first character") << true << withDto(laterVersion) << 200 << QString();
    QTest::newRow("port 65535") << true << withDto(peerDto(1, 65535)) << 200 << QString();
}

void TestRestRoutes::helloStatus()
{
    QFETCH(bool, discoverable);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, message);
    test::TestInstance self(0);
    self.nearby->setDiscoverable(discoverable);
    // The caller is already a favourite, so an accepted greeting produces exactly one update.
    // Without this entry the check for no updates after a refusal would prove nothing.
    self.favorites->list = {
        FavoriteDevice{.id = QStringLiteral("k"), .fingerprint = test::storedIdentity(1).certificateHash}};
    const HttpResponse r = test::runTask(self.notifier().pairingController().handleHello(
        makeRequest("POST", ApiRoute::hello, peerIp, {}, body, test::storedIdentity(1).certificateHash), start));
    QCOMPARE(r.status, status);
    // A refused greeting must leave no trace: neither a nearby device nor a change to the
    // favourite.
    if (status != 200) {
        QCOMPARE(messageOf(r), message);
        QCOMPARE(self.nearby->devices().size(), 0);
        QVERIFY(self.favorites->updates.isEmpty());
    } else {
        QCOMPARE(self.nearby->devices().size(), 1);
        QCOMPARE(self.favorites->updates.size(), 1);
    }
}

void TestRestRoutes::helloBodyAtTheLimit()
{
    test::TestInstance self(0);
    const QByteArray dto = peerDto(1).toJson().toUtf8();
    // The limit is inclusive. Spaces after the JSON are legal, so padding brings the same
    // description to exactly 65536 bytes, which passes, and then to 65537, which gets 413.
    for (const int size : {65536, 65537}) {
        const QByteArray body = dto + QByteArray(size - dto.size(), ' ');
        const HttpResponse r = test::runTask(self.notifier().pairingController().handleHello(
            makeRequest("POST", ApiRoute::hello, peerIp, {}, body, test::storedIdentity(1).certificateHash), start));
        QCOMPARE(r.status, size == 65536 ? 200 : 413);
    }
}

void TestRestRoutes::helloInvalidUtf8Fails()
{
    test::TestInstance self(0);
    QByteArray body = peerDto(1).toJson().toUtf8();
    // The bytes FF and FE never occur in valid UTF-8. They replace the alias inside otherwise
    // correct JSON, so the encoding is the one thing wrong; the handler has to throw rather than
    // accept an altered name.
    body.replace("Peer 1", "Peer \xff\xfe");
    auto outcome = test::runTaskOutcome(self.notifier().pairingController().handleHello(
        makeRequest("POST", ApiRoute::hello, peerIp, {}, body, test::storedIdentity(1).certificateHash), start));
    // Index 1 of the outcome holds the exception. QCOMPARE leaves the test on a mismatch, so
    // std::get<1> below is reached only when there is one.
    QCOMPARE(outcome.index(), size_t(1)); // the router answers a failed handler with 500
    QVERIFY_THROWS_EXCEPTION(BodyEncodingError, std::rethrow_exception(std::get<1>(outcome)));
    QCOMPARE(self.nearby->devices().size(), 0);
}

// The body claims identity 1 in every row and only the presented certificate varies. A mismatch is
// not an error to the caller: it still gets 200, but nothing it said is acted on.
void TestRestRoutes::helloNeedsTheClaimedCertificate_data()
{
    QTest::addColumn<std::optional<QString>>("presented");
    QTest::addColumn<bool>("acts");
    const QString claimed = test::storedIdentity(1).certificateHash;
    QTest::newRow("matching certificate") << std::optional<QString>(claimed) << true;
    QTest::newRow("matching, other case") << std::optional<QString>(claimed.toUpper()) << true;
    QTest::newRow("another device's certificate")
        << std::optional<QString>(test::storedIdentity(2).certificateHash) << false;
    QTest::newRow("no certificate") << std::optional<QString>() << false;
}

void TestRestRoutes::helloNeedsTheClaimedCertificate()
{
    QFETCH(std::optional<QString>, presented);
    QFETCH(bool, acts);
    test::TestInstance self(0);
    // Address, port and alias differ from what the greeting reports, so taking over the new values
    // and leaving the old ones alone give visibly different results.
    const FavoriteDevice paired{.id = QStringLiteral("k"),
                                .fingerprint = test::storedIdentity(1).certificateHash,
                                .ip = QStringLiteral("192.168.1.20"),
                                .port = 41285,
                                .alias = QStringLiteral("Laptop"),
                                .allowedPowerActions = 14};
    self.favorites->list = {paired};
    const HttpResponse r = test::runTask(self.notifier().pairingController().handleHello(
        makeRequest("POST", ApiRoute::hello, peerIp, {}, peerDto(1).toJson().toUtf8(), presented), start));
    // Our own description either way; the favourite's mask only for the device that proved it is
    // that favourite, anyone else gets the default of an unknown device.
    QCOMPARE(r.status, 200);
    const RegisterDto reply = RegisterDto::fromJson(QString::fromUtf8(r.body));
    QCOMPARE(reply.fingerprint, start.fingerprint);
    QCOMPARE(reply.allowedPowerActions, acts ? qint64(14) : qint64(1022));
    if (acts) {
        const Device expected = deviceFromRegisterDto(peerDto(1), peerIp, 41300);
        QCOMPARE(self.nearby->devices().values(), QList<Device>{expected});
        // The update carries what the peer reported, including its own mask 6, and the address the
        // request came from. The 14 in the reply above is the separate mask this device grants the
        // favourite.
        QCOMPARE(self.favorites->updates,
                 (QList<SeenDeviceUpdate>{{paired.fingerprint, QStringLiteral("Peer 1"), peerIp, 41300,
                                           QStringList{QStringLiteral("11:22:33:44:55:66")}, true, 6}}));
        QCOMPARE(self.logLines(),
                 QStringList{QStringLiteral(
                     "[TCP] Received /HELLO from Peer 1, 127.0.0.9: Wake-on-LAN enabled, MAC 11:22:33:44:55:66")});
    } else {
        QCOMPARE(self.nearby->devices().size(), 0);
        QVERIFY(self.favorites->updates.isEmpty());
        // The paired entry must survive unchanged; otherwise a stranger who knows a fingerprint
        // could redirect a favourite to another address.
        QCOMPARE(self.favorites->list, QList<FavoriteDevice>{paired});
        QCOMPARE(self.logLines().size(), 1);
        // Only the beginning of the line is fixed here; the rest, after the word fingerprint, is
        // left open.
        QVERIFY(
            self.logLines().first().startsWith(QStringLiteral("[TCP] Ignored /HELLO from 127.0.0.9: fingerprint ")));
    }
}

// Both conditions must hold: a loopback caller and the right token. The ::ffff: form is an IPv4
// address mapped into IPv6, as a dual-stack socket reports local IPv4 callers, and has to count as
// local. The right token from another host is still refused.
void TestRestRoutes::show_data()
{
    QTest::addColumn<QString>("remote");
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<int>("status");
    const std::optional<QString> right = QStringLiteral("secret-token");
    QTest::newRow("local with token") << QStringLiteral("127.0.0.1") << right << 200;
    QTest::newRow("mapped local with token") << QStringLiteral("::ffff:127.0.0.1") << right << 200;
    QTest::newRow("local, wrong token") << QStringLiteral("127.0.0.1") << std::optional<QString>(QStringLiteral("x"))
                                        << 403;
    QTest::newRow("local, no token") << QStringLiteral("127.0.0.1") << std::optional<QString>() << 403;
    QTest::newRow("other host with token") << QStringLiteral("192.168.1.20") << right << 403;
}

void TestRestRoutes::show()
{
    QFETCH(QString, remote);
    QFETCH(std::optional<QString>, token);
    QFETCH(int, status);
    test::TestInstance self(0);
    // Puts settings with a known token into the container before the controller handles the
    // request; the rows are judged against this token.
    self.container.override(serverSettingsProvider,
                            std::shared_ptr<ServerSettings>(std::make_shared<test::FixedServerSettings>(
                                test::testSettings(), QStringLiteral("secret-token"))));
    QList<QPair<QString, QString>> query;
    if (token)
        query.append({QStringLiteral("token"), *token});
    const HttpResponse r = test::runTask(
        self.notifier().pairingController().handleShow(makeRequest("POST", ApiRoute::show, remote, query)));
    QCOMPARE(r.status, status);
    // Success and refusal have the same empty body, so a refused caller is not told whether the
    // address or the token was wrong.
    QCOMPARE(r.body, QByteArray("{}"));
    // The reply comes before the window, whose scene may take longer than the second start waits.
    test::settle();
    QCOMPARE(self.window->shown, 0);
    // The window is opened by this callback, which exists only on a 200. The test calls it in
    // place of the server, and settling before and after separates what the handler did from what
    // the callback did.
    QCOMPARE(bool(r.afterSent), status == 200);
    if (r.afterSent)
        r.afterSent();
    test::settle();
    QCOMPARE(self.window->shown, status == 200 ? 1 : 0);
    QVERIFY(self.logLines().isEmpty());
}

// A script of steps: "key xN=0|1" takes N requests that must all give the result, "+ms" moves
// time, "#n" expects n buckets, "many N" takes one request from each of N new keys.
void TestRestRoutes::limiter_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QStringList>("steps");
    // A bucket refills its whole capacity in a minute, so 60 means one token per second. After 999
    // ms there are 0.999 tokens and the request is refused; that refusal costs nothing, so 1 ms
    // later the token is complete, is granted once, and the bucket is empty again.
    QTest::newRow("61st within a second refused, one more a second later")
        << 60 << QStringList{QStringLiteral("a x60=1"), QStringLiteral("+999"),   QStringLiteral("a x1=0"),
                             QStringLiteral("+1"),      QStringLiteral("a x1=1"), QStringLiteral("a x1=0")};
    QTest::newRow("another address unaffected") << 60
                                                << QStringList{QStringLiteral("a x60=1"), QStringLiteral("a x1=0"),
                                                               QStringLiteral("b x60=1"), QStringLiteral("b x1=0")};
    // 90 seconds would earn 90 tokens, but the bucket stops at 60, so the 61st request is refused.
    QTest::newRow("idle bucket refilled to capacity, not beyond")
        << 60
        << QStringList{QStringLiteral("a x60=1"), QStringLiteral("+90000"), QStringLiteral("a x60=1"),
                       QStringLiteral("a x1=0")};
    // The bound is exclusive: at exactly 120000 ms of idleness a is still kept beside b, and one
    // millisecond later the next request leaves b alone.
    QTest::newRow("bucket forgotten after two minutes")
        << 60 << QStringList{QStringLiteral("a x1=1"), QStringLiteral("+120000"), QStringLiteral("b x1=1"),
                             QStringLiteral("#2"),     QStringLiteral("+1"),      QStringLiteral("b x1=1"),
                             QStringLiteral("#1")};
    // a, b and 4095 new keys make 4097, one above the most of 4096, so a, the longest untouched,
    // is dropped. b still has its empty bucket and is refused, while a comes back as a new address
    // with 60 tokens, again at the cost of another bucket.
    QTest::newRow("many addresses hold a fixed most, the longest untouched give way")
        << 60 << QStringList{QStringLiteral("a x60=1"), QStringLiteral("+1"),        QStringLiteral("b x60=1"),
                             QStringLiteral("+1"),      QStringLiteral("many 4095"), QStringLiteral("#4096"),
                             QStringLiteral("b x1=0"),  QStringLiteral("a x60=1"),   QStringLiteral("#4096")};
    // At capacity 10 a token takes 6 seconds. After 5 seconds there is about 0.83 of one, and the
    // refused request must not reset it, or the remaining second would not be enough.
    QTest::newRow("fractions accumulate")
        << 10 << QStringList{QStringLiteral("a x10=1"), QStringLiteral("+5000"),  QStringLiteral("a x1=0"),
                             QStringLiteral("+1000"),   QStringLiteral("a x1=1"), QStringLiteral("a x1=0")};
}

void TestRestRoutes::limiter()
{
    QFETCH(int, capacity);
    QFETCH(QStringList, steps);
    test::FakeClock clock;
    // The limiter reads this clock, so time passes only through the + steps and the millisecond
    // edges are exact, however slowly the test runs.
    RateLimiter limiter(capacity, clock);
    for (const QString &step : steps) {
        // The special forms are tested first, because the last branch takes any other step as a
        // key with a count.
        if (step.startsWith(QLatin1Char('+'))) {
            clock.advance(Millis(step.mid(1).toLongLong()));
        } else if (step.startsWith(QLatin1Char('#'))) {
            QCOMPARE(limiter.bucketCount(), step.mid(1).toInt());
        } else if (step.startsWith(QStringLiteral("many "))) {
            // Spreads i over the last two parts of an address, so every key is new: i = 4094 gives
            // 10.9.15.254. The names differ from a and b, whose buckets the script follows
            // separately.
            for (int i = 0, n = step.mid(5).toInt(); i < n; ++i)
                QVERIFY(limiter.tryAcquire(QStringLiteral("10.9.%1.%2").arg(i / 256).arg(i % 256)));
        } else {
            // For "a x60=1" this gives the key a, then from x60=1 the count 60, with the x cut
            // off, and the wanted result true.
            const QString key = step.section(QLatin1Char(' '), 0, 0);
            const QString rest = step.section(QLatin1Char(' '), 1);
            const int n = rest.section(QLatin1Char('='), 0, 0).mid(1).toInt();
            const bool want = rest.section(QLatin1Char('='), 1) == QLatin1String("1");
            for (int i = 0; i < n; ++i)
                QVERIFY2(limiter.tryAcquire(key) == want, qPrintable(step + QStringLiteral(" #%1").arg(i + 1)));
        }
    }
}

void TestRestRoutes::declaredLengthAboveTheLimit()
{
    HttpRequest r;
    // The body has just two bytes, so it is the declared length that gets it refused. With the
    // header gone, the same body is accepted below.
    r.headers.add("Content-Length", "70000");
    r.body = "{}";
    QCOMPARE(readBodyLimited(r), std::nullopt);
    r.headers = {};
    QCOMPARE(readBodyLimited(r), std::optional<QString>(QStringLiteral("{}")));
    // The server kept nothing of a body over its limit: too large, whatever is left of it.
    r.bodyTooLarge = true;
    // Neither a header nor the remaining bytes hint at the size now, so the flag alone must
    // decide. An empty body would otherwise pass for a short one.
    r.body.clear();
    QCOMPARE(readBodyLimited(r), std::nullopt);
}

QTEST_GUILESS_MAIN(TestRestRoutes)
} // namespace tst_rest_routes

#include "tst_rest_routes.moc"
