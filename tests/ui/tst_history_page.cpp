// The history page: its chips, rows and selection mode, and the clearing, deleting and details
// behind them, over the real history and favourites stores.
#include "core/l10n/locale_settings.h"
#include "core/stores/favorite_devices.h"
#include "core/stores/power_history.h"
#include "support/accessibility.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "support/view_checks.h"
#include "ui/history/history_actions.h"
#include "ui/history/history_page_controller.h"
#include "ui/history/history_presentation.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

using namespace vv;
using namespace vv::ui;
using namespace Qt::Literals::StringLiterals;

namespace tst_history_page {

namespace {
// Two different device keys. The tests only need them to be distinct and to compare equal to
// themselves.
const QString fpA = u"aaaa"_s;
const QString fpB = u"bbbb"_s;

// A controller running on the fixture's stores without any QML view. `controller` is declared
// after `f` and so is destroyed first, while the UI and the container it was started with still
// exist.
struct Page {
    test::UiFixture f;
    HistoryPageController controller;

    Page()
    {
        // `attach` has to come before `begin`, which is handed the dereferenced `f.ui`.
        f.attach();
        controller.begin(*f.ui);
    }
    // The notifier comes from the fixture's own container, so a change made here reaches the
    // controller just as one made elsewhere in the app would.
    PowerHistoryNotifier &history() { return f.container.read(powerHistoryProvider); }
    // Adds an entry (newest first) and answers its id.
    QString add(std::optional<QString> fingerprint, PowerHistoryDirection direction = PowerHistoryDirection::outgoing,
                std::optional<QString> alias = {}, std::optional<QString> ip = {})
    {
        // `runTask` finishes the write before the next line reads the state. Since new entries go
        // to the front, `first()` is then the one just added.
        test::runTask(history().addHistoryEntry(
            PowerHistoryRecord{PowerAction::sleep, direction, PowerHistoryResult::performed,
                               HistoryDetails{.alias = alias, .ip = ip, .fingerprint = fingerprint}}));
        return history().state().first().id;
    }
    // The ids the controller shows under its current filter, whereas `historyIds` gives all that
    // the store holds. Comparing the two tells a filtered entry from a deleted one.
    QStringList shownIds() const
    {
        QStringList ids;
        for (const auto &e : controller.shownEntries())
            ids << e.id;
        return ids;
    }
    QStringList historyIds()
    {
        QStringList ids;
        for (const auto &e : history().state())
            ids << e.id;
        return ids;
    }
    Route *top() { return f.ui->navigator().top(); }
    // Lets the awaited route open, then answers it.
    void answerTop(const QVariant &value)
    {
        // A route opens only once the awaiting task has got that far, so the top is null until
        // then. Closing the route with a value is what lets the task go on.
        QTRY_VERIFY(top() != nullptr);
        top()->close(value);
    }
    // Gives an empty string while no snack bar is visible, whatever message the bar may still
    // hold. Comparing with `QString()` therefore checks that nothing is shown.
    QString notice() const { return f.ui->snackBars().isVisible() ? f.ui->snackBars().message() : QString(); }
};

// Looks the row up by id, because positions shift as entries come and go. It gives -1 for an id
// that is not shown, so callers that index `rows()` with the result must ask for a shown one.
int rowOf(const HistoryListModel *model, const QString &id)
{
    for (int i = 0; i < model->rowCount(); ++i)
        if (model->rows().at(i).id == id)
            return i;
    return -1;
}
} // namespace

// Most of these tests drive the controller directly through `Page`; those that load a QML view
// check layout, keyboard and accessibility. Tasks that ask the user are started first, then their
// route is answered, and only then are they run to their end, since they stay suspended while the
// route is open.
class TestHistoryPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void emptyHistory();
    void singleDeviceThenASecond();
    void chosenChipOutlivesThePage();
    void favouritesNameAndOrderTheChips();
    void rowsNameTheirDeviceOnlyInTheAllView();
    void selection();
    void choosingAChipEndsTheSelection();
    void selectionEndsAfterTheFrameWhenAnEntryGoes();
    void leavingTheTabEndsTheSelection();
    void deleteSelected_data();
    void deleteSelected();
    void deleteSelectedKeepsWhatArrivedMeanwhile();
    void rowMenuDeletesAtOnce();
    void clearing_data();
    void clearing();
    void clearingAnEmptyHistoryAsksNothing();
    void failedClearingKeepsTheHistory_data();
    void failedClearingKeepsTheHistory();
    void rowsChangeInPlace();
    void detailsSheet();
    void viewLayout_data();
    void viewLayout();
    void viewControlsAreNamed();
    void rowsTakeTheKeyboard();
    void rowMenuIsCompact();
};

void TestHistoryPage::init()
{
    // Runs before each test. The remembered filter lives outside the page and the locale in a
    // singleton, so a chip chosen or a language left behind by one test would otherwise change the
    // next, and the expected texts are English.
    selectedHistoryFilter() = {};
    test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en));
}

