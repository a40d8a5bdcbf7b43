// Repeating a history entry: towards the device it was sent to, or on this computer, through the
// power sheet's dispatch (its entries, notices and ordering), with the scripted network and host.
#include "core/l10n/action_texts.h"
#include "core/l10n/locale_settings.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/power_history.h"
#include "support/power_sheet_fixture.h"
#include "ui/history/history_actions.h"
#include "ui/history/history_page_controller.h"

#include <QtTest>

using namespace vv;
using namespace vv::ui;
using namespace vv::test;

namespace tst_history_repeat {

namespace {

// The power sheet's world with the history page mounted on it.
struct Repeat : PowerSheetFixture {
    // Confirmation is off unless a test asks for it, so local actions run without a dialog. The
    // page is a member of this struct and not of the base, so it is destroyed before the fixture
    // whose ui it was given.
    explicit Repeat(PrefMap prefs = {{prefkey::confirmPowerActions, false}}) : PowerSheetFixture(std::move(prefs))
    {
        page.begin(*f.ui);
        store(office());
    }
    // Stores an entry and answers the item the page resolves for it.
    HistoryItem add(PowerAction action, PowerHistoryDirection direction, std::optional<qint64> seconds = {},
                    std::optional<QString> fingerprint = officeFingerprint, std::optional<QString> ip = {})
    {
        // The entry goes through the real history store, so the page and the repeat see it as they
        // would see any stored entry.
        test::runTask(f.container.read(powerHistoryProvider)
                          .addHistoryEntry(PowerHistoryRecord{action, direction, PowerHistoryResult::performed,
                                                              HistoryDetails{.alias = QStringLiteral("Office"),
                                                                             .ip = ip,
                                                                             .fingerprint = fingerprint,
                                                                             .seconds = seconds}}));
        // The history has its newest entry first, so this is the one just added.
        HistoryItem item{history().first(), QStringLiteral("Office"), std::nullopt, std::nullopt};
        // The favourite is attached only when there is a fingerprint to find it by. Any
        // fingerprint gets the office device, the only one stored here.
        if (fingerprint)
            item.favorite = office();
        return item;
    }
    // Clears the recorded calls first, so that the checks see only what the repeat itself caused.
    // The history is not cleared: it still holds the entry being repeated.
    bool repeat(HistoryItem item)
    {
        network->calls.clear();
        log.clear();
        return test::runTask(repeatFromHistory(&page, std::move(item)));
    }
    HistoryPageController page;
};

} // namespace

// Each test builds its own Repeat, so no history, calls or notices pass from one to the next. Only
// the language is global, and init sets it.
class TestHistoryRepeat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test and each of its rows, because the notices are compared with English
    // texts.
    void init() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }
    void toTheDevice_data();
    void toTheDevice();
    void toAnOfflineDevice_data();
    void toAnOfflineDevice();
    void locally_data();
    void locally();
    void goingAwayStoresItsEntryFirst();
    void localRestartAsksWhileTheSettingSaysSo();
    void outsidersAreNeverRepeated();
    void rowMenuRepeatsTheEntryOfItsId();
};

// Each row names the single network call expected. An invalid QVariant stands for no duration,
// which the call shows as "seconds=-". Display, stop and wake requests have calls of their own,
// and the others go out as a "send".
void TestHistoryRepeat::toTheDevice_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QVariant>("seconds");
    QTest::addColumn<QString>("call");
    QTest::newRow("lock") << int(PowerAction::lock) << QVariant() << "send lock 10.0.0.5 confirmed=0 seconds=-";
    QTest::newRow("restart, no question")
        << int(PowerAction::restart) << QVariant() << "send restart 10.0.0.5 confirmed=0 seconds=-";
    QTest::newRow("keep awake with its duration")
        << int(PowerAction::keepAwake) << QVariant(qint64(600)) << "send keep-awake 10.0.0.5 confirmed=0 seconds=600";
    QTest::newRow("display off") << int(PowerAction::displayOff) << QVariant() << "display off 10.0.0.5";
    QTest::newRow("display on") << int(PowerAction::displayOn) << QVariant() << "display on 10.0.0.5";
    QTest::newRow("keep-awake stop") << int(PowerAction::keepAwakeStop) << QVariant() << "stop 10.0.0.5";
    // To the favourite's MAC addresses.
    QTest::newRow("wake") << int(PowerAction::wake) << QVariant() << "wake 02:00:00:00:00:05";
}

