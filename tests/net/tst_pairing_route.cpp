/*
 * Exercises the server side of pairing by posting real HTTPS requests to a PairingInstance whose
 * prompt, clock and storage are fakes. A request first has to pass the refusals, beginning with
 * the rate limit and whether the server is discoverable. After that it takes the single pending
 * slot in the server's state and waits until it is approved, declined, abandoned or timed out.
 * Tests that act while a request waits start it with postInto(), wait until the prompt has been
 * shown and then answer, hang up or advance the fake timers. The last test lets a client and a
 * server instance pair with each other and compares what both have stored.
 */
#include "pairing_instance.h"

#include "support/run_task.h"

#include <QJsonDocument>
#include <QTest>

using namespace vv;
using namespace std::chrono_literals;

namespace tst_pairing_route {

namespace {

// The first two are keys that requesters send. The third is what the server's fake services hand
// out, so it marks the server's own key in replies and stored entries.
const QString keyA = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString keyB = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString serverKey = QStringLiteral("aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbb");

// Describes a requester whose claimed fingerprint matches the certificate of the same identity.
// Tests that need a mismatch or another version change the result afterwards. No MAC list is sent,
// which the server logs as "MAC none".
RegisterDto infoOf(int identityIndex, QString alias = QStringLiteral("Requester"))
{
    return RegisterDto{.alias = std::move(alias),
                       .deviceModel = QStringLiteral("Book"),
                       .deviceType = DeviceType::windows,
                       .fingerprint = test::tlsIdentity(identityIndex).fingerprint,
                       .port = 5000,
                       .version = QStringLiteral("Q10"),
                       .macAddresses = std::nullopt,
                       .allowedPowerActions = 14,
                       .allowWakeOnLan = true};
}

// Sends a pairing request presenting the certificate of `identityIndex`.
QCoro::Task<HttpResult> postPair(quint16 port, int identityIndex, QByteArray body)
{
    // The server holds its reply back until somebody answers the prompt, so the client must not
    // give up waiting on its own.
    HttpsClientOptions options;
    options.receiveTimeout = std::nullopt;
    // The client lives in the coroutine's frame and so stays alive until the awaited reply is in.
    const HttpsClient client(test::tlsIdentity(identityIndex), nullptr, options);
    HttpClientRequest request;
    request.method = "POST";
    request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/ostrel/remote/pair").arg(port));
    request.headers.set("content-type", "application/json");
    request.body = std::move(body);
    co_return co_await client.send(std::move(request));
}

// Starts a request without waiting for it: a QCoro task runs at once up to its first suspension
// and carries on when the returned task is dropped. The result appears in *out later, so the
// caller's variable has to outlive the request. The body is taken by value because the caller's
// temporary is gone by then.
QCoro::Task<void> postInto(quint16 port, int identityIndex, QByteArray body, std::optional<HttpResult> *out)
{
    *out = co_await postPair(port, identityIndex, std::move(body));
}

QByteArray pairBody(const RegisterDto &info, const QString &pairId = keyA)
{
    return PairDto{.info = info, .pairId = pairId}.toJson().toUtf8();
}

// Gives -1 both while no reply has arrived and when the request ended without an HTTP reply, so
// neither can be mistaken for a status.
int statusOf(const std::optional<HttpResult> &r)
{
    const auto *reply = r ? std::get_if<HttpReply>(&*r) : nullptr;
    return reply ? reply->status : -1;
}

// The text is empty when there is no reply, when the body is no JSON object or when it has no
// message.
QString messageOf(const std::optional<HttpResult> &r)
{
    const auto *reply = r ? std::get_if<HttpReply>(&*r) : nullptr;
    if (!reply)
        return QString();
    return QJsonDocument::fromJson(reply->rawBody).object().value(QStringLiteral("message")).toString();
}

} // namespace

class TestPairingRoute : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusals_data();
    void refusals();
    void rateLimitComesFirst();
    void onePendingRequest();
    void candidate_data();
    void candidate();
    void approveRepliesWithStoredKeyAndMask();
    void rePairingKeepsTheIdentitysMask_data();
    void rePairingKeepsTheIdentitysMask();
    void undecidedRequestExpires_data();
    void undecidedRequestExpires();
    void approveAfterRequestHasGone_data();
    void approveAfterRequestHasGone();
    void abandonedRequestFreesTheSlotAtOnce_data();
    void abandonedRequestFreesTheSlotAtOnce();
    void failedSaveFailsTheRequest();
    void answerPairingRequest_data();
    void answerPairingRequest();
    void twoInstancesPair();
};

