// The device power sheet on a fake clock: which tiles it shows and enables, how it keeps its
// status fresh, and what a tap does on this computer and towards a peer (the network is a script,
// the host channel a fake, the stores real).
#include "core/l10n/locale_settings.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/power_history.h"
#include "net/pairing/pairing_client.h"
#include "support/fake_pairing.h"
#include "support/free_port.h"
#include "support/power_sheet_fixture.h"
#include "support/tls_peers.h"
#include "support/view_checks.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/permission_prompt.h"
#include "ui/power/device_power_sheet.h"
#include "ui/power/keep_awake_banner.h"
#include "ui/power/keep_awake_dialog.h"
#include "ui/power/remaining_time.h"
#include "ui/snack_bar.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

using namespace vv;
using namespace vv::ui;
using namespace vv::test;

namespace tst_power_sheet {

using Sheet = PowerSheetFixture;

namespace {

// Ors the bit of each listed action together, so a repeated action changes nothing and an empty
// list gives 0. The rows use it for the mask put in as well as for the set of enabled actions
// expected, which keeps both in one form.
qint64 bitsOf(std::initializer_list<PowerAction> actions)
{
    qint64 mask = 0;
    for (PowerAction a : actions)
        mask |= actionBit(a);
    return mask;
}

} // namespace

// Apart from formatRemaining, each test function builds its own Sheet, so the stores, the fake
// clock and the scripted peer start afresh for each data row. The usual order is to store the
// favourite, list the device as online, script the peer's answers, open the sheet, then tap or
// move the clock and compare. Answers scripted after the opening are seen only at the next poll or
// at a tap that asks for itself.
class TestPowerSheet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void enabledTilesAndHints_data();
    void enabledTilesAndHints();
    void formatRemaining_data();
    void formatRemaining();
    void editedFavoriteShowsAtOnce();
    void displayTileFollowsTheKnownState();
    void keepAwakeCountdownEndsWithoutAQuery();

    void refreshAtMostEveryTenSeconds();
    void silentPeerTurnsTheSheetOffline();
    void offlineFavoriteFoundAtItsStoredAddress();
    void peerWithoutStatusActionsIsOnlyRechecked();
    void unchangedStatusRebuildsNothing();
    void localStatusIsReadFromTheHost();

    void remoteOutcomes_data();
    void remoteOutcomes();
    void unpairedReplyClosesThenPairsAgain();
    void pairingAgainFromTheTrayWaitsForTheAnswer_data();
    void pairingAgainFromTheTrayWaitsForTheAnswer();
    void confirmation_data();
    void confirmation();
    void deviceThatLeftTheListGetsNothing();
    void secondTapWhileOnItsWayDoesNothing();
    void firstDisplayToggleTurnsItOff();
    void remoteKeepAwakeTile_data();
    void remoteKeepAwakeTile();
    void durationDialogCancelledSendsNothing();

    void localOutcomes_data();
    void localOutcomes();
    void goingAwayEntryIsStoredBeforeTheHostIsAsked();
    void failedGoingAwayActionAnnouncesAgain();
    void localKeepAwakeStartAndStop();
    void localStopWhileIdleIsIgnored();
    void dispatchFromAnotherPage();

    void durationDialogOpensOnTheLastChoice_data();
    void durationDialogOpensOnTheLastChoice();
    void durationDialogUnitsKeepTheirValues();
    void durationDialogStoresAndAnswers_data();
    void durationDialogStoresAndAnswers();
    void durationDialogStaysWhenTheStoreFails();

    void bannerCountsDown();
    void bannerStop_data();
    void bannerStop();
    void bannerStopRunsOnce();

    void sheetViewTiles();
    void sheetViewOffline();
    void sheetKeyboard_data();
    void sheetKeyboard();
    void tileKeysSendTheAction_data();
    void tileKeysSendTheAction();
    void bannerAndDialogViews();
};

// Qt Test calls init before each test function and again before each data row, so the process-wide
// locale settings have been asked for before a fixture is built. The expected texts in the tests
// are the English ones.
void TestPowerSheet::init() { LocaleSettings::instance(); }

// ---- what the sheet shows ----

void TestPowerSheet::enabledTilesAndHints_data()
{
    // Columns for enabledTilesAndHints. In the rows for this computer macs is not read, because
    // only the office favourite takes it.
    QTest::addColumn<bool>("thisDevice");
    QTest::addColumn<bool>("online");
    QTest::addColumn<qint64>("mask"); // the peer's (remote) or this computer's own
    // Optional, so that a favourite with no MAC list at all can be told from one whose list holds
    // only empty strings. Both must end in the same hint.
    QTest::addColumn<std::optional<QStringList>>("macs");
    QTest::addColumn<qint64>("enabled");    // bits of the actions isActionEnabled allows
    QTest::addColumn<QStringList>("hints"); // per tile shown, "" while enabled
    const QString na = QStringLiteral("Not allowed");
    const QString noMac = QStringLiteral("No MAC address");
    const std::optional<QStringList> macs = QStringList{mac};
    // The expected bits can equal the whole mask although the grid has seven tiles: turning the
    // display on and stopping keep-awake are actions of their own, yet each shares the tile of its
    // counterpart.
    const qint64 all = defaultAllowedPowerActions;
    QTest::newRow("online, everything allowed") << false << true << all << macs << all << QStringList(7, QString());
    // The hints stand in grid order: sleep, lock, display, restart, shut down, log out, keep
    // awake. Here only the first is empty, since sleep is the one action allowed.
    QTest::newRow("online, only sleep") << false << true << actionBit(PowerAction::sleep) << macs
                                        << actionBit(PowerAction::sleep)
                                        << QStringList{QString(), na, na, na, na, na, na};
    // The scripted status is inactive, so the keep-awake tile stands for the start, which this
    // mask lacks. The tile is therefore disabled with a hint, while isActionEnabled still allows
    // the stop.
    QTest::newRow("online, keep-awake stop without start")
        << false << true << bitsOf({PowerAction::lock, PowerAction::keepAwakeStop}) << macs
        << bitsOf({PowerAction::lock, PowerAction::keepAwakeStop}) << QStringList{na, QString(), na, na, na, na, na};
    // Offline there is one tile, wake, and it depends on a usable MAC address alone. The next row
    // shows that the peer's mask is not asked: it allows sleep only, and wake is still enabled.
    QTest::newRow("offline with a MAC") << false << false << all << macs << actionBit(PowerAction::wake)
                                        << QStringList{QString()};
    QTest::newRow("offline, wake not in the mask still wakes")
        << false << false << actionBit(PowerAction::sleep) << macs << actionBit(PowerAction::wake)
        << QStringList{QString()};
    QTest::newRow("offline without MAC") << false << false << all << std::optional<QStringList>() << qint64(0)
                                         << QStringList{noMac};
    // The list has two entries but no address in them, so a check for a non-empty list would
    // enable wake here. The row expects the same result as no list.
    QTest::newRow("offline, only empty MACs")
        << false << false << all << std::optional<QStringList>(QStringList{QString(), QString()}) << qint64(0)
        << QStringList{noMac};
    // On this computer the missing MAC list has no effect: the grid is the one of an online
    // device, and the computer's own mask decides about each tile.
    QTest::newRow("this device") << true << true << all << std::optional<QStringList>() << all
                                 << QStringList(7, QString());
    QTest::newRow("this device without lock")
        << true << true << (all & ~actionBit(PowerAction::lock)) << std::optional<QStringList>()
        << (all & ~actionBit(PowerAction::lock))
        << QStringList{QString(), na, QString(), QString(), QString(), QString(), QString()};
}

// Checks the same rule from three sides: isActionEnabled for every action, the tiles as the model
// shows them, and what a tap on a disabled tile does. A change to one of them alone makes a row
// fail.
void TestPowerSheet::enabledTilesAndHints()
{
    QFETCH(bool, thisDevice);
    QFETCH(bool, online);
    QFETCH(qint64, mask);
    QFETCH(std::optional<QStringList>, macs);
    QFETCH(qint64, enabled);
    QFETCH(QStringList, hints);
    Sheet s;
    // Answered and inactive, so that the last tile offers the start of keep-awake in the online
    // rows. With a running period it would show the stop, and the expected hints would be others.
    s.network->keepAwakeStatus = {KeepAwakeStatus{}, true};
    if (thisDevice) {
        // For this computer the mask goes into allowedPowerActions. A peer's permissions are kept
        // in a separate field, remoteAllowedPowerActions, as editedFavoriteShowsAtOnce shows.
        FavoriteDevice own = thisDeviceSheetFavorite(ownDevice());
        own.allowedPowerActions = mask;
        s.openAs(own, ownDevice(), true);
    } else {
        s.store(office(mask, macs));
        if (online)
            s.goOnline(officeDevice());
        s.open(office(mask, macs));
    }
    // Builds the mask of enabled actions by asking for each one, so an action that is wrongly
    // enabled shows up as an extra bit, even when no tile on the sheet stands for it.
    qint64 got = 0;
    for (PowerAction a : allPowerActions)
        got |= s.sheet->isActionEnabled(a) ? actionBit(a) : 0;
    QCOMPARE(got, enabled);
    QCOMPARE(s.sheet->isOnline(), online);
    QStringList shown;
    QList<int> actions;
    // A tile is enabled exactly when its hint is empty. The view can therefore rely on either of
    // them, and a new reason to disable a tile needs a hint text as well.
    for (const PowerTileView &t : s.sheet->tiles()->tiles()) {
        shown << t.hint;
        actions << int(t.action);
        QCOMPARE(t.enabled, t.hint.isEmpty());
    }
    QCOMPARE(shown, hints);
    // The order of the tiles is part of what is checked. The keyboard test counts on the same
    // order, three in a row, for its arrow moves.
    const QList<int> grid{int(PowerAction::sleep),    int(PowerAction::lock),     int(PowerAction::displayOff),
                          int(PowerAction::restart),  int(PowerAction::shutdown), int(PowerAction::logout),
                          int(PowerAction::keepAwake)};
    QCOMPARE(actions, online ? grid : QList<int>{int(PowerAction::wake)});
    QCOMPARE(s.sheet->title(), thisDevice ? QStringLiteral("This Device") : QStringLiteral("Office"));
    // A disabled tile takes no tap: nothing is sent or performed, the sheet stays.
    const QStringList hostCalls = s.f.channel->methods();
    for (const PowerTileView &t : s.sheet->tiles()->tiles())
        if (!t.enabled)
            s.tap(t.action);
    QVERIFY(s.network->calls.isEmpty());
    QCOMPARE(s.f.channel->methods(), hostCalls);
    QVERIFY(s.sheetOpen());
}

