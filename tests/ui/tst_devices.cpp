// The devices tab, adding a device and the device edit panel: their rules without a display, their
// controllers over the real stores and a scripted network, and their views offscreen.
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/settings/persistence_service.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/favorite_devices.h"
#include "net/server/server_notifier.h"
#include "support/accessibility.h"
#include "support/fake_device_network.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "support/view_checks.h"
#include "ui/devices/add_device_controllers.h"
#include "ui/devices/device_dialogs.h"
#include "ui/devices/device_rules.h"
#include "ui/devices/devices_page_controller.h"
#include "ui/devices/reorderable_list.h"
#include "ui/snack_bar.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

using namespace vv;
using namespace vv::ui;
using namespace Qt::StringLiterals;

namespace tst_devices {

using OptionalEdits = std::optional<FavoriteEdits>;
using OptionalText = std::optional<QString>;

namespace {

// Four different letters, so the first four characters are enough to tell ids and pair ids apart.
// Letters and not digits, so that toUpper() really changes the text where a test checks matching
// without regard to case.
const QString fpA = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
const QString fpB = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
const QString fpC = QStringLiteral("cccccccccccccccccccccccccccccccccccccccc");
const QString fpD = QStringLiteral("dddddddddddddddddddddddddddddddddddddddd");

// A paired device with values derived from its fingerprint: fpA gives the id "key-aaaa" and the
// pair id "pair-aaaa". No edited name is set and the permissions keep their default, which the
// tables below count on being 1022.
FavoriteDevice fav(const QString &fp, const char *alias, const QString &ip = QStringLiteral("192.168.1.10"))
{
    return FavoriteDevice{.id = QStringLiteral("key-") + fp.left(4),
                          .fingerprint = fp,
                          .ip = ip,
                          .port = 41285,
                          .alias = QString::fromUtf8(alias),
                          .deviceType = DeviceType::mac,
                          .pairId = QStringLiteral("pair-") + fp.left(4)};
}

// Steps of a script, "|" between them.
QStringList steps(const char *script) { return QString::fromUtf8(script).split(QLatin1Char('|')); }

// Builds the stored preferences a test starts from. Favourites are written as JSON texts, so
// loading them goes through the real parsing. The device name "Desk" and port 41285 are there even
// when there are no favourites.
PrefMap prefsWith(const QList<FavoriteDevice> &favorites)
{
    QStringList texts;
    for (const auto &f : favorites)
        texts << f.toJson();
    return {{prefkey::devices, texts}, {prefkey::alias, QStringLiteral("Desk")}, {prefkey::port, qint64(41285)}};
}

// Reduces stored favourites to their fingerprints, so a comparison shows order and membership and
// ignores the other fields.
QStringList fingerprints(const QList<FavoriteDevice> &list)
{
    QStringList out;
    for (const auto &f : list)
        out << f.fingerprint;
    return out;
}

// The same for the rows handed to a view. A row without a fingerprint gives an empty entry and is
// not skipped, so it still makes a comparison fail.
QStringList fingerprints(const QVariantList &rows)
{
    QStringList out;
    for (const QVariant &row : rows)
        out << row.toMap().value(QStringLiteral("fingerprint")).toString();
    return out;
}

// The open route on top when it shows that view.
Route *topRoute(test::UiFixture &f, const QString &file)
{
    // Compares just the file name at the end of the URL. Null stands both for an empty navigator
    // and for another view on top.
    Route *r = f.ui->navigator().top();
    return r && r->routeSpec().source.fileName() == file ? r : nullptr;
}

// The fixture of the tests below: real stores over prepared preferences, and a scripted network in
// place of the real one. The base is built first with the preferences, then the network member,
// and then the constructor body runs, so the network exists when it is handed to the container
// although it is declared last.
struct Fixture : test::UiFixture {
    explicit Fixture(const QList<FavoriteDevice> &favorites = {}) : UiFixture(prefsWith(favorites))
    {
        // Has to come before attach(), so that the pages read the scripted network. The fixture
        // and the container share ownership, which lets a test go on changing the network's
        // answers after this.
        container.override(deviceNetworkProvider, std::shared_ptr<DeviceNetwork>(network));
        attach();
    }
    // Reads through the persistence service and not from a notifier, so it shows what was really
    // written.
    QList<FavoriteDevice> stored() { return persistence.service->getFavoriteDevices(); }
    std::shared_ptr<test::FakeDeviceNetwork> network = std::make_shared<test::FakeDeviceNetwork>();
};

TranslationsPtr texts() { return LocaleSettings::instance().currentTranslations(); }

} // namespace

// The tests that need stores build a Fixture of their own, so writes and recorded network calls of
// one data row do not reach the next.
class TestDevices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void applyEdits_data();
    void applyEdits();
    void permissionRows_data();
    void permissionRows();
    void nameEdit_data();
    void nameEdit();
    void reorder_data();
    void reorder();
    void failedReorderShowsTheStoredOrderAgain();
    void rename_data();
    void rename();
    void failedRestartIsShown();
    void editWritesIntoTheFavouriteAsStoredNow();
    void permissionChangeGreetsThePeer_data();
    void permissionChangeGreetsThePeer();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void failedDeleteKeepsTheFavourite();
    void editPanel_data();
    void editPanel();
    void addDialogOffersTheUnpairedDevices();
    void addDialogTaps();
    void manualAddress_data();
    void manualAddress();
    void pageLayout_data();
    void pageLayout();
    void everyControlIsNamed();
    void rowsNameTheirDevice();
    void keyboardMovesARow_data();
    void keyboardMovesARow();
    void keyboardOpensTheEditPanel_data();
    void keyboardOpensTheEditPanel();
};

// ---- rules ----