// With no entries the chip for all entries stays visible and selected but reads "Empty" instead of
// "All", and there is no device chip and no select button.
void TestHistoryPage::emptyHistory()
{
    Page p;
    QVERIFY(p.controller.allChipVisible());
    QCOMPARE(p.controller.allChipLabel(), u"Empty"_s);
    QVERIFY(p.controller.allChipSelected());
    QVERIFY(p.controller.filters().isEmpty());
    QVERIFY(!p.controller.selectButtonVisible());
    QVERIFY(p.controller.isEmpty());
}

// With one device its chip is chosen by itself and the chip for all is hidden, as both would show
// the same rows. That automatic choice must not stick: once a second device appears, the page goes
// back to showing everything.
void TestHistoryPage::singleDeviceThenASecond()
{
    Page p;
    p.add(fpA, PowerHistoryDirection::outgoing, u"Office"_s);
    // Sent and received entries with the same fingerprint share one chip, so this second entry
    // adds a row but no filter.
    p.add(fpA, PowerHistoryDirection::incoming, u"Office"_s);
    QCOMPARE(p.controller.filters().size(), 1);
    QVERIFY(!p.controller.allChipVisible());
    QCOMPARE(p.controller.selectedFilterIndex(), 0);
    QCOMPARE(p.controller.filters().first().toMap().value(u"selected"_s).toBool(), true);
    QCOMPARE(selectedHistoryFilter().fingerprint, std::optional(fpA));
    QCOMPARE(p.shownIds().size(), 2);
    QVERIFY(p.controller.selectButtonVisible());

    p.add(fpB, PowerHistoryDirection::outgoing, u"Den"_s);
    QVERIFY(p.controller.allChipVisible());
    QCOMPARE(p.controller.allChipLabel(), u"All"_s);
    QVERIFY(p.controller.allChipSelected());
    QCOMPARE(p.shownIds().size(), 3);
    // Index -1 stands for all entries. The remembered filter is back in that state, so nothing is
    // left of the automatic choice of `fpA`.
    QCOMPARE(selectedHistoryFilter().index, -1);
    QCOMPARE(selectedHistoryFilter().filterCount, 0);
}

// The choice is remembered outside the controller. The inner scope destroys the first controller,
// and a second one started afterwards has to find the same chip again.
void TestHistoryPage::chosenChipOutlivesThePage()
{
    test::UiFixture f;
    f.attach();
    PowerHistoryNotifier &history = f.container.read(powerHistoryProvider);
    for (const QString &fp : {fpA, fpB})
        test::runTask(history.addHistoryEntry(PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::outgoing,
                                                                 PowerHistoryResult::performed,
                                                                 HistoryDetails{.fingerprint = fp}}));
    {
        HistoryPageController first;
        first.begin(*f.ui);
        // Chips follow the newest entry of each device: `fpB` was added last and takes index 0, so
        // `fpA` is at 1.
        QCOMPARE(first.deviceFilters().at(1).key.fingerprint, std::optional(fpA));
        first.selectFilter(1);
        QCOMPARE(first.shownEntries().size(), 1);
    }
    HistoryPageController again;
    again.begin(*f.ui);
    // No `selectFilter` call was made on this controller; the index comes from the remembered
    // filter.
    QCOMPARE(again.selectedFilterIndex(), 1);
    QCOMPARE(again.shownEntries().first().fingerprint, std::optional(fpA));
    // Once that device's entries are gone, all entries show.
    test::runTask(history.removeHistoryWhere([](const PowerHistoryEntry &e) { return e.fingerprint == fpA; }));
    QCOMPARE(again.selectedFilterIndex(), 0); // the one chip left is chosen by itself
    // A local entry brings a second chip. The remaining chip had been chosen automatically, not by
    // the user, so the page returns to all entries: the one of `fpB` and this one.
    test::runTask(history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::local, PowerHistoryResult::performed}));
    QCOMPARE(again.selectedFilterIndex(), -1);
    QCOMPARE(again.shownEntries().size(), 2);
}

// Without favourites the chips run from the newest entry to the oldest and take their names from
// the history. A favourite moves its device to the front and names it.
void TestHistoryPage::favouritesNameAndOrderTheChips()
{
    Page p;
    p.add(std::nullopt, PowerHistoryDirection::local);
    p.add(fpA, PowerHistoryDirection::outgoing, u"Old name"_s);
    p.add(fpB, PowerHistoryDirection::incoming, u"Bee"_s);
    QStringList labels;
    for (const QVariant &chip : p.controller.filters())
        labels << chip.toMap().value(u"label"_s).toString();
    QCOMPARE(labels, (QStringList{u"Bee"_s, u"Old name"_s, u"This Device"_s}));
    FavoriteDevice favorite{.id = u"k"_s,
                            .fingerprint = fpA,
                            .alias = u"Office"_s,
                            .deviceType = DeviceType::windows,
                            .editedAlias = u"My office"_s};
    // Three names now compete for `fpA`: "Old name" from the history, the alias "Office" and the
    // edited alias "My office". The edited alias wins.
    test::runTask(p.f.container.read(favoriteDevicesProvider).dispatch(SaveFavoriteAction{favorite}));
    labels.clear();
    for (const QVariant &chip : p.controller.filters())
        labels << chip.toMap().value(u"label"_s).toString();
    QCOMPARE(labels, (QStringList{u"My office"_s, u"Bee"_s, u"This Device"_s}));
    // The icon follows the device type saved with the favourite; the history entry was added
    // without one.
    QCOMPARE(p.controller.filters().first().toMap().value(u"icon"_s).toString(), u"desktop_windows"_s);
}

