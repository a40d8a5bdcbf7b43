// The checks of a power request as one function: a request that fails several of them is answered
// by the first in their fixed order, and only the checks after pairing name the sender.
#include "net/power/power_controller.h"
#include "support/fake_persistence.h"

#include <QTest>

using namespace vv;

namespace tst_power_checks {

namespace {

// The one key the finder in firstFailingCheckAnswers knows. Bodies made below carry it, so whether
// a sender is found depends on the row's "paired" flag alone.
const QString key = QStringLiteral("key-1");

// Goes through the production DTO, so these bodies are well formed and a row fails only for what
// it sets out to break. Leaving out the seconds gives a request without a duration.
QByteArray body(PowerAction action, std::optional<qint64> seconds = std::nullopt)
{
    return PowerActionDto{.pairId = key, .action = action, .ts = 1, .seconds = seconds}.toJson().toUtf8();
}

} // namespace

class TestPowerChecks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstFailingCheckAnswers_data();
    void firstFailingCheckAnswers();
    void bodyNotUtf8FailsTheRequest_data();
    void bodyNotUtf8FailsTheRequest();
    void pairedFavoriteHasItsIdentitysGrant();
};

// A row named "A before B" sends a request that fails both A and B and expects the answer of A.
// Changing the order of the checks therefore breaks the row for that pair, even if each check
// still works alone.
void TestPowerChecks::firstFailingCheckAnswers_data()
{
    QTest::addColumn<QString>("wire");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("tooLarge");
    QTest::addColumn<bool>("paired");
    QTest::addColumn<bool>("recent"); // the sender's last accepted action was 999 ms ago
    QTest::addColumn<qint64>("allowed");
    QTest::addColumn<int>("status"); // 0: accepted
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("logged");

    // The rows that are not about permission use the default mask, so the permission check cannot
    // answer in their place.
    const qint64 all = defaultAllowedPowerActions;
    // The default mask with one bit removed, so a 403 can come only from the missing keep-awake
    // grant.
    const qint64 noKeepAwake = all & ~actionBit(PowerAction::keepAwake);
    const QByteArray lock = body(PowerAction::lock);
    QTest::newRow("unknown action before a large body")
        << QStringLiteral("fly") << QByteArray() << true << false << false << all << 404 << QString() << QString();
    // The action exists, the body is valid and the sender is paired, yet the answer is 404: waking
    // is refused by its name and not by a later check.
    QTest::newRow("wake has no route") << QStringLiteral("wake") << body(PowerAction::wake) << false << true << false
                                       << all << 404 << QString() << QString();
    QTest::newRow("large body before malformed")
        << QStringLiteral("lock") << QByteArray() << true << false << false << all << 413 << QString() << QString();
    // One byte above 65536 while the flag is false, so the length of the body itself has to be
    // checked, not just the flag set by the transport.
    QTest::newRow("65537 bytes") << QStringLiteral("lock") << QByteArray(65537, ' ') << false << true << false << all
                                 << 413 << QString() << QString();
    QTest::newRow("malformed before unpaired") << QStringLiteral("lock") << QByteArray("{") << false << false << false
                                               << all << 400 << QStringLiteral("malformed") << QString();
    QTest::newRow("mismatch before unpaired") << QStringLiteral("lock") << body(PowerAction::sleep) << false << false
                                              << false << all << 400 << QStringLiteral("action-mismatch") << QString();
    // The sender counts as recent here, but the rate is kept by favourite, so a request that
    // matches no favourite has to stop at 401.
    QTest::newRow("unpaired before the rate") << QStringLiteral("lock") << lock << false << false << true << all << 401
                                              << QString() << QStringLiteral("unpaired");
    // A mask of 0 grants nothing, so this request would get 403 if the rate were not checked
    // first.
    QTest::newRow("rate before permission") << QStringLiteral("lock") << lock << false << true << true << qint64(0)
                                            << 429 << QStringLiteral("rate-limit") << QStringLiteral("rate limit");
    // Five seconds is also too short, but a sender without the permission learns nothing about the
    // duration rule.
    QTest::newRow("permission before duration")
        << QStringLiteral("keep-awake") << body(PowerAction::keepAwake, 5) << false << true << false << noKeepAwake
        << 403 << QStringLiteral("no-permission") << QStringLiteral("no permission");
    // 59 and 86401 lie just outside the accepted range; together with the accepted 60 they catch a
    // comparison that is off by one.
    QTest::newRow("duration 59") << QStringLiteral("keep-awake") << body(PowerAction::keepAwake, 59) << false << true
                                 << false << all << 400 << QStringLiteral("invalid-duration") << QString();
    QTest::newRow("duration missing") << QStringLiteral("keep-awake") << body(PowerAction::keepAwake) << false << true
                                      << false << all << 400 << QStringLiteral("invalid-duration") << QString();
    QTest::newRow("duration 86401") << QStringLiteral("keep-awake") << body(PowerAction::keepAwake, 86'401) << false
                                    << true << false << all << 400 << QStringLiteral("invalid-duration") << QString();
    QTest::newRow("duration 60 accepted") << QStringLiteral("keep-awake") << body(PowerAction::keepAwake, 60) << false
                                          << true << false << all << 0 << QString() << QString();
    QTest::newRow("lock accepted") << QStringLiteral("lock") << lock << false << true << false << all << 0 << QString()
                                   << QString();
}

// Calls the checks as a plain function with the finder, the last times and the clock passed in, so
// no server or controller is involved.
void TestPowerChecks::firstFailingCheckAnswers()
{
    QFETCH(QString, wire);
    QFETCH(QByteArray, body);
    QFETCH(bool, tooLarge);
    QFETCH(bool, paired);
    QFETCH(bool, recent);
    QFETCH(qint64, allowed);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(QString, logged);

    const FavoriteDevice sender{.id = QStringLiteral("fav-1"),
                                .fingerprint = QStringLiteral("ab"),
                                .alias = QStringLiteral("Office"),
                                .allowedPowerActions = allowed};
    // One entry for each lookup, so the test can tell both whether and how often the sender was
    // searched for.
    QList<std::optional<QString>> asked;
    const auto find = [&](const std::optional<QString> &pairId) -> std::optional<FavoriteDevice> {
        asked.append(pairId);
        if (paired && pairId == key)
            return sender;
        return std::nullopt;
    };
    const qint64 now = 10'000;
    QHash<QString, qint64> last;
    // The times are kept under the favourite's id. With a gap of 1000 ms this stores 10000 - 1000
    // + 1 = 9001, which is 999 ms ago and the latest moment that is still refused.
    if (recent)
        last.insert(sender.id, now - PowerController::minActionGapMs + 1);

    HttpRequest request;
    request.body = body;
    request.bodyTooLarge = tooLarge;
    const PowerRequestCheck check = checkPowerRequest(request, wire, find, last, now);

    // No rejection is read as 0, matching the table's value for an accepted request.
    QCOMPARE(check.rejection ? check.rejection->status : 0, status);
    QCOMPARE(check.reason.value_or(QString()), reason);
    QCOMPARE(check.logged.value_or(QString()), logged);
    // The sender is looked up only once the body is read, and named only once found.
    QCOMPARE(asked.size(), status == 0 || status == 401 || status == 429 || status == 403
                                   || reason == QLatin1String("invalid-duration")
                               ? 1
                               : 0);
    // At 401 a lookup took place but found nobody, so there is no favourite. In the wake row the
    // sender is paired but was not looked up, so there is none either.
    QCOMPARE(check.favorite.has_value(), paired && !asked.isEmpty());
    // The user is told only of refusals whose sender is known by name: rate, permission and
    // duration.
    QCOMPARE(check.notice, status == 429 || status == 403 || reason == QLatin1String("invalid-duration"));
    // The history keeps the duration only where it is the cause of the refusal, for example 59; a
    // missing one stays missing.
    if (reason == QLatin1String("invalid-duration"))
        QCOMPARE(check.recordedSeconds, check.seconds);
    else
        QCOMPARE(check.recordedSeconds, std::optional<qint64>());
}

// Before any check of ours: the server answers 500 and nothing is recorded.
void TestPowerChecks::bodyNotUtf8FailsTheRequest_data()
{
    QTest::addColumn<QByteArray>("body");
    // The byte 0xff occurs nowhere in valid UTF-8, and the JSON around it is intact, so the
    // decoding alone can fail.
    QTest::newRow("invalid byte") << QByteArray("{\"pairId\":\"key-1\xff\"}");
    // 0xc3 opens a two-byte character whose second byte is absent. The JSON before it is complete,
    // so a decoder that drops the tail would accept the request and fail this row.
    QTest::newRow("last character cut short") << body(PowerAction::lock) + QByteArray("\xc3");
}

void TestPowerChecks::bodyNotUtf8FailsTheRequest()
{
    QFETCH(QByteArray, body);
    HttpRequest request;
    request.body = body;
    const auto find = [](const std::optional<QString> &) -> std::optional<FavoriteDevice> { return std::nullopt; };
    // The exception has to leave the function. Replacing bad bytes and going on would end in an
    // ordinary 400 or 401 answer, and the test would fail.
    QVERIFY_THROWS_EXCEPTION(std::exception, checkPowerRequest(request, QStringLiteral("lock"), find, {}, 0));
}

// A list stored before fingerprints compared without case may hold one peer twice, under two
// spellings and two keys: either key gets only what both entries allow.
void TestPowerChecks::pairedFavoriteHasItsIdentitysGrant()
{
    // The mask is 4 | 16 = 20, the smaller grant of the two entries for this peer.
    const FavoriteDevice narrowed{.id = QStringLiteral("narrow"),
                                  .fingerprint = QStringLiteral("ab12"),
                                  .pairId = QStringLiteral("p1"),
                                  .allowedPowerActions = 4 | 16};
    // The same fingerprint in the other case, with a mask of 1022 that contains both 4 and 16.
    // What both entries allow is therefore 1022 & 20 = 20. The pairId is not changed, so it stays
    // "p1".
    const FavoriteDevice widened = narrowed.copyWith(
        {.id = QStringLiteral("wide"), .fingerprint = QStringLiteral("AB12"), .allowedPowerActions = 1022});
    const FavoriteDevice other{.id = QStringLiteral("other"),
                               .fingerprint = QStringLiteral("cd34"),
                               .pairId = QStringLiteral("p3"),
                               .allowedPowerActions = 8};
    test::FakePersistence persistence(
        {{prefkey::devices, QStringList{narrowed.toJson(), widened.toJson(), other.toJson()}}});
    ProviderContainer c;
    // The container gets the fake store before the favourites are built on it, so they read the
    // three entries above and not real settings.
    c.override(persistenceProvider, persistence.service);
    StoredPairedFavorites favorites(c);
    // The lookup goes by the entry's id, not by its pairId field. Without the intersection this
    // key would still give 1022, and narrowing one entry would have no effect on a peer that uses
    // the other.
    QCOMPARE(favorites.findFavoriteByPairId(QStringLiteral("wide"))->allowedPowerActions, qint64(4 | 16));
    QCOMPARE(favorites.findFavoriteByPairId(QStringLiteral("narrow"))->allowedPowerActions, qint64(4 | 16));
    // A peer with a single entry keeps its own mask.
    QCOMPARE(favorites.findFavoriteByPairId(QStringLiteral("other"))->allowedPowerActions, qint64(8));
    // Only the mask is adjusted; the rest of the entry comes back as stored, including the
    // spelling of the fingerprint.
    QCOMPARE(favorites.findFavoriteByPairId(QStringLiteral("wide"))->fingerprint, QStringLiteral("AB12"));
}

QTEST_GUILESS_MAIN(TestPowerChecks)
} // namespace tst_power_checks

#include "tst_power_checks.moc"
