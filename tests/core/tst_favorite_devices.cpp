/*
 * Drives FavoriteDevicesNotifier over a fake persistence whose writes can be counted, held back or
 * made to fail. A test seeds the store with favourites as JSON texts, dispatches actions and then
 * compares the list the action returned, the notifier's state and the list read back from the
 * service, which have to agree. Two rules run through the cases: fingerprints match without regard
 * to case, and dispatched actions take their turn one after another, each working on the list the
 * previous one left. Tests that hold writes must therefore release them one at a time before they
 * wait for a result.
 */
#include "core/stores/favorite_devices.h"
#include "support/fake_persistence.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QSignalSpy>
#include <QTest>

using namespace vv;

namespace tst_favorite_devices {

using Favorites = QList<FavoriteDevice>;
using OptionalText = std::optional<QString>;
using OptionalList = std::optional<QStringList>;

// Each test builds its own fake store and then the notifier on top of that store's service. The
// fake is declared first so that it is destroyed last.
class TestFavoriteDevices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void saveReplacesInPlaceOrAppends();
    void update_data();
    void update();
    void move_data();
    void move();
    void removeAlwaysWrites();
    void changeWorksOnTheListAsStoredAtItsTurn();
    void allowedPowerActionsForPeer_data();
    void allowedPowerActionsForPeer();
    void twoSpellingsOfOneIdentityStayApart();
    void overlappingActionsBothSurvive();
    void failedWriteFailsTheActionOnly();
    void storedListReadsBackAndSkipsBadElements();
    void unreadableElementsSurviveWrites();
};

namespace {
// Equal arguments give equal devices, so a test can call this again to get the expected value, as
// with fav(B) in update(). The rows of update_data() repeat these defaults by hand (alias
// "alias-AA", port 41285, this ip), so a change here must be made there too.
FavoriteDevice fav(const QString &fp, const QString &ip = QStringLiteral("192.168.1.10"))
{
    FavoriteDevice f;
    f.id = QStringLiteral("key-") + fp;
    f.fingerprint = fp;
    f.ip = ip;
    f.port = 41285;
    f.alias = QStringLiteral("alias-") + fp;
    f.deviceType = DeviceType::linux;
    return f;
}

// Keeps the list's order, so comparing the result checks position as well as membership.
QStringList fingerprints(const Favorites &list)
{
    QStringList out;
    for (const auto &f : list)
        out << f.fingerprint;
    return out;
}

// Puts the JSON texts straight into the fake store, so seeding does not count as a write and
// writeCount() starts at 0.
test::FakePersistence withFavorites(const Favorites &list)
{
    QStringList texts;
    for (const auto &f : list)
        texts << f.toJson();
    return test::FakePersistence({{prefkey::devices, texts}});
}

// Upper case on purpose: the tests use "aa" or "bb" as another spelling of the same identity.
const QString A = QStringLiteral("AA"), B = QStringLiteral("BB"), C = QStringLiteral("CC");
} // namespace

void TestFavoriteDevices::saveReplacesInPlaceOrAppends()
{
    auto p = withFavorites({fav(A), fav(B), fav(C)});
    FavoriteDevicesNotifier notifier(*p.service);
    FavoriteDevice changed = fav(B);
    changed.alias = QStringLiteral("renamed");
    auto list = test::runTask(notifier.dispatch(SaveFavoriteAction{changed}));
    QCOMPARE(fingerprints(list), (QStringList{A, B, C}));
    QCOMPARE(list.at(1).alias, QStringLiteral("renamed"));
    // Another case is the same favourite, which keeps its spelling.
    list = test::runTask(notifier.dispatch(SaveFavoriteAction{fav(QStringLiteral("bb"))}));
    QCOMPARE(fingerprints(list), (QStringList{A, B, C}));
    // Apart from the fingerprint's spelling the saved device replaces the entry, so the earlier
    // alias "renamed" is gone.
    QCOMPARE(list.at(1).alias, QStringLiteral("alias-bb"));
    QCOMPARE(notifier.state(), list);
    QCOMPARE(p.service->getFavoriteDevices(), list);
}