void TestHistoryRepeat::toTheDevice()
{
    QFETCH(int, action);
    QFETCH(QVariant, seconds);
    QFETCH(QString, call);
    // Even with the confirmation setting on: a repeat to a peer asks nothing.
    Repeat r({{prefkey::confirmPowerActions, true}});
    // Without this the repeat would be refused with the offline notice, as toAnOfflineDevice
    // shows.
    r.goOnline(officeDevice());
    const std::optional<qint64> s = seconds.isValid() ? std::optional<qint64>(seconds.toLongLong()) : std::nullopt;
    QVERIFY(r.repeat(r.add(PowerAction(action), PowerHistoryDirection::outgoing, s)));
    // Comparing the whole list also rules out a second request.
    QCOMPARE(r.network->calls, QStringList{call});
    QVERIFY(r.dialog() == nullptr);
    QCOMPARE(r.snack(), actionSentText(PowerAction(action), QStringLiteral("Office")));
    // No call reached the host channel, so an action meant for the peer did not run on this
    // computer as well.
    QCOMPARE(r.f.channel->calls.size(), 0);
}

void TestHistoryRepeat::toAnOfflineDevice_data()
{
    QTest::addColumn<int>("action");
    QTest::newRow("sleep") << int(PowerAction::sleep);
    // Not even a wake: what no longer answers discovery is not repeated to.
    QTest::newRow("wake") << int(PowerAction::wake);
}

void TestHistoryRepeat::toAnOfflineDevice()
{
    QFETCH(int, action);
    Repeat r;
    QVERIFY(!r.repeat(r.add(PowerAction(action), PowerHistoryDirection::outgoing)));
    QVERIFY(r.network->calls.isEmpty());
    QCOMPARE(r.snack(), QStringLiteral("Office is offline"));
    QVERIFY(r.snackIsError());

    // A favourite removed since: nothing to send to either.
    HistoryItem gone = r.add(PowerAction(action), PowerHistoryDirection::outgoing);
    // The device is online from here on, so the missing favourite is the only thing left that can
    // stop the repeat.
    gone.favorite.reset();
    r.goOnline(officeDevice());
    QVERIFY(!r.repeat(gone));
    QVERIFY(r.network->calls.isEmpty());
}

// Covers entries received from a peer and entries made here: both are repeated on this computer.
// "done" is what the repeat returns, and newEntry is the short form of the entry it adds.
void TestHistoryRepeat::locally_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QVariant>("seconds");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("newEntry"); // "": none added
    QTest::addColumn<QString>("snack");
    const int in = int(PowerHistoryDirection::incoming);
    const int local = int(PowerHistoryDirection::local);
    QTest::newRow("received lock") << int(PowerAction::lock) << in << QVariant() << true << "lock performed"
                                   << localActionStartedText(PowerAction::lock);
    // The one row that returns false: it gives a notice but leaves no trace in the history.
    QTest::newRow("wake here is unsupported") << int(PowerAction::wake) << local << QVariant() << false << ""
                                              << "Unsupported on this device";
    // A stop with nothing to stop is still carried through: it returns true and is stored, but as
    // ignored.
    QTest::newRow("stop while idle") << int(PowerAction::keepAwakeStop) << in << QVariant() << true
                                     << "keep-awake-stop ignored invalid-state"
                                     << "Invalid state";
    // An entry without seconds gets 1800 s, so a keep-awake repeated here always has an end.
    QTest::newRow("keep awake, no duration: half an hour")
        << int(PowerAction::keepAwake) << in << QVariant() << true << "keep-awake performed 1800s"
        << localActionStartedText(PowerAction::keepAwake);
    QTest::newRow("keep awake with its duration")
        << int(PowerAction::keepAwake) << local << QVariant(qint64(120)) << true << "keep-awake performed 120s"
        << localActionStartedText(PowerAction::keepAwake);
    QTest::newRow("display off") << int(PowerAction::displayOff) << local << QVariant() << true
                                 << "display-off performed" << localActionStartedText(PowerAction::displayOff);
}