void TestDevices::applyEdits_data()
{
    QTest::addColumn<FavoriteDevice>("stored");
    QTest::addColumn<FavoriteEdits>("edits");
    QTest::addColumn<FavoriteDevice>("expected");
    // Refreshed by discovery and a new pairing while the panel was open.
    const FavoriteDevice now = fav(fpA, "Peer renamed", QStringLiteral("10.0.0.9"))
                                   .copyWith({.id = QStringLiteral("key-new"),
                                              .port = 41999,
                                              .macAddresses = QStringList{QStringLiteral("aa:bb:cc:dd:ee:ff")},
                                              .pairId = QStringLiteral("pair-new"),
                                              .remoteAllowedPowerActions = 6,
                                              .editedAlias = QStringLiteral("Old")});
    QTest::newRow("name") << now << FavoriteEdits{QStringLiteral("Lab"), 1022, false}
                          << now.copyWith({.editedAlias = QStringLiteral("Lab")});
    // In copyWith() a field left out keeps its value, so clearing an optional one needs the
    // explicit vv::none.
    QTest::newRow("name cleared") << now << FavoriteEdits{std::nullopt, 1022, false}
                                  << now.copyWith({.editedAlias = vv::none});
    QTest::newRow("hidden") << now << FavoriteEdits{QStringLiteral("Old"), 1022, true}
                            << now.copyWith({.hideDevice = true});
    // The panel does not offer the wake bit, so it is taken from the stored mask. Stored 1023 and
    // edited 6 give 6 plus the wake bit 1, which is 7.
    QTest::newRow("permissions, wake bit kept")
        << now.copyWith({.allowedPowerActions = 1023}) << FavoriteEdits{QStringLiteral("Old"), 6, false}
        << now.copyWith({.allowedPowerActions = 7});
    // A bit outside the known ones also comes from the stored mask: 1024 stays, and the known part
    // is replaced by 2, giving 1026.
    QTest::newRow("unknown bit kept") << now.copyWith({.allowedPowerActions = 1024 | 1022})
                                      << FavoriteEdits{QStringLiteral("Old"), 2, false}
                                      << now.copyWith({.allowedPowerActions = 1024 | 2});
    // The reverse of the case above: the edits carry the wake bit, the stored mask does not. 1023
    // without bit 1 is the 1022 already stored, so nothing changes.
    QTest::newRow("wake bit of the edits ignored") << now << FavoriteEdits{QStringLiteral("Old"), 1023, false} << now;
}

void TestDevices::applyEdits()
{
    QFETCH(FavoriteDevice, stored);
    QFETCH(FavoriteEdits, edits);
    QFETCH(FavoriteDevice, expected);
    // Compares the whole favourite, so a field that the edits should have left alone, such as the
    // refreshed port or pair id, is checked as well.
    QCOMPARE(applyFavoriteEdits(stored, edits), expected);
}

void TestDevices::permissionRows_data()
{
    QTest::addColumn<qint64>("mask");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<qint64>("checkedMask");
    QTest::addColumn<qint64>("uncheckedMask");
    const auto bit = [](PowerAction a) { return actionBit(a); };
    // One row stands for two actions here. Display on and off share the displayOff row, and
    // keeping awake and stopping it share the keepAwake row.
    const qint64 display = bit(PowerAction::displayOn) | bit(PowerAction::displayOff);
    const qint64 keepAwake = bit(PowerAction::keepAwake) | bit(PowerAction::keepAwakeStop);
    QTest::newRow("sleep") << qint64(1022) << int(PowerAction::sleep) << true << qint64(1022)
                           << qint64(1022 & ~bit(PowerAction::sleep));
    QTest::newRow("display, both set") << qint64(1022) << int(PowerAction::displayOff) << true << qint64(1022)
                                       << qint64(1022 & ~display);
    // With half of the pair set the row counts as unchecked. Checking it sets both bits, and
    // unchecking it also clears the one that was set, leaving 0.
    QTest::newRow("display, only off set")
        << bit(PowerAction::displayOff) << int(PowerAction::displayOff) << false << display << qint64(0);
    QTest::newRow("keep awake, only start set")
        << bit(PowerAction::keepAwake) << int(PowerAction::keepAwake) << false << keepAwake << qint64(0);
    // Wake has no row, so it reads as unchecked although its bit is set in 1023, and setting it
    // either way returns the mask unchanged.
    QTest::newRow("wake is no row") << qint64(1023) << int(PowerAction::wake) << false << qint64(1023) << qint64(1023);
}

void TestDevices::permissionRows()
{
    QFETCH(qint64, mask);
    QFETCH(int, row);
    QFETCH(bool, checked);
    QFETCH(qint64, checkedMask);
    QFETCH(qint64, uncheckedMask);
    const PowerAction action = PowerAction(row);
    QCOMPARE(isPermissionRowChecked(mask, action), checked);
    QCOMPARE(withPermissionRow(mask, action, true), checkedMask);
    QCOMPARE(withPermissionRow(mask, action, false), uncheckedMask);
    QList<int> rows;
    // The ui:: prefix in this loop is needed: inside the class the plain name would find the test
    // slot permissionRows() and not the function under test.
    for (const PowerAction a : ui::permissionRows())
        rows << int(a);
    const auto index = [](PowerAction a) { return int(a); };
    // The order is part of the check, as it is the order in which the rows are offered. displayOn
    // and keepAwakeStop are missing because their partners' rows cover them.
    QCOMPARE(rows, (QList<int>{index(PowerAction::sleep), index(PowerAction::lock), index(PowerAction::displayOff),
                               index(PowerAction::restart), index(PowerAction::shutdown), index(PowerAction::logout),
                               index(PowerAction::keepAwake)}));
}

void TestDevices::nameEdit_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("edited");
    // Blanks decide whether anything was typed, but they are not trimmed from a name that has
    // other characters.
    QTest::newRow("kept as typed") << "  Lab  "
                                   << "  Lab  " << true;
    // Typing the peer's own name still counts as an edit, so the name is then fixed and does not
    // follow a later rename of the peer.
    QTest::newRow("the peer's own name typed") << "Peer"
                                               << "Peer" << true;
    // Nothing usable was typed, so the peer's name is shown again and the edit flag is off.
    QTest::newRow("empty") << ""
                           << "Peer" << false;
    QTest::newRow("blanks only") << "   "
                                 << "Peer" << false;
}

void TestDevices::nameEdit()
{
    QFETCH(QString, typed);
    QFETCH(QString, name);
    QFETCH(bool, edited);
    QCOMPARE(finishNameEdit(typed, QStringLiteral("Peer")), (NameEdit{name, edited}));
}

// ---- the devices page ----

void TestDevices::reorder_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("gap"); // the list's insertion index, counted with the row in place
    QTest::addColumn<int>("reported");
    QTest::addColumn<QStringList>("order");
    // The gap counts the dragged row, the reported index does not. Moving down therefore reports
    // one less: from 0 to gap 4 gives 3. Moving up needs no correction: from 3 to gap 0 gives 0.
    QTest::newRow("first to last") << 0 << 4 << 3 << QStringList{fpB, fpC, fpD, fpA};
    QTest::newRow("last to first") << 3 << 0 << 0 << QStringList{fpD, fpA, fpB, fpC};
    QTest::newRow("one place down") << 1 << 3 << 2 << QStringList{fpA, fpC, fpB, fpD};
    QTest::newRow("one place up") << 2 << 1 << 1 << QStringList{fpA, fpC, fpB, fpD};
    QTest::newRow("first below the third") << 0 << 3 << 2 << QStringList{fpB, fpC, fpA, fpD};
    // The gaps on both sides of a row mean its own place, so from 2 the gaps 2 and 3 both report 2
    // and leave the order alone.
    QTest::newRow("onto itself") << 2 << 2 << 2 << QStringList{fpA, fpB, fpC, fpD};
    QTest::newRow("just below itself") << 2 << 3 << 2 << QStringList{fpA, fpB, fpC, fpD};
}