// In the view of all entries the subtitle begins with the device. Once a chip is chosen the device
// is left out, and the subtitle begins with the direction arrow.
void TestHistoryPage::rowsNameTheirDeviceOnlyInTheAllView()
{
    Page p;
    const QString longName = u"A"_s.repeated(40);
    p.add(fpA, PowerHistoryDirection::outgoing, longName);
    p.add(fpB, PowerHistoryDirection::outgoing, u"Den"_s);
    // The model object stays the same across filter changes, so this pointer can be kept while its
    // rows are replaced.
    const HistoryListModel *model = p.controller.entries();
    QCOMPARE(model->rowCount(), 2);
    // The 40 letters are cut to 29 plus three dots, 32 characters in all. The marks U+2068 and
    // U+2069 isolate the name, so that a name written right to left cannot reorder the arrow and
    // the time after it.
    QVERIFY(model->rows().at(1).subtitle.startsWith(u"\u2068"_s + u"A"_s.repeated(29) + u"...\u2069 • ↑ • "_s));
    QVERIFY(model->rows().at(0).subtitle.startsWith(u"\u2068Den\u2069 • ↑ • "_s));
    p.controller.selectFilter(1); // fpA: its chip names the device
    QCOMPARE(model->rowCount(), 1);
    QVERIFY(model->rows().at(0).subtitle.startsWith(u"↑ • "_s));
    QCOMPARE(p.controller.filters().at(1).toMap().value(u"label"_s).toString(), u"A"_s.repeated(29) + u"..."_s);
    // The chip carries both forms: `label` is cut like the subtitle, while `name` keeps all 40
    // letters.
    QCOMPARE(p.controller.filters().at(1).toMap().value(u"name"_s).toString(), longName);
}

// Walks the selection through its whole life with three entries: into the mode by long press and
// by button, out of it by removing the last id and by inverting a full selection. The spy counts
// the mode changes along the way.
void TestHistoryPage::selection()
{
    Page p;
    const QString one = p.add(fpA);
    const QString two = p.add(fpA);
    const QString three = p.add(fpB);
    QSignalSpy modes(&p.controller, &HistoryPageController::selectionActiveChanged);
    HistoryListModel *model = p.controller.entries();

    // A long press enters the mode and selects its row in one step, unlike the "Select" button
    // further down, which starts with nothing selected.
    p.controller.longPress(two);
    QVERIFY(p.controller.selectionMode());
    QVERIFY(!p.controller.selectButtonVisible());
    QCOMPARE(p.controller.selectedIds(), QSet<QString>{two});
    QVERIFY(model->rows().at(rowOf(model, two)).selected);
    QVERIFY(!model->rows().at(rowOf(model, one)).selected);
    QCOMPARE(p.controller.barSelectedCount(), 1);
    QCOMPARE(p.controller.barTotalCount(), 3);
    QVERIFY(p.controller.canSelectAll());

    p.controller.activate(one);  // a tap toggles while selecting
    p.controller.longPress(one); // a long press never removes
    QCOMPARE(p.controller.selectedIds(), (QSet<QString>{one, two}));
    p.controller.selectAllShown();
    QCOMPARE(p.controller.barSelectedCount(), 3);
    QVERIFY(!p.controller.canSelectAll());
    // Taking `three` out of the full selection leaves `one` and `two`; inverting that leaves
    // `three` alone.
    p.controller.toggleSelection(three);
    p.controller.invertSelection();
    QCOMPARE(p.controller.selectedIds(), QSet<QString>{three});
    // Toggling the last one off ends the mode; the bar keeps its last count while it hides.
    p.controller.toggleSelection(three);
    QVERIFY(!p.controller.selectionMode());
    // The selection itself is already empty here. The count is what the hiding bar displays, so it
    // does not flash to 0 on the way out.
    QCOMPARE(p.controller.barSelectedCount(), 1);
    QVERIFY(!p.controller.canDeleteSelection());
    QVERIFY(!model->rows().at(rowOf(model, three)).selected);

    p.controller.enterSelectionMode(); // the "Select" button: nothing selected yet
    QVERIFY(p.controller.selectionMode());
    QVERIFY(p.controller.selectedIds().isEmpty());
    p.controller.selectAllShown();
    p.controller.invertSelection(); // everything was selected: the mode ends
    QVERIFY(!p.controller.selectionMode());
    // On by long press, off by the last toggle, on by the button, off by inverting a full
    // selection. Selecting more rows within the mode adds no signal.
    QCOMPARE(modes.size(), 4);
    QCOMPARE(modes.at(0).at(0).toBool(), true);
    QCOMPARE(modes.at(1).at(0).toBool(), false);
    QCOMPARE(modes.at(3).at(0).toBool(), false);
    p.controller.exitSelectionMode(); // nothing to end: no signal
    QCOMPARE(modes.size(), 4);
}