void TestHistoryRepeat::locally()
{
    QFETCH(int, action);
    QFETCH(int, direction);
    QFETCH(QVariant, seconds);
    QFETCH(bool, done);
    QFETCH(QString, newEntry);
    QFETCH(QString, snack);
    Repeat r;
    const std::optional<qint64> s = seconds.isValid() ? std::optional<qint64>(seconds.toLongLong()) : std::nullopt;
    // A local entry has no fingerprint. A received one needs it, since an entry from an
    // unidentified sender is not repeated at all.
    const HistoryItem item = r.add(
        PowerAction(action), PowerHistoryDirection(direction), s,
        direction == int(PowerHistoryDirection::local) ? std::nullopt : std::optional<QString>(officeFingerprint));
    // Taken after add, so it already counts the entry being repeated, and the repeat must add
    // exactly one more.
    const int before = r.history().size();
    QCOMPARE(r.repeat(item), done);
    // Even where the entry names a peer, nothing is sent to it.
    QVERIFY(r.network->calls.isEmpty());
    QCOMPARE(r.snack(), snack);
    if (newEntry.isEmpty()) {
        QCOMPARE(r.history().size(), before);
        return;
    }
    QCOMPARE(r.history().size(), before + 1);
    const PowerHistoryEntry entry = r.history().first();
    QCOMPARE(entryText(entry), newEntry);
    QVERIFY(entry.direction == PowerHistoryDirection::local);
    // Filed under "This Device": no fingerprint, this computer's address.
    QCOMPARE(entry.fingerprint, std::optional<QString>());
    QCOMPARE(entry.alias, std::optional<QString>(QStringLiteral("This Device")));
    QCOMPARE(entry.ip, std::optional<QString>(ownIp));
    // Asks the service itself as well, since a stored entry alone does not prove that keep-awake
    // is running.
    if (action == int(PowerAction::keepAwake))
        QVERIFY(r.keepAwake->isKeepAwakeActive());
}

// A received sleep is carried out here as the sheet does it: keep-awake ends, peers are told, the
// entry is stored, and only then the host is asked.
void TestHistoryRepeat::goingAwayStoresItsEntryFirst()
{
    Repeat r;
    // Keep-awake has to be running, or there would be nothing to cancel. The native call of this
    // start is not in the log below, because repeat clears it.
    test::runTask(r.keepAwake->startKeepAwake(std::chrono::seconds(600)));
    const HistoryItem item = r.add(PowerAction::sleep, PowerHistoryDirection::incoming);
    QVERIFY(r.repeat(item));
    // The complete log is compared, so the order counts: the notice to the peers has to go out
    // before the computer sleeps.
    QCOMPARE(r.log, (QStringList{QStringLiteral("native cancelKeepAwake"), QStringLiteral("exit"),
                                 QStringLiteral("native sleep")}));
    // The fixture keeps the history as it was stored at the moment of the native call. The new
    // entry being first there proves that it was written before the host was asked.
    QCOMPARE(entryTexts(r.storedAtCall.value(QStringLiteral("sleep"))).first(), QStringLiteral("sleep performed"));
    QCOMPARE(r.snack(), localActionStartedText(PowerAction::sleep));
}

