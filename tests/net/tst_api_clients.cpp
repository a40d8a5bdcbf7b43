// Error texts and codes of failed requests, the URL builders, the client set and the peer
// client's small operations.
#include "core/network_log.h"
#include "net/api/api_clients.h"
#include "net/api/peer_client.h"
#include "support/fake_peer_services.h"
#include "support/run_task.h"
#include "support/tls_peers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTest>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_api_clients {

namespace {

// Builds the failure a peer's reply would cause without any network. The same bytes go in twice,
// raw and decoded, because a description may fall back to the body as it came. The URL is only a
// filler: no expected text contains it.
RequestFailure replyError(int status, const QByteArray &body)
{
    HttpReply reply;
    reply.status = status;
    reply.rawBody = body;
    reply.body = decodeHttpBody(body);
    return RequestFailure(reply, QStringLiteral("https://192.168.1.20:41285/x"));
}

// The URL tests expect this address and port literally, and peerClientHelpers needs the
// fingerprint in lower case to tell two favourites apart.
const Device peer{.ip = QStringLiteral("192.168.1.20"), .port = 41285, .fingerprint = QStringLiteral("ab")};

} // namespace

class TestApiClients : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void errorCodes_data();
    void errorCodes();
    void descriptions_data();
    void descriptions();
    void failureKinds_data();
    void failureKinds();
    void urls();
    void unsafeQueriesRefused_data();
    void unsafeQueriesRefused();
    void clientsFollowTheIdentity();
    void discoveryRepliesAreBounded_data();
    void discoveryRepliesAreBounded();
    void peerClientHelpers();
};

// The rows fix an order of precedence: a non-empty text code in the body, then a known message,
// then the status. A row proves its step only if the later steps would give another code, so keep
// that in mind when changing a status here.
void TestApiClients::errorCodes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    auto row = [](const char *name, int status, const char *body, const char *code) {
        QTest::newRow(name) << status << QByteArray(body) << QString::fromLatin1(code);
    };
    row("code wins", 409, R"({"message":"Invalid keep-awake state","code":"invalid-state"})", "invalid-state");
    // Status 500 alone gives server-error, so unsupported can only have come from the body's code.
    row("code wins over status", 500, R"({"message":"x","code":"unsupported"})", "unsupported");
    row("empty code ignored", 429, R"({"code":""})", "rate-limit");
    row("malformed", 400, R"({"message":"Request body malformed"})", "malformed");
    row("action mismatch", 400, R"({"message":"Power action mismatch"})", "action-mismatch");
    row("unpaired", 401, R"({"message":"Unpaired devices"})", "unpaired");
    row("invalid display state", 409, R"({"message":"Invalid display state"})", "invalid-display-state");
    row("invalid state by message", 409, R"({"message":"Invalid keep-awake state"})", "invalid-state");
    row("invalid duration", 400, R"({"message":"Invalid keep-awake duration"})", "invalid-duration");
    // 409 has no code of its own and would end as request-failed, so server-error here comes from
    // the message. The same holds for the next row.
    row("display toggle failed", 409, R"({"message":"Display toggle failed"})", "server-error");
    row("keep awake stop failed", 409, R"({"message":"Keep awake stop failed"})", "server-error");
    row("no permission prefix", 403, R"({"message":"No permission for sleep"})", "no-permission");
    // 418 is used because rate-limit must then come from how the message begins, not from the
    // status as it would with 429.
    row("too many prefix", 418, R"({"message":"Too many power requests"})", "rate-limit");
    row("not supported before failed", 500, R"({"message":"Sleep is not supported on this platform"})", "unsupported");
    row("label failed", 500, R"({"message":"Sleep failed"})", "server-error");
    // Differs from the known text only in its first letter. A match would give malformed; without
    // one, 409 falls through to request-failed.
    row("exact texts are case-sensitive", 409, R"({"message":"request body malformed"})", "request-failed");
    row("text body is the message", 500, "Sleep failed", "server-error");
    row("403 empty body", 403, "", "no-permission");
    row("400 array", 400, "[1,2]", "bad-request");
    row("401 by status", 401, "{}", "unpaired");
    row("429 by status", 429, "{}", "rate-limit");
    row("500 by status", 500, R"({"message":"boom"})", "server-error");
    row("501 by status", 501, "{}", "unsupported");
    // request-failed is what remains when neither the code, the message nor the status says more.
    row("404 unknown action", 404, R"({"message":"Unknown power action"})", "request-failed");
    // A number is not taken as the message, so the status decides: 400 gives bad-request.
    row("non-text message ignored", 400, R"({"message":5})", "bad-request");
}