// Another chip shows other rows, so a selection carried over could hold entries the user no longer
// sees, and deleting would take them along.
void TestHistoryPage::choosingAChipEndsTheSelection()
{
    Page p;
    const QString a = p.add(fpA);
    p.add(fpB);
    p.controller.longPress(a);
    // `fpB` has the newer entry and so the first chip, which puts `fpA` at index 1.
    p.controller.selectFilter(1); // fpA
    QVERIFY(!p.controller.selectionMode());
    QVERIFY(p.controller.selectedIds().isEmpty());
    QCOMPARE(p.shownIds(), QStringList{a});
}

// When a selected entry disappears from the store, the whole mode ends, even though `b` is still
// there and selected. It does not end within the store's notification but on a timer with no
// delay.
void TestHistoryPage::selectionEndsAfterTheFrameWhenAnEntryGoes()
{
    Page p;
    const QString a = p.add(fpA);
    const QString b = p.add(fpA);
    p.controller.longPress(a);
    p.controller.addToSelection(b);
    test::runTask(p.history().removeHistoryEntry(a)); // deleted elsewhere, the settings page say
    // The removal is done, but the timer has not fired yet, so the mode is still on.
    QVERIFY(p.controller.selectionMode());
    // Advancing by zero fires what is due now, which stands for the end of the frame.
    p.f.timers.advance(Millis(0));
    QVERIFY(!p.controller.selectionMode());
    QVERIFY(p.controller.selectedIds().isEmpty());
}

void TestHistoryPage::leavingTheTabEndsTheSelection()
{
    Page p;
    const QString a = p.add(fpA);
    p.controller.longPress(a);
    QSignalSpy modes(&p.controller, &HistoryPageController::selectionActiveChanged);
    // Hiding the page ends the mode just as a user action does, and the signal goes out exactly
    // once, so that a listener outside the page can follow.
    p.controller.setPageVisible(false);
    QVERIFY(!p.controller.selectionMode());
    QCOMPARE(modes.size(), 1);
    QCOMPARE(modes.first().first().toBool(), false);
}

// Only an answer of true deletes. The invalid `QVariant()` stands for a dialog dismissed without a
// choice and must act like false. The notice is prefixed with the number only when more than one
// entry went.
void TestHistoryPage::deleteSelected_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<QString>("notice");
    QTest::newRow("one") << 1 << QVariant(true) << u"Deleted permanently"_s;
    QTest::newRow("three") << 3 << QVariant(true) << u"(3) Deleted permanently"_s;
    QTest::newRow("cancelled") << 2 << QVariant(false) << QString();
    QTest::newRow("dismissed") << 2 << QVariant() << QString();
}

void TestHistoryPage::deleteSelected()
{
    QFETCH(int, count);
    QFETCH(QVariant, answer);
    QFETCH(QString, notice);
    Page p;
    QStringList ids;
    for (int i = 0; i < 4; ++i)
        ids << p.add(fpA);
    p.controller.enterSelectionMode();
    for (int i = 0; i < count; ++i)
        p.controller.toggleSelection(ids.at(i));
    // The task runs up to its dialog and waits there. Running it to its end has to come after the
    // route is closed, because nothing else here would answer the question.
    auto task = p.controller.deleteSelectedNow();
    QTRY_VERIFY(p.top() != nullptr);
    QCOMPARE(p.top()->routeSpec().properties.value(u"title"_s).toString(), u"Delete selected?"_s);
    QCOMPARE(p.top()->routeSpec().properties.value(u"message"_s).toString(), u"This action cannot be undone."_s);
    p.top()->close(answer);
    test::runTask(std::move(task));
    // Comparing against `QVariant(true)` makes both false and the invalid value count as not
    // deleted.
    const bool deleted = answer == QVariant(true);
    QCOMPARE(p.historyIds().size(), deleted ? 4 - count : 4);
    for (int i = 0; i < count; ++i)
        QCOMPARE(p.historyIds().contains(ids.at(i)), !deleted);
    // After a refusal the selection mode stays on, so the user does not have to select the rows
    // again.
    QCOMPARE(p.controller.selectionMode(), !deleted);
    QCOMPARE(p.notice(), notice);
}

// New entries that arrive while the confirmation is open stay, even after "Select all".
void TestHistoryPage::deleteSelectedKeepsWhatArrivedMeanwhile()
{
    Page p;
    const QString old1 = p.add(fpA);
    const QString old2 = p.add(fpB);
    p.controller.enterSelectionMode();
    p.controller.selectAllShown();
    auto task = p.controller.deleteSelectedNow();
    QTRY_VERIFY(p.top() != nullptr);
    // Arrives after "Select all" and before the answer. What is deleted must be the ids selected
    // earlier, not whatever is shown when the dialog closes.
    const QString arrived = p.add(fpA, PowerHistoryDirection::incoming);
    QVERIFY(p.controller.selectionMode());
    p.top()->close(true);
    test::runTask(std::move(task));
    QCOMPARE(p.historyIds(), QStringList{arrived});
    // The count is 2, the entries actually selected, although three were in the history when the
    // dialog was answered.
    QCOMPARE(p.notice(), u"(2) Deleted permanently"_s);
    Q_UNUSED(old1);
    Q_UNUSED(old2);
}