// Follows a drop in two separate halves, the list model and then the page controller. They are not
// connected here, so the test itself carries the reported index from one to the other.
void TestDevices::reorder()
{
    QFETCH(int, from);
    QFETCH(int, gap);
    QFETCH(int, reported);
    QFETCH(QStringList, order);
    Fixture f({fav(fpA, "A"), fav(fpB, "B"), fav(fpC, "C"), fav(fpD, "D")});
    DevicesPageController page;
    page.begin(*f.ui);
    ReorderableListModel rows;
    rows.setItems(page.favorites());
    QSignalSpy moved(&rows, &ReorderableListModel::reordered);

    rows.drop(from, gap);
    // One signal per drop, and that includes the rows where nothing moves.
    QCOMPARE(moved.size(), 1);
    QCOMPARE(moved.at(0).at(0).toInt(), from);
    QCOMPARE(moved.at(0).at(1).toInt(), reported);
    // The list shows the drop before the store has it.
    QCOMPARE(fingerprints(rows.localItems()), order);

    // Takes the index after removal, as the signal reported it, and not the gap. Afterwards both
    // the stored list and the page's list must have the new order.
    test::runTask(page.reorderFavorites(from, reported));
    QCOMPARE(fingerprints(f.stored()), order);
    QCOMPARE(fingerprints(page.favorites()), order);
}

void TestDevices::failedReorderShowsTheStoredOrderAgain()
{
    Fixture f({fav(fpA, "A"), fav(fpB, "B"), fav(fpC, "C")});
    f.loadView(QStringLiteral("DevicesPage.qml"), {}, QSize(700, 600));
    auto *rows = test::findObject<ReorderableListModel>(f.window()->contentItem());
    QVERIFY(rows);
    QTRY_COMPARE(rows->count(), 3);

    // Holding the write opens a window in which the drop is shown but not yet stored. The failure
    // is armed at the same time and strikes when the write is let through.
    f.persistence.store->holdWrites(true);
    f.persistence.store->failNextWrites(1);
    rows->drop(0, 3);
    // The list shows the drop while the store writes it.
    test::settle();
    QCOMPARE(fingerprints(rows->localItems()), (QStringList{fpB, fpC, fpA}));
    // New writes are no longer held, and release() then lets the waiting one run into its failure.
    // The model has to fall back to the order that is still stored.
    f.persistence.store->holdWrites(false);
    f.persistence.store->release();
    QTRY_COMPARE(fingerprints(rows->localItems()), (QStringList{fpA, fpB, fpC}));
    QTRY_VERIFY(f.ui->snackBars().isVisible());
    QCOMPARE(f.ui->snackBars().icon(), QStringLiteral("error"));
    QVERIFY(!f.ui->snackBars().message().isEmpty());

    // A drop that is stored stays.
    rows->drop(0, 3);
    // The failure was armed for one write, so this second drop goes through. The store is waited
    // for first, and the model must then still show the same order.
    QTRY_COMPARE(fingerprints(f.stored()), (QStringList{fpB, fpC, fpA}));
    QCOMPARE(fingerprints(rows->localItems()), (QStringList{fpB, fpC, fpA}));
}

void TestDevices::rename_data()
{
    QTest::addColumn<OptionalText>("answer");
    QTest::addColumn<std::optional<ServerState>>("server"); // what the restart gives
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("names"); // the names the settings published, in order
    QTest::addColumn<qint64>("port");
    const QStringList nothing;
    // The full sequence after a restart: restart with the new name and the current port, clear the
    // found devices, scan afresh. A row with an empty list expects that the server is not touched
    // at all.
    const QStringList restarted{QStringLiteral("restart Lab:41285"), QStringLiteral("clear"),
                                QStringLiteral("scan initial")};
    QTest::newRow("cancelled") << OptionalText() << std::optional(ServerState{}) << nothing << nothing << qint64(41285);
    QTest::newRow("empty") << OptionalText(QString()) << std::optional(ServerState{}) << nothing << nothing
                           << qint64(41285);
    QTest::newRow("same name") << OptionalText(QStringLiteral("Desk")) << std::optional(ServerState{}) << nothing
                               << nothing << qint64(41285);
    // The name is published twice: once when the typed name is stored, and again when the name the
    // restarted server reports is stored.
    QTest::newRow("new name") << OptionalText(QStringLiteral("Lab"))
                              << std::optional(ServerState{.alias = QStringLiteral("Lab"), .port = 41285}) << restarted
                              << QStringList{QStringLiteral("Lab"), QStringLiteral("Lab")} << qint64(41285);
    // The server's answer wins over what was typed. "Lab" is published first, then "Host", and the
    // port moves from 41285 to 41286.
    QTest::newRow("the server's own name and port stored")
        << OptionalText(QStringLiteral("Lab"))
        << std::optional(ServerState{.alias = QStringLiteral("Host"), .port = 41286}) << restarted
        << QStringList{QStringLiteral("Lab"), QStringLiteral("Host")} << qint64(41286);
    // Without a state from the restart there is nothing to take over, so the typed name is
    // published once and the port stays. Discovery still starts over.
    QTest::newRow("no server state") << OptionalText(QStringLiteral("Lab")) << std::optional<ServerState>() << restarted
                                     << QStringList{QStringLiteral("Lab")} << qint64(41285);
}

void TestDevices::rename()
{
    QFETCH(OptionalText, answer);
    QFETCH(std::optional<ServerState>, server);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, names);
    QFETCH(qint64, port);
    Fixture f;
    // Copies the row's answer into the hook. Name and port are ignored here, as the recorded calls
    // show what was asked for.
    f.network->restart = [server](const QString &, qint64) { return server; };
    SettingsNotifier &settings = f.container.read(settingsProvider);
    QStringList published;
    // Records the name at every change of the settings, in order, which lets the test see a value
    // that is replaced shortly afterwards.
    QObject::connect(&settings, &Notifier::changed, &settings, [&] { published << settings.state().deviceName; });
    DevicesPageController page;
    page.begin(*f.ui);
    // Starts the task without waiting for its end, because it stops at the dialog until the test
    // answers it.
    const auto done = test::launch(page.renameThisDevice());
    Route *dialog = topRoute(f, QStringLiteral("TextInputDialog.qml"));
    QVERIFY(dialog);
    QCOMPARE(dialog->routeSpec().properties.value(QStringLiteral("initialValue")).toString(), QStringLiteral("Desk"));
    QCOMPARE(dialog->routeSpec().properties.value(QStringLiteral("numeric")).toBool(), false);
    // An invalid QVariant is what a dismissed dialog returns. It differs from an empty text, which
    // has a row of its own.
    dialog->close(answer ? QVariant(*answer) : QVariant());
    QVERIFY(test::waitUntil([&] { return *done; }));
    QCOMPARE(f.network->calls, calls);
    // Compares as many entries as the row names and leaves later ones out, so further changes of
    // the settings do not matter.
    QCOMPARE(published.mid(0, names.size()), names);
    QCOMPARE(settings.state().port, port);
    QVERIFY(!f.ui->snackBars().isVisible());
}