void TestPairingRoute::refusals_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("discoverable");
    QTest::addColumn<bool>("blockUnpaired");
    QTest::addColumn<int>("favourite"); // 0 none, 1 requester unpaired, 2 requester paired
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QString declined = QStringLiteral("Pairing request declined");
    // Requests in this test are sent with the certificate of identity 1, so claiming the
    // fingerprint of identity 2 makes body and connection disagree.
    RegisterDto forged = infoOf(1);
    forged.fingerprint = test::tlsIdentity(2).fingerprint; // a paired device's public fingerprint
    RegisterDto oldVersion = infoOf(1);
    oldVersion.version = QStringLiteral("R2");

    // Trailing spaces keep the JSON valid, so nothing but the size can be the reason for the
    // refusal.
    const QByteArray tooLarge = pairBody(infoOf(1)) + QByteArray(70'000, ' ');

    QTest::newRow("not discoverable") << pairBody(infoOf(1)) << false << false << 0 << 404
                                      << QStringLiteral("Not available");
    // The same oversized body gets 404 here and 413 in the next row, so being discoverable is
    // checked before the size.
    QTest::newRow("not discoverable before size")
        << tooLarge << false << false << 0 << 404 << QStringLiteral("Not available");
    QTest::newRow("too large") << tooLarge << true << false << 0 << 413 << QStringLiteral("Request body too large");
    QTest::newRow("not JSON") << QByteArray("{nope") << true << false << 0 << 400
                              << QStringLiteral("Request body malformed");
    // The JSON itself is well formed, yet a key with characters other than hex digits counts as a
    // malformed body.
    QTest::newRow("key not hex") << pairBody(infoOf(1), QStringLiteral("../../x")) << true << false << 0 << 400
                                 << QStringLiteral("Request body malformed");
    QTest::newRow("other protocol") << pairBody(oldVersion) << true << false << 0 << 405
                                    << QStringLiteral("Not allowed");
    // The answer equals that of a server that is not discoverable, so the requester cannot tell
    // the two apart.
    QTest::newRow("blocked stranger") << pairBody(infoOf(1)) << true << true << 0 << 404
                                      << QStringLiteral("Not available");
    // Being in the list is not enough: without a pairId the favourite still counts as unpaired.
    QTest::newRow("blocked favourite without key")
        << pairBody(infoOf(1)) << true << true << 1 << 404 << QStringLiteral("Not available");
    // The claimed fingerprint belongs to a paired favourite, but the certificate on the connection
    // decides, and it is that of identity 1.
    QTest::newRow("claimed fingerprint not its certificate")
        << pairBody(forged) << true << false << 2 << 403 << declined;
    // The block looks at the fingerprint in the body, which is a paired one, and lets the request
    // through. The comparison with the certificate then refuses it, hence 403 and not the 404 of
    // the blocked rows.
    QTest::newRow("forged paired fingerprint while blocking")
        << pairBody(forged) << true << true << 2 << 403 << declined;
}

void TestPairingRoute::refusals()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, discoverable);
    QFETCH(bool, blockUnpaired);
    QFETCH(int, favourite);
    QFETCH(int, status);
    QFETCH(QString, message);

    test::PairingInstance server(0, QStringLiteral("Server"));
    server.services.discoverable_ = discoverable;
    server.services.settings_.blockUnpaired = blockUnpaired;
    if (favourite) {
        // Row 2 pairs the identity the forger claims; row 1 the requester itself without a key.
        const int who = favourite == 2 ? 2 : 1;
        server.services.favorites_ = {
            FavoriteDevice{.id = serverKey,
                           .fingerprint = test::tlsIdentity(who).fingerprint,
                           .ip = QStringLiteral("10.0.0.9"),
                           .port = 41285,
                           .alias = QStringLiteral("Trusted"),
                           .pairId = favourite == 2 ? std::optional<QString>(keyB) : std::nullopt}};
    }
    // A snapshot taken before the request, to show afterwards that a refusal leaves the list as it
    // was.
    const QList<FavoriteDevice> before = server.services.favorites_;

    const auto result = test::runTask(postPair(server.start.port, 1, body));
    QCOMPARE(statusOf(result), status);
    QCOMPARE(messageOf(result), message);
    // Compares the bytes as well, so a refusal may carry nothing besides the message.
    QCOMPARE(std::get<HttpReply>(result).rawBody, R"({"message":")" + message.toUtf8() + R"("})");
    // A refused request must not reach the user or occupy the slot: no prompt, no window brought
    // up, nothing saved and nothing pending.
    QVERIFY(server.prompt.shown.isEmpty());
    QCOMPARE(server.services.favorites_, before);
    QCOMPARE(server.services.saves, 0);
    QVERIFY(!server.pending());
    QCOMPARE(server.services.windowShown, 0);
}

void TestPairingRoute::rateLimitComesFirst()
{
    test::PairingInstance server(0, QStringLiteral("Server"));
    server.services.discoverable_ = false;
    // These ten use up what one address is allowed. They are refused with 404 because the server
    // is not discoverable, and they count all the same.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(statusOf(test::runTask(postPair(server.start.port, 1, pairBody(infoOf(1))))), 404);
    // This request would fail for two other reasons, a hidden server and a malformed body. Getting
    // 429 shows that the limit is applied before both.
    const auto eleventh = test::runTask(postPair(server.start.port, 1, QByteArray("{nope")));
    QCOMPARE(statusOf(eleventh), 429);
    QCOMPARE(messageOf(eleventh), QStringLiteral("Too many requests"));
    // The count is kept per address and includes the request that was turned away: 10 + 1 = 11.
    QCOMPARE(server.acquired.value(QStringLiteral("127.0.0.1")), 11);
}