// Deleting a single row from its menu asks no question and shows no notice, unlike deleting a
// selection.
void TestHistoryPage::rowMenuDeletesAtOnce()
{
    Page p;
    const QString a = p.add(fpA);
    const QString b = p.add(fpA);
    p.controller.deleteEntry(a);
    // `deleteEntry` is called without a task to wait for, so the store is polled until the entry
    // is gone.
    QTRY_COMPARE(p.historyIds(), QStringList{b});
    QCOMPARE(p.f.ui->navigator().depth(), 0);
    QCOMPARE(p.notice(), QString());
}

void TestHistoryPage::clearing_data()
{
    QTest::addColumn<int>("chip"); // -1: all
    // Names the entries expected to survive, newest first, in the order office, sender, local.
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("notice");
    // Chips: Office (fpA), 10.0.0.9 (a refused sender), This Device.
    QTest::newRow("all") << -1 << QStringList{} << u"Clear history?"_s << u"History cleared"_s;
    QTest::newRow("one device") << 0 << QStringList{u"sender"_s, u"local"_s} << u"Clear history for Office?"_s
                                << u"History cleared for Office"_s;
    // This sender has no fingerprint, so its address serves both as the chip's name and as what
    // picks its entries.
    QTest::newRow("a refused sender by its address")
        << 1 << QStringList{u"office"_s, u"local"_s} << u"Clear history for 10.0.0.9?"_s
        << u"History cleared for 10.0.0.9"_s;
    // The refused sender lacks a fingerprint just as local entries do. Its entry must survive, so
    // a missing fingerprint alone cannot decide what belongs to this device.
    QTest::newRow("this device: only the local entries")
        << 2 << QStringList{u"office"_s, u"sender"_s} << u"Clear history for This Device?"_s
        << u"History cleared for This Device"_s;
}

// As the home shell's button does it: with what the page remembers.
void TestHistoryPage::clearing()
{
    QFETCH(int, chip);
    QFETCH(QStringList, kept);
    QFETCH(QString, title);
    QFETCH(QString, notice);
    Page p;
    // Ids are known only once the entries exist, so each is mapped to a short name that the data
    // rows can use.
    QHash<QString, QString> names;
    names.insert(p.add(std::nullopt, PowerHistoryDirection::local), u"local"_s);
    names.insert(p.add(std::nullopt, PowerHistoryDirection::incoming, {}, u"10.0.0.9"_s), u"sender"_s);
    names.insert(p.add(fpA, PowerHistoryDirection::outgoing, u"Office"_s), u"office"_s);
    // Choosing the chip also updates the remembered filter, which is all that the next line hands
    // over about the choice. An index of -1 goes back to all entries.
    p.controller.selectFilter(chip);
    auto task = confirmClearHistory(&p.controller, selectedHistoryFilter());
    QTRY_VERIFY(p.top() != nullptr);
    QCOMPARE(p.top()->routeSpec().properties.value(u"title"_s).toString(), title);
    p.top()->close(true);
    test::runTask(std::move(task));
    QStringList left;
    // The order is compared too, so clearing one device must leave the others as they were.
    for (const QString &id : p.historyIds())
        left << names.value(id);
    QCOMPARE(left, kept);
    QCOMPARE(p.notice(), notice);
}

void TestHistoryPage::clearingAnEmptyHistoryAsksNothing()
{
    Page p;
    // Nothing here would answer a dialog, so the task has to finish by itself. The depth confirms
    // that none was opened.
    test::runTask(confirmClearHistory(&p.controller));
    QCOMPARE(p.f.ui->navigator().depth(), 0);
    // Cancelled: nothing changes, nothing shows.
    p.add(fpA);
    // With an entry present the question does appear, and answering it with false keeps the entry
    // and stays silent.
    auto task = confirmClearHistory(&p.controller);
    p.answerTop(false);
    test::runTask(std::move(task));
    QCOMPARE(p.historyIds().size(), 1);
    QCOMPARE(p.notice(), QString());
}

void TestHistoryPage::failedClearingKeepsTheHistory_data()
{
    QTest::addColumn<bool>("all");
    QTest::newRow("all") << true;
    QTest::newRow("one device") << false;
}

// The store refuses the clearing: every entry stays stored and shown, and the error shows in place
// of the notice.
void TestHistoryPage::failedClearingKeepsTheHistory()
{
    QFETCH(bool, all);
    Page p;
    p.add(std::nullopt, PowerHistoryDirection::local);
    p.add(fpA, PowerHistoryDirection::outgoing, u"Office"_s);
    const QStringList before = p.historyIds();
    QCOMPARE(p.shownIds(), before);
    // From here on writes under the history key fail, while the two entries added above are
    // already stored.
    p.f.persistence.store->failWritesOf(prefkey::history);
    auto task = confirmClearHistory(&p.controller, all, u"Office"_s, fpA);
    p.answerTop(true);
    test::runTask(std::move(task));
    QCOMPARE(p.historyIds(), before);
    // Reads the entries back from persistence, not from the notifier's state. Together with
    // `shownIds` this covers what is stored, what is held in memory and what the page shows.
    QCOMPARE(p.f.container.read(persistenceProvider).getHistory().size(), before.size());
    QCOMPARE(p.shownIds(), before);
    SnackBarController &bars = p.f.ui->snackBars();
    QVERIFY(bars.isVisible());
    QCOMPARE(bars.icon(), u"error"_s);
    // The text comes from the failing store, so the error itself reaches the user and no general
    // message replaces it.
    QCOMPARE(bars.message(), u"injected write failure for \"history\""_s);
}