void TestDevices::failedRestartIsShown()
{
    Fixture f;
    // The hook throws where a real restart would fail to bind. The message of the exception has to
    // reach the user unchanged.
    f.network->restart = [](const QString &, qint64) -> std::optional<ServerState> {
        throw ServerStartError(QStringLiteral("Could not bind port 41285: address in use"));
    };
    DevicesPageController page;
    page.begin(*f.ui);
    const auto done = test::launch(page.renameThisDevice());
    topRoute(f, QStringLiteral("TextInputDialog.qml"))->close(QStringLiteral("Lab"));
    QVERIFY(test::waitUntil([&] { return *done; }));
    QVERIFY(f.ui->snackBars().isVisible());
    QCOMPARE(f.ui->snackBars().icon(), QStringLiteral("error"));
    QCOMPARE(f.ui->snackBars().message(), QStringLiteral("Could not bind port 41285: address in use"));
    // The typed name was stored before the restart; discovery does not start over.
    QCOMPARE(f.container.read(settingsProvider).state().deviceName, QStringLiteral("Lab"));
    QCOMPARE(f.network->calls, QStringList{QStringLiteral("restart Lab:41285")});
}

void TestDevices::editWritesIntoTheFavouriteAsStoredNow()
{
    Fixture f({fav(fpA, "Peer"), fav(fpB, "Other")});
    DevicesPageController page;
    page.begin(*f.ui);
    page.edit(fpA.toUpper()); // fingerprints match without regard to case
    Route *panel = topRoute(f, QStringLiteral("DeviceEditPanel.qml"));
    QVERIFY(panel);
    QCOMPARE(favoriteFromValue(panel->routeSpec().properties.value(QStringLiteral("favorite"))),
             std::optional(fav(fpA, "Peer")));

    // Discovery refreshes the favourite while the panel is open.
    FavoriteDevicesNotifier &store = f.container.read(favoriteDevicesProvider);
    // Changes address, port and name in the store while the panel still holds the old copy. If the
    // page saved that copy, these values would be lost.
    test::runTask(store.dispatch(
        UpdateFavoriteFromDeviceAction{fpA, QStringLiteral("Peer new"), QStringLiteral("10.0.0.9"), 41999,
                                       QStringList{QStringLiteral("aa:bb:cc:dd:ee:ff")}, true, 6}));
    // The mask is the stored 1022, so this changes the name and the hide flag but no permission.
    panel->close(QVariant::fromValue(FavoriteEdits{QStringLiteral("Lab"), 1022, true}));
    // edit() gives nothing to wait on, so the stored name is watched until the write has arrived.
    QVERIFY(test::waitUntil([&] { return f.stored().first().editedAlias.has_value(); }));
    const FavoriteDevice saved = f.stored().first();
    // Expects both sources in one record: address, port, MAC and remote permissions from
    // discovery, the name and the hide flag from the panel.
    QCOMPARE(saved, fav(fpA, "Peer new", QStringLiteral("10.0.0.9"))
                        .copyWith({.port = 41999,
                                   .macAddresses = QStringList{QStringLiteral("aa:bb:cc:dd:ee:ff")},
                                   .remoteAllowedPowerActions = 6,
                                   .hideDevice = true,
                                   .editedAlias = QStringLiteral("Lab")}));
    QCOMPARE(f.stored().at(1), fav(fpB, "Other"));
    QCOMPARE(page.favorites().first().toMap().value(QStringLiteral("name")).toString(), QStringLiteral("Lab"));
    // Only the name and the hide flag changed: the peer is not told.
    QCOMPARE(f.network->calls, QStringList{});
}

void TestDevices::permissionChangeGreetsThePeer_data()
{
    QTest::addColumn<qint64>("mask");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QStringList>("calls");
    const QString hello = QStringLiteral("hello %1 ") + fpA;
    // 1022 is what is stored already, so the mask does not change and no greeting goes out. The
    // other rows change it to 6.
    QTest::newRow("name only") << qint64(1022) << true << true << QStringList{};
    QTest::newRow("listed") << qint64(6) << true << true << QStringList{hello.arg(QStringLiteral("10.0.0.5:41999"))};
    // A peer that is not listed is first tried at its stored address, and the greeting follows
    // only after it answers.
    QTest::newRow("not listed, answers") << qint64(6) << false << true
                                         << QStringList{QStringLiteral("recheck 192.168.1.10:41285"),
                                                        hello.arg(QStringLiteral("192.168.1.10:41285"))};
    QTest::newRow("not listed, silent") << qint64(6) << false << false
                                        << QStringList{QStringLiteral("recheck 192.168.1.10:41285")};
}

void TestDevices::permissionChangeGreetsThePeer()
{
    QFETCH(qint64, mask);
    QFETCH(bool, listed);
    QFETCH(bool, answers);
    QFETCH(QStringList, calls);
    Fixture f({fav(fpA, "Peer")});
    // The nearby fingerprint is in upper case and the stored one in lower case, so finding the
    // device depends on comparing without regard to case.
    if (listed)
        f.network->nearby = {Device{.ip = QStringLiteral("10.0.0.5"), .port = 41999, .fingerprint = fpA.toUpper()}};
    f.network->recheckAnswers = answers;
    DevicesPageController page;
    page.begin(*f.ui);
    const auto done = test::launch(page.editFavorite(fav(fpA, "Peer")));
    topRoute(f, QStringLiteral("DeviceEditPanel.qml"))
        ->close(QVariant::fromValue(FavoriteEdits{std::nullopt, mask, false}));
    QVERIFY(test::waitUntil([&] { return *done; }));
    // Holds for the silent peer too: the new mask is stored whether or not the peer could be told.
    QCOMPARE(f.stored().first().allowedPowerActions, mask);
    QCOMPARE(f.network->calls, calls);
}

void TestDevices::deleteAsksFirst_data()
{
    QTest::addColumn<std::optional<bool>>("answer");
    QTest::addColumn<bool>("pageGone");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("OK") << std::optional(true) << false << QStringList{fpB};
    QTest::newRow("Cancel") << std::optional(false) << false << QStringList{fpA, fpB};
    QTest::newRow("dismissed") << std::optional<bool>() << false << QStringList{fpA, fpB};
    // The answer comes after the page controller was deleted. A confirmed delete must then do
    // nothing, and both favourites stay.
    QTest::newRow("OK once the page is gone") << std::optional(true) << true << QStringList{fpA, fpB};
}