// Time is cut to whole seconds, not rounded: 999 ms gives 00:00 and 3'599'999 ms gives 59:59.
// 307'000 ms is 307 s, or 5 minutes and 7 seconds. From one hour on, the hours are put in front
// without a leading zero. 90'000'000 ms is 25 hours and is held at 24:00:00, and a negative time
// shows as zero.
void TestPowerSheet::formatRemaining_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("00:00");
    QTest::newRow("below a second") << qint64(999) << QStringLiteral("00:00");
    QTest::newRow("minutes and seconds") << qint64(307'000) << QStringLiteral("05:07");
    QTest::newRow("last second below an hour") << qint64(3'599'999) << QStringLiteral("59:59");
    QTest::newRow("one hour") << qint64(3'600'000) << QStringLiteral("1:00:00");
    QTest::newRow("a day") << qint64(86'400'000) << QStringLiteral("24:00:00");
    QTest::newRow("past a day") << qint64(90'000'000) << QStringLiteral("24:00:00");
    QTest::newRow("past the end") << qint64(-5'000) << QStringLiteral("00:00");
}

void TestPowerSheet::formatRemaining()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    // The namespace is needed: inside this member function the plain name would find the test slot
    // itself, which takes no arguments.
    QCOMPARE(ui::formatRemaining(Millis(ms)), text);
}

// The stored favourite is looked up again, by fingerprint without case, at every use.
void TestPowerSheet::editedFavoriteShowsAtOnce()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    s.open(office().copyWith({.fingerprint = officeFingerprint})); // the stored one in another case
    QVERIFY(s.tile(PowerAction::displayOff)->enabled);
    // The edit keeps the fingerprint and changes two things at once, the permission for the
    // display and the name, so both the tiles and the title have to follow the stored favourite.
    FavoriteDevice edited = office().copyWith(
        {.remoteAllowedPowerActions = defaultAllowedPowerActions & ~actionBit(PowerAction::displayOff),
         .editedAlias = QStringLiteral("Studio")});
    s.store(edited);
    // The sheet was not opened again and the clock has not moved, so no poll can have brought the
    // change. It has to come from the store.
    QVERIFY(!s.tile(PowerAction::displayOff)->enabled);
    QCOMPARE(s.tile(PowerAction::displayOff)->hint, QStringLiteral("Not allowed"));
    QCOMPARE(s.sheet->title(), QStringLiteral("Studio"));
    // Gone from the list: the favourite it was opened with.
    FavoriteAction remove(RemoveFavoriteAction{office().fingerprint});
    test::runTask(s.f.container.read(favoriteDevicesProvider).dispatch(std::move(remove)));
    // The favourite given at the opening has no edited name and the full mask, so both the title
    // and the permission go back to it. An open sheet keeps working after its favourite is
    // removed.
    QCOMPARE(s.sheet->title(), QStringLiteral("Office"));
    QVERIFY(s.tile(PowerAction::displayOff)->enabled);
}

// The tile is looked up as displayOff in all three states. Only its label and icon change with the
// known state, so its place in the grid and its key stay the same.
void TestPowerSheet::displayTileFollowsTheKnownState()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    // The second value tells whether the peer answered, the first what it said. An answer without
    // a value leaves the state unknown, and the tile then offers to turn the display off, as it
    // does for a display that is on.
    s.network->displayStatus = {std::nullopt, true}; // not yet known
    s.open(office());
    QCOMPARE(s.tile(PowerAction::displayOff)->label, QStringLiteral("Display off"));
    s.network->displayStatus = {false, true};
    // The changed script alone is not visible to the sheet. Ten seconds is the poll interval, so
    // this step brings exactly the next query.
    s.seconds(10);
    QCOMPARE(s.tile(PowerAction::displayOff)->label, QStringLiteral("Display on"));
    QCOMPARE(s.tile(PowerAction::displayOff)->icon, powerActionIconName(PowerAction::displayOn));
    s.network->displayStatus = {true, true};
    s.seconds(10);
    QCOMPARE(s.tile(PowerAction::displayOff)->label, QStringLiteral("Display off"));
}

void TestPowerSheet::keepAwakeCountdownEndsWithoutAQuery()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    // The end of a period is a point in time in microseconds on the fake clock. 1'800'000'000 µs
    // is 1800 s, which the tile shows as 30:00.
    const qint64 now = s.f.clock.nowMicros();
    s.network->keepAwakeStatus = {KeepAwakeStatus{true, DateTime::fromMicros(now + 1'800'000'000, false)}, true};
    s.open(office());
    const PowerTileView *tile = s.tile(PowerAction::keepAwake);
    QCOMPARE(tile->label, QStringLiteral("Stop"));
    QCOMPARE(tile->icon, powerActionIconName(PowerAction::keepAwakeStop));
    QCOMPARE(tile->subtitle, QStringLiteral("30:00"));
    s.seconds(1);
    // The tile is looked up again after each step of the clock, so the test holds no pointer into
    // a list that may have been rebuilt in between.
    QCOMPARE(s.tile(PowerAction::keepAwake)->subtitle, QStringLiteral("29:59"));

    // A short period: it ends between two queries.
    s.network->keepAwakeStatus = {
        KeepAwakeStatus{true, DateTime::fromMicros(s.f.clock.nowMicros() + 12'000'000, false)}, true};
    // One second has passed since the opening, so the new period ends at second 13. These nine
    // seconds reach the poll at second 10, which brings the new end with 3 seconds left.
    s.seconds(9);
    const int queries = s.network->keepAwakeQueries;
    QVERIFY(s.tile(PowerAction::keepAwake)->subtitle.startsWith(QStringLiteral("00:")));
    // Second 12: one second is left, so the tile must still offer the stop.
    s.seconds(2);
    QCOMPARE(s.tile(PowerAction::keepAwake)->label, QStringLiteral("Stop"));
    // Second 13: the period is over, while the next poll is due only at second 20. The sheet has
    // to end the countdown by its own clock.
    s.seconds(1);
    QCOMPARE(s.tile(PowerAction::keepAwake)->label, QStringLiteral("Keep awake"));
    QCOMPARE(s.tile(PowerAction::keepAwake)->subtitle, QString());
    // The count was taken right after the poll at second 10. That it has not grown proves that the
    // tile changed without a new answer from the peer.
    QCOMPARE(s.network->keepAwakeQueries, queries);
}

// ---- status refresh ----

void TestPowerSheet::refreshAtMostEveryTenSeconds()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    s.open(office());
    QCOMPARE(s.network->displayQueries, 1); // the forced refresh at the start
    QCOMPARE(s.network->keepAwakeQueries, 1);
    // The nine seconds end just below the limit and the one after them reaches it, so an interval
    // that is a second too short or too long fails here.
    s.seconds(9);
    QCOMPARE(s.network->displayQueries, 1);
    s.seconds(1);
    QCOMPARE(s.network->displayQueries, 2);
    QCOMPARE(s.network->keepAwakeQueries, 2);

    // A poll still on its way: later ticks start no second one; both queries run at once.
    s.network->hold();
    // Second 20: the third poll starts and is held. Two requests in flight show that the
    // keep-awake query does not wait for the display query.
    s.seconds(10);
    QCOMPARE(s.network->displayQueries, 3);
    QCOMPARE(s.network->keepAwakeQueries, 3);
    QCOMPARE(s.network->inFlight, 2);
    // The polls due at seconds 30 and 40 fall into this wait and are left out because the loading
    // flag is still set. Without that, a slow peer would be sent more and more requests.
    s.seconds(20);
    QCOMPARE(s.network->displayQueries, 3);
    QVERIFY(s.sheet->flags().remoteStatusLoading);
    s.network->release();
    test::settle();
    QVERIFY(!s.sheet->flags().remoteStatusLoading);
    // Once the held poll has ended, the normal rhythm goes on: ten seconds later comes the fourth
    // query, and the skipped polls are not made up for.
    s.seconds(10);
    QCOMPARE(s.network->displayQueries, 4);
}

// Goes through the way from online to offline: a status poll without any answer leads to one
// re-check of the device, and only when that fails too does the sheet change to its wake tile.
void TestPowerSheet::silentPeerTurnsTheSheetOffline()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    s.open(office());
    QVERIFY(s.sheet->isOnline());
    QCOMPARE(s.peers.infoRequests, 0); // it answered: no re-check
    s.peers.online.clear();
    // The false marks a query without an answer, unlike the unknown state of a peer that did
    // answer. Both queries have to stay silent here, and the emptied list of online peers makes
    // the re-check fail as well.
    s.network->displayStatus = {std::nullopt, false};
    s.network->keepAwakeStatus = {std::nullopt, false};
    s.seconds(10);
    QCOMPARE(s.peers.infoRequests, 1);
    QVERIFY(!s.sheet->isOnline());
    QCOMPARE(s.sheet->tiles()->rowCount(), 1);
    QVERIFY(s.tile(PowerAction::wake)->enabled);
    // Offline: only a forced refresh would check it again.
    s.seconds(30);
    QCOMPARE(s.peers.infoRequests, 1);
    // One query from the opening and one from second 10. The thirty seconds offline added none, so
    // a peer that is gone is not polled in the background.
    QCOMPARE(s.network->displayQueries, 2);
}

void TestPowerSheet::offlineFavoriteFoundAtItsStoredAddress()
{
    Sheet s;
    s.store(office());
    // Only the scripted peers know the device. It is not in the list of nearby devices, so the
    // sheet starts offline and has to ask the address stored in the favourite.
    s.peers.online.insert(officeIp, officeDevice()); // answers, though not listed yet
    s.open(office());
    // The refresh at the opening makes the one request for the device's info. Its answer is enough
    // to turn the sheet online and to show the full grid of seven tiles.
    QCOMPARE(s.peers.infoRequests, 1);
    QVERIFY(s.sheet->isOnline());
    QCOMPARE(s.sheet->tiles()->rowCount(), 7);
    s.seconds(30);
    QCOMPARE(s.peers.infoRequests, 1); // answered its queries since: never re-checked again
}