// A new entry, a removal or a language change moves single rows: the view keeps its place.
void TestHistoryPage::rowsChangeInPlace()
{
    Page p;
    const QString a = p.add(fpA);
    const QString b = p.add(fpA);
    HistoryListModel *model = p.controller.entries();
    // A model reset would make the view rebuild all its rows and lose its place. Spies on the
    // single kinds of change show that the model updates with small steps instead.
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    const QString c = p.add(fpA);
    QCOMPARE(inserted.size(), 1);
    // Argument 1 of the signal is the first row inserted, after the parent index. The newest entry
    // goes to row 0.
    QCOMPARE(inserted.first().at(1).toInt(), 0);
    test::runTask(p.history().removeHistoryEntry(b));
    QCOMPARE(removed.size(), 1);
    // The rows were c, b, a, so b leaves from row 1.
    QCOMPARE(removed.first().at(1).toInt(), 1);
    QCOMPARE((QStringList{model->rows().at(0).id, model->rows().at(1).id}), (QStringList{c, a}));
    // Rows that only moved up or down are not reported as changed.
    QCOMPARE(changed.size(), 0);
    test::runTask(LocaleSettings::instance().selectLocale(AppLocale::de));
    // Two rows are left, and the new language changes the text of both, which arrives as two
    // changes in place.
    QCOMPARE(changed.size(), 2);
    test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en));
    QCOMPARE(resets.size(), 0);
}

// Opens the sheet for two kinds of entry, a failed command that was sent and a refused one that
// was received, and reads what it would show from the properties of its route.
void TestHistoryPage::detailsSheet()
{
    Page p;
    // Built by hand, because `add` makes only performed sleep entries and sets neither a device
    // type nor a status code.
    test::runTask(p.history().addHistoryEntry(PowerHistoryRecord{
        PowerAction::lock, PowerHistoryDirection::outgoing, PowerHistoryResult::failed,
        HistoryDetails{
            .alias = u"Office"_s, .deviceType = DeviceType::windows, .fingerprint = fpA, .statusCode = 403}}));
    const QString refused = p.add(std::nullopt, PowerHistoryDirection::incoming, {}, u"10.0.0.9"_s);
    // The refused entry was added later and is at 0, so the lock entry is at 1.
    const QString lock = p.history().state().at(1).id;

    auto task = p.controller.showDetailsNow(lock);
    QTRY_VERIFY(p.top() != nullptr);
    QCOMPARE(p.top()->kind(), RouteKind::Sheet);
    const QVariantMap props = p.top()->routeSpec().properties;
    QCOMPARE(props.value(u"title"_s).toString(), u"Lock"_s);
    QVERIFY(props.value(u"canRepeat"_s).toBool());
    const QVariantList details = props.value(u"details"_s).toList();
    // One line each for the device with its direction, the time, and the result.
    QCOMPARE(details.size(), 3);
    QCOMPARE(details.at(0).toMap().value(u"text"_s).toString(), u"\u2068Office\u2069 • ↑ (Sent)"_s);
    QCOMPARE(details.at(0).toMap().value(u"icon"_s).toString(), u"desktop_windows"_s);
    QCOMPARE(details.at(1).toMap().value(u"icon"_s).toString(), u"schedule"_s);
    // The status code 403 is turned into words, and the number is kept behind them.
    QCOMPARE(details.at(2).toMap().value(u"text"_s).toString(), u"No permission (#403)"_s);
    QCOMPARE(details.at(2).toMap().value(u"icon"_s).toString(), u"error"_s);
    QVERIFY(details.at(2).toMap().value(u"error"_s).toBool());
    QVERIFY(!details.at(1).toMap().value(u"error"_s).toBool());
    p.top()->close();
    test::runTask(std::move(task));

    // A sender refused before it was identified: shown by its address, never repeated.
    auto other = p.controller.showDetailsNow(refused);
    QTRY_VERIFY(p.top() != nullptr);
    const QVariantMap refusedProps = p.top()->routeSpec().properties;
    QVERIFY(!refusedProps.value(u"canRepeat"_s).toBool());
    QCOMPARE(refusedProps.value(u"details"_s).toList().first().toMap().value(u"text"_s).toString(),
             u"\u206810.0.0.9\u2069 • ↓ (Received)"_s);
    // Answers "repeat" although this sheet does not offer it. The task must still come to its end,
    // and the row does not offer repeating either.
    p.top()->close(u"repeat"_s);
    test::runTask(std::move(other));
    QVERIFY(!p.controller.entries()->rows().at(rowOf(p.controller.entries(), refused)).canRepeat);
}