void TestDevices::deleteAsksFirst()
{
    QFETCH(std::optional<bool>, answer);
    QFETCH(bool, pageGone);
    QFETCH(QStringList, left);
    Fixture f({fav(fpA, "Peer").copyWith({.editedAlias = QStringLiteral("Lab")}), fav(fpB, "Other")});
    // On the heap, so that the row with pageGone can delete it while the confirmation is still
    // open.
    auto *page = new DevicesPageController;
    page->begin(*f.ui);
    page->remove(fpA);
    Route *confirm = topRoute(f, QStringLiteral("ConfirmDialog.qml"));
    QVERIFY(confirm);
    // The question uses the name the user gave, "Lab", and not the peer's own name.
    QCOMPARE(confirm->routeSpec().properties.value(QStringLiteral("title")).toString(), QStringLiteral("Delete Lab?"));
    QCOMPARE(confirm->routeSpec().properties.value(QStringLiteral("message")).toString(),
             QStringLiteral("This action cannot be undone."));
    if (pageGone)
        delete page;
    confirm->close(answer ? QVariant(*answer) : QVariant());
    test::settle();
    QCOMPARE(fingerprints(f.stored()), left);
    if (!pageGone)
        delete page;
}

// The store refuses the removal: the favourite stays listed as it stays stored, and the error shows.
void TestDevices::failedDeleteKeepsTheFavourite()
{
    Fixture f({fav(fpA, "Peer"), fav(fpB, "Other")});
    DevicesPageController page;
    page.begin(*f.ui);
    // Armed before the removal starts, so it is the removal's own write that fails.
    f.persistence.store->failNextWrites(1);
    page.remove(fpA);
    Route *confirm = topRoute(f, QStringLiteral("ConfirmDialog.qml"));
    QVERIFY(confirm);
    confirm->close(true);
    test::settle();
    QCOMPARE(fingerprints(f.stored()), (QStringList{fpA, fpB}));
    // The page's list is compared as well as the store: a row taken out early would have to be
    // back by now.
    QCOMPARE(fingerprints(page.favorites()), (QStringList{fpA, fpB}));
    SnackBarController &bars = f.ui->snackBars();
    QVERIFY(bars.isVisible());
    QCOMPARE(bars.icon(), QStringLiteral("error"));
    // The text comes from the store's exception and names the key that was being written, which
    // ties the error to the favourites list.
    QCOMPARE(bars.message(), QStringLiteral("injected write failure for \"devices\""));
}

// ---- the device edit panel ----

void TestDevices::editPanel_data()
{
    // Each row is a favourite, a script of user steps and the edits the panel must return. No
    // edits at all stands for a cancelled panel, which is not the same as edits equal to the
    // stored values.
    QTest::addColumn<FavoriteDevice>("favorite");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<OptionalEdits>("edits");
    const FavoriteDevice plain = fav(fpA, "Peer");
    const FavoriteDevice named = plain.copyWith({.editedAlias = QStringLiteral("Old")});
    const qint64 display = actionBit(PowerAction::displayOn) | actionBit(PowerAction::displayOff);
    // OK with nothing touched still returns a full set of edits, equal to what the favourite had.
    QTest::newRow("untouched") << named << steps("ok")
                               << OptionalEdits(FavoriteEdits{QStringLiteral("Old"), 1022, false});
    QTest::newRow("renamed with Done") << plain << steps("edit|clear|type:Lab|done|ok")
                                       << OptionalEdits(FavoriteEdits{QStringLiteral("Lab"), 1022, false});
    // The field starts with the name shown.
    QTest::newRow("renamed, then OK") << plain << steps("edit|type: 2|ok")
                                      << OptionalEdits(FavoriteEdits{QStringLiteral("Peer 2"), 1022, false});
    // Confirming an empty field drops the given name, so the result has no name at all and not an
    // empty one.
    QTest::newRow("name cleared") << named << steps("edit|clear|enter|ok")
                                  << OptionalEdits(FavoriteEdits{std::nullopt, 1022, false});
    QTest::newRow("blanks only") << named << steps("edit|clear|type:   |ok")
                                 << OptionalEdits(FavoriteEdits{std::nullopt, 1022, false});
    // One click on the row that covers the display clears both of its bits from 1022.
    QTest::newRow("display row clears both")
        << plain << steps("toggle:4|ok") << OptionalEdits(FavoriteEdits{std::nullopt, 1022 & ~display, false});
    // With just the off bit set the row starts unchecked, so a single click sets both bits.
    QTest::newRow("display row sets both")
        << plain.copyWith({.allowedPowerActions = actionBit(PowerAction::displayOff)}) << steps("toggle:4|ok")
        << OptionalEdits(FavoriteEdits{std::nullopt, display, false});
    QTest::newRow("hidden") << plain << steps("hide|ok") << OptionalEdits(FavoriteEdits{std::nullopt, 1022, true});
    // Changes made before Cancel are thrown away.
    QTest::newRow("cancelled") << plain << steps("toggle:1|hide|cancel") << OptionalEdits();
}