void TestPairingRoute::onePendingRequest()
{
    test::PairingInstance server(0, QStringLiteral("Server"));
    // Keeps the page open and unanswered, so that the request stays in the slot while others
    // arrive.
    server.prompt.script = test::ScriptedPairingPrompt::Script::holdOpen;
    std::optional<HttpResult> first;
    postInto(server.start.port, 1, pairBody(infoOf(1, QStringLiteral("A"))), &first);
    // The request runs in the background, so the test has to wait for the prompt before it looks
    // at the pending state.
    QVERIFY(test::waitUntil([&] { return server.prompt.shown.size() == 1; }));
    QVERIFY(server.pending());
    QCOMPARE(server.state->pairFingerprint, test::tlsIdentity(1).fingerprint);
    QCOMPARE(server.services.windowShown, 1);

    // The same device asks again with another key and gets 429. The fingerprint identifies the
    // requester, so a new key does not make it a new one.
    const auto again = test::runTask(postPair(server.start.port, 1, pairBody(infoOf(1, QStringLiteral("A")), keyB)));
    QCOMPARE(statusOf(again), 429);
    QCOMPARE(messageOf(again), QStringLiteral("Blocked by another session"));
    // Another device gets 409 with the same text. The client relies on this difference to tell
    // "busy" from "already waiting for approval".
    const auto other = test::runTask(postPair(server.start.port, 2, pairBody(infoOf(2, QStringLiteral("B")))));
    QCOMPARE(statusOf(other), 409);
    QCOMPARE(messageOf(other), QStringLiteral("Blocked by another session"));
    // The server keeps answering other routes meanwhile.
    HttpsClient plain(std::nullopt, nullptr);
    const HttpResult info = test::runTask(plain.send(HttpClientRequest::get(
        QUrl(QStringLiteral("https://127.0.0.1:%1/ostrel/remote/info").arg(server.start.port)))));
    QCOMPARE(std::get<HttpReply>(info).status, 200);
    QCOMPARE(server.prompt.shown.size(), 1);
    // The two refusals and the other route have not settled the first request, which still waits
    // for its answer.
    QVERIFY(!first);

    QVERIFY(server.prompt.current->decline());
    QVERIFY(!server.prompt.current->decline()); // only the first answer counts
    QVERIFY(test::waitUntil([&] { return first.has_value(); }));
    QCOMPARE(statusOf(first), 403);
    QCOMPARE(messageOf(first), QStringLiteral("Pairing request declined"));
    QVERIFY(!server.pending());
    // The fingerprint has to be cleared along with the slot.
    QVERIFY(!server.state->pairFingerprint);
    QCOMPARE(server.services.favorites_.size(), 0);
    QVERIFY(server.services.logLines().contains(QStringLiteral("[TCP] Declined pairing with A, 127.0.0.1")));
    // Closes the page that the script has held open since the request came in.
    server.prompt.release();
}

void TestPairingRoute::candidate_data()
{
    // The first four columns describe the request and whether the requester is a favourite, the
    // last two what the prompt must show. A port of -1 stands for the server's own port, which is
    // not known until the instance runs.
    QTest::addColumn<std::optional<qint64>>("sentPort");
    QTest::addColumn<bool>("allowWake");
    QTest::addColumn<std::optional<QStringList>>("sentMacs");
    QTest::addColumn<bool>("known");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<std::optional<QStringList>>("macs");

    // Has to equal the address of the existing favourite in candidate(), which is there in the
    // rows marked as known.
    const QStringList knownMacs{QStringLiteral("11:22:33:44:55:66")};
    const std::optional<QStringList> noMacs;
    QTest::newRow("port as sent") << std::optional<qint64>(5000) << true << noMacs << false << qint64(5000) << noMacs;
    QTest::newRow("no port: own port") << std::optional<qint64>() << true << noMacs << false << qint64(-1) << noMacs;
    // 0 and 65536 lie just outside the valid range of 1 to 65535 and are treated as if no port had
    // been sent.
    QTest::newRow("port 0: own port") << std::optional<qint64>(0) << true << noMacs << false << qint64(-1) << noMacs;
    QTest::newRow("port 65536: own port")
        << std::optional<qint64>(65536) << true << noMacs << false << qint64(-1) << noMacs;
    // The first and the last entry are one address in two notations, so a single one remains. The
    // middle one is no address and is dropped, and the list that was sent replaces the known one.
    QTest::newRow("sent MACs normalised, junk dropped")
        << std::optional<qint64>(5000) << true
        << std::optional<QStringList>(QStringList{QStringLiteral("AA-BB-CC-DD-EE-FF"), QStringLiteral("$(reboot)"),
                                                  QStringLiteral("aa:bb:cc:dd:ee:ff")})
        << true << qint64(5000) << std::optional<QStringList>(QStringList{QStringLiteral("aa:bb:cc:dd:ee:ff")});
    QStringList many;
    // Spreads i over the last two bytes, so that all addresses differ and the list cannot shrink
    // by removing duplicates: i = 300 gives 300 >> 8 = 1 and 300 & 0xff = 44, hence
    // "02:00:00:00:01:2c". At about 20 bytes for an entry in the JSON the list comes to roughly
    // 60,000 bytes, and the body has to stay below the size that is refused with 413.
    for (int i = 0; i < 3000; ++i)
        many << QStringLiteral("02:00:00:00:%1:%2")
                    .arg(i >> 8, 2, 16, QLatin1Char('0'))
                    .arg(i & 0xff, 2, 16, QLatin1Char('0'));
    // The request is not refused for its length. The first 16 addresses are kept in their order.
    QTest::newRow("oversized MAC list cut") << std::optional<qint64>(5000) << true << std::optional<QStringList>(many)
                                            << false << qint64(5000) << std::optional<QStringList>(many.mid(0, 16));
    QTest::newRow("no MACs sent: the known ones") << std::optional<qint64>(5000) << true << noMacs << true
                                                  << qint64(5000) << std::optional<QStringList>(knownMacs);
    // Switching Wake-on-LAN off beats both sources: the address sent in the request and the one
    // already stored.
    QTest::newRow("Wake-on-LAN off: none, even when known")
        << std::optional<qint64>(5000) << false
        << std::optional<QStringList>(QStringList{QStringLiteral("aa:bb:cc:dd:ee:01")}) << true << qint64(5000)
        << noMacs;
}