void TestApiClients::errorCodes()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QCOMPARE(errorCodeOf(replyError(status, body)), code);
}

// The expected form is the status in brackets, joined by a slash to the code if there is one, then
// the message. Without a message the body itself follows the brackets.
void TestApiClients::descriptions_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("code and message") << 409
                                      << QByteArray(R"({"message":"Invalid keep-awake state","code":"invalid-state"})")
                                      << QStringLiteral("[409/invalid-state] Invalid keep-awake state");
    QTest::newRow("message only") << 401 << QByteArray(R"({"message":"Unpaired devices"})")
                                  << QStringLiteral("[401] Unpaired devices");
    // The code is a number, not text, so it stays out of the brackets, and with no message either
    // the whole body is shown.
    QTest::newRow("map without message") << 500 << QByteArray(R"({"code":5})") << QStringLiteral(R"([500] {"code":5})");
    QTest::newRow("array") << 400 << QByteArray("[1,2]") << QStringLiteral("[400] [1,2]");
    QTest::newRow("text") << 502 << QByteArray("Bad gateway") << QStringLiteral("[502] Bad gateway");
    // The peer's message and code go into log lines and notices: each bounded, marked as cut.
    const QByteArray longText(64 * 1024 - 64, 'm');
    // The ellipsis counts towards the limit: maxPeerTextLength - 1 letters and one mark make
    // exactly maxPeerTextLength characters.
    const QString cut = QString(maxPeerTextLength - 1, QLatin1Char('m')) + QChar(0x2026);
    QTest::newRow("long message") << 500 << QByteArray(R"({"message":")") + longText + QByteArray(R"("})")
                                  << QStringLiteral("[500] ") + cut;
    // Code and message are cut separately, so an overlong code still leaves the short message
    // readable after it.
    QTest::newRow("long code") << 400 << QByteArray(R"({"message":"m","code":")") + longText + QByteArray(R"("})")
                               << QStringLiteral("[400/") + cut + QStringLiteral("] m");
    QTest::newRow("long text") << 502 << longText << QStringLiteral("[502] ") + cut;
}

void TestApiClients::descriptions()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QCOMPARE(describeRequestError(replyError(status, body)), text);
}

// The peer column picks the branch in failureKinds. Only the connection that never came about
// counts as network-error; a certificate turned down and an error raised on this side are both
// request-failed.
void TestApiClients::failureKinds_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("code");
    QTest::newRow("refused port") << QStringLiteral("refused") << QStringLiteral("network-error");
    QTest::newRow("refused certificate") << QStringLiteral("wrongCertificate") << QStringLiteral("request-failed");
    QTest::newRow("local error") << QStringLiteral("local") << QStringLiteral("request-failed");
}

void TestApiClients::discoveryRepliesAreBounded_data()
{
    QTest::addColumn<qint64>("bodyBytes");
    QTest::addColumn<bool>("discoveryReads");
    // 8192 bytes lie well under the 64 KiB that discovery reads, so this row guards against a
    // limit set too tight for honest replies.
    QTest::newRow("a device's info at every field's bound") << qint64(8 * 1024) << true;
    QTest::newRow("a peer's 3 MB alias") << qint64(3'000'000) << false;
}