void TestDevices::editPanel()
{
    QFETCH(FavoriteDevice, favorite);
    QFETCH(QStringList, steps);
    QFETCH(OptionalEdits, edits);
    Fixture f;
    f.loadView(QStringLiteral("PowerPage.qml"));
    QVERIFY(QTest::qWaitForWindowExposed(f.window()));
    // Two levels on purpose: the outer one is empty while the panel is open, the inner one is
    // empty when it was cancelled.
    std::optional<OptionalEdits> got;
    // A coroutine that takes all it needs as parameters and captures nothing, since captures would
    // live in the lambda object and not in the coroutine's own frame. The favourite is copied for
    // the same reason.
    auto ask = [](Navigator *n, FavoriteDevice fd, std::optional<OptionalEdits> *out) -> QCoro::Task<void> {
        *out = co_await showDeviceEditPanel(*n, fd);
    };
    auto running = ask(&f.ui->navigator(), favorite, &got);
    QQuickItem *name = nullptr;
    QTRY_VERIFY((name = f.findItem(QStringLiteral("editName"))));
    // Shows the given name if there is one, otherwise the peer's own.
    QCOMPARE(name->property("text").toString(), favorite.editedAlias.value_or(favorite.alias));
    for (const QString &step : steps) {
        // The rest after the first colon, blanks included, so "type:   " types three blanks. For a
        // step without a colon it is empty.
        const QString arg = step.section(QLatin1Char(':'), 1);
        QQuickItem *target = nullptr;
        if (step == QLatin1String("edit"))
            target = f.findItem(QStringLiteral("editNameButton"));
        else if (step == QLatin1String("done"))
            target = f.findItem(QStringLiteral("doneButton"));
        else if (step.startsWith(QLatin1String("toggle:")))
            target = f.findItem(QStringLiteral("permission") + arg);
        else if (step == QLatin1String("hide"))
            target = f.findItem(QStringLiteral("hideFromList"));
        else if (step == QLatin1String("ok"))
            target = f.findItem(QStringLiteral("okButton"));
        else if (step == QLatin1String("cancel"))
            target = f.findItem(QStringLiteral("cancelButton"));
        // The steps that click an item end here. The keyboard steps leave target null and are
        // handled below.
        if (target) {
            QTest::qWait(20);
            test::clickItem(f.window(), target);
            if (step == QLatin1String("edit")) {
                QQuickItem *field = f.findItem(QStringLiteral("nameField"));
                // Typing goes to the focused item, so the script may not go on before the field
                // has the focus. The field starts with the shown name, which is why "type: 2"
                // turns "Peer" into "Peer 2".
                QTRY_VERIFY(field->hasActiveFocus());
                QCOMPARE(field->property("text").toString(), name->property("text").toString());
            }
            continue;
        }
        // Also reached by a click step whose item was not found. It matches none of these branches
        // and ends in the QFAIL, naming the step.
        if (step.startsWith(QLatin1String("type:")))
            test::typeText(f.window(), arg);
        else if (step == QLatin1String("clear"))
            QMetaObject::invokeMethod(f.findItem(QStringLiteral("nameField")), "clear");
        else if (step == QLatin1String("enter"))
            QTest::keyClick(f.window(), Qt::Key_Return);
        else
            QFAIL(qPrintable(QStringLiteral("no item for the step ") + step));
    }
    QTRY_VERIFY(got.has_value());
    // Turns both sides into text, so a failed comparison prints the name, mask and hide flag and
    // not just that they differ.
    const auto describe = [](const OptionalEdits &e) {
        return e ? QStringLiteral("%1 %2 %3")
                       .arg(e->editedAlias.value_or(QStringLiteral("(none)")))
                       .arg(e->allowedPowerActions)
                       .arg(e->hideDevice)
                 : QStringLiteral("nothing");
    };
    QCOMPARE(describe(*got), describe(edits));
}

// ---- adding a device ----

void TestDevices::addDialogOffersTheUnpairedDevices()
{
    Fixture f({fav(fpA, "Paired")});
    // Three devices are nearby and the first is already paired, listed with its fingerprint in
    // upper case. It must be left out of the candidates all the same.
    f.network->nearby = {Device{.ip = QStringLiteral("10.0.0.1"),
                                .port = 41285,
                                .fingerprint = fpA.toUpper(),
                                .alias = QStringLiteral("Paired"),
                                .deviceType = DeviceType::mac},
                         Device{.ip = QStringLiteral("10.0.0.2"),
                                .port = 41285,
                                .fingerprint = fpB,
                                .alias = QStringLiteral("Phone"),
                                .deviceType = DeviceType::android},
                         Device{.ip = QStringLiteral("10.0.0.3"),
                                .port = 41285,
                                .fingerprint = fpC,
                                .alias = QStringLiteral("Laptop <b>x</b>"),
                                .deviceType = DeviceType::windows}};
    f.loadView(QStringLiteral("PowerPage.qml"));
    f.ui->navigator().showDialog(Navigator::kitUrl(QStringLiteral("AddDeviceDialog.qml")));
    QQuickItem *lookUp = nullptr;
    QTRY_VERIFY((lookUp = f.findItem(QStringLiteral("lookUpAddress"))));
    // The controller is created by the dialog's QML, so it is looked up in the window and not
    // built by the test.
    auto *controller = test::findObject<AddDeviceDialogController>(f.window()->contentItem());
    QVERIFY(controller);
    QCOMPARE(fingerprints(controller->candidates()), (QStringList{fpB, fpC}));
    QVERIFY(!f.findItem(QStringLiteral("noUnpairedDevices"))->isVisible());

    // The scan runs once the dialog is up, not while it is built.
    QCOMPARE(f.network->calls, QStringList{});
    // Moving the clock by zero runs the timers that are due now, and the scan is waiting in one of
    // them.
    f.timers.advance(Millis(0));
    QCOMPARE(f.network->calls, QStringList{QStringLiteral("scan")});

    // The last unpaired device disappears while the dialog is open. The hint takes the list's
    // place, and looking up an address stays possible.
    f.network->setNearby({});
    QTRY_VERIFY(f.findItem(QStringLiteral("noUnpairedDevices"))->isVisible());
    QVERIFY(lookUp->isVisible());
}

void TestDevices::addDialogTaps()
{
    const Device phone{.ip = QStringLiteral("10.0.0.2"),
                       .port = 41285,
                       .fingerprint = fpB,
                       .alias = QStringLiteral("Phone"),
                       .deviceType = DeviceType::android};
    Fixture f;
    f.network->nearby = {phone};
    // Opens the dialog and puts the test's own controller on its route, so the taps can be called
    // directly. The controller lives in the caller's block and is gone before the next case.
    const auto open = [&f](AddDeviceDialogController &c) {
        Route *route = f.ui->navigator().showDialog(Navigator::kitUrl(QStringLiteral("AddDeviceDialog.qml")));
        c.setRoute(route);
        c.begin(*f.ui);
        return route;
    };
    {
        AddDeviceDialogController dialog;
        Route *route = open(dialog);
        dialog.pair(fpB);
        // The dialog closes right with the tap, and the pairing is waited for afterwards because
        // it runs on without it.
        QVERIFY(!route->isMounted());
        QVERIFY(test::waitUntil([&] { return !f.network->paired.isEmpty(); }));
        QCOMPARE(f.network->paired, QList<Device>{phone});
        QCOMPARE(f.network->pairConfirms, QList<bool>{false}); // the tap was the confirmation
    }
    {
        AddDeviceDialogController dialog;
        Route *route = open(dialog);
        dialog.lookUpAddress();
        // Choosing to type an address closes this dialog as well and puts the one for manual entry
        // on top.
        QVERIFY(!route->isMounted());
        QVERIFY(topRoute(f, QStringLiteral("ManualAddDeviceDialog.qml")));
    }
}