void TestFavoriteDevices::update_data()
{
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<qint64>("port");
    QTest::addColumn<OptionalList>("macs");
    QTest::addColumn<bool>("allowWakeOnLan");
    QTest::addColumn<qint64>("mask");
    QTest::addColumn<bool>("writes");
    QTest::addColumn<OptionalList>("storedMacs");

    // These values repeat what update() seeds for A, so a row differs from the stored entry only
    // in what its name says.
    const QString alias = QStringLiteral("alias-AA"), ip = QStringLiteral("192.168.1.10");
    const OptionalList stored = QStringList{QStringLiteral("aa:bb:cc:dd:ee:ff")};
    const OptionalList other = QStringList{QStringLiteral("11:22:33:44:55:66")};
    // Alias, port, MACs and mask all differ from the stored ones, yet an unknown fingerprint
    // neither adds an entry nor causes a write.
    QTest::newRow("no match") << QStringLiteral("zz") << QStringLiteral("x") << ip << qint64(1) << other << true
                              << qint64(2) << false << stored;
    // The seed never sets the remote mask, so 1022 counts as unchanged because it is the value a
    // new favourite starts with.
    QTest::newRow("no change") << A << alias << ip << qint64(41285) << stored << true << qint64(1022) << false
                               << stored;
    // An absent MAC list means that nothing was reported, not that there are none: the stored
    // addresses stay and nothing is written.
    QTest::newRow("no change, no macs given")
        << A << alias << ip << qint64(41285) << OptionalList() << true << qint64(1022) << false << stored;
    QTest::newRow("other case") << QStringLiteral("aa") << alias << QStringLiteral("192.168.1.99") << qint64(41285)
                                << stored << true << qint64(1022) << true << stored;
    QTest::newRow("new ip") << A << alias << QStringLiteral("192.168.1.99") << qint64(41285) << stored << true
                            << qint64(1022) << true << stored;
    QTest::newRow("new port") << A << alias << ip << qint64(41286) << stored << true << qint64(1022) << true << stored;
    QTest::newRow("new alias") << A << QStringLiteral("Lab") << ip << qint64(41285) << stored << true << qint64(1022)
                               << true << stored;
    QTest::newRow("new mask") << A << alias << ip << qint64(41285) << stored << true << qint64(6) << true << stored;
    QTest::newRow("new macs") << A << alias << ip << qint64(41285) << other << true << qint64(1022) << true << other;
    QStringList many;
    // Splits i over the last two bytes so that all 3600 addresses differ: i = 300 gives 300 >> 8 =
    // 1 and 300 & 0xff = 44, hence 02:00:00:00:01:2c.
    for (int i = 0; i < 3600; ++i)
        many << QStringLiteral("02:00:00:00:%1:%2")
                    .arg(i >> 8, 2, 16, QLatin1Char('0'))
                    .arg(i & 0xff, 2, 16, QLatin1Char('0'));
    // Only the first 16 addresses are stored, up to 02:00:00:00:00:0f, so a peer's report cannot
    // make the stored entry grow without limit.
    QTest::newRow("oversized macs cut") << A << alias << ip << qint64(41285) << OptionalList(many) << true
                                        << qint64(1022) << true << OptionalList(many.mid(0, 16));
    // With wake off the stored addresses are dropped, and the ones that came with the same action
    // are not taken either.
    QTest::newRow("wake off clears macs")
        << A << alias << ip << qint64(41285) << other << false << qint64(1022) << true << OptionalList();
}