// Each of the three actions is tried with both answers on the same item, so a cancelled question
// must not prevent a later repeat.
void TestHistoryRepeat::localRestartAsksWhileTheSettingSaysSo()
{
    for (const PowerAction action : {PowerAction::restart, PowerAction::shutdown, PowerAction::logout}) {
        Repeat r({{prefkey::confirmPowerActions, true}});
        const HistoryItem item = r.add(action, PowerHistoryDirection::incoming);
        r.log.clear();
        // Started directly and not through repeat(), which would wait for the result while the
        // dialog waits for its answer. QCoro tasks start at once, so the dialog can appear while
        // this function goes on.
        QCoro::Task<bool> cancelled = repeatFromHistory(&r.page, item);
        // Keeps the event loop running until the dialog is there; it need not exist right after
        // the call.
        QTRY_VERIFY(r.dialog() != nullptr);
        r.dialog()->close(false);
        QVERIFY(!test::runTask(std::move(cancelled)));
        // An empty log means that neither the host nor the peers were told anything before the
        // answer.
        QVERIFY(r.log.isEmpty());

        QCoro::Task<bool> confirmed = repeatFromHistory(&r.page, item);
        QTRY_VERIFY(r.dialog() != nullptr);
        r.dialog()->close(true);
        QVERIFY(test::runTask(std::move(confirmed)));
        // Looks for the one call and not for the whole log, as going away also logs other steps,
        // such as the notice to the peers.
        QVERIFY(r.log.contains(QStringLiteral("native ") + wireName(action)));
    }
    // Off: carried out at once.
    Repeat r;
    QVERIFY(r.repeat(r.add(PowerAction::shutdown, PowerHistoryDirection::incoming)));
    QVERIFY(r.log.contains(QStringLiteral("native shutdown")));
}

// A request refused before its sender was identified is stored with the sender's address only:
// repeating it must never turn it into an action on this computer.
void TestHistoryRepeat::outsidersAreNeverRepeated()
{
    Repeat r;
    // Incoming, without a fingerprint but with an address. The missing fingerprint alone would
    // look like an entry of this computer.
    const HistoryItem item = r.add(PowerAction::shutdown, PowerHistoryDirection::incoming, std::nullopt, std::nullopt,
                                   QStringLiteral("10.0.0.66"));
    // Checks the question and the action separately: the repeat has to refuse by itself even if a
    // caller did not ask first.
    QVERIFY(!canRepeatHistoryEntry(item.entry));
    QVERIFY(!r.repeat(item));
    QVERIFY(r.log.isEmpty());
    // Only the entry added above is stored: the refusal leaves none of its own.
    QCOMPARE(r.history().size(), 1);
}

void TestHistoryRepeat::rowMenuRepeatsTheEntryOfItsId()
{
    Repeat r;
    r.goOnline(officeDevice());
    // The peer client files an entry under the favourite's fingerprint as stored.
    const QString fp = office().fingerprint;
    // The lock is the older of the two entries. If the page took the newest instead of looking up
    // the id, the call would be a sleep.
    const QString lock = r.add(PowerAction::lock, PowerHistoryDirection::outgoing, {}, fp).entry.id;
    r.add(PowerAction::sleep, PowerHistoryDirection::outgoing, {}, fp);
    // Lets pending work finish first, so that the page can know both entries when it is given an
    // id alone.
    test::settle();
    // repeatNow is called without the helper that clears the calls, so it is done by hand.
    r.network->calls.clear();
    test::runTask(r.page.repeatNow(lock));
    QCOMPARE(r.network->calls, QStringList{QStringLiteral("send lock 10.0.0.5 confirmed=0 seconds=-")});
}

// Uses the full application, unlike a test of texts alone, because the page and its dialogs are
// part of the user interface.
QTEST_MAIN(TestHistoryRepeat)
} // namespace tst_history_repeat

#include "tst_history_repeat.moc"