// Two separate switches: `wide` turns on at exactly 700, so 699 is just below it, while the card
// style already holds at 699 and not at 420. The chips sit lower, at 11 instead of 3, only when
// wide.
void TestHistoryPage::viewLayout_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("wide");
    QTest::addColumn<bool>("cards");
    QTest::addColumn<qreal>("rowTop");
    QTest::newRow("wide") << 1000 << true << true << qreal(11);
    QTest::newRow("700") << 700 << true << true << qreal(11);
    QTest::newRow("699") << 699 << false << true << qreal(3);
    QTest::newRow("narrow") << 420 << false << false << qreal(3);
}

void TestHistoryPage::viewLayout()
{
    QFETCH(int, width);
    QFETCH(bool, wide);
    QFETCH(bool, cards);
    QFETCH(qreal, rowTop);
    test::UiFixture f;
    f.attach();
    QQuickItem *page = f.loadView(u"HistoryPage.qml"_s, {}, QSize(width, 700));
    QCOMPARE(page->property("wide").toBool(), wide);
    QCOMPARE(page->property("cardStyle").toBool(), cards);
    QQuickItem *chips = f.findItem(u"historyFilterRow"_s);
    QVERIFY(chips);
    QCOMPARE(chips->y(), rowTop);
    // In the card style the chips start at the left edge of their parent; otherwise they bring
    // their own margin of 16.
    QCOMPARE(chips->x(), cards ? 0.0 : 16.0);
    QQuickItem *list = f.findItem(u"historyList"_s);
    // Cards leave 32 for the margins and stop growing at 500: 1000 would give 968 and 699 would
    // give 667, so both end at 500. Without cards the list takes the full 420.
    QCOMPARE(list->width(), cards ? std::min<qreal>(width - 32, 500) : qreal(width));
    // The selection bar is hidden and lets taps through until the mode starts.
    QQuickItem *bar = f.findItem(u"historySelectionBar"_s);
    QVERIFY(!bar->isVisible());
    // The fixture has no entries here, so the empty state stands in place of the rows.
    QVERIFY(f.findItem(u"historyEmptyState"_s)->isVisible());
}

namespace {
// Every control and list item below `item` without an accessible name, by object name or class.
void unnamed(QObject *object, QStringList &out)
{
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        // Leaves out the whole subtree of a hidden item. Callers must therefore wait until what
        // they want checked is visible, or it passes unseen.
        if (!item->isVisible())
            return;
        // An item without an accessible interface is no finding, but the walk still goes on to its
        // children.
        if (QAccessibleInterface *a = QAccessible::queryAccessibleInterface(item)) {
            const QAccessible::Role role = a->role();
            const bool control = role == QAccessible::Button || role == QAccessible::CheckBox
                                 || role == QAccessible::RadioButton || role == QAccessible::ListItem
                                 || role == QAccessible::PushButton;
            if (control && a->text(QAccessible::Name).isEmpty())
                out << (item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                     : item->objectName());
        }
        // Follows the visual children, which is how items are nested on screen, and collects into
        // the same list.
        for (QQuickItem *child : item->childItems())
            unnamed(child, out);
    }
}
} // namespace

// Tab reaches a row, and Return opens its details as a tap does.
void TestHistoryPage::rowsTakeTheKeyboard()
{
    test::UiFixture f;
    f.attach();
    PowerHistoryNotifier &history = f.container.read(powerHistoryProvider);
    test::runTask(history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::local, PowerHistoryResult::performed}));
    f.loadView(u"HistoryPage.qml"_s, {}, QSize(800, 700));
    QQuickItem *row = nullptr;
    // The list creates its rows after loading, so the row is waited for and then kept for the
    // comparison with the focused item.
    QTRY_VERIFY((row = f.findItem(u"historyRow0"_s)));
    // Keyboard focus belongs to the active window, so the window must be active before Tab can
    // move it.
    f.window()->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(f.window()));
    bool reached = false;
    // Other controls come before the row in the tab order. Twelve steps bound the search, so a row
    // that cannot be reached fails the test instead of looping forever.
    for (int i = 0; i < 12 && !reached; ++i) {
        QTest::keyClick(f.window(), Qt::Key_Tab);
        reached = f.window()->activeFocusItem() == row;
    }
    QVERIFY(reached);
    QTest::keyClick(f.window(), Qt::Key_Return);
    QTRY_VERIFY(f.ui->navigator().top() != nullptr);
    QCOMPARE(f.ui->navigator().top()->kind(), RouteKind::Sheet);
    f.ui->navigator().top()->close();
}