void TestFavoriteDevices::update()
{
    QFETCH(QString, fingerprint);
    QFETCH(QString, alias);
    QFETCH(QString, ip);
    QFETCH(qint64, port);
    QFETCH(OptionalList, macs);
    QFETCH(bool, allowWakeOnLan);
    QFETCH(qint64, mask);
    QFETCH(bool, writes);
    QFETCH(OptionalList, storedMacs);

    FavoriteDevice a = fav(A);
    // This and the fields below get recognisable values, so the checks at the end can tell if an
    // update overwrote one of them.
    a.macAddresses = QStringList{QStringLiteral("aa:bb:cc:dd:ee:ff")};
    a.pairId = QStringLiteral("peer-key");
    a.editedAlias = QStringLiteral("My desk");
    a.allowedPowerActions = 4;
    a.hideDevice = true;
    auto p = withFavorites({a, fav(B)});
    FavoriteDevicesNotifier notifier(*p.service);
    QSignalSpy spy(&notifier, &Notifier::changed);

    const auto list = test::runTask(
        notifier.dispatch(UpdateFavoriteFromDeviceAction{fingerprint, alias, ip, port, macs, allowWakeOnLan, mask}));
    // Both counts are exact: a real change makes one write and one signal, and an update that
    // changes nothing makes neither.
    QCOMPARE(p.store->writeCount(), writes ? 1 : 0);
    QCOMPARE(spy.size(), writes ? 1 : 0);
    QCOMPARE(list, notifier.state());
    const FavoriteDevice &after = list.first();
    QCOMPARE(after.macAddresses, storedMacs);
    // Skipped for rows without a write, since the values of the "no match" row must not show up in
    // the entry.
    if (writes) {
        QCOMPARE(after.alias, alias);
        QCOMPARE(after.ip, ip);
        QCOMPARE(after.port, port);
        QCOMPARE(after.remoteAllowedPowerActions, mask);
        QCOMPARE(p.service->getFavoriteDevices(), list);
    }
    // What the user and pairing set is never touched by what the network reports.
    QCOMPARE(after.id, a.id);
    QCOMPARE(after.pairId, a.pairId);
    QCOMPARE(after.editedAlias, a.editedAlias);
    // The mask in the action is what the peer allows and goes to remoteAllowedPowerActions. What
    // this side allows stays 4, even in the "new mask" row, where the remote mask becomes 6.
    QCOMPARE(after.allowedPowerActions, qint64(4));
    QCOMPARE(after.hideDevice, true);
    // The neighbouring entry must come through unchanged, whichever row ran.
    QCOMPARE(list.at(1), fav(B));
}

void TestFavoriteDevices::move_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QStringList>("expected"); // empty: fails
    // The target is the index after the entry has been taken out: [A, B, C] without A is [B, C],
    // and inserting at 2 gives [B, C, A].
    QTest::newRow("0 to 2") << 0 << 2 << QStringList{B, C, A};
    QTest::newRow("2 to 0") << 2 << 0 << QStringList{C, A, B};
    QTest::newRow("1 to 1") << 1 << 1 << QStringList{A, B, C};
    QTest::newRow("0 to 1") << 0 << 1 << QStringList{B, A, C};
    // Index 3 equals the length of the list and is refused; it does not mean "append".
    QTest::newRow("to past the end") << 0 << 3 << QStringList{};
    QTest::newRow("from past the end") << 3 << 0 << QStringList{};
    QTest::newRow("negative") << -1 << 0 << QStringList{};
}

void TestFavoriteDevices::move()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QStringList, expected);
    auto p = withFavorites({fav(A), fav(B), fav(C)});
    FavoriteDevicesNotifier notifier(*p.service);
    QSignalSpy spy(&notifier, &Notifier::changed);
    // The outcome holds the result at index 0 or the failure at index 1, so a failing action can
    // be checked without an exception leaving the test.
    const auto outcome = test::runTaskOutcome(notifier.dispatch(MoveFavoriteAction{from, to}));
    if (expected.isEmpty()) {
        QCOMPARE(outcome.index(), size_t(1));
        // A bad index must be refused before anything happens: no write, no signal, and the order
        // as it was.
        QCOMPARE(p.store->writeCount(), 0);
        QCOMPARE(spy.size(), 0);
        QCOMPARE(fingerprints(notifier.state()), (QStringList{A, B, C}));
    } else {
        QCOMPARE(outcome.index(), size_t(0));
        QCOMPARE(fingerprints(notifier.state()), expected);
        QCOMPARE(fingerprints(p.service->getFavoriteDevices()), expected);
        QCOMPARE(p.store->writeCount(), 1); // also when nothing moved
    }
}