// The status queries normally prove that a peer is still there. With neither the display nor the
// keep-awake actions allowed there is nothing to query, so each poll asks for the device's info
// instead, which keeps the online state true.
void TestPowerSheet::peerWithoutStatusActionsIsOnlyRechecked()
{
    Sheet s;
    const qint64 mask = bitsOf({PowerAction::sleep, PowerAction::lock});
    s.store(office(mask));
    s.goOnline(officeDevice());
    s.open(office(mask));
    s.seconds(20);
    QCOMPARE(s.network->displayQueries, 0);
    QCOMPARE(s.network->keepAwakeQueries, 0);
    // The polls at the opening, at second 10 and at second 20.
    QCOMPARE(s.peers.infoRequests, 3); // every poll, the first one included
    QVERIFY(s.sheet->isOnline());
}

void TestPowerSheet::unchangedStatusRebuildsNothing()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    s.network->displayStatus = {true, true};
    s.open(office());
    // The spies are set up after the opening, so that the changes made while the first status came
    // in are not counted.
    QSignalSpy rows(s.sheet->tiles(), &QAbstractItemModel::dataChanged);
    QSignalSpy resets(s.sheet->tiles(), &QAbstractItemModel::modelReset);
    s.seconds(30);
    // One query at the opening and three in thirty seconds, each with the same answer. This proves
    // that polls did take place, without which the two zeros below would mean nothing.
    QCOMPARE(s.network->displayQueries, 4);
    QCOMPARE(rows.count(), 0);
    QCOMPARE(resets.count(), 0);
    s.network->displayStatus = {false, true};
    s.seconds(10);
    // Only the display tile differs, so one dataChanged is expected and no reset. A reset would
    // have the view build its tiles anew, and with them lose the keyboard focus.
    QCOMPARE(rows.count(), 1);
}

// For this computer the status comes from the fake host channel and from the keep-awake notifier,
// and the scripted network must see no query at all.
void TestPowerSheet::localStatusIsReadFromTheHost()
{
    Sheet s;
    s.displayOn = false;
    // The period is started before the sheet opens, through the notifier and not through a tile.
    // The sheet has to pick up a running period: 600 s shows as 10:00.
    test::runTask(s.keepAwake->startKeepAwake(std::chrono::seconds(600)));
    s.openThisDevice();
    QCOMPARE(s.tile(PowerAction::displayOff)->label, QStringLiteral("Display on"));
    QCOMPARE(s.tile(PowerAction::keepAwake)->subtitle, QStringLiteral("10:00"));
    QCOMPARE(s.f.channel->callCount(QStringLiteral("isDisplayOn")), 1);
    s.displayOn = QVariant(); // cannot be read: not yet read again
    s.seconds(10);
    QCOMPARE(s.f.channel->callCount(QStringLiteral("isDisplayOn")), 2);
    // An invalid answer does not keep the earlier "off". The state becomes unknown, and the tile
    // goes back to offering "Display off".
    QCOMPARE(s.tile(PowerAction::displayOff)->label, QStringLiteral("Display off"));
    QCOMPARE(s.network->displayQueries + s.network->keepAwakeQueries, 0);
}

// ---- towards a peer ----

using PeerOutcome = PeerResult<Done>;

// Each row gives the scripted answer, the exact call expected and the text told to the user. The
// call text holds the action, the address, whether a confirmation was given and the seconds, with
// "-" for an action that has no duration.
void TestPowerSheet::remoteOutcomes_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("online");
    QTest::addColumn<PeerOutcome>("result");
    // Decides the wake rows: "wake not sent" carries a successful result in the column before and
    // still expects an error, with this text after the device's name.
    QTest::addColumn<QString>("wakeError");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("snack");
    QTest::addColumn<bool>("error");
    const PeerOutcome done = Done{};
    // A refusal carries a message, a code and an HTTP status. The user is shown the message as it
    // came, after the name of the device.
    const PeerOutcome refused =
        PeerRequestFailure{QStringLiteral("[403/no-permission] Not allowed"), QStringLiteral("no-permission"), 403};
    QTest::newRow("sleep") << int(PowerAction::sleep) << true << done << QString()
                           << QStringLiteral("send sleep 10.0.0.5 confirmed=0 seconds=-")
                           << QStringLiteral("Sleep command sent to Office") << false;
    QTest::newRow("lock refused") << int(PowerAction::lock) << true << refused << QString()
                                  << QStringLiteral("send lock 10.0.0.5 confirmed=0 seconds=-")
                                  << QStringLiteral("Office: [403/no-permission] Not allowed") << true;
    QTest::newRow("log out") << int(PowerAction::logout) << true << done << QString()
                             << QStringLiteral("send logout 10.0.0.5 confirmed=0 seconds=-")
                             << QStringLiteral("Log out command sent to Office") << false;
    QTest::newRow("wake") << int(PowerAction::wake) << false << done << QString() << QStringLiteral("wake ") + mac
                          << QStringLiteral("Wake signal sent to Office") << false;
    QTest::newRow("wake not sent") << int(PowerAction::wake) << false << done << QStringLiteral("No route")
                                   << QStringLiteral("wake ") + mac << QStringLiteral("Office: No route") << true;
}

// Every outcome closes the sheet and is told on the root navigator; the peer client writes the
// history of a remote action, the sheet writes none.
void TestPowerSheet::remoteOutcomes()
{
    QFETCH(int, action);
    QFETCH(bool, online);
    QFETCH(PeerOutcome, result);
    QFETCH(QString, wakeError);
    QFETCH(QString, call);
    QFETCH(QString, snack);
    QFETCH(bool, error);
    Sheet s;
    s.store(office());
    if (online)
        s.goOnline(officeDevice());
    s.open(office());
    // The answers are set after the opening because they only concern the tap. Until then the
    // sheet needs just the status answers.
    s.network->sendResult = result;
    s.network->wakeError = wakeError;
    s.tap(PowerAction(action));
    // The whole list of calls is compared, not just its last entry, so a request sent twice or to
    // a wrong address fails too.
    QCOMPARE(s.network->calls, QStringList{call});
    QVERIFY(!s.sheetOpen());
    QCOMPARE(s.snack(), snack);
    QCOMPARE(s.snackIsError(), error);
    QCOMPARE(s.history(), HistoryList());
}

void TestPowerSheet::unpairedReplyClosesThenPairsAgain()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    s.open(office());
    Device renamed = officeDevice();
    renamed.alias = QStringLiteral("Office (peer)");
    // The reply brings a device and a favourite of its own, with different names. The notice has
    // to use the edited name of the favourite, "Studio", not the alias the peer gives itself.
    s.network->sendResult = PeerUnpaired{renamed, office().copyWith({.editedAlias = QStringLiteral("Studio")})};
    s.tap(PowerAction::restart);
    QVERIFY(!s.sheetOpen()); // before the pairing sheet can come
    QCOMPARE(s.snack(), QStringLiteral("Studio: Unpaired devices"));
    QVERIFY(s.snackIsError());
    // The pairing starts 2000 ms after the reply. At 1999 ms nothing may have been asked, and the
    // one millisecond further below brings the request. A changed delay needs both numbers
    // changed.
    s.f.timers.advance(Millis(1999));
    test::settle();
    QCOMPARE(s.network->count(QStringLiteral("pair")), 0);
    s.f.timers.advance(Millis(1));
    test::settle();
    // The restart is already in the list of calls, so the pairing is looked for at its end. It
    // goes to the device with confirm=1.
    QCOMPARE(s.network->calls.last(), QStringLiteral("pair 10.0.0.5 confirm=1"));
    QCOMPARE(s.history(), HistoryList());
}

void TestPowerSheet::pairingAgainFromTheTrayWaitsForTheAnswer_data()
{
    // The answer the pairing sheet is closed with. An invalid QVariant stands for a sheet that was
    // dismissed, which must count as a refusal and not as consent.
    QTest::addColumn<QVariant>("answer"); // invalid: dismissed
    QTest::newRow("confirmed") << QVariant(true);
    QTest::newRow("dismissed") << QVariant();
}

// The window went to the tray between the unpaired reply and the second pairing: the program still
// asks, the sheet waits for the window, and nothing goes out before the user's answer.
void TestPowerSheet::pairingAgainFromTheTrayWaitsForTheAnswer()
{
    QFETCH(QVariant, answer);
    Sheet s;
    // Here a real pairing client runs behind the scripted network. The services and the pairing UI
    // it is built from are declared before it, so they are destroyed after it.
    test::FakePairingServices services(test::tlsIdentity(0));
    services.recheckAnswers = false; // so its notice names the device: "Office is offline"
    const std::shared_ptr<PairingUi> pairingUi = navigatorPairingUi(*s.f.ui);
    PairingClient client(services, *pairingUi);
    s.network->pairing = &client;
    s.store(office());
    s.goOnline(officeDevice());
    s.open(office());
    // Nothing listens there: a request sent fails at once, and only on loopback.
    Device peer = officeDevice();
    peer.ip = QStringLiteral("127.0.0.1");
    peer.port = test::freeLoopbackPort();
    s.network->sendResult = PeerUnpaired{peer, office()};
    s.tap(PowerAction::lock);
    QVERIFY(!s.sheetOpen());

    // Takes the view away during the two-second delay, before the pairing sheet has come. The
    // navigator then has to keep a route that nothing draws yet.
    s.f.ui->navigator().setHasView(false); // closed to the tray: the scene is given back
    s.seconds(2);
    // The program asked for the pairing although no window is there. That call only opens the
    // question; the checks below make sure that no request follows from it.
    QCOMPARE(s.network->count(QStringLiteral("pair")), 1);
    Route *sheet = s.f.ui->navigator().top();
    QVERIFY(sheet);
    QCOMPARE(sheet->routeSpec().properties.value(QStringLiteral("title")).toString(),
             QStringLiteral("Pair with Office?"));
    // A full minute without an answer: the sheet must not time out, and neither a request nor a
    // pinned certificate may come before the user has decided.
    s.seconds(60);
    QVERIFY(sheet->isMounted());
    QVERIFY(services.sent.isEmpty());
    QVERIFY(services.pinned.isEmpty());

    s.f.ui->navigator().setHasView(true); // shown again, with the sheet
    // The route pointer was taken while there was no view. That it is still the one to close shows
    // that the sheet was kept and not opened a second time.
    sheet->close(answer);
    if (answer.isValid()) {
        // The request and its failure run over a real loopback socket, which the fake clock does
        // not drive. That is why these checks wait for real time to pass.
        QTRY_COMPARE(services.sent.size(), 1);
        QCOMPARE(services.sent.first().url.path(), QStringLiteral("/ostrel/remote/pair"));
        QTRY_VERIFY(s.snack().startsWith(QStringLiteral("Office"))); // the refusal's notice ends it
    } else {
        test::settle();
        // A dismissal must leave no trace: no request goes out, and no key is issued for a pairing
        // that nobody accepted.
        QVERIFY(services.sent.isEmpty());
        QVERIFY(services.issuedKeys.isEmpty());
    }
}