void TestPairingRoute::candidate()
{
    QFETCH(std::optional<qint64>, sentPort);
    QFETCH(bool, allowWake);
    QFETCH(std::optional<QStringList>, sentMacs);
    QFETCH(bool, known);
    QFETCH(qint64, port);
    QFETCH(std::optional<QStringList>, macs);

    test::PairingInstance server(0, QStringLiteral("Server"));
    server.services.keys = {serverKey};
    // Declining ends the request at once, and by then the prompt has recorded the candidate, which
    // is all this test needs.
    server.prompt.script = test::ScriptedPairingPrompt::Script::decline;
    // The user's own choices in this entry, which are the mask, the hidden flag and the edited
    // alias, must reach the candidate. Its id, address, port and alias are stale and must be
    // replaced.
    const FavoriteDevice existing{.id = QStringLiteral("old"),
                                  .fingerprint = test::tlsIdentity(1).fingerprint,
                                  .ip = QStringLiteral("10.0.0.9"),
                                  .port = 1,
                                  .alias = QStringLiteral("Old"),
                                  .macAddresses = QStringList{QStringLiteral("11:22:33:44:55:66")},
                                  .allowedPowerActions = 6,
                                  .hideDevice = true,
                                  .editedAlias = QStringLiteral("Desk")};
    if (known)
        server.services.favorites_ = {existing};
    RegisterDto info = infoOf(1);
    info.port = sentPort;
    info.allowWakeOnLan = allowWake;
    info.macAddresses = sentMacs;
    QCOMPARE(statusOf(test::runTask(postPair(server.start.port, 1, pairBody(info)))), 403);

    QCOMPARE(server.prompt.shown.size(), 1);
    const FavoriteDevice c = server.prompt.shown.first();
    // Id and pairId are the server's new key and the key from the request. The mask comes from the
    // favourite if there is one and is 1022 for a stranger, while the remote mask is the 14 that
    // infoOf() sends.
    const FavoriteDevice expected{
        .id = serverKey,
        .fingerprint = info.fingerprint,
        .ip = QStringLiteral("127.0.0.1"),
        .port = port == -1 ? server.start.port : port,
        .alias = QStringLiteral("Requester"),
        .deviceType = DeviceType::windows,
        .deviceModel = QStringLiteral("Book"),
        .macAddresses = macs,
        .pairId = keyA,
        .allowedPowerActions = known ? 6 : 1022,
        .remoteAllowedPowerActions = 14,
        .hideDevice = known,
        .editedAlias = known ? std::optional<QString>(QStringLiteral("Desk")) : std::nullopt,
    };
    QCOMPARE(c, expected);
    // A decline stores nothing.
    QCOMPARE(server.services.saves, 0);
}