void TestFavoriteDevices::removeAlwaysWrites()
{
    // A is stored twice, so the removal below shows that every entry with the fingerprint goes,
    // not just the first.
    auto p = withFavorites({fav(A), fav(B), fav(A)});
    FavoriteDevicesNotifier notifier(*p.service);
    test::runTask(notifier.dispatch(RemoveFavoriteAction{QStringLiteral("none")}));
    // A removal that matches nothing still writes the list, unlike an update or a change without a
    // match.
    QCOMPARE(p.store->writeCount(), 1);
    test::runTask(notifier.dispatch(RemoveFavoriteAction{A}));
    QCOMPARE(fingerprints(notifier.state()), QStringList{B});
    QCOMPARE(fingerprints(p.service->getFavoriteDevices()), QStringList{B});
}

void TestFavoriteDevices::changeWorksOnTheListAsStoredAtItsTurn()
{
    auto p = withFavorites({fav(A), fav(B)});
    FavoriteDevicesNotifier notifier(*p.service);
    // From here each write waits in the store until release(), which keeps the first action
    // unfinished while the second is dispatched.
    p.store->holdWrites(true);
    // Dispatched while a refresh of the same favourite is still being written.
    auto refresh = notifier.dispatch(UpdateFavoriteFromDeviceAction{
        B, QStringLiteral("alias-BB"), QStringLiteral("10.0.0.9"), 41999, {}, true, 1022});
    // The action carries a function, not a finished device, and the function runs on the entry as
    // it stands when the action's turn comes. A device copied at this point would still have the
    // old ip and would undo the refresh to 10.0.0.9.
    auto rename = notifier.dispatch(ChangeFavoriteAction{QStringLiteral("bb"), [](const FavoriteDevice &f) {
                                                             return f.copyWith({.editedAlias = QStringLiteral("Lab")});
                                                         }});
    for (int i = 0; i < 2; ++i) {
        // One waiting write, never two: the second action does not reach the store until the first
        // write is released. Releasing without this wait could come too early.
        QVERIFY(test::waitUntil([&] { return p.store->waitingWrites() == 1; }));
        p.store->release();
    }
    // The results are awaited only after both releases; waiting sooner would hang on a write that
    // is still held.
    test::runTask(std::move(refresh));
    const Favorites list = test::runTask(std::move(rename));
    QCOMPARE(list.at(1).editedAlias, std::optional(QStringLiteral("Lab")));
    QCOMPARE(list.at(1).ip, QStringLiteral("10.0.0.9"));
    QCOMPARE(list.at(1).port, qint64(41999));
    QCOMPARE(p.service->getFavoriteDevices(), list);

    p.store->holdWrites(false);
    const int writes = p.store->writeCount();
    bool called = false;
    // Without a matching favourite the function is not called and nothing is written, so the
    // caller cannot create an entry this way.
    test::runTask(notifier.dispatch(ChangeFavoriteAction{QStringLiteral("gone"), [&called](const FavoriteDevice &f) {
                                                             called = true;
                                                             return f;
                                                         }}));
    QVERIFY(!called);
    QCOMPARE(p.store->writeCount(), writes);
}