void TestPowerSheet::confirmation_data()
{
    QTest::addColumn<bool>("setting");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("title");   // empty: no dialog
    QTest::addColumn<QVariant>("answer"); // invalid: dismissed
    QTest::addColumn<QString>("sent");    // empty: nothing sent
    // After a confirmed dialog the request says so with confirmed=1. The rows that show no dialog
    // send confirmed=0, even where the setting is on, as for sleep.
    QTest::newRow("restart, OK") << true << int(PowerAction::restart) << QStringLiteral("Restart Office?")
                                 << QVariant(true) << QStringLiteral("send restart 10.0.0.5 confirmed=1 seconds=-");
    QTest::newRow("shut down, Cancel") << true << int(PowerAction::shutdown) << QStringLiteral("Shut down Office?")
                                       << QVariant(false) << QString();
    QTest::newRow("log out, dismissed") << true << int(PowerAction::logout) << QStringLiteral("Log out from Office?")
                                        << QVariant() << QString();
    QTest::newRow("sleep never asks") << true << int(PowerAction::sleep) << QString() << QVariant()
                                      << QStringLiteral("send sleep 10.0.0.5 confirmed=0 seconds=-");
    QTest::newRow("setting off") << false << int(PowerAction::shutdown) << QString() << QVariant()
                                 << QStringLiteral("send shutdown 10.0.0.5 confirmed=0 seconds=-");
}

// One body for both cases: with a title the dialog has to appear and decides, without one the
// request has to go out at once.
void TestPowerSheet::confirmation()
{
    QFETCH(bool, setting);
    QFETCH(int, action);
    QFETCH(QString, title);
    QFETCH(QVariant, answer);
    QFETCH(QString, sent);
    // The setting is handed to the fixture as a stored preference, so it is in place before the
    // sheet exists.
    Sheet s({{prefkey::confirmPowerActions, setting}});
    s.store(office());
    s.goOnline(officeDevice());
    s.open(office());
    s.tap(PowerAction(action));
    if (!title.isEmpty()) {
        Route *dialog = s.dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->routeSpec().properties.value(QStringLiteral("title")).toString(), title);
        QCOMPARE(dialog->routeSpec().properties.value(QStringLiteral("message")).toString(),
                 QStringLiteral("This can interrupt current work on the computer."));
        // Checked while the dialog is still open: the request may only follow the answer. Closing
        // the dialog with false or with an invalid value must both keep it from going out.
        QVERIFY(s.network->calls.isEmpty());
        dialog->close(answer);
        test::settle();
    } else {
        QVERIFY(!s.dialog());
    }
    QCOMPARE(s.network->calls, sent.isEmpty() ? QStringList() : QStringList{sent});
    // The sheet closes when something was sent and stays open when the user declined, so another
    // action can be chosen straight away.
    QCOMPARE(s.sheetOpen(), sent.isEmpty());
}

void TestPowerSheet::deviceThatLeftTheListGetsNothing()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    s.open(office());
    // The device is removed without moving the clock, so no poll runs in between. The tap itself
    // has to notice that there is no longer a device to send to.
    s.nearby->removeDevice(officeIp);
    s.tap(PowerAction::lock);
    QVERIFY(s.network->calls.isEmpty());
    // Nothing was sent, so there is no outcome to tell: the sheet stays and no notice appears.
    QVERIFY(s.sheetOpen());
    QCOMPARE(s.snack(), QString());
}

// A second tap on any tile while a request is on its way sends nothing and reports nothing.
void TestPowerSheet::secondTapWhileOnItsWayDoesNothing()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    s.open(office());
    // Holds the answer back, so the first tap stays in the middle of its request while the others
    // come in.
    s.network->hold();
    s.tap(PowerAction::shutdown);
    QVERIFY(s.tile(PowerAction::shutdown)->busy);
    s.tap(PowerAction::shutdown);
    s.tap(PowerAction::lock);
    s.tap(PowerAction::displayOff);
    // The taps on lock and display are dropped as well, although their own tiles are not the one
    // at work. One running request blocks the whole sheet.
    QCOMPARE(s.network->calls, QStringList{QStringLiteral("send shutdown 10.0.0.5 confirmed=0 seconds=-")});
    s.network->release();
    test::settle();
    QCOMPARE(s.snack(), QStringLiteral("Shut down command sent to Office"));
    QVERIFY(!s.snackIsError());
    // The busy mark has to go when the request ends. A mark that stayed would refuse each further
    // tap.
    QVERIFY(!s.tile(PowerAction::shutdown)->busy);
}

void TestPowerSheet::firstDisplayToggleTurnsItOff()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    // The peer answers but does not know the state. An unknown display counts as on, so the first
    // toggle asks for off.
    s.network->displayStatus = {std::nullopt, true};
    s.open(office());
    s.network->hold();
    s.tap(PowerAction::displayOff);
    QCOMPARE(s.network->calls, QStringList{QStringLiteral("display off 10.0.0.5")});
    // The shown state changes at once; the tile spins and takes no second tap.
    QCOMPARE(s.tile(PowerAction::displayOff)->label, QStringLiteral("Display on"));
    QVERIFY(s.tile(PowerAction::displayOff)->busy);
    s.tap(PowerAction::displayOff);
    QCOMPARE(s.network->calls.size(), 1);
    s.network->release();
    test::settle();
    // The notice names the action that was sent. It must not be taken from the tile's label, which
    // by now already offers the opposite.
    QCOMPARE(s.snack(), QStringLiteral("Display off command sent to Office"));
    QVERIFY(!s.sheetOpen());
    QVERIFY(!s.tile(PowerAction::displayOff)->busy);
}

void TestPowerSheet::remoteKeepAwakeTile_data()
{
    QTest::addColumn<bool>("shownActive");
    // What the peer answers to the query made by the tap, as against shownActive, which the sheet
    // learned when it opened. Without an answer the shown state decides.
    QTest::addColumn<int>("fresh"); // 0: inactive, 1: active, -1: no answer
    QTest::addColumn<bool>("stops");
    QTest::newRow("started elsewhere") << false << 1 << true;
    QTest::newRow("stopped elsewhere") << true << 0 << false;
    QTest::newRow("no answer, shown active") << true << -1 << true;
    QTest::newRow("no answer, shown inactive") << false << -1 << false;
}

// The tap decides on the fresh status: stop what runs, else ask for a duration.
void TestPowerSheet::remoteKeepAwakeTile()
{
    QFETCH(bool, shownActive);
    QFETCH(int, fresh);
    QFETCH(bool, stops);
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    // Ends 600 s from now, so it is still running whenever the test looks at it. The clock is not
    // moved in this test.
    const auto active = KeepAwakeStatus{true, DateTime::fromMicros(s.f.clock.nowMicros() + 600'000'000, false)};
    s.network->keepAwakeStatus = {shownActive ? active : KeepAwakeStatus{}, true};
    s.open(office());
    QCOMPARE(s.tile(PowerAction::keepAwake)->label,
             shownActive ? QStringLiteral("Stop") : QStringLiteral("Keep awake"));
    // The script changes after the opening and no poll runs before the tap, so the label still
    // shows the old state. The rows "started elsewhere" and "stopped elsewhere" pass only if the
    // tap asks the peer itself.
    s.network->keepAwakeStatus = fresh < 0 ? PeerQueryResult<KeepAwakeStatus>{std::nullopt, false}
                                           : PeerQueryResult<KeepAwakeStatus>{fresh ? active : KeepAwakeStatus{}, true};
    s.tap(PowerAction::keepAwake);
    if (stops) {
        QVERIFY(!s.dialog());
        QCOMPARE(s.network->calls, QStringList{QStringLiteral("stop 10.0.0.5")});
        QCOMPARE(s.snack(), QStringLiteral("Stop keep awake command sent to Office"));
        QVERIFY(!s.sheetOpen());
        return;
    }
    Route *dialog = s.dialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->routeSpec().source.fileName(), QStringLiteral("KeepAwakeDurationDialog.qml"));
    // The dialog answers with seconds as a qint64, here 2700 for 45 minutes, and the same number
    // has to arrive in the request.
    dialog->close(QVariant::fromValue(qint64(2700)));
    test::settle();
    QCOMPARE(s.network->calls, QStringList{QStringLiteral("send keep-awake 10.0.0.5 confirmed=0 seconds=2700")});
    QCOMPARE(s.snack(), QStringLiteral("Keep awake command sent to Office"));
}

void TestPowerSheet::durationDialogCancelledSendsNothing()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    s.open(office());
    s.tap(PowerAction::keepAwake);
    QVERIFY(s.dialog());
    // Closed without a value, which is how a cancelled dialog ends. The sheet has to stay open
    // with its tile free again, ready for another tap.
    s.dialog()->close();
    test::settle();
    QVERIFY(s.network->calls.isEmpty());
    QVERIFY(s.sheetOpen());
    QVERIFY(!s.tile(PowerAction::keepAwake)->busy);
    QCOMPARE(s.history(), HistoryList());
}

// ---- on this computer ----