void TestPairingRoute::approveRepliesWithStoredKeyAndMask()
{
    test::PairingInstance server(0, QStringLiteral("Server"));
    server.services.keys = {serverKey};
    // With this setting on, the reply should offer the server's own MAC addresses to the
    // requester.
    server.services.settings_.allowWakeOnLan = true;
    server.services.localMacs = {QStringLiteral("de:ad:be:ef:00:01")};
    // The prompt approves what this function returns and not the candidate it was shown. The new
    // mask has to be stored and sent back, while the changed id and fingerprint must be ignored.
    server.prompt.edit = [](FavoriteDevice f) {
        // The page may change the mask; the identity of the request it cannot.
        return f.copyWith(
            {.id = QStringLiteral("other"), .fingerprint = QStringLiteral("ff"), .allowedPowerActions = 6});
    };
    const auto result = test::runTask(postPair(server.start.port, 1, pairBody(infoOf(1))));
    QCOMPARE(statusOf(result), 200);
    const PairDto reply = PairDto::fromJson(QString::fromUtf8(std::get<HttpReply>(result).rawBody));
    // The server answers with its own key and stores the requester's as pairId, so both sides end
    // up with the same pair of keys.
    QCOMPARE(reply.pairId, serverKey);
    QCOMPARE(reply.info.allowedPowerActions, qint64(6));
    // A PairingClient refuses a reply whose fingerprint is not the expected one, so the server has
    // to name its own here.
    QCOMPARE(reply.info.fingerprint, server.identity.fingerprint);
    QCOMPARE(reply.info.alias, QStringLiteral("Server"));
    QCOMPARE(reply.info.port, std::optional<qint64>(server.start.port));
    QCOMPARE(reply.info.macAddresses, std::optional<QStringList>(QStringList{QStringLiteral("de:ad:be:ef:00:01")}));
    // The server's MAC addresses are looked up once, and for the address the request came from.
    QCOMPARE(server.services.askedMacsFor, QStringList{QStringLiteral("127.0.0.1")});

    QCOMPARE(server.services.favorites_.size(), 1);
    const FavoriteDevice stored = server.services.favorites_.first();
    QCOMPARE(stored.id, serverKey);
    QCOMPARE(stored.fingerprint, test::tlsIdentity(1).fingerprint);
    QCOMPARE(stored.pairId, std::optional<QString>(keyA));
    QCOMPARE(stored.allowedPowerActions, qint64(6));
    // The approval was handed over while the request still waited. An approval that comes too late
    // is answered with "expired" instead.
    QVERIFY(server.prompt.answers == QList<PendingPairing::Answer>{PendingPairing::Answer::delivered});
    QVERIFY(!server.pending());
    QVERIFY(!server.prompt.current->isOpen());
    const QStringList log = server.services.logLines();
    QVERIFY(
        log.contains(QStringLiteral("[TCP] Received /PAIR from Requester, 127.0.0.1: Wake-on-LAN enabled, MAC none")));
    QVERIFY(log.contains(QStringLiteral("[TCP] Approved pairing with Requester, 127.0.0.1")));
}

// A paired peer asks again, its fingerprint in another case: still one identity, which keeps the
// mask the user narrowed it to. A list from before may hold the identity twice; both entries stay.
void TestPairingRoute::rePairingKeepsTheIdentitysMask_data()
{
    QTest::addColumn<bool>("upperCase");
    QTest::addColumn<bool>("twoSpellingsStored");
    QTest::newRow("same case") << false << false;
    QTest::newRow("upper case") << true << false;
    QTest::newRow("two spellings stored, upper case") << true << true;
    QTest::newRow("two spellings stored, same case") << false << true;
}

void TestPairingRoute::rePairingKeepsTheIdentitysMask()
{
    QFETCH(bool, upperCase);
    QFETCH(bool, twoSpellingsStored);
    const QString fingerprint = test::tlsIdentity(1).fingerprint;
    constexpr qint64 lockOnly = 4;
    test::PairingInstance server(0, QStringLiteral("Server"));
    server.services.keys = {serverKey};
    // The mask here is neither the default 1022 nor the 14 the requester sends, so where the mask
    // in the prompt and the reply came from is plain.
    const FavoriteDevice narrowed{.id = QStringLiteral("old"),
                                  .fingerprint = fingerprint,
                                  .alias = QStringLiteral("Old"),
                                  .pairId = keyB,
                                  .allowedPowerActions = lockOnly};
    // The second spelling has a wider mask. When the request arrives in upper case it matches this
    // entry letter by letter, and yet the narrower mask of the first entry has to win.
    const FavoriteDevice widened = narrowed.copyWith(
        {.id = QStringLiteral("older"), .fingerprint = fingerprint.toUpper(), .allowedPowerActions = 1022});
    server.services.favorites_ = {narrowed};
    if (twoSpellingsStored)
        server.services.favorites_.append(widened);

    RegisterDto info = infoOf(1);
    // The upper-case form still has to pass the comparison with the certificate, so case is
    // ignored there too.
    info.fingerprint = upperCase ? fingerprint.toUpper() : fingerprint;
    const auto result = test::runTask(postPair(server.start.port, 1, pairBody(info)));
    QCOMPARE(statusOf(result), 200);
    QCOMPARE(server.prompt.shown.size(), 1);
    QCOMPARE(server.prompt.shown.first().allowedPowerActions, lockOnly);
    const PairDto reply = PairDto::fromJson(QString::fromUtf8(std::get<HttpReply>(result).rawBody));
    QCOMPARE(reply.info.allowedPowerActions, lockOnly);

    // What the first entry must look like afterwards. The mask and the spelling of the fingerprint
    // stay as stored, and the rest comes from the request. The alias is taken over too, whereas
    // the client side keeps its old one.
    const FavoriteDevice renewed = narrowed.copyWith({.id = serverKey,
                                                      .ip = QStringLiteral("127.0.0.1"),
                                                      .port = 5000,
                                                      .alias = QStringLiteral("Requester"),
                                                      .deviceType = DeviceType::windows,
                                                      .deviceModel = QStringLiteral("Book"),
                                                      .pairId = keyA,
                                                      .remoteAllowedPowerActions = 14});
    // The renewed entry keeps its place at the front, and the second spelling is neither merged
    // nor changed.
    QList<FavoriteDevice> expected{renewed};
    if (twoSpellingsStored)
        expected.append(widened);
    QCOMPARE(server.services.favorites_, expected);
}