void TestDevices::manualAddress_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("closed");
    const Device there{.ip = QStringLiteral("192.168.1.20"), .port = 41999, .fingerprint = fpB};
    // A device that answers is looked up first and then paired by the fingerprint it gave, as none
    // was typed.
    const QStringList found{QStringLiteral("look up 192.168.1.20:41999"), QStringLiteral("pair ") + fpB};
    const QString badPort = texts()->addByAddress().invalidPort();
    const QString badAddress = texts()->addByAddress().invalidAddress();
    QTest::newRow("with port") << "192.168.1.20:41999" << found << QString() << true;
    QTest::newRow("pasted with a trailing blank") << "192.168.1.20:41999 " << found << QString() << true;
    // Port 41285 comes from the settings. The scripted network answers on 41999 alone, so this
    // look-up runs and fails, which shows as an error with the dialog still open.
    QTest::newRow("without port: the setting's")
        << "192.168.1.20" << QStringList{QStringLiteral("look up 192.168.1.20:41285")}
        << texts()->addByAddress().failed() << false;
    // The two ends of the port range: 65535 is looked up, while 0 and 65536 are refused before the
    // network is asked, as their empty call lists show.
    QTest::newRow("port 65535") << "192.168.1.20:65535" << QStringList{QStringLiteral("look up 192.168.1.20:65535")}
                                << texts()->addByAddress().failed() << false;
    QTest::newRow("port 0") << "192.168.1.20:0" << QStringList{} << badPort << false;
    QTest::newRow("port 65536") << "192.168.1.20:65536" << QStringList{} << badPort << false;
    QTest::newRow("colon without port: the setting's")
        << "192.168.1.20:" << QStringList{QStringLiteral("look up 192.168.1.20:41285")}
        << texts()->addByAddress().failed() << false;
    // The part after the first colon is no port here, and the input is refused as a bad address
    // and not as a bad port.
    QTest::newRow("ipv6") << "fe80::1" << QStringList{} << badAddress << false;
    QTest::newRow("garbage") << "not an address!" << QStringList{} << badAddress << false;
    // Empty input is not worth an error: nothing is asked, no message appears and the dialog stays
    // open.
    QTest::newRow("empty") << "" << QStringList{} << QString() << false;
}

void TestDevices::manualAddress()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, calls);
    QFETCH(QString, error);
    QFETCH(bool, closed);
    Fixture f;
    // Answers are keyed by address and port together, so another port on the same address stays
    // silent.
    f.network->answering.insert(QStringLiteral("192.168.1.20:41999"),
                                Device{.ip = QStringLiteral("192.168.1.20"), .port = 41999, .fingerprint = fpB});
    ManualAddDeviceController dialog;
    Route *route = f.ui->navigator().showDialog(Navigator::kitUrl(QStringLiteral("ManualAddDeviceDialog.qml")));
    dialog.setRoute(route);
    dialog.begin(*f.ui);
    QCOMPARE(dialog.portHint(), QStringLiteral("Port is optional, default is 41285."));
    test::runTask(dialog.lookUpAddress(typed));
    QCOMPARE(f.network->calls, calls);
    QCOMPARE(route->isMounted(), !closed);
    // The busy flag has to be down again on all paths: found, not found and refused input.
    QCOMPARE(dialog.busy(), false);
    if (!closed)
        QCOMPARE(dialog.errorText(), error);
    // Unlike a tap on a listed device, which pairs with false here, a typed address still has to
    // be confirmed.
    if (closed)
        QCOMPARE(f.network->pairConfirms, QList<bool>{true}); // the confirmation sheet comes first
}

// ---- the views ----

void TestDevices::pageLayout_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("cardStyle");
    QTest::addColumn<int>("padding");
    // The layout changes at two widths. The narrow column has plain rows and no padding, 699 has
    // cards with 8 pixels, and 700 is the first wide one with 16.
    QTest::newRow("narrow column") << 480 << false << 0;
    QTest::newRow("699: compact") << 699 << true << 8;
    QTest::newRow("700: wide") << 700 << true << 16;
}

void TestDevices::pageLayout()
{
    QFETCH(int, width);
    QFETCH(bool, cardStyle);
    QFETCH(int, padding);
    {
        // In a block of its own, so that this fixture is gone before the second one below is
        // built. The peer's name contains markup and a given name is set, and the row must show
        // the given one.
        Fixture f({fav(fpA, "Peer <i>one</i>").copyWith({.editedAlias = QStringLiteral("Lab")}), fav(fpB, "Other")});
        f.loadView(QStringLiteral("DevicesPage.qml"), {}, QSize(width, 600));
        QQuickItem *list = f.findItem(QStringLiteral("favoritesList"));
        QVERIFY(list && list->isVisible());
        QCOMPARE(list->property("topPadding").toInt(), padding);
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = f.findItem(QStringLiteral("favoriteRow"))));
        QCOMPARE(row->property("cardStyle").toBool(), cardStyle);
        QCOMPARE(f.findItem(QStringLiteral("favoriteName"))->property("text").toString(), QStringLiteral("Lab"));
        QCOMPARE(f.findItem(QStringLiteral("thisDeviceName"))->property("text").toString(), QStringLiteral("Desk"));
        QVERIFY(!f.findItem(QStringLiteral("devicesEmptyView"))->isVisible());
    }
    Fixture f;
    // No server is running and there are no favourites: the page shows a dash as its own name and
    // the hint in place of the list.
    f.network->running.reset();
    f.loadView(QStringLiteral("DevicesPage.qml"), {}, QSize(width, 600));
    QTRY_VERIFY(f.findItem(QStringLiteral("noPairedDevices")));
    QVERIFY(f.findItem(QStringLiteral("noPairedDevices"))->isVisible());
    QCOMPARE(f.findItem(QStringLiteral("thisDeviceName"))->property("text").toString(), QStringLiteral("-"));
}

void TestDevices::everyControlIsNamed()
{
    Fixture f({fav(fpA, "Peer"), fav(fpB, "Other")});
    f.network->nearby = {Device{.ip = QStringLiteral("10.0.0.3"),
                                .port = 41285,
                                .fingerprint = fpC,
                                .alias = QStringLiteral("Laptop"),
                                .deviceType = DeviceType::windows}};
    QQuickItem *page = f.loadView(QStringLiteral("DevicesPage.qml"));
    QTRY_VERIFY(f.findItem(QStringLiteral("favoriteRow")));
    QCOMPARE(test::unnamedControls(page), QStringList{});
    for (const QString &view : {QStringLiteral("AddDeviceDialog.qml"), QStringLiteral("ManualAddDeviceDialog.qml"),
                                QStringLiteral("DeviceEditPanel.qml")}) {
        QVariantMap properties;
        // The edit panel needs a favourite to show, while the other two dialogs open without
        // properties.
        if (view == QLatin1String("DeviceEditPanel.qml"))
            properties.insert(QStringLiteral("favorite"), favoriteValue(fav(fpA, "Peer")));
        Route *route = f.ui->navigator().showDialog(Navigator::kitUrl(view), properties);
        QTRY_VERIFY(f.findItem(QStringLiteral("cancelButton")));
        // Gives items that appear late time to be there, so that the search for unnamed controls
        // sees them too.
        QTest::qWait(200);
        QVERIFY2(test::unnamedControls(f.window()->contentItem()).isEmpty(),
                 qPrintable(view + QLatin1Char(' ')
                            + test::unnamedControls(f.window()->contentItem()).join(QLatin1Char(';'))));
        route->close();
        // The cancel button must be gone before the next round, since the dialogs share that
        // object name and the next wait would otherwise find the old one. The fake clock has to be
        // moved by hand for anything in the closing that is timed.
        f.timers.advance(Millis(1000));
        QTRY_VERIFY(!f.findItem(QStringLiteral("cancelButton")));
    }
}