void TestPowerSheet::localOutcomes_data()
{
    // The rows follow three patterns. A success closes the sheet with a notice. A missing system
    // permission keeps it open, shows the prompt in place of a notice, and still writes an entry.
    // Any other failure closes the sheet and tells the reason.
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("code"); // "": the host answers true; "false": it answers false
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("snack");
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("prompt");
    QTest::newRow("lock") << int(PowerAction::lock) << QString() << QStringList{QStringLiteral("lock performed")}
                          << QStringLiteral("This device was locked") << false << false;
    QTest::newRow("lock without accessibility")
        << int(PowerAction::lock) << QStringLiteral("accessibilityNotPermitted")
        << QStringList{QStringLiteral("lock failed accessibilityNotPermitted")} << QString() << true << true;
    // The notice is the message of the host's reply, which the test builds as the method's name
    // plus " refused". The history keeps the code instead.
    QTest::newRow("lock refused otherwise")
        << int(PowerAction::lock) << QStringLiteral("lockFailed")
        << QStringList{QStringLiteral("lock failed lockFailed")} << QStringLiteral("lock refused") << false << false;
    QTest::newRow("sleep") << int(PowerAction::sleep) << QString() << QStringList{QStringLiteral("sleep performed")}
                           << QStringLiteral("Sleep started on this device") << false << false;
    // A host that answers false gives no code and no message. The entry then gets the code
    // request-failed, and the notice is made of the method's name and "failed".
    QTest::newRow("restart answered false") << int(PowerAction::restart) << QStringLiteral("false")
                                            << QStringList{QStringLiteral("restart failed request-failed")}
                                            << QStringLiteral("restart failed") << false << false;
    QTest::newRow("shut down without automation")
        << int(PowerAction::shutdown) << QStringLiteral("automationNotPermitted")
        << QStringList{QStringLiteral("shutdown failed automationNotPermitted")} << QString() << true << true;
    QTest::newRow("log out") << int(PowerAction::logout) << QString() << QStringList{QStringLiteral("logout performed")}
                             << QStringLiteral("Log out started on this device") << false << false;
    QTest::newRow("display off") << int(PowerAction::displayOff) << QString()
                                 << QStringList{QStringLiteral("display-off performed")}
                                 << QStringLiteral("Display turned off") << false << false;
    QTest::newRow("display refused") << int(PowerAction::displayOff) << QStringLiteral("false")
                                     << QStringList{QStringLiteral("display-off failed request-failed")}
                                     << QStringLiteral("setDisplayOn failed") << false << false;
}

void TestPowerSheet::localOutcomes()
{
    QFETCH(int, action);
    QFETCH(QString, code);
    QFETCH(QStringList, entries);
    QFETCH(QString, snack);
    QFETCH(bool, open);
    QFETCH(bool, prompt);
    Sheet s;
    const bool display = action == int(PowerAction::displayOff);
    // Turning the display on or off is one host method with an argument. For the other actions in
    // the table the host's method has the same name as the action's wire name.
    const QString method = display ? QStringLiteral("setDisplayOn") : wireName(PowerAction(action));
    if (code == QLatin1String("false"))
        s.failures.insert(method, NativeReply::withValue(false));
    else if (!code.isEmpty())
        s.failures.insert(method, NativeReply::failure(code, method + QStringLiteral(" refused")));
    s.openThisDevice();
    s.tap(PowerAction(action));
    QCOMPARE(entryTexts(s.history()), entries);
    // The newest entry comes first. The exact list was compared just above, so there is one to
    // read here.
    const PowerHistoryEntry entry = s.history().first();
    QVERIFY(entry.direction == PowerHistoryDirection::local);
    QCOMPARE(entry.alias, std::optional<QString>(QStringLiteral("This Device")));
    QCOMPARE(entry.ip, std::optional<QString>(ownIp));
    // An action on this computer is stored with its name and address but without a fingerprint,
    // since no peer is involved.
    QCOMPARE(entry.fingerprint, std::optional<QString>());
    QCOMPARE(s.snack(), snack);
    QCOMPARE(s.sheetOpen(), open);
    if (display) // the shown state was on: the toggle asks for off
        QCOMPARE(s.f.channel->calls.last().arguments.toMap().value(QString(native::displayOnKey)), QVariant(false));
    // The prompt is a confirmation sheet over the navigator.
    Route *top = s.dialog();
    QCOMPARE(top != nullptr, prompt);
    if (prompt) {
        QCOMPARE(top->routeSpec().source.fileName(), QStringLiteral("ConfirmSheet.qml"));
        top->close(); // one prompt at a time in the whole process
        test::settle();
    }
}

// The entry is in the store when the host is asked, after keep-awake ended and peers were told.
void TestPowerSheet::goingAwayEntryIsStoredBeforeTheHostIsAsked()
{
    Sheet s;
    // Gives the sleep a running period to end first. Without it the log would have no
    // cancelKeepAwake and the history no stop entry.
    test::runTask(s.keepAwake->startKeepAwake(std::chrono::seconds(600)));
    s.openThisDevice();
    // Cleared after the opening, so that the log holds only what the tap caused.
    s.log.clear();
    s.tap(PowerAction::sleep);
    // The order matters: once the computer sleeps, nothing after that call is sure to run. So
    // keep-awake is ended and the peers are told before the host is asked.
    QCOMPARE(s.log, (QStringList{QStringLiteral("native cancelKeepAwake"), QStringLiteral("exit"),
                                 QStringLiteral("native sleep")}));
    // storedAtCall is a copy of the stored history taken as the host is called. The newest entry
    // is first, so the keep-awake stop, with its reason power-action, was written before the
    // sleep. Both must already be in the store, since the program may not get to write them later.
    QCOMPARE(
        entryTexts(s.storedAtCall.value(QStringLiteral("sleep"))),
        (QStringList{QStringLiteral("sleep performed"), QStringLiteral("keep-awake-stop performed power-action")}));
    // The entry was stored as performed in advance, and after a success nothing is left to
    // correct.
    QCOMPARE(entryTexts(s.history()), entryTexts(s.storedAtCall.value(QStringLiteral("sleep"))));
}

void TestPowerSheet::failedGoingAwayActionAnnouncesAgain()
{
    Sheet s;
    s.failures.insert(QStringLiteral("restart"),
                      NativeReply::failure(QStringLiteral("systemEventsFailed"), QStringLiteral("No")));
    s.openThisDevice();
    s.log.clear();
    s.tap(PowerAction::restart);
    // The peers were already told that this computer goes away. As it stays after all, it has to
    // announce itself again, or they would go on taking it for gone.
    QCOMPARE(s.log,
             (QStringList{QStringLiteral("exit"), QStringLiteral("native restart"), QStringLiteral("announce")}));
    // The one entry, stored as performed before the call, now tells the failure.
    QCOMPARE(entryTexts(s.storedAtCall.value(QStringLiteral("restart"))),
             QStringList{QStringLiteral("restart performed")});
    QCOMPARE(entryTexts(s.history()), QStringList{QStringLiteral("restart failed systemEventsFailed")});
    // The same id shows that the stored entry was changed. A second entry would leave a restart in
    // the history that never took place.
    QCOMPARE(s.history().first().id, s.storedAtCall.value(QStringLiteral("restart")).first().id);
    QCOMPARE(s.snack(), QStringLiteral("No"));
    QVERIFY(!s.sheetOpen());

    // A lock does not go away: nothing to announce again.
    s.failures.insert(QStringLiteral("lock"), NativeReply::withValue(false));
    s.openThisDevice();
    s.log.clear();
    s.tap(PowerAction::lock);
    // Neither exit nor announce: telling the peers is tied to actions that end or suspend the
    // session, and even a failed lock sends them nothing.
    QCOMPARE(s.log, QStringList{QStringLiteral("native lock")});
}

void TestPowerSheet::localKeepAwakeStartAndStop()
{
    Sheet s;
    // The first half lets the host refuse the start: no period may run, and the failed entry still
    // keeps the 60 seconds that were asked for.
    s.failures.insert(QStringLiteral("keepAwake"), NativeReply::withValue(false));
    s.openThisDevice();
    s.tap(PowerAction::keepAwake);
    s.dialog()->close(QVariant::fromValue(qint64(60)));
    test::settle();
    QVERIFY(!s.keepAwake->isKeepAwakeActive());
    QCOMPARE(entryTexts(s.history()), QStringList{QStringLiteral("keep-awake failed request-failed 60s")});
    QCOMPARE(s.snack(), QStringLiteral("keepAwake failed"));
    QVERIFY(!s.sheetOpen());

    s.failures.clear();
    s.f.persistence.store->resetCounts();
    // The failed entry is cleared away, so that the second half can compare the whole history with
    // a single new entry.
    test::runTask(s.f.container.read(powerHistoryProvider).clearHistory());
    s.openThisDevice();
    s.tap(PowerAction::keepAwake);
    QVERIFY(s.dialog());
    s.dialog()->close(QVariant::fromValue(qint64(60)));
    test::settle();
    QVERIFY(s.keepAwake->isKeepAwakeActive());
    QCOMPARE(entryTexts(s.history()), QStringList{QStringLiteral("keep-awake performed 60s")});
    QCOMPARE(s.snack(), QStringLiteral("Keep awake started"));
    QVERIFY(!s.sheetOpen());

    // Opened again: the tile counts down, and a tap stops the period.
    s.openThisDevice();
    QCOMPARE(s.tile(PowerAction::keepAwake)->subtitle, QStringLiteral("01:00"));
    s.seconds(15);
    QCOMPARE(s.tile(PowerAction::keepAwake)->subtitle, QStringLiteral("00:45"));
    // With a period running the tap stops it directly. No duration is asked for, unlike the tap
    // that started it.
    s.tap(PowerAction::keepAwake);
    QVERIFY(!s.keepAwake->isKeepAwakeActive());
    QCOMPARE(entryTexts(s.history()).first(), QStringLiteral("keep-awake-stop performed"));
    QCOMPARE(s.snack(), QStringLiteral("Keep awake stopped"));
    QVERIFY(!s.sheetOpen());
}

void TestPowerSheet::localStopWhileIdleIsIgnored()
{
    Sheet s;
    s.openThisDevice();
    // Called directly, because with no period running a tap on the tile would ask for a duration
    // to start one. This is the case of a period that ends just before its stop is carried out.
    test::runTask(ui::stopKeepAwake(*s.sheet));
    // The entry is ignored and not failed: the host refused nothing, there was just no period to
    // stop. The user is still told, as an error.
    QCOMPARE(entryTexts(s.history()), QStringList{QStringLiteral("keep-awake-stop ignored invalid-state")});
    QCOMPARE(s.snack(), QStringLiteral("Invalid state"));
    QVERIFY(s.snackIsError());
    QVERIFY(!s.sheetOpen());
    QVERIFY(!s.sheet->tileStatus().keepAwakeBusy);
}

namespace {
// A page that repeats an action, as the history page does: no tiles and no route of its own.
class RepeatPage final : public PageController, public PowerActionView {
public:
    // What the page acts on. The test changes it between calls, from the peer to this computer.
    PowerTarget shown;
    PageController &controller() override { return *this; }
    PowerTarget target() const override { return shown; }
};
} // namespace