// The discovery and status clients read replies the size of what they decode, not the command
// client's megabytes: a peer's oversized info costs no more than its first 64 KiB.
void TestApiClients::discoveryRepliesAreBounded()
{
    QFETCH(qint64, bodyBytes);
    QFETCH(bool, discoveryReads);
    // The text around the letters is 12 bytes, 10 before and 2 after, so the body is exactly
    // bodyBytes long: 8192 gives 8180 letters.
    const QByteArray body = "{\"alias\":\"" + QByteArray(bodyBytes - 12, 'a') + "\"}";
    // The content length matches the body, so a failed read comes from the client's limit and not
    // from broken framing. The one server has to answer three requests, two in the loop and the
    // command client's.
    test::RecordingTlsServer tls(test::tlsIdentity(1),
                                 "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: "
                                     + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    test::TestInstance self(0);
    const auto clients = self.container.read(apiHttpClientsProvider).clients();
    const QUrl url(apiUrl(ApiRoute::info, QStringLiteral("127.0.0.1"), tls.serverPort()));
    // Both clients are checked on their own, since each carries its own options and one could lose
    // its limit unnoticed.
    for (const auto &client : {clients->discoveryClient, clients->statusClient}) {
        const ApiResult result = test::runTask(sendApiRequest(client, HttpClientRequest::get(url)));
        QCOMPARE(std::holds_alternative<HttpReply>(result), discoveryReads);
    }
    // The command client keeps its own limit.
    const ApiResult command = test::runTask(sendApiRequest(clients->commandClient, HttpClientRequest::get(url)));
    // In the 3 MB row this also shows that the server did send a whole, readable reply, so the two
    // refusals above were due to size.
    QVERIFY(std::holds_alternative<HttpReply>(command));
}

// Produces each kind of failure for real, or directly for the local one, and checks the code that
// comes out. A peer value other than local or refused takes the certificate branch.
void TestApiClients::failureKinds()
{
    QFETCH(QString, peer);
    QFETCH(QString, code);
    test::TestInstance self(0);
    std::optional<RequestFailure> error;
    if (peer == QLatin1String("local")) {
        // No request is made. The exception's own text must come back as the description, with no
        // status in front.
        error = RequestFailure::local(std::make_exception_ptr(std::runtime_error("no route")));
        QCOMPARE(describeRequestError(*error), QStringLiteral("no route"));
    } else {
        quint16 port = 0;
        // Declared outside the branch so that the server still runs when the request is sent
        // further down.
        std::unique_ptr<test::RecordingTlsServer> tls;
        if (peer == QLatin1String("refused")) {
            // Listening on port 0 lets the system pick a free port. The listener closes at the end
            // of this block, so by the time of the request nothing answers there and the
            // connection is refused.
            QTcpServer tcp;
            QVERIFY(tcp.listen(QHostAddress::LocalHost, 0));
            port = tcp.serverPort();
        } else {
            tls = std::make_unique<test::RecordingTlsServer>(test::tlsIdentity(1));
            port = tls->serverPort();
            // The server presents identity 1 while identity 2 is expected at its address and port,
            // so the client has to turn it down. The expectation must be in place before the
            // request.
            self.container.read(peerFingerprintCacheProvider)
                .expectFingerprint(test::storedIdentity(2).certificateHash, QStringLiteral("127.0.0.1"), port);
        }
        const auto clients = self.container.read(apiHttpClientsProvider).clients();
        const ApiResult result = test::runTask(
            sendApiRequest(clients->discoveryClient,
                           HttpClientRequest::get(QUrl(apiUrl(ApiRoute::info, QStringLiteral("127.0.0.1"), port)))));
        QVERIFY(std::holds_alternative<RequestFailure>(result));
        error = std::get<RequestFailure>(result);
        // No reply: the description is the failure's own text.
        QVERIFY(!describeRequestError(*error).startsWith(QLatin1Char('[')));
        QVERIFY(!describeRequestError(*error).isEmpty());
    }
    QCOMPARE(errorCodeOf(*error), code);
}

void TestApiClients::urls()
{
    QCOMPARE(apiUrl(ApiRoute::info, QStringLiteral("10.0.0.2"), 41285),
             QStringLiteral("https://10.0.0.2:41285/ostrel/remote/info"));
    // 32 hex digits in mixed case: both cases are accepted and the key reaches the URL unchanged.
    const QString key = QStringLiteral("0123456789abcdef0123456789ABCDEF");
    QCOMPARE(apiUrlWithQuery(ApiRoute::keepAwake, peer, ApiQuery{{QStringLiteral("pairId"), key}}),
             QStringLiteral("https://192.168.1.20:41285/ostrel/remote/keep-awake?pairId=") + key);
    // Parameters keep the order they were given in, b before a; they are not sorted by name.
    QCOMPARE(apiUrlWithQuery(
                 ApiRoute::info, peer,
                 ApiQuery{{QStringLiteral("b"), QStringLiteral("1")}, {QStringLiteral("a"), QStringLiteral("2")}}),
             QStringLiteral("https://192.168.1.20:41285/ostrel/remote/info?b=1&a=2"));
    // Without a query the URL ends at the path, with no trailing question mark.
    QCOMPARE(apiUrlWithQuery(ApiRoute::display, peer),
             QStringLiteral("https://192.168.1.20:41285/ostrel/remote/display"));
    QCOMPARE(apiUrlWithSuffix(ApiRoute::power, peer, wireName(PowerAction::keepAwakeStop)),
             QStringLiteral("https://192.168.1.20:41285/ostrel/remote/power/keep-awake-stop"));
    const QStringList paths{apiRoutePath(ApiRoute::display), apiRoutePath(ApiRoute::hello),
                            apiRoutePath(ApiRoute::info),    apiRoutePath(ApiRoute::keepAwake),
                            apiRoutePath(ApiRoute::pair),    apiRoutePath(ApiRoute::power),
                            apiRoutePath(ApiRoute::show)};
    // The paths are spelled out instead of being built from the routes, so that changing one by
    // accident fails here.
    QCOMPARE(paths, (QStringList{QStringLiteral("/ostrel/remote/display"), QStringLiteral("/ostrel/remote/hello"),
                                 QStringLiteral("/ostrel/remote/info"), QStringLiteral("/ostrel/remote/keep-awake"),
                                 QStringLiteral("/ostrel/remote/pair"), QStringLiteral("/ostrel/remote/power"),
                                 QStringLiteral("/ostrel/remote/show")}));
}

// Two rules are covered. A pairId value must be a pairing key, and no key or value may hold
// characters that would change the URL's structure.
void TestApiClients::unsafeQueriesRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("pairing key too short") << QStringLiteral("pairId") << QStringLiteral("abc");
    QTest::newRow("pairing key with dashes")
        << QStringLiteral("pairId") << QStringLiteral("01234567-89ab-cdef-0123-456789abcdef");
    // The length is right at 32 characters; only the final g is not a hex digit.
    QTest::newRow("pairing key not hex") << QStringLiteral("pairId")
                                         << QStringLiteral("0123456789abcdef0123456789abcdeg");
    // The first 32 characters are a valid key, so a check that looked only at the start would let
    // the rest through as a second parameter.
    QTest::newRow("query injection") << QStringLiteral("pairId")
                                     << QStringLiteral("0123456789abcdef0123456789abcdef&x=1");
    QTest::newRow("ampersand in a value") << QStringLiteral("deviceId") << QStringLiteral("a&announce=true");
    // Names are checked like values: a # here would end the query and turn the rest into a
    // fragment.
    QTest::newRow("fragment in a key") << QStringLiteral("a#b") << QStringLiteral("1");
}