void TestFavoriteDevices::allowedPowerActionsForPeer_data()
{
    QTest::addColumn<OptionalText>("fingerprint");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<qint64>("mask");
    // A at .10 grants 6, B at .20 grants 16, A again in lower case at .30 grants 12.
    QTest::newRow("by fingerprint, ip ignored") << OptionalText(B) << QStringLiteral("192.168.1.10") << qint64(16);
    // The masks of both spellings are combined bit by bit: 6 (0110) and 12 (1100) share only 0100,
    // which is 4. A duplicate can therefore narrow what is allowed but never widen it.
    QTest::newRow("one identity twice: what both allow") << OptionalText(A) << QString() << qint64(4);
    QTest::newRow("in another case") << OptionalText(QStringLiteral("bb")) << QString() << qint64(16);
    // A fingerprint that is given but unknown does not fall back to the ip. The answer is the
    // default 1022, not the 16 of the entry at that address.
    QTest::newRow("unknown fingerprint, known ip")
        << OptionalText(QStringLiteral("XX")) << QStringLiteral("192.168.1.20") << qint64(1022);
    QTest::newRow("by ip") << OptionalText() << QStringLiteral("192.168.1.20") << qint64(16);
    // A lookup by ip takes that one entry's mask: 12, not the 4 that the same identity gives by
    // fingerprint.
    QTest::newRow("by ip of the second entry") << OptionalText() << QStringLiteral("192.168.1.30") << qint64(12);
    QTest::newRow("no match") << OptionalText() << QStringLiteral("192.168.1.40") << qint64(1022);
}

void TestFavoriteDevices::allowedPowerActionsForPeer()
{
    QFETCH(OptionalText, fingerprint);
    QFETCH(QString, ip);
    QFETCH(qint64, mask);
    FavoriteDevice a = fav(A, QStringLiteral("192.168.1.10"));
    a.allowedPowerActions = 6;
    FavoriteDevice b = fav(B, QStringLiteral("192.168.1.20"));
    b.allowedPowerActions = 16;
    FavoriteDevice a2 = fav(A.toLower(), QStringLiteral("192.168.1.30"));
    a2.allowedPowerActions = 12;
    auto p = withFavorites({a, b, a2});
    FavoriteDevicesNotifier notifier(*p.service);
    QCOMPARE(notifier.allowedPowerActionsForPeer(fingerprint, ip), mask);
    // The free function gets no ip, so without a fingerprint it can only return the default; with
    // one it must agree with the notifier.
    QCOMPARE(allowedActionsForFingerprint(notifier.state(), fingerprint),
             fingerprint ? mask : defaultAllowedPowerActions);
}

// A list written before fingerprints compared without case may hold one identity twice. Nothing
// of either entry is lost; a lookup takes the exact spelling, else the first.
void TestFavoriteDevices::twoSpellingsOfOneIdentityStayApart()
{
    FavoriteDevice upper = fav(QStringLiteral("AB"));
    upper.allowedPowerActions = 6;
    FavoriteDevice lower = fav(QStringLiteral("ab"), QStringLiteral("192.168.1.30"));
    lower.allowedPowerActions = 12;
    auto p = withFavorites({upper, fav(B), lower});
    FavoriteDevicesNotifier notifier(*p.service);
    // The exact spelling wins even though the entry "AB" comes first and also matches without
    // case.
    QCOMPARE(favoriteWithFingerprint(notifier.state(), QStringLiteral("ab"))->ip, lower.ip);
    // "Ab" is neither stored spelling, so the first match in list order is taken.
    QCOMPARE(favoriteWithFingerprint(notifier.state(), QStringLiteral("Ab"))->ip, upper.ip);
    // Asked with "AB", the identity lookup still returns the lower-case entry, unlike
    // favoriteWithFingerprint. Its mask is the common part of both, 6 & 12 = 4, a value that
    // neither stored entry holds.
    const FavoriteDevice identity = *favoriteOfIdentity(notifier.state(), QStringLiteral("AB"));
    QCOMPARE(identity.ip, lower.ip); // the spelling computed for a certificate
    QCOMPARE(identity.allowedPowerActions, qint64(4));

    FavoriteList list =
        test::runTask(notifier.dispatch(SaveFavoriteAction{upper.copyWith({.alias = QStringLiteral("saved")})}));
    QCOMPARE(fingerprints(list), (QStringList{QStringLiteral("AB"), B, QStringLiteral("ab")}));
    QCOMPARE(list.at(0).alias, QStringLiteral("saved"));
    // Saving under one spelling must leave the twin entry as it was in every field.
    QCOMPARE(list.at(2), lower);
    // Here too the exact spelling decides: the change reaches index 2, although index 0 is the
    // first match without case.
    list = test::runTask(notifier.dispatch(ChangeFavoriteAction{QStringLiteral("ab"), [](const FavoriteDevice &f) {
                                                                    return f.copyWith(
                                                                        {.alias = QStringLiteral("changed")});
                                                                }}));
    QCOMPARE(list.at(0).alias, QStringLiteral("saved"));
    QCOMPARE(list.at(2).alias, QStringLiteral("changed"));
    // Seen on the network: both entries follow the device.
    list = test::runTask(notifier.dispatch(UpdateFavoriteFromDeviceAction{
        QStringLiteral("aB"), QStringLiteral("seen"), QStringLiteral("10.0.0.7"), 41285, std::nullopt, true, 1022}));
    QCOMPARE(list.at(0).ip, QStringLiteral("10.0.0.7"));
    QCOMPARE(list.at(2).ip, QStringLiteral("10.0.0.7"));
    // The combined mask is worked out at lookup and never stored, so each entry keeps its own 6 or
    // 12 after the update.
    QCOMPARE(list.at(0).allowedPowerActions, qint64(6));
    QCOMPARE(list.at(2).allowedPowerActions, qint64(12));
    // Removing the device removes the identity.
    list = test::runTask(notifier.dispatch(RemoveFavoriteAction{QStringLiteral("ab")}));
    // Unlike save and change, a removal ignores the exact spelling and takes both entries. A twin
    // left behind would keep the removed device a favourite.
    QCOMPARE(fingerprints(list), QStringList{B});
    QCOMPARE(p.service->getFavoriteDevices(), list);
}