void TestPowerSheet::dispatchFromAnotherPage()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    RepeatPage page;
    page.shown = PowerTarget{office(), officeDevice(), false};
    page.begin(*s.f.ui);
    // The task answers true when the action needs no prompt from the user, and the notice appears
    // in the same way as from the sheet.
    QVERIFY(test::runTask(performPowerAction(page, PowerAction::lock)));
    QCOMPARE(s.network->calls, QStringList{QStringLiteral("send lock 10.0.0.5 confirmed=0 seconds=-")});
    QCOMPARE(s.snack(), QStringLiteral("Lock command sent to Office"));
    QVERIFY(page.mounted());

    // This computer without the accessibility permission: the prompt, and false.
    s.failures.insert(QStringLiteral("lock"),
                      NativeReply::failure(QStringLiteral("accessibilityNotPermitted"), QString()));
    page.shown = PowerTarget{thisDeviceSheetFavorite(ownDevice()), ownDevice(), true};
    QVERIFY(!test::runTask(performPowerAction(page, PowerAction::lock)));
    // Waited for, so the test does not depend on the prompt being on screen at the moment the task
    // returns.
    QTRY_VERIFY(s.f.ui->navigator().top());
    QCOMPARE(s.f.ui->navigator().top()->routeSpec().source.fileName(), QStringLiteral("ConfirmSheet.qml"));
    s.f.ui->navigator().top()->close();
    // The earlier lock towards the peer is missing from this list: only actions on this computer
    // are written here.
    QCOMPARE(entryTexts(s.history()), QStringList{QStringLiteral("lock failed accessibilityNotPermitted")});

    // The page goes while the request is out: the outcome is not shown anywhere.
    s.f.ui->snackBars().dismiss(s.f.ui->snackBars().serial());
    // Kept by pointer, so the test can destroy the page while its request is on its way.
    auto gone = std::make_unique<RepeatPage>();
    gone->shown = PowerTarget{office(), officeDevice(), false};
    gone->begin(*s.f.ui);
    s.network->hold();
    // The action runs until it waits for the held answer. It then has to finish without touching
    // the page, which the next line destroys, and the task still answers true.
    auto running = performPowerAction(*gone, PowerAction::sleep);
    gone.reset();
    s.network->release();
    QVERIFY(test::runTask(std::move(running)));
    QCOMPARE(s.snack(), QString());
}

// ---- the keep-awake duration dialog ----

namespace {
// A dialog controller on a route of its own.
struct DurationDialog {
    // Opens a route, records how it ends, and only then ties the controller to it. The connection
    // keeps a pointer to this object, so it must stay where it was built and must not be copied or
    // moved while the route exists.
    explicit DurationDialog(Sheet &s)
    {
        RouteSpec spec;
        spec.kind = RouteKind::Dialog;
        spec.source = Navigator::kitUrl(QStringLiteral("KeepAwakeDurationDialog.qml"));
        route = s.f.ui->navigator().open(spec);
        QObject::connect(route, &Route::finished, route, [this](const QVariant &v, bool has) {
            closed = true;
            result = has ? std::optional<QVariant>(v) : std::nullopt;
        });
        controller.setRoute(route);
        controller.begin(*s.f.ui);
    }
    // Becomes null by itself when the route is destroyed, so a check after the closing does not
    // follow a dead pointer.
    QPointer<Route> route;
    KeepAwakeDurationDialogController controller;
    // Tells an open dialog from one closed without a value, since result is empty in both cases.
    bool closed = false;
    std::optional<QVariant> result;
};
} // namespace

// The stored seconds are turned into the stored unit, taken to the nearest integer and held
// between 1 and the unit's maximum. 30 s would be half a minute and shows 1; 5400 s is 90 minutes
// and shows 60; 100000 s is about 27.8 hours and shows 24. In hours, 5400 s is 1.5 and goes up to
// 2, while 5340 s is about 1.48 and goes down to 1.
void TestPowerSheet::durationDialogOpensOnTheLastChoice_data()
{
    QTest::addColumn<QVariant>("seconds"); // invalid: nothing stored
    QTest::addColumn<QVariant>("hours");
    QTest::addColumn<bool>("useHours");
    QTest::addColumn<int>("value");
    QTest::newRow("nothing stored") << QVariant() << QVariant() << false << 30;
    QTest::newRow("45 minutes") << QVariant(qint64(2700)) << QVariant(false) << false << 45;
    QTest::newRow("30 s in minutes") << QVariant(qint64(30)) << QVariant(false) << false << 1;
    QTest::newRow("90 minutes in minutes") << QVariant(qint64(5400)) << QVariant(false) << false << 60;
    QTest::newRow("100000 s in hours") << QVariant(qint64(100000)) << QVariant(true) << true << 24;
    QTest::newRow("1.5 h goes up") << QVariant(qint64(5400)) << QVariant(true) << true << 2;
    QTest::newRow("89 min in hours") << QVariant(qint64(5340)) << QVariant(true) << true << 1;
}

void TestPowerSheet::durationDialogOpensOnTheLastChoice()
{
    QFETCH(QVariant, seconds);
    QFETCH(QVariant, hours);
    QFETCH(bool, useHours);
    QFETCH(int, value);
    // A value is put in only where the row has one, so "nothing stored" runs with the keys truly
    // missing and not with zeros.
    PrefMap prefs;
    if (seconds.isValid())
        prefs.insert(prefkey::lastKeepAwakeSeconds, seconds.toLongLong());
    if (hours.isValid())
        prefs.insert(prefkey::lastKeepAwakeHours, hours.toBool());
    Sheet s(prefs);
    DurationDialog d(s);
    QCOMPARE(d.controller.useHours(), useHours);
    QCOMPARE(d.controller.value(), value);
    QCOMPARE(d.controller.maximum(), useHours ? 24 : 60);
}

// Switching the unit converts nothing: the other unit shows its own value, 30 minutes by default.
void TestPowerSheet::durationDialogUnitsKeepTheirValues()
{
    // 10800 s with hours as the unit gives 3. Nothing is stored for minutes, so they begin at
    // their default when the unit is switched.
    Sheet s({{prefkey::lastKeepAwakeSeconds, qint64(10800)}, {prefkey::lastKeepAwakeHours, true}});
    DurationDialog d(s);
    QCOMPARE(d.controller.value(), 3);
    d.controller.selectUnit(false);
    QCOMPARE(d.controller.value(), 30);
    d.controller.setValue(12.5); // the slider's value, taken to the nearest integer
    QCOMPARE(d.controller.value(), 13);
    // Values beyond the range are held at its end, here 60 minutes.
    d.controller.setValue(99);
    QCOMPARE(d.controller.value(), 60);
    d.controller.selectUnit(true);
    // The hours still show 3, although the minutes went to 13 and then to 60. Each unit remembers
    // its own value for as long as the dialog is open.
    QCOMPARE(d.controller.value(), 3);
    d.controller.selectUnit(false);
    QCOMPARE(d.controller.value(), 60);
}

void TestPowerSheet::durationDialogStoresAndAnswers_data()
{
    QTest::addColumn<bool>("hours");
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("45 minutes") << false << 45.0 << qint64(2700);
    QTest::newRow("3 hours") << true << 3.0 << qint64(10800);
    // 0.2 goes to 0 as the nearest integer and is then lifted to 1 minute, so no duration of zero
    // can be stored or sent. In the next row 30 hours are held at 24, which makes 86400 s.
    QTest::newRow("one minute at least") << false << 0.2 << qint64(60);
    QTest::newRow("a day at most") << true << 30.0 << qint64(86400);
}

void TestPowerSheet::durationDialogStoresAndAnswers()
{
    QFETCH(bool, hours);
    QFETCH(double, value);
    QFETCH(qint64, seconds);
    Sheet s;
    // The outer optional tells whether the dialog has answered at all, the inner one whether the
    // answer is a choice or a cancel.
    std::optional<std::optional<KeepAwakeChoice>> answer;
    // Starts the coroutine without waiting for it, as the test has to work the dialog in the
    // meantime. The navigator and the place for the answer are passed as parameters, because those
    // live on in the coroutine, while captures would end with this temporary lambda.
    auto ask = [](Navigator *n, std::optional<std::optional<KeepAwakeChoice>> *out) -> QCoro::Task<void> {
        *out = co_await showKeepAwakeDurationDialog(*n);
    }(&s.f.ui->navigator(), &answer);
    Route *route = s.f.ui->navigator().top();
    QVERIFY(route);
    // A second controller on the route that was just opened. No view is loaded, so the test itself
    // plays the part of the dialog's QML.
    KeepAwakeDurationDialogController controller;
    controller.setRoute(route);
    controller.begin(*s.f.ui);
    controller.selectUnit(hours);
    controller.setValue(value);
    test::runTask(controller.confirmChoice());
    QVERIFY(answer.has_value());
    QCOMPARE(*answer, std::optional<KeepAwakeChoice>(KeepAwakeChoice{std::chrono::seconds(seconds)}));
    // The choice is stored on confirming, with the value already rounded and held in range. The
    // next dialog opens on it.
    QCOMPARE(s.f.persistence.service->getLastKeepAwake(), (LastKeepAwake{hours, seconds}));
    // Seconds first, then the unit.
    QCOMPARE(s.f.persistence.store->writtenKeys().mid(s.f.persistence.store->writtenKeys().size() - 2),
             (QStringList{QString(prefkey::lastKeepAwakeSeconds), QString(prefkey::lastKeepAwakeHours)}));
}

void TestPowerSheet::durationDialogStaysWhenTheStoreFails()
{
    Sheet s;
    DurationDialog d(s);
    // Fails only the first write, so the first attempt ends in an error and the second one goes
    // through.
    s.f.persistence.store->failNextWrites(1);
    // Index 1 of the outcome is the failure. The error reaches the caller and is not swallowed on
    // the way.
    QCOMPARE(test::runTaskOutcome(d.controller.confirmChoice()).index(), size_t(1));
    QVERIFY(!d.closed);
    QVERIFY(d.route->isMounted());
    test::runTask(d.controller.confirmChoice());
    QVERIFY(d.closed);
    // 1800 s are the default 30 minutes: the value was kept over the failed attempt. The route may
    // only be closed after the store has succeeded.
    QCOMPARE(d.result, std::optional<QVariant>(QVariant::fromValue(qint64(1800))));
}

// ---- the keep-awake banner ----