void TestHistoryPage::viewControlsAreNamed()
{
    test::UiFixture f;
    f.attach();
    PowerHistoryNotifier &history = f.container.read(powerHistoryProvider);
    test::runTask(history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::sleep, PowerHistoryDirection::local, PowerHistoryResult::performed}));
    test::runTask(history.addHistoryEntry(
        PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::outgoing, PowerHistoryResult::failed,
                           HistoryDetails{.alias = u"Office"_s, .fingerprint = fpA}}));
    QQuickItem *page = f.loadView(u"HistoryPage.qml"_s, {}, QSize(800, 700));
    // Two entries make rows 0 and 1. Waiting for the second keeps the walk below from running
    // before both exist.
    QTRY_VERIFY(f.findItem(u"historyRow1"_s));
    QStringList missing;
    unnamed(page, missing);
    QCOMPARE(missing, QStringList{});
    QAccessibleInterface *row = QAccessible::queryAccessibleInterface(f.findItem(u"historyRow0"_s));
    QVERIFY(row);
    QCOMPARE(row->role(), QAccessible::ListItem);
    // The lock entry was added last and so is the first row.
    QCOMPARE(row->text(QAccessible::Name), u"Lock"_s);
    // Each row's menu names its device and time, not "Menu" on every row.
    const auto t = LocaleSettings::instance().currentTranslations();
    for (const PowerHistoryEntry &entry : history.state()) {
        const QString device = entry.direction == PowerHistoryDirection::local ? u"This Device"_s : u"Office"_s;
        // The time is formatted by the same function the page uses, so the test does not depend on
        // when it runs. The two entries differ by device, so their menu names differ even with the
        // same time.
        const QString menuName = u"Menu for "_s + device + u", "_s + historyTimeText(*t, entry.timestamp);
        QCOMPARE(test::accessibleControls(f.window(), QAccessible::Button, menuName).size(), 1);
    }
    QCOMPARE(test::accessibleControls(f.window(), QAccessible::Button, u"Menu"_s).size(), 0);
    QAccessibleInterface *chip = QAccessible::queryAccessibleInterface(f.findItem(u"filterChip0"_s));
    QCOMPARE(chip->text(QAccessible::Name), u"Office"_s);
    // A chip is announced as a choice with its state, not as a plain button.
    const QList<QObject *> chips = test::accessibleControls(f.window(), QAccessible::CheckBox, u"Office"_s);
    QCOMPARE(chips.size(), 1);
    // Two devices are present, so all entries are shown and the Office chip is there but not
    // chosen.
    QVERIFY(!QAccessible::queryAccessibleInterface(chips.first())->state().checked);

    // In selection mode, with the bar up.
    auto *controller = page->findChild<HistoryPageController *>();
    QVERIFY(controller);
    // The signal is declared by the QML page and has no C++ member to point at, so it is named by
    // its signature as a string.
    QSignalSpy pageSignal(page, SIGNAL(selectionModeChanged(bool)));
    controller->enterSelectionMode();
    QCOMPARE(pageSignal.size(), 1);
    // The bar and the row buttons appear after the mode has changed, so both are waited for before
    // names and check boxes are examined.
    QTRY_VERIFY(f.findItem(u"historySelectionBar"_s)->isVisible());
    QTRY_VERIFY(f.findItem(u"rowSelectButton"_s)->isVisible());
    const QList<QObject *> selects = test::accessibleControls(
        f.window(), QAccessible::CheckBox, LocaleSettings::instance().currentTranslations()->selection().select());
    // One check box for each of the two rows, found by the translated label that they share.
    QCOMPARE(selects.size(), 2);
    auto *select = qobject_cast<QQuickItem *>(selects.first());
    QVERIFY(!QAccessible::queryAccessibleInterface(select)->state().checked);
    // A real click at the item's place, so the test also shows that nothing lies over the button
    // and that the new state reaches the accessible interface.
    test::clickItem(f.window(), select);
    QTRY_VERIFY(QAccessible::queryAccessibleInterface(select)->state().checked);
    missing.clear();
    unnamed(page, missing);
    unnamed(f.findItem(u"historySelectionBar"_s), missing);
    QCOMPARE(missing, QStringList{});

    // A page destroyed while selecting ends the mode for the shell.
    f.loadView(u"PowerPage.qml"_s);
    // The first signal came from entering the mode. The second must go out while the page is being
    // destroyed, or the shell would go on as if entries were still being selected.
    QCOMPARE(pageSignal.size(), 2);
    QCOMPARE(pageSignal.last().first().toBool(), false);
}

// The theme's compact density: the row menu's rows are the controls' dense height, not the
// normal 48.
void TestHistoryPage::rowMenuIsCompact()
{
    test::UiFixture f;
    f.attach();
    test::runTask(f.container.read(powerHistoryProvider)
                      .addHistoryEntry(PowerHistoryRecord{PowerAction::lock, PowerHistoryDirection::outgoing,
                                                          PowerHistoryResult::performed,
                                                          HistoryDetails{.alias = u"Office"_s, .fingerprint = fpA}}));
    f.loadView(u"HistoryPage.qml"_s, {}, QSize(800, 700));
    QQuickItem *button = nullptr;
    QTRY_VERIFY((button = f.findItem(u"rowMenuButton"_s)));
    // Emits the button's signal directly, which opens the menu without a pointer and without the
    // row being hovered.
    QMetaObject::invokeMethod(button, "clicked");
    QQuickItem *details = nullptr;
    // The entry may exist before its menu is open, so being visible is asked for as well before
    // its height is measured.
    QTRY_VERIFY((details = f.findItem(u"rowDetailsItem"_s)) && details->isVisible());
    QCOMPARE(details->height(), 40.0);
}

QTEST_MAIN(TestHistoryPage)
} // namespace tst_history_page

#include "tst_history_page.moc"