void TestApiClients::unsafeQueriesRefused()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    // Such input must throw; it is neither escaped nor dropped in silence.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, apiUrlWithQuery(ApiRoute::display, peer, ApiQuery{{key, value}}));
    QVERIFY(!isPairingKey(value));
}

void TestApiClients::clientsFollowTheIdentity()
{
    test::TestInstance self(0);
    ApiHttpClientsService &service = self.container.read(apiHttpClientsProvider);
    const auto first = service.clients();
    QCOMPARE(first->fingerprint, self.fingerprint);
    QCOMPARE(service.clients(), first); // unchanged identity, same set
    QCOMPARE(first->discoveryClient->options().connectTimeout, std::optional<Millis>(2s));
    QCOMPARE(first->statusClient->options().receiveTimeout, std::optional<Millis>(2s));
    // 2,592,000,000 ms are 30 days, more than a signed 32-bit number holds. Commands thus wait far
    // longer to connect than the 2 s of discovery.
    QCOMPARE(first->commandClient->options().connectTimeout, std::optional<Millis>(Millis(2'592'000'000)));
    // No value means that no receive timeout is set, which is not the same as a timeout of zero.
    QCOMPARE(first->commandClient->options().receiveTimeout, std::nullopt);
    // The cast holds only while TestInstance supplies a FixedTlsIdentity as its identity source;
    // with another type it would be undefined behaviour.
    auto &identity = static_cast<test::FixedTlsIdentity &>(self.container.read(tlsIdentitySourceProvider));
    identity.set(test::storedIdentity(2));
    // Nobody tells the service about the change: the next call has to notice the new identity and
    // build another set.
    const auto second = service.clients();
    QVERIFY(second != first);
    QCOMPARE(second->fingerprint, test::storedIdentity(2).certificateHash);
}

void TestApiClients::peerClientHelpers()
{
    test::TestInstance self(0);
    const FavoriteDevice exact{.id = QStringLiteral("k2"),
                               .fingerprint = QStringLiteral("ab"),
                               .alias = QStringLiteral("Laptop"),
                               .deviceType = DeviceType::windows,
                               .editedAlias = QStringLiteral("My laptop")};
    // The entry with AB comes first on purpose. A lookup that ignored case would return k1, so
    // finding k2 shows that fingerprints are compared exactly.
    self.favorites->list = {FavoriteDevice{.id = QStringLiteral("k1"), .fingerprint = QStringLiteral("AB")}, exact};
    PeerClient &client = self.container.read(peerClientProvider);
    QCOMPARE(client.favoriteFor(peer), std::optional<FavoriteDevice>(exact));
    // Address and port are unchanged here, so the lookup goes by fingerprint alone.
    QCOMPARE(client.favoriteFor(peer.copyWith({.fingerprint = QStringLiteral("cd")})), std::nullopt);

    PeerFingerprintCache &cache = self.container.read(peerFingerprintCacheProvider);
    // Checked beforehand so that the pin found below is known to come from expectFingerprint.
    QVERIFY(!cache.hasPins(peer.ip, int(peer.port)));
    client.expectFingerprint(peer);
    QVERIFY(cache.hasPins(peer.ip, int(peer.port)));
    // Once a fingerprint is expected at an address and port, a different one is rejected there and
    // the expected one still passes.
    QVERIFY(!cache.acceptPresented(peer.ip, int(peer.port), QStringLiteral("cd")));
    QVERIFY(cache.acceptPresented(peer.ip, int(peer.port), QStringLiteral("ab")));

    test::runTask(client.recordOutgoing(exact, PowerAction::sleep, QStringLiteral("10.0.0.7"),
                                        PowerHistoryResult::failed, std::nullopt, QStringLiteral("network-error")));
    // Comparing the whole list also proves that exactly one record was written. The edited alias
    // wins over the device's own, the address is the one passed in, and the error code is kept as
    // the reason.
    QCOMPARE(self.history->entries,
             (QList<PowerHistoryRecord>{{.action = PowerAction::sleep,
                                         .direction = PowerHistoryDirection::outgoing,
                                         .result = PowerHistoryResult::failed,
                                         .details = {.alias = QStringLiteral("My laptop"),
                                                     .deviceType = DeviceType::windows,
                                                     .ip = QStringLiteral("10.0.0.7"),
                                                     .fingerprint = QStringLiteral("ab"),
                                                     .seconds = std::nullopt,
                                                     .statusCode = std::nullopt,
                                                     .reason = QStringLiteral("network-error")}}}));
}

QTEST_GUILESS_MAIN(TestApiClients)
} // namespace tst_api_clients

#include "tst_api_clients.moc"