void TestPowerSheet::bannerCountsDown()
{
    Sheet s;
    KeepAwakeBannerController banner;
    banner.begin(*s.f.ui);
    QVERIFY(!banner.active());
    QCOMPARE(banner.text(), QStringLiteral("Select a device to send a power command."));
    // The period is started after the banner exists, so the banner has to follow the notifier and
    // not just read it once.
    test::runTask(s.keepAwake->startKeepAwake(std::chrono::seconds(60)));
    QVERIFY(banner.active());
    QCOMPARE(banner.text(), QStringLiteral("Keep awake is active: 01:00"));
    QCOMPARE(banner.progress(), 1.0);
    s.seconds(30);
    QCOMPARE(banner.text(), QStringLiteral("Keep awake is active: 00:30"));
    // Progress is the share of the period that is left: 30 of 60 seconds.
    QCOMPARE(banner.progress(), 0.5);
    QSignalSpy ticks(&banner, &KeepAwakeBannerController::changed);
    s.seconds(30); // the period ends; the notifier goes idle on its own
    QVERIFY(!s.keepAwake->isKeepAwakeActive());
    QVERIFY(!banner.active());
    QCOMPARE(banner.text(), QStringLiteral("Select a device to send a power command."));
    // Counted after the end of the period, which itself still brings changes. From here on the
    // passing seconds must not make the view update.
    const int seen = ticks.count();
    s.seconds(5); // idle ticks change nothing
    QCOMPARE(ticks.count(), seen);
}

void TestPowerSheet::bannerStop_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("cancelFails");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("snack");
    QTest::addColumn<bool>("error");
    // The three rows differ in what is written: a stop that worked is performed, one without a
    // period is ignored, and one that the host refuses leaves no entry at all.
    QTest::newRow("running") << true << false << QStringList{QStringLiteral("keep-awake-stop performed")}
                             << QStringLiteral("Keep awake stopped") << false;
    QTest::newRow("ended just before") << false << false
                                       << QStringList{QStringLiteral("keep-awake-stop ignored invalid-state")}
                                       << QStringLiteral("Invalid state") << true;
    QTest::newRow("the host refuses") << true << true << QStringList() << QStringLiteral("cancelKeepAwake failed")
                                      << true;
}

void TestPowerSheet::bannerStop()
{
    QFETCH(bool, running);
    QFETCH(bool, cancelFails);
    QFETCH(QStringList, entries);
    QFETCH(QString, snack);
    QFETCH(bool, error);
    Sheet s;
    if (running)
        test::runTask(s.keepAwake->startKeepAwake(std::chrono::seconds(600)));
    // Set only after the period has started, because the start itself also calls cancelKeepAwake
    // and would meet this failure.
    if (cancelFails)
        s.failures.insert(QStringLiteral("cancelKeepAwake"), NativeReply::withValue(false));
    KeepAwakeBannerController banner;
    banner.begin(*s.f.ui);
    test::runTask(banner.stopKeepAwakeFromBanner());
    QCOMPARE(entryTexts(s.history()), entries);
    if (!entries.isEmpty()) {
        const PowerHistoryEntry entry = s.history().first();
        QVERIFY(entry.direction == PowerHistoryDirection::local);
        QCOMPARE(entry.alias, std::optional<QString>(QStringLiteral("This Device")));
        QCOMPARE(entry.ip, std::optional<QString>(ownIp));
        QVERIFY(entry.deviceType == DeviceType::mac);
        QCOMPARE(entry.fingerprint, std::optional<QString>());
    }
    QCOMPARE(s.snack(), snack);
    QCOMPARE(s.snackIsError(), error);
    // The banner is still active only when the host refused. In the other rows the period was
    // stopped or had never run.
    QCOMPARE(banner.active(), cancelFails);
    QVERIFY(!banner.stopping());
}

// A second press while the first stop is on its way does nothing.
void TestPowerSheet::bannerStopRunsOnce()
{
    Sheet s;
    test::runTask(s.keepAwake->startKeepAwake(std::chrono::seconds(600)));
    KeepAwakeBannerController banner;
    banner.begin(*s.f.ui);
    // With writes held, the first stop cannot finish and the banner stays in its stopping state,
    // which gives the second press something to run into.
    s.f.persistence.store->holdWrites(true);
    banner.stop();
    test::settle();
    QVERIFY(banner.stopping());
    banner.stop();
    test::settle();
    // Later writes go through again, and the next line lets go of the one that was held. Both are
    // needed for the stop to come to its end.
    s.f.persistence.store->holdWrites(false);
    s.f.persistence.store->release();
    QVERIFY(test::waitUntil([&] { return !banner.stopping(); }));
    QCOMPARE(s.f.channel->callCount(QStringLiteral("cancelKeepAwake")), 2); // the start's own, then one stop
    // One entry and one notice, though stop was called twice.
    QCOMPARE(entryTexts(s.history()), QStringList{QStringLiteral("keep-awake-stop performed")});
    QCOMPARE(s.snack(), QStringLiteral("Keep awake stopped"));
}

// ---- the views ----

namespace {
// Every interactive control below `item` (buttons, radio buttons, sliders, links) with its
// accessible name, as a screen reader sees them.
QStringList accessibleControls(QQuickWindow *root)
{
    // A test run has no screen reader to turn accessibility on, so it is done here.
    QAccessible::setActive(true);
    QStringList out;
    // A std::function, because a plain lambda cannot call itself by its own name.
    std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
        if (!node)
            return;
        const QAccessible::Role role = node->role();
        // An invisible node is left out of the list, but its children are still walked. Each
        // control gives its role number, a colon and its name, so a control without a name ends in
        // the colon.
        if (!node->state().invisible
            && (role == QAccessible::Button || role == QAccessible::RadioButton || role == QAccessible::Slider
                || role == QAccessible::Link))
            out << QStringLiteral("%1:%2").arg(int(role)).arg(node->text(QAccessible::Name));
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(root));
    return out;
}
} // namespace

void TestPowerSheet::sheetViewTiles()
{
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    const Device device = officeDevice();
    // Loads the sheet as the window's own view with the properties its route would have. At 699
    // pixels the window is wider than the panel, which has to keep to 440.
    s.f.loadView(QStringLiteral("DevicePowerSheet.qml"), devicePowerSheetRoute(office(), device, false).properties,
                 QSize(699, 800));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    QQuickItem *panel = s.f.findItem(QStringLiteral("sheetPanel"));
    QVERIFY(panel);
    QCOMPARE(panel->width(), 440.0);
    // The object name of a tile ends in the number of its action, here the one of lock.
    QQuickItem *lock = s.f.findItem(QStringLiteral("powerTile_2"));
    QVERIFY(lock);
    QVERIFY(!s.f.findItem(QStringLiteral("offlineWakePanel")));
    // The panel grows into place (three rows of tiles below the title) at the bottom of the window.
    QTRY_VERIFY(panel->height() > 3 * 112 + 2 * 8);
    QTRY_COMPARE(panel->mapToScene(QPointF(0, panel->height())).y(), 800.0);
    // 720 of the 800 pixels: even with all three rows, the sheet leaves a strip of the window
    // above it free.
    QVERIFY(panel->height() <= 0.9 * 800);
    const QPointF lockCentre = lock->mapToScene(QPointF(lock->width() / 2, lock->height() / 2));
    QVERIFY(lockCentre.y() > 800 - panel->height() && lockCentre.y() < 800);
    QStringList names = accessibleControls(s.f.window());
    // No control may be without a name, since a screen reader would then have nothing to read out
    // for it.
    for (const QString &n : names)
        QVERIFY2(!n.endsWith(QLatin1Char(':')), qPrintable(n));
    QVERIFY(names.contains(QStringLiteral("%1:Lock").arg(int(QAccessible::Button))));
    QVERIFY(names.contains(QStringLiteral("%1:Keep awake").arg(int(QAccessible::Button))));
    // Three tiles in a row.
    QCOMPARE(lock->width(), (424.0 - 16) / 3);
    // The width of 136 above comes from 440 less 16 for the sides and 16 for two gaps of 8,
    // divided by three. The click goes to the centre worked out earlier, so it only hits if the
    // tile really is where it is drawn.
    QTest::mouseClick(s.f.window(), Qt::LeftButton, {}, lockCentre.toPoint());
    QTRY_COMPARE(s.network->count(QStringLiteral("send lock")), 1);
    QTRY_COMPARE(s.snack(), QStringLiteral("Lock command sent to Office"));
}

void TestPowerSheet::sheetViewOffline()
{
    Sheet s;
    // The favourite has no MAC list and its device is not listed as nearby, which leads to the
    // offline panel with a disabled wake tile.
    s.store(office(defaultAllowedPowerActions, std::nullopt));
    s.f.loadView(
        QStringLiteral("DevicePowerSheet.qml"),
        devicePowerSheetRoute(office(defaultAllowedPowerActions, std::nullopt), std::nullopt, false).properties,
        QSize(420, 700));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    QQuickItem *panel = s.f.findItem(QStringLiteral("offlineWakePanel"));
    QVERIFY(panel && panel->isVisible());
    QVERIFY(!s.f.findItem(QStringLiteral("powerActionGrid")));
    QQuickItem *wake = s.f.findItem(QStringLiteral("powerTile_0"));
    QVERIFY(wake);
    QVERIFY(!wake->isEnabled());
    QCOMPARE(wake->property("hint").toString(), QStringLiteral("No MAC address"));
    QCOMPARE(wake->height(), 112.0);
    // At 420 pixels the panel takes the full width of the window. The single tile fills it, less
    // 16 for the sides, where the grid would have split it into three.
    QCOMPARE(wake->width(), 420.0 - 16);
    QVERIFY(s.f.findItem(QStringLiteral("wakeOnLanHelpLink")));
    const QStringList names = accessibleControls(s.f.window());
    QVERIFY(names.contains(QStringLiteral("%1:Learn more").arg(int(QAccessible::Link))));
    // The disabled tile is still there for a screen reader, and the help link beside it can be
    // reached.
    QVERIFY(names.contains(QStringLiteral("%1:Wake").arg(int(QAccessible::Button))));
}

namespace {
// Gives an empty text when nothing has the focus, so a comparison fails with a readable message
// where a null pointer would crash.
QString focusedName(QQuickWindow *window)
{
    QQuickItem *item = window->activeFocusItem();
    return item ? item->objectName() : QString();
}

bool ringShown(QQuickItem *item)
{
    // Accepts null, as the window may have no focused item, and then answers false.
    QQuickItem *ring = item ? test::findItemIn(item, QStringLiteral("focusRing")) : nullptr;
    return ring && ring->isVisible();
}
} // namespace