namespace {
// Walks the visual tree from the item down and gathers the rows in the order met. The rows share
// one object name, so a search for the first match would not be enough.
void collectRows(QQuickItem *item, QList<QQuickItem *> &rows)
{
    if (item->objectName() == QLatin1String("favoriteRow"))
        rows << item;
    for (QQuickItem *child : item->childItems())
        collectRows(child, rows);
}

QString accessibleText(QObject *object, QAccessible::Text text)
{
    // Null when the object has no accessible interface. An empty text is returned then, so the
    // comparison at the caller fails and does not crash.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(text) : QString();
}

// The favourite row a screen reader announces with that name.
QQuickItem *rowNamed(QQuickWindow *window, const QString &name)
{
    // Collects the rows afresh on each call, because a new list from the store may replace them.
    QList<QQuickItem *> rows;
    collectRows(window->contentItem(), rows);
    for (QQuickItem *row : rows)
        if (accessibleText(row, QAccessible::Name) == name)
            return row;
    return nullptr;
}
} // namespace

// Four rows do not all say "Delete": each delete button names its device.
void TestDevices::rowsNameTheirDevice()
{
    Fixture f({fav(fpA, "Büro"), fav(fpB, "Lab")});
    f.loadView(QStringLiteral("DevicesPage.qml"));
    QTRY_VERIFY(f.findItem(QStringLiteral("favoriteRow")));
    QCOMPARE(test::accessibleControls(f.window(), QAccessible::Button, QStringLiteral("Delete Büro")).size(), 1);
    QCOMPARE(test::accessibleControls(f.window(), QAccessible::Button, QStringLiteral("Delete Lab")).size(), 1);
    // No button may carry the bare word, as a screen reader would then read the same text for each
    // row.
    QCOMPARE(test::accessibleControls(f.window(), QAccessible::Button, QStringLiteral("Delete")).size(), 0);
    // The position is counted from one, so the second of two rows says 2.
    QCOMPARE(accessibleText(rowNamed(f.window(), QStringLiteral("Lab")), QAccessible::Description),
             QStringLiteral("Position 2 of 2"));
}

void TestDevices::keyboardMovesARow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to"); // -1: no move
    QTest::addColumn<QStringList>("order");
    QTest::newRow("first down") << u"A"_s << int(Qt::Key_Down) << 0 << 1 << QStringList{fpB, fpA, fpC};
    QTest::newRow("last up") << u"C"_s << int(Qt::Key_Up) << 2 << 1 << QStringList{fpA, fpC, fpB};
    QTest::newRow("middle up") << u"B"_s << int(Qt::Key_Up) << 1 << 0 << QStringList{fpB, fpA, fpC};
    // At either end the move has nowhere to go, so no signal is sent and the order stays as it
    // was.
    QTest::newRow("first up stays") << u"A"_s << int(Qt::Key_Up) << 0 << -1 << QStringList{fpA, fpB, fpC};
    QTest::newRow("last down stays") << u"C"_s << int(Qt::Key_Down) << 2 << -1 << QStringList{fpA, fpB, fpC};
}

// Ctrl+Up and Ctrl+Down move the focused row one place, stored like a drop; the row keeps the
// focus while the store's new list rebuilds the rows, and tells its new place.
void TestDevices::keyboardMovesARow()
{
    QFETCH(QString, name);
    QFETCH(int, key);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QStringList, order);
    Fixture f({fav(fpA, "A"), fav(fpB, "B"), fav(fpC, "C")});
    f.loadView(QStringLiteral("DevicesPage.qml"), {}, QSize(700, 600));
    QVERIFY(QTest::qWaitForWindowExposed(f.window()));
    auto *rows = test::findObject<ReorderableListModel>(f.window()->contentItem());
    QVERIFY(rows);
    QTRY_COMPARE(rows->count(), 3);
    // Connected once the rows are loaded, so what it counts comes from the key press.
    QSignalSpy moved(rows, &ReorderableListModel::reordered);
    QQuickItem *row = rowNamed(f.window(), name);
    QVERIFY(row);
    row->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(row->hasActiveFocus());

    // Ctrl is part of the gesture under test.
    QTest::keyClick(f.window(), Qt::Key(key), Qt::ControlModifier);
    if (to < 0) {
        QCOMPARE(moved.size(), 0);
    } else {
        QCOMPARE(moved.size(), 1);
        QCOMPARE(moved.at(0).at(0).toInt(), from);
        QCOMPARE(moved.at(0).at(1).toInt(), to);
    }
    QTRY_COMPARE(fingerprints(f.stored()), order);
    test::settle();
    // Asked from the window again and not taken from row, since the rebuilt list may have replaced
    // that item. The focus is identified by name instead.
    QQuickItem *focused = f.window()->activeFocusItem();
    QVERIFY(focused);
    QCOMPARE(accessibleText(focused, QAccessible::Name), name);
    // Works out the expected place from the expected order. For "first down", A is at index 1 of
    // the new order, so the text is "Position 2 of 3".
    QCOMPARE(accessibleText(focused, QAccessible::Description),
             u"Position %1 of 3"_s.arg(order.indexOf(name == u"A"_s   ? fpA
                                                     : name == u"B"_s ? fpB
                                                                      : fpC)
                                       + 1));
}

void TestDevices::keyboardOpensTheEditPanel_data()
{
    QTest::addColumn<int>("key");
    // Return and the Enter key of the number pad are two different keys in Qt, so both are listed
    // beside Space.
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestDevices::keyboardOpensTheEditPanel()
{
    QFETCH(int, key);
    Fixture f({fav(fpA, "A"), fav(fpB, "B")});
    f.loadView(QStringLiteral("DevicesPage.qml"));
    QVERIFY(QTest::qWaitForWindowExposed(f.window()));
    QTRY_VERIFY(rowNamed(f.window(), u"B"_s));
    QQuickItem *row = rowNamed(f.window(), u"B"_s);
    row->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(f.window(), Qt::Key(key));
    QTRY_VERIFY(topRoute(f, QStringLiteral("DeviceEditPanel.qml")));
    QTRY_VERIFY(f.findItem(QStringLiteral("editName")));
    // The second row was focused, so the name proves that the panel belongs to that row and not to
    // the first in the list.
    QCOMPARE(f.findItem(QStringLiteral("editName"))->property("text").toString(), u"B"_s);
}

QTEST_MAIN(TestDevices)
} // namespace tst_devices

#include "tst_devices.moc"