void TestFavoriteDevices::overlappingActionsBothSurvive()
{
    auto p = withFavorites({fav(A), fav(B)});
    FavoriteDevicesNotifier notifier(*p.service);
    p.store->holdWrites(true);
    // Three actions are started without waiting for any of them, each touching another entry. If
    // they all worked on the list as it was at dispatch, the last write would bring back the old
    // addresses of A and B.
    auto first = notifier.dispatch(UpdateFavoriteFromDeviceAction{
        A, QStringLiteral("alias-AA"), QStringLiteral("10.0.0.1"), 41285, {}, true, 1022});
    auto second = notifier.dispatch(UpdateFavoriteFromDeviceAction{
        B, QStringLiteral("alias-BB"), QStringLiteral("10.0.0.2"), 41285, {}, true, 1022});
    auto third = notifier.dispatch(SaveFavoriteAction{fav(C)});
    for (int i = 0; i < 3; ++i) {
        // Each round waits for the next action's write to arrive, then lets it through; more than
        // one waiting write would mean that the actions overlap.
        QVERIFY(test::waitUntil([&] { return p.store->waitingWrites() == 1; }));
        p.store->release();
    }
    test::runTask(std::move(first));
    test::runTask(std::move(second));
    const auto last = test::runTask(std::move(third));
    // The last action's list has to contain the work of all three: both new addresses and the
    // appended C.
    QCOMPARE(fingerprints(last), (QStringList{A, B, C}));
    QCOMPARE(last.at(0).ip, QStringLiteral("10.0.0.1"));
    QCOMPARE(last.at(1).ip, QStringLiteral("10.0.0.2"));
    QCOMPARE(p.service->getFavoriteDevices(), last);
    QCOMPARE(notifier.state(), last);
}

void TestFavoriteDevices::failedWriteFailsTheActionOnly()
{
    auto p = withFavorites({fav(A)});
    FavoriteDevicesNotifier notifier(*p.service);
    p.store->failNextWrites(1);
    auto failing = notifier.dispatch(SaveFavoriteAction{fav(B)});
    // Dispatched before the first result is awaited, so this action is already in line when the
    // write ahead of it fails.
    auto next = notifier.dispatch(SaveFavoriteAction{fav(C)});
    QCOMPARE(test::runTaskOutcome(std::move(failing)).index(), size_t(1));
    // B is missing from the next action's list: a failed write leaves no trace in the state, and
    // the queue goes on after it.
    QCOMPARE(fingerprints(test::runTask(std::move(next))), (QStringList{A, C}));
    QCOMPARE(fingerprints(p.service->getFavoriteDevices()), (QStringList{A, C}));
}