void TestPairingRoute::undecidedRequestExpires_data()
{
    // The script travels through the table as an int and is cast back in the test. Both rows leave
    // the request without an answer, so that time alone can end it.
    QTest::addColumn<int>("script");
    QTest::newRow("page closed without an answer") << int(test::ScriptedPairingPrompt::Script::close);
    QTest::newRow("no page could be shown") << int(test::ScriptedPairingPrompt::Script::noPage);
}

void TestPairingRoute::undecidedRequestExpires()
{
    QFETCH(int, script);
    test::PairingInstance server(0, QStringLiteral("Server"));
    server.prompt.script = test::ScriptedPairingPrompt::Script(script);
    std::optional<HttpResult> result;
    postInto(server.start.port, 1, pairBody(infoOf(1)), &result);
    // Waits for the timer as well as for the prompt. Advancing the clock before the timer exists
    // would not count towards its 300 s.
    QVERIFY(test::waitUntil([&] { return server.prompt.shown.size() == 1 && server.timers.pending() == 1; }));

    server.timers.advance(299s);
    // Gives the event loop real time to deliver a reply that came too early. Without it the next
    // check would pass even if the request had already ended.
    QTest::qWait(50);
    QVERIFY(!result);
    QVERIFY(server.pending());
    // 299 s + 1 s reaches the limit of 300 s, and the requester is told the same as after a
    // decline.
    server.timers.advance(1s);
    QVERIFY(test::waitUntil([&] { return result.has_value(); }));
    QCOMPARE(statusOf(result), 403);
    QCOMPARE(messageOf(result), QStringLiteral("Pairing request declined"));
    QVERIFY(!server.pending());
    QVERIFY(!server.prompt.current->isOpen());

    // The slot is free again: the next request is shown.
    server.prompt.script = test::ScriptedPairingPrompt::Script::decline;
    // Sent by another identity. Had the slot still been taken, the status would be 409 and the
    // prompt would not have been shown a second time.
    QCOMPARE(statusOf(test::runTask(postPair(server.start.port, 2, pairBody(infoOf(2))))), 403);
    QCOMPARE(server.prompt.shown.size(), 2);
}

void TestPairingRoute::approveAfterRequestHasGone_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("server restarted") << QStringLiteral("restart");
    QTest::newRow("server stopped") << QStringLiteral("stop");
    QTest::newRow("requester gone") << QStringLiteral("requester");
    QTest::newRow("already declined") << QStringLiteral("declined");
}

void TestPairingRoute::approveAfterRequestHasGone()
{
    QFETCH(QString, how);
    test::PairingInstance server(0, QStringLiteral("Server"));
    server.prompt.script = test::ScriptedPairingPrompt::Script::holdOpen;
    std::optional<HttpResult> result;
    // Declared out here because the connection has to stay open beyond the block below. It remains
    // null in the rows that do not hang up.
    std::unique_ptr<test::RawTlsClient> raw;
    if (how == QLatin1String("requester")) {
        raw = std::make_unique<test::RawTlsClient>(server.start.port, test::tlsIdentity(1));
        QVERIFY(raw->waitEncrypted());
        const QByteArray body = pairBody(infoOf(1));
        // Written by hand because the test needs the socket itself in order to cut it off, which
        // postPair() does not offer. The content length has to be the exact number of bytes, or
        // the server would misjudge where the body ends.
        raw->write("POST /ostrel/remote/pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: "
                   + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    } else {
        postInto(server.start.port, 1, pairBody(infoOf(1)), &result);
    }
    QVERIFY(test::waitUntil([&] { return server.prompt.shown.size() == 1; }));
    // Holding a share keeps the request object alive after the server has dropped it, as an open
    // page would.
    std::shared_ptr<PendingPairing> request = server.prompt.current;
    QVERIFY(request->isOpen());

    if (how == QLatin1String("restart")) {
        // A fresh state has no pending request. The old one belongs to the state that was
        // replaced, so it counts as closed straight away.
        server.state = ServerState{.alias = QStringLiteral("Server"), .port = server.start.port};
    } else if (how == QLatin1String("stop")) {
        server.server->close();
        server.state.reset();
    } else if (how == QLatin1String("requester")) {
        // The server learns of the broken connection through the event loop, hence the wait before
        // the request is seen as closed.
        raw->socket.abort();
        QVERIFY(test::waitUntil([&] { return !request->isOpen(); }));
    } else {
        QVERIFY(request->decline());
        QVERIFY(test::waitUntil([&] { return result.has_value(); }));
    }
    QVERIFY(!request->isOpen());
    // Approving a request that is gone is allowed: it reports that the request has expired and
    // stores nothing.
    const auto answer = test::runTask(request->approve(request->candidate()));
    QVERIFY(answer == PendingPairing::Answer::expired);
    QCOMPARE(server.services.saves, 0);
    QVERIFY(server.services.favorites_.isEmpty());

    if (how == QLatin1String("restart")) {
        // The old request still ends with a decline once its page closes and the wait is over,
        // and leaves the new server's slot alone.
        server.prompt.release();
        // Closing the page leads to the timed wait, and its timer has to be registered before the
        // clock is advanced.
        QVERIFY(test::waitUntil([&] { return server.timers.pending() == 1; }));
        // Puts another device's request into the slot of the restarted server. When the old
        // request ends it must notice that the slot is no longer its own and leave both fields in
        // place.
        server.state = server.state->copyWith({.pairFingerprint = std::optional<QString>(QStringLiteral("other")),
                                               .pairResponseHandler = std::make_shared<OneShot<bool>>()});
        server.timers.advance(300s);
        QVERIFY(test::waitUntil([&] { return result.has_value(); }));
        QCOMPARE(statusOf(result), 403);
        QCOMPARE(server.state->pairFingerprint, std::optional<QString>(QStringLiteral("other")));
        QVERIFY(server.state->pairResponseHandler);
    }
    server.prompt.release();
}

void TestPairingRoute::abandonedRequestFreesTheSlotAtOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("requester hung up") << QStringLiteral("hang up");
    QTest::newRow("declined after the requester hung up") << QStringLiteral("hang up, decline");
    QTest::newRow("declined") << QStringLiteral("decline");
}