// Opened, the sheet puts the focus on its first tile; Tab goes round the enabled tiles in reading
// order without leaving the sheet; the arrows move in the grid as it is drawn, mirrored in
// right-to-left; Escape closes the route.
void TestPowerSheet::sheetKeyboard_data()
{
    QTest::addColumn<AppLocale>("language");
    QTest::newRow("left-to-right") << AppLocale::en;
    QTest::newRow("right-to-left") << AppLocale::ar;
}

void TestPowerSheet::sheetKeyboard()
{
    QFETCH(AppLocale, language);
    test::runTask(LocaleSettings::instance().selectLocale(language));
    // Runs even when a failed comparison leaves the function early. Without it the following tests
    // would compare their English texts in another language.
    const auto restore = qScopeGuard([] { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); });
    Sheet s;
    // Lock not allowed: its tile is left out of the chain and the arrows pass over it.
    const FavoriteDevice noLock = office(defaultAllowedPowerActions & ~actionBit(PowerAction::lock));
    // With keep-awake inactive and its start allowed, the last tile is enabled and belongs to the
    // chain. It has to be scripted before the sheet opens.
    s.network->keepAwakeStatus = {KeepAwakeStatus{}, true};
    s.store(noLock);
    s.goOnline(officeDevice());
    // Below the sheet, a view with a button of its own that Tab must not reach.
    s.f.loadView(QStringLiteral("ShowHiddenDevicesToggle.qml"), {}, QSize(699, 800));
    QQuickWindow *w = s.f.window();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Pushed onto the navigator and not loaded as the view, as only this gives a route that Escape
    // can close, with another view below it.
    Route *route = s.f.ui->navigator().pushBottomSheet(Navigator::kitUrl(QStringLiteral("DevicePowerSheet.qml")),
                                                       devicePowerSheetRoute(noLock, officeDevice(), false).properties);
    const auto tile = [](PowerAction a) { return QStringLiteral("powerTile_%1").arg(int(a)); };
    QTRY_COMPARE(focusedName(w), tile(PowerAction::sleep));
    QVERIFY(ringShown(w->activeFocusItem()));
    const QStringList order{tile(PowerAction::sleep),    tile(PowerAction::displayOff), tile(PowerAction::restart),
                            tile(PowerAction::shutdown), tile(PowerAction::logout),     tile(PowerAction::keepAwake)};
    QStringList stops;
    // Each name is noted before the key is pressed, so six presses give six stops, and the sixth
    // leads from the last tile back to the first.
    for (int i = 0; i < order.size(); ++i) {
        stops << focusedName(w);
        QTest::keyClick(w, Qt::Key_Tab);
    }
    QCOMPARE(stops, order);
    QCOMPARE(focusedName(w), order.first());
    // Straight to the window, past the shortcuts, as keys come to a window that is not the active one.
    QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QCoreApplication::sendEvent(w, &backtab);
    QCOMPARE(focusedName(w), order.last());
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &tab);
    QCOMPARE(focusedName(w), order.first());
    // The same step as the event sent by hand above, this time by the usual way. Both ways have to
    // lead from the first tile to the last.
    QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(focusedName(w), order.last());

    // The grid: sleep, lock, display off / restart, shutdown, log out / keep awake, from the start
    // side. Right goes towards the end in left-to-right, towards the start in right-to-left.
    const bool rtl = language == AppLocale::ar;
    // Shut down is the middle tile of the second row, so one table entry shows both neighbours,
    // and they change places in right-to-left. From sleep the move towards the end skips the
    // disabled lock and lands on display off. The last two entries press against the lower and the
    // starting edge, where the focus has to stay.
    const struct {
        PowerAction from;
        Qt::Key key;
        PowerAction to;
    } moves[] = {
        {PowerAction::shutdown, Qt::Key_Right, rtl ? PowerAction::restart : PowerAction::logout},
        {PowerAction::shutdown, Qt::Key_Left, rtl ? PowerAction::logout : PowerAction::restart},
        {PowerAction::restart, Qt::Key_Up, PowerAction::sleep},
        {PowerAction::sleep, Qt::Key_Down, PowerAction::restart},
        {PowerAction::logout, Qt::Key_Down, PowerAction::keepAwake},
        {PowerAction::sleep, rtl ? Qt::Key_Left : Qt::Key_Right, PowerAction::displayOff},
        {PowerAction::keepAwake, Qt::Key_Down, PowerAction::keepAwake},
        {PowerAction::sleep, rtl ? Qt::Key_Right : Qt::Key_Left, PowerAction::sleep},
    };
    for (const auto &m : moves) {
        QQuickItem *from = s.f.findItem(tile(m.from));
        QVERIFY(from);
        // The starting tile is set anew for each move, so no move depends on where the one before
        // it ended.
        from->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(w, m.key);
        QCOMPARE(focusedName(w), tile(m.to));
    }
    QTest::keyClick(w, Qt::Key_Escape);
    QVERIFY(!route->isMounted());
    // The focus was on the sleep tile several times, and moving it must never count as pressing
    // it.
    QCOMPARE(s.network->count(QStringLiteral("send sleep")), 0);
}

// The rows come from a shared helper, which supplies the key column read below, so the tile is
// tested with the same keys as other controls that use it.
void TestPowerSheet::tileKeysSendTheAction_data() { test::addActivationKeyRows(); }

void TestPowerSheet::tileKeysSendTheAction()
{
    QFETCH(Qt::Key, key);
    Sheet s;
    s.store(office());
    s.goOnline(officeDevice());
    s.f.loadView(QStringLiteral("DevicePowerSheet.qml"),
                 devicePowerSheetRoute(office(), officeDevice(), false).properties, QSize(699, 800));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    QQuickItem *lock = s.f.findItem(QStringLiteral("powerTile_%1").arg(int(PowerAction::lock)));
    QVERIFY(lock);
    // Focus given with the reason of the Tab key, as for a user of the keyboard. The ring has to
    // be visible before the key is pressed.
    lock->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(ringShown(lock));
    QTest::keyClick(s.f.window(), key);
    QTRY_COMPARE(s.network->count(QStringLiteral("send lock")), 1);
}

void TestPowerSheet::bannerAndDialogViews()
{
    Sheet s;
    s.f.loadView(QStringLiteral("KeepAwakeBanner.qml"), {}, QSize(500, 600));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    QQuickItem *stop = s.f.findItem(QStringLiteral("keepAwakeStopButton"));
    QVERIFY(stop);
    // The button exists from the start and is only hidden while nothing runs, so it can be found
    // before the period begins.
    QVERIFY(!stop->isVisible());
    test::runTask(s.keepAwake->startKeepAwake(std::chrono::seconds(600)));
    QTRY_VERIFY(stop->isVisible());
    QCOMPARE(s.f.findItem(QStringLiteral("keepAwakeBannerText"))->property("text").toString(),
             QStringLiteral("Keep awake is active: 10:00"));
    QVERIFY(accessibleControls(s.f.window()).contains(QStringLiteral("%1:Stop").arg(int(QAccessible::Button))));
    // A screen reader reads the message as the banner's name, in a group that holds "Stop".
    QAccessibleInterface *banner =
        QAccessible::queryAccessibleInterface(s.f.findItem(QStringLiteral("keepAwakeBanner")));
    QVERIFY(banner);
    QCOMPARE(banner->role(), QAccessible::Grouping);
    QCOMPARE(banner->text(QAccessible::Name), QStringLiteral("Keep awake is active: 10:00"));
    // Searches the whole subtree, because the button need not be a direct child of the group. It
    // stops at the first match.
    std::function<bool(QAccessibleInterface *)> holdsStop = [&](QAccessibleInterface *node) {
        if (node->role() == QAccessible::Button && node->text(QAccessible::Name) == QLatin1String("Stop"))
            return true;
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i) && holdsStop(node->child(i)))
                return true;
        return false;
    };
    QVERIFY(holdsStop(banner));

    // The dialog over it: its unit segments and slider are named; "Set" answers the seconds.
    std::optional<std::optional<KeepAwakeChoice>> answer;
    // The same pattern as in durationDialogStoresAndAnswers, but here the real dialog is drawn and
    // worked through its controls.
    auto ask = [](Navigator *n, std::optional<std::optional<KeepAwakeChoice>> *out) -> QCoro::Task<void> {
        *out = co_await showKeepAwakeDurationDialog(*n);
    }(&s.f.ui->navigator(), &answer);
    QQuickItem *hours = nullptr;
    // The dialog's items may only appear after a few rounds of the event loop, so the search is
    // repeated until it finds one. The pointer found is kept for the click.
    QTRY_VERIFY((hours = s.f.findItem(QStringLiteral("hoursSegment"))));
    const QStringList names = accessibleControls(s.f.window());
    QVERIFY(names.contains(QStringLiteral("%1:Minutes").arg(int(QAccessible::RadioButton))));
    QVERIFY(names.contains(QStringLiteral("%1:Hours").arg(int(QAccessible::RadioButton))));
    QVERIFY(names.contains(QStringLiteral("%1:Duration").arg(int(QAccessible::Slider))));
    QCOMPARE(s.f.findItem(QStringLiteral("durationValue"))->property("text").toString(), QStringLiteral("30"));
    QTRY_COMPARE(s.f.findItem(QStringLiteral("dialogPanel"))->scale(), 1.0); // opened
    // The centre is mapped to window coordinates only now. While the panel was still growing, the
    // same point would have been somewhere else.
    QTest::mouseClick(s.f.window(), Qt::LeftButton, {},
                      hours->mapToScene(QPointF(hours->width() / 2, hours->height() / 2)).toPoint());
    // Hours begin at their own default of 1; the 30 minutes are not converted.
    QTRY_COMPARE(s.f.findItem(QStringLiteral("durationValue"))->property("text").toString(), QStringLiteral("1"));
    // The signal is raised directly on the button, so this step does not depend on where the
    // button lies in the dialog.
    QMetaObject::invokeMethod(s.f.findItem(QStringLiteral("setButton")), "clicked");
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(*answer, std::optional<KeepAwakeChoice>(KeepAwakeChoice{std::chrono::hours(1)}));
}

QTEST_MAIN(TestPowerSheet)
} // namespace tst_power_sheet

#include "tst_power_sheet.moc"