void TestFavoriteDevices::storedListReadsBackAndSkipsBadElements()
{
    FavoriteDevice full = fav(A);
    full.deviceModel = QStringLiteral("ThinkPad");
    // The empty second address has to survive the round trip as well; reading back does not filter
    // the MAC list.
    full.macAddresses = QStringList{QStringLiteral("aa:bb:cc:dd:ee:ff"), QString()};
    full.pairId = QStringLiteral("pk");
    full.editedAlias = QStringLiteral("Desk");
    const FavoriteDevice bare = fav(B); // every optional field none
    // Two elements are bad in different ways: one is JSON cut off before its closing brace, the
    // other is valid JSON but an array, not an object.
    test::FakePersistence p({{prefkey::devices, QStringList{full.toJson(), QStringLiteral("{\"id\":\"secret-key\""),
                                                            bare.toJson(), QStringLiteral("[]")}}});
    // The capture must exist before the notifier, because the warnings come while the stored list
    // is read.
    test::LogCapture capture;
    FavoriteDevicesNotifier notifier(*p.service);
    QCOMPARE(notifier.state(), (Favorites{full, bare}));
    // One warning for each bad element, and none for the two good ones.
    QCOMPARE(capture.records.size(), 2);
    for (const auto &r : capture.records) {
        QCOMPARE(r.level, LogLevel::Warning);
        QVERIFY(!formatLogRecord(r).contains(QStringLiteral("secret-key"))); // a pairing key stays out of the log
    }
    // A store without the key reads as an empty list, not as an error.
    QCOMPARE(test::FakePersistence().service->getFavoriteDevices(), Favorites{});
}

// An element this version cannot read (a newer version's, or damaged once) is not erased by
// the next change of the list: it is written back as it stood, near where it stood.
void TestFavoriteDevices::unreadableElementsSurviveWrites()
{
    // Well-formed JSON whose deviceType 7 cannot be read here, in contrast to the next one, which
    // is not complete JSON.
    const QString newer = QStringLiteral("{\"id\":\"k\",\"fingerprint\":\"DD\",\"deviceType\":7}");
    const QString damaged = QStringLiteral("{\"id\":\"secret-key\"");
    test::FakePersistence p({{prefkey::devices, QStringList{fav(A).toJson(), newer, fav(B).toJson(), damaged}}});
    FavoriteDevicesNotifier notifier(*p.service);
    QCOMPARE(fingerprints(notifier.state()), (QStringList{A, B}));
    // Reads the raw texts from the store, because the service's list leaves out the elements this
    // test is about. A missing key counts as an empty list.
    const auto stored = [&p] { return p.store->getStringList(prefkey::devices).value_or(QStringList{}); };

    test::runTask(notifier.dispatch(SaveFavoriteAction{fav(C)}));
    // The unreadable element stays between A and B, and the new favourite goes to the very end,
    // after the damaged one.
    QCOMPARE(stored(), (QStringList{fav(A).toJson(), newer, fav(B).toJson(), damaged, fav(C).toJson()}));
    test::runTask(notifier.dispatch(RemoveFavoriteAction{A}));
    test::runTask(notifier.dispatch(RemoveFavoriteAction{B}));
    test::runTask(notifier.dispatch(RemoveFavoriteAction{C}));
    QVERIFY(notifier.state().isEmpty());
    // With the last readable favourite gone, the unreadable texts remain in their old order, while
    // the state and the service both show an empty list.
    QCOMPARE(stored(), (QStringList{newer, damaged}));
    QCOMPARE(p.service->getFavoriteDevices(), Favorites{});
    // Clearing every setting is the one thing that removes them.
    test::runTask(p.service->clearAllPreferences());
    // The key itself must be absent after clearing; a stored empty list would fail here.
    QVERIFY(!p.store->getStringList(prefkey::devices));
}

QTEST_GUILESS_MAIN(TestFavoriteDevices)
} // namespace tst_favorite_devices

#include "tst_favorite_devices.moc"