// No time passes on the fake timers: the slot must not wait out the page's 300 s.
void TestPairingRoute::abandonedRequestFreesTheSlotAtOnce()
{
    QFETCH(QString, how);
    test::PairingInstance server(0, QStringLiteral("Server"));
    server.prompt.script = test::ScriptedPairingPrompt::Script::holdOpen;
    // A raw connection in place of postPair(), so that the test can break it off while the request
    // waits.
    test::RawTlsClient raw(server.start.port, test::tlsIdentity(1));
    QVERIFY(raw.waitEncrypted());
    const QByteArray body = pairBody(infoOf(1));
    raw.write("POST /ostrel/remote/pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: "
              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QVERIFY(test::waitUntil([&] { return server.prompt.shown.size() == 1; }));
    std::shared_ptr<PendingPairing> request = server.prompt.current;
    QVERIFY(server.pending());

    // The text of the row selects the steps: "hang up, decline" matches both conditions, so the
    // connection is cut first and the decline follows. The other two rows match one condition
    // each.
    if (how.startsWith(QLatin1String("hang up")))
        raw.socket.abort();
    if (how.endsWith(QLatin1String("decline")))
        test::runTask(server.route.answerPairingRequest(false));
    // The fake clock has not moved, so the slot can be freed by the hang-up or the decline alone
    // and not by the timeout.
    QVERIFY(test::waitUntil([&] { return !server.pending(); }));
    // The page may still be open, but an answer given there no longer counts.
    QVERIFY(!request->isOpen());
    QCOMPARE(server.services.saves, 0);

    // The next device's request is shown, not "Blocked by another session".
    server.prompt.script = test::ScriptedPairingPrompt::Script::decline;
    QCOMPARE(statusOf(test::runTask(postPair(server.start.port, 2, pairBody(infoOf(2))))), 403);
    QCOMPARE(server.prompt.shown.size(), 2);
    server.prompt.release();
}

void TestPairingRoute::failedSaveFailsTheRequest()
{
    test::PairingInstance server(0, QStringLiteral("Server"));
    // Makes the fake services fail when the approved device is to be saved.
    server.services.failSave = true;
    server.prompt.script = test::ScriptedPairingPrompt::Script::holdOpen;
    std::optional<HttpResult> result;
    postInto(server.start.port, 1, pairBody(infoOf(1)), &result);
    QVERIFY(test::waitUntil([&] { return server.prompt.shown.size() == 1; }));
    // The failure has to reach both ends: the approving side gets the second alternative of the
    // outcome and no answer, and the requester gets a 500. The slot is freed as well, so one
    // failed save does not block later requests.
    const auto outcome = test::runTaskOutcome(server.prompt.current->approve(server.prompt.current->candidate()));
    QCOMPARE(outcome.index(), size_t(1));
    QVERIFY(test::waitUntil([&] { return result.has_value(); }));
    QCOMPARE(statusOf(result), 500);
    QVERIFY(!server.pending());
    server.prompt.release();
}

void TestPairingRoute::answerPairingRequest_data()
{
    // A mask of 6 comes from the entry the page stored, and 1022 is the default for a stranger.
    // The 0 in the last row is a filler, since a declined request has no mask to compare.
    QTest::addColumn<bool>("approved");
    QTest::addColumn<bool>("storedFirst"); // the page stored an edited candidate before answering
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("mask");
    QTest::newRow("approved, stored by the page") << true << true << 200 << qint64(6);
    QTest::newRow("approved, nothing stored") << true << false << 200 << qint64(1022);
    QTest::newRow("declined") << false << false << 403 << qint64(0);
}

void TestPairingRoute::answerPairingRequest()
{
    QFETCH(bool, approved);
    QFETCH(bool, storedFirst);
    QFETCH(int, status);
    QFETCH(qint64, mask);
    test::PairingInstance server(0, QStringLiteral("Server"));
    server.services.keys = {serverKey};
    server.prompt.script = test::ScriptedPairingPrompt::Script::holdOpen;
    // An answer without a pending request must do nothing, so no save may follow.
    test::runTask(server.route.answerPairingRequest(true)); // nothing pending
    QCOMPARE(server.services.saves, 0);

    std::optional<HttpResult> result;
    postInto(server.start.port, 1, pairBody(infoOf(1)), &result);
    QVERIFY(test::waitUntil([&] { return server.prompt.shown.size() == 1; }));
    // Plays a page that saves the edited candidate itself before it answers. The approval then has
    // to use the stored entry with its mask of 6 and not the original candidate with 1022.
    if (storedFirst)
        test::runTask(server.services.saveFavorite(server.prompt.shown.first().copyWith({.allowedPowerActions = 6})));
    // Taken after the page's own save, so that the difference below counts what the answers add.
    const int savesBefore = server.services.saves;
    test::runTask(server.route.answerPairingRequest(approved));
    QVERIFY(test::waitUntil([&] { return result.has_value(); }));
    QCOMPARE(statusOf(result), status);
    if (approved) {
        const PairDto reply = PairDto::fromJson(QString::fromUtf8(std::get<HttpReply>(*result).rawBody));
        QCOMPARE(reply.pairId, serverKey);
        QCOMPARE(reply.info.allowedPowerActions, mask);
    }
    // Only the first answer counts.
    const int savesAfter = server.services.saves;
    // Gives the opposite answer once the request is settled. A late approval in particular must
    // not store the device that was declined.
    test::runTask(server.route.answerPairingRequest(!approved));
    QCOMPARE(server.services.saves, savesAfter);
    // An approval saves once even when the page has already stored the entry, and a decline does
    // not save.
    QCOMPARE(savesAfter - savesBefore, approved ? 1 : 0);
    QVERIFY(!server.pending());
    server.prompt.release();
}

void TestPairingRoute::twoInstancesPair()
{
    // Each instance has its own identity, so the certificate checks run with different
    // fingerprints on the two sides. Alpha sends the request and Beta receives it.
    test::PairingInstance a(0, QStringLiteral("Alpha"));
    test::PairingInstance b(1, QStringLiteral("Beta"));
    a.services.keys = {keyA};
    b.services.keys = {keyB};
    // Beta narrows the mask for Alpha. Alpha leaves its own mask for Beta at the default, which
    // makes the four mask checks below tell the directions apart.
    b.prompt.edit = [](FavoriteDevice f) { return f.copyWith({.allowedPowerActions = 6}); };

    // Both servers share this thread's event loop, so waiting for Alpha's client also lets Beta
    // receive, approve and reply.
    test::runTask(a.client.pair(b.asDevice(), false));

    QCOMPARE(a.services.favorites_.size(), 1);
    QCOMPARE(b.services.favorites_.size(), 1);
    const FavoriteDevice atA = a.services.favorites_.first();
    const FavoriteDevice atB = b.services.favorites_.first();
    QCOMPARE(atA.fingerprint, b.identity.fingerprint);
    QCOMPARE(atB.fingerprint, a.identity.fingerprint);
    // The keys are stored crosswise: what one side has as the id of its entry is the pairId on the
    // other side.
    QCOMPARE(atA.id, keyA);
    QCOMPARE(atA.pairId, std::optional<QString>(keyB));
    QCOMPARE(atB.id, keyB);
    QCOMPARE(atB.pairId, std::optional<QString>(keyA));
    // Each side's own mask for the other, and the other's mask for it.
    QCOMPARE(atA.allowedPowerActions, qint64(1022));
    // The 6 that Beta chose travelled back in the reply, and the 1022 that Beta holds as the
    // remote mask came with the request.
    QCOMPARE(atA.remoteAllowedPowerActions, qint64(6));
    QCOMPARE(atB.allowedPowerActions, qint64(6));
    QCOMPARE(atB.remoteAllowedPowerActions, qint64(1022));
    QCOMPARE(atB.alias, QStringLiteral("Alpha"));
    // Alpha's server is running, so the request carried its real port and Beta can reach it there.
    QCOMPARE(atB.port, qint64(a.start.port));
    QCOMPARE(a.ui.infos,
             QStringList({QStringLiteral("Pairing request sent to Beta"), QStringLiteral("Paired with Beta")}));
    QVERIFY(a.ui.errors.isEmpty());
    // Once the pairing is complete Beta's slot is free for the next request.
    QVERIFY(!b.pending());
}

QTEST_GUILESS_MAIN(TestPairingRoute)
} // namespace tst_pairing_route

#include "tst_pairing_route.moc"
