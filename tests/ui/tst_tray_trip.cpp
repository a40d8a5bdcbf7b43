// A trip to the tray, as the program takes it: the window closes to the tray, the window manager
// gives the scene back unless a route is open, and the next show builds it again. Whatever the user
// had open is answered after the trip exactly as it is without one, and the home shell's pages come
// back as they were left.
#include "core/settings/persistence_service.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/platform.h"
#include "core/startup/window_shell.h"
#include "core/stores/favorite_devices.h"
#include "core/stores/power_history.h"
#include "net/pairing_instance.h"
#include "net/power/keep_awake.h"
#include "net/server/server_notifier.h"
#include "support/fake_window.h"
#include "support/free_port.h"
#include "support/power_sheet_fixture.h"
#include "support/run_task.h"
#include "support/settings_fixture.h"
#include "support/tls_peers.h"
#include "support/view_checks.h"
#include "ui/history/history_page_controller.h"
#include "ui/home/home_shell_controller.h"
#include "ui/home/home_tab.h"
#include "ui/info/welcome_controller.h"
#include "ui/navigator.h"
#include "ui/power/power_page_controller.h"
#include "ui/root_view.h"
#include "ui/shell/qt_window_manager.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>
#include <functional>

using namespace vv;
using namespace vv::ui;

namespace tst_tray_trip {

namespace {

// The program's window over the settings world: the root view is built by the window manager at
// each show and given back after a close to the tray, held while a route is open, as the program
// wires it.
struct Program {
    // Construction order matters here: the hooks are in place before anything can ask for a
    // window, and the shell exists before events are passed to it. The hooks capture this, so a
    // Program has to stay at the address where it was constructed.
    explicit Program(PrefMap prefs = {}) : s(withWelcomeDone(std::move(prefs)))
    {
        // What start-up learns of this machine before the scene is built.
        s.f.container.override(deviceRawInfoProvider, std::make_shared<DeviceInfo>(DeviceInfo{
                                                          DeviceType::linux, QStringLiteral("Test Machine")}));
        // The host does whatever it is asked.
        s.f.channel->responder = [](const QString &, const QVariant &) { return NativeReply::withValue(true); };
        // Counts attempts, not successes: built goes up even when the view fails to load. Tests
        // compare it with 2 to prove that a second show made a new scene instead of showing the
        // old one.
        manager.buildWindow = [this]() -> QWindow * {
            ++built;
            view = std::make_unique<RootView>(s.f.ui);
            if (!view->load())
                return nullptr;
            // A root object is there to take because load() returned true. A root that is not a
            // QQuickWindow comes back as null, which show() reports as false.
            return qobject_cast<QQuickWindow *>(view->engine().rootObjects().first());
        };
        // Dropping the view takes the window with it, so every item and controller pointer taken
        // from the scene is dead afterwards. The navigator and the providers live in s and carry
        // on.
        manager.releaseWindow = [this] { view.reset(); };
        holdSceneWhileRoutesOpen(manager, s.f.ui->navigator());
        // Both answers have to be yes for a close to end in the tray, the path these tests are
        // about.
        services.closeToTray = [] { return true; };
        services.trayAvailable = [] { return true; };
        shell = std::make_unique<WindowShell>(manager, services, s.f.timers);
        // The lambda dereferences shell, so it is set only after the shell has been made.
        manager.onEvent = [this](const QString &name) { shell->windowEvent(name); };
        shell->enablePreventClose();
        // Wide: the home shell shows its rail and every tab as a page of its own.
        geometry.json = QStringLiteral(R"({"x":10,"y":20,"width":1000,"height":720})");
        // Reads the JSON set just above, so the two lines cannot be swapped. The width of 1000 is
        // what gives selectTab() a rail to press.
        shell->restoreWindowGeometry(geometry);
    }

    static PrefMap withWelcomeDone(PrefMap prefs)
    {
        // Fills the preference in only when the caller left it out. The welcome row passes false
        // and keeps it; the others start on the home shell.
        if (!prefs.contains(prefkey::welcomeCompleted))
            prefs.insert(prefkey::welcomeCompleted, true);
        return prefs;
    }

    // True once the window shows.
    bool show()
    {
        // Runs the show to its end first, so a build that failed leaves window() null and the next
        // line gives false without waiting for an exposure.
        test::runTask(shell->showWindow());
        return window() && QTest::qWaitForWindowExposed(window());
    }
    // The window manager's close, which goes to the tray; true once the window is hidden and the
    // release its hide queued has run.
    bool closeToTray()
    {
        // Taken before the close and not touched after it, since the window may be destroyed by
        // the release that follows.
        QWindow *shown = manager.window();
        if (!shown)
            return false;
        shown->close();
        if (!test::waitUntil([&] { return !manager.isVisible(); }))
            return false;
        // The window counts as hidden before the queued release runs, so the event loop gets a
        // little more time. A true result does not mean that the scene is gone: with a route open
        // it is still there.
        QTest::qWait(50);
        test::settle();
        return true;
    }
    bool trip() { return closeToTray() && show(); }

    QQuickWindow *window() const { return qobject_cast<QQuickWindow *>(manager.window()); }
    // Looks the name up in the present scene at each call. After a trip that rebuilt the scene,
    // items have to be fetched again through here and not kept from before.
    QQuickItem *item(const QString &name) const
    {
        return window() ? test::findItemIn(window()->contentItem(), name) : nullptr;
    }
    QQuickItem *waitForItem(const QString &name) const
    {
        // The outcome of the wait is not passed on: after a timeout found is still null, and that
        // is what the caller gets. press() accepts a null item and returns false, while other uses
        // need their own check.
        QQuickItem *found = nullptr;
        test::waitUntil([&] { return (found = item(name)) != nullptr; });
        return found;
    }
    template <typename T> T *find() const { return window() ? test::findObject<T>(window()->contentItem()) : nullptr; }
    Navigator &navigator() const { return s.f.ui->navigator(); }
    ProviderContainer &container() { return s.f.container; }
    // The last part of the route's source URL, so a route is recognised by its QML file name
    // alone. With no route open it is empty and matches none of the names waited for.
    QString topFile() const
    {
        Route *top = navigator().top();
        return top ? top->routeSpec().source.fileName() : QString();
    }
    // The route on top once it shows that view.
    bool waitForRoute(const QString &file) const
    {
        return test::waitUntil([&] { return topFile() == file; });
    }
    // The home shell's rail entry of the tab.
    bool selectTab(HomeTab tab)
    {
        // Rail entries are named after the number of their tab. Success means that the provider
        // holds the new tab; the page itself may still be on its way, so callers wait for the
        // items they need.
        QQuickItem *entry = waitForItem(QStringLiteral("railTab%1").arg(int(tab)));
        return entry && QMetaObject::invokeMethod(entry, "clicked")
               && test::waitUntil([&] { return container().read(homeTabProvider).state() == tab; });
    }

    // Declared first, so it is constructed before and destroyed after the members that use it: the
    // view is built on s.f.ui, and the shell takes s.f.timers.
    test::SettingsFixture s;
    QtWindowManager manager;
    std::unique_ptr<RootView> view;
    WindowShellEnvironment services;
    std::unique_ptr<WindowShell> shell;
    test::FakeGeometryStore geometry;
    int built = 0;
};

// The item's own "clicked", as its handler in the view takes a click.
bool press(QQuickItem *item) { return item && QMetaObject::invokeMethod(item, "clicked"); }

// Into the text field with the focus, over what it holds.
void typeInto(Program &p, QQuickItem *field, const QString &text)
{
    // A failed check returns from this helper only. The caller has to ask
    // QTest::currentTestFailed() before it goes on to press a button.
    QVERIFY(field);
    // The keys go to the window, which hands them to the item with the active focus, so the field
    // must have it before any text is typed.
    field->forceActiveFocus();
    QVERIFY(field->hasActiveFocus());
    // Makes the typed text replace the old one. In the history depth row the field starts from
    // 200; without the selection, typing 250 could leave something like 200250.
    QMetaObject::invokeMethod(field, "selectAll");
    test::typeText(p.window(), text);
    // Catches a field that refuses or alters some of the characters, before a wrong value is
    // confirmed.
    QCOMPARE(field->property("text").toString(), text);
}

// What a row carries from opening its route to checking the outcome.
struct RowState {
    // Kept here because the pairing is still waiting for its answer when the open step returns.
    // The requester has to live on through the trip and until the check has read its favourites.
    std::unique_ptr<test::PairingInstance> requester;
    // Turns true once the launched pairing call has finished, which the check step waits for.
    std::shared_ptr<bool> answered;
    // Chosen by the open step of the port row, typed in by its answer step and compared by its
    // check; zero in the other rows.
    quint16 port = 0;
};

using Step = std::function<void(Program &, RowState &)>;

// One thing the user can have open, in the order it is run: prefs starts the program, open leaves
// a route on top, answer settles it in the view, and check looks at the outcome. The trip comes
// between open and answer. prefs is a function so that it runs once per test row, and a free port
// is drawn then and not when the table is built.
struct AnswerCase {
    const char *name;
    std::function<PrefMap()> prefs;
    Step open;
    Step answer;
    Step check;
};

const QString labFingerprint = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");

PrefMap noPrefs() { return {}; }

// A paired favourite whose address is this machine's loopback, where nothing listens.
PrefMap oneFavourite()
{
    const FavoriteDevice lab{.id = QStringLiteral("key-lab"),
                             .fingerprint = labFingerprint,
                             .ip = QStringLiteral("127.0.0.1"),
                             .port = test::freeLoopbackPort(),
                             .alias = QStringLiteral("Lab"),
                             .deviceType = DeviceType::linux,
                             .pairId = QStringLiteral("pair-lab")};
    // Favourites are stored as a list of strings, one JSON text per device.
    return {{prefkey::devices, QStringList{lab.toJson()}}};
}

// The pairing page of a request from "Ay", identity 1, sent to this machine's server.
void requestPairing(Program &p, RowState &r)
{
    // The server has to run before its state is read below: the port in the requester's idea of
    // this machine comes from there, and an empty state has no port to give.
    QVERIFY(p.s.startServer());
    r.requester = std::make_unique<test::PairingInstance>(1, QStringLiteral("Ay"));
    r.requester->services.settings_.deviceName = QStringLiteral("Ay");
    // This machine as the requester sees it. It carries the certificate hash of stored identity 0,
    // while the requester itself is identity 1, so the two ends are different devices.
    const Device self{.ip = QStringLiteral("127.0.0.1"),
                      .port = p.container().read(serverProvider).state()->port,
                      .fingerprint = test::storedIdentity(0).certificateHash,
                      .alias = QStringLiteral("Office"),
                      .deviceType = DeviceType::mac};
    // Launched and not run to its end: the call finishes only after the request is answered, and
    // that happens in a later step of this same thread.
    r.answered = test::launch(r.requester->client.pair(self, false));
    QVERIFY(p.waitForRoute(QStringLiteral("PairingRequestPage.qml")));
    QVERIFY(p.waitForItem(QStringLiteral("advancedButton")));
    QTest::qWait(350); // the fade-in
    QVERIFY(press(p.item(QStringLiteral("advancedButton"))));
    QVERIFY(p.waitForRoute(QStringLiteral("DeviceEditPanel.qml")));
    // Any permission row would do as the sign that the panel's content has been built; the lock is
    // looked up later by its own number.
    QVERIFY(p.waitForItem(QStringLiteral("permission2")));
    QTest::qWait(350); // the panel slides in
}

// In the open edit panel: Lock off, OK.
void untickLock(Program &p, RowState &)
{
    // The name is built from the value of the action, so the row found is the one for lock
    // whatever place it has in the panel.
    QQuickItem *lock = p.waitForItem(QStringLiteral("permission%1").arg(int(PowerAction::lock)));
    QVERIFY(lock);
    test::clickItem(p.window(), lock);
    QVERIFY(press(p.item(QStringLiteral("okButton"))));
    // The edit is over only when the panel has closed and the request page is on top again. The
    // approve step that follows looks for its button there.
    QVERIFY(p.waitForRoute(QStringLiteral("PairingRequestPage.qml")));
}

void approve(Program &p, RowState &)
{
    QQuickItem *approve = p.waitForItem(QStringLiteral("approveButton"));
    QVERIFY(approve);
    // Invoking "clicked" by name would go through on a disabled button too, so the test waits
    // until a user could press it.
    QVERIFY(test::waitUntil([&] { return approve->isEnabled(); }));
    QVERIFY(press(approve));
}

void pairedWithoutLock(Program &p, RowState &r)
{
    // Ten seconds, as the answer has to travel back over a real connection to the requester.
    QVERIFY(test::waitUntil([&] { return *r.answered; }, 10000));
    const qint64 edited = defaultAllowedPowerActions & ~actionBit(PowerAction::lock);
    // Pins the mask to a number. 1018 is 1111111010 in binary, the default set with the lock bit
    // cleared. Without this line a change of the defaults would move both sides of the comparisons
    // below, and they would still agree.
    QCOMPARE(edited, qint64(1018));
    const QList<FavoriteDevice> stored = p.s.persistence->getFavoriteDevices();
    QCOMPARE(stored.size(), 1);
    // Both sides are lowered first, so a difference in letter case alone does not fail the row.
    QCOMPARE(stored.first().fingerprint.toLower(), r.requester->identity.fingerprint.toLower());
    QCOMPARE(stored.first().allowedPowerActions, edited);
    // The requester learns what it may send from the reply.
    const QList<FavoriteDevice> inRequester = r.requester->services.favorites();
    // The same mask seen from the other end: what this machine allows must be stored by the
    // requester as what its peer allows.
    QCOMPARE(inRequester.size(), 1);
    QCOMPARE(inRequester.first().remoteAllowedPowerActions, edited);
}

// This computer's power sheet from the power tab, then the tile of the action.
Step tapOnThisDevice(PowerAction action, const char *opens)
{
    // The step outlives this call inside a static table and keeps opens as a bare pointer, so
    // callers have to pass string literals.
    return [action, opens](Program &p, RowState &) {
        QQuickItem *own = p.waitForItem(QStringLiteral("thisDeviceTile"));
        QVERIFY(own);
        QVERIFY(test::waitUntil([&] { return own->isVisible(); }));
        QVERIFY(QMetaObject::invokeMethod(own, "tapped"));
        QVERIFY(p.waitForRoute(QStringLiteral("DevicePowerSheet.qml")));
        QQuickItem *tile = p.waitForItem(QStringLiteral("powerTile_%1").arg(int(action)));
        QVERIFY(tile);
        // The tile is activated by name, which would skip its disabled state, so it has to be
        // enabled first.
        QVERIFY(test::waitUntil([&] { return tile->isEnabled(); }));
        QVERIFY(QMetaObject::invokeMethod(tile, "activate"));
        QVERIFY(p.waitForRoute(QString::fromLatin1(opens)));
    };
}

// The dialog's button, once it is there.
Step pressButton(const char *button)
{
    // Looks for the button when the step runs, not when the table is made, so the same step serves
    // with and without a trip.
    return [button](Program &p, RowState &) {
        QQuickItem *item = p.waitForItem(QString::fromLatin1(button));
        QVERIFY(item);
        QVERIFY(press(item));
    };
}

// The host's channel was asked for the action once.
Step hostAsked(QLatin1String method)
{
    return [method](Program &p, RowState &) {
        // Equality, not "at least one": two requests made before the count is first looked at fail
        // just as none would. On failure the message lists the methods the channel was asked for.
        QVERIFY2(test::waitUntil([&] { return p.s.f.channel->callCount(method) == 1; }),
                 qPrintable(p.s.f.channel->methods().join(QLatin1Char(' '))));
    };
}

// A tile of the settings tab.
Step settingsTile(const char *tile, const char *opens)
{
    return [tile, opens](Program &p, RowState &) {
        // The tile is a part of the settings page, so the tab comes first; press() then fails the
        // row if the tile has not turned up in time.
        QVERIFY(p.selectTab(HomeTab::settings));
        QVERIFY(press(p.waitForItem(QString::fromLatin1(tile))));
        QVERIFY(p.waitForRoute(QString::fromLatin1(opens)));
    };
}

// Built on first use and kept, so the index that the data function puts in a row finds the same
// case in the test itself.
const QList<AnswerCase> &answerCases()
{
    static const QList<AnswerCase> cases{
        {"pairing request, edited before", noPrefs,
         [](Program &p, RowState &r) {
             // A failed check inside requestPairing() ends only that call, so the result is asked
             // for before the panel is touched. This row changes the permissions before the trip;
             // the next one makes the trip with the panel still open.
             requestPairing(p, r);
             if (!QTest::currentTestFailed())
                 untickLock(p, r);
         },
         approve, pairedWithoutLock},
        {"pairing request, its edit panel open", noPrefs, requestPairing,
         [](Program &p, RowState &r) {
             untickLock(p, r);
             if (!QTest::currentTestFailed())
                 approve(p, r);
         },
         pairedWithoutLock},
        {"delete a favourite", oneFavourite,
         [](Program &p, RowState &) {
             QVERIFY(p.selectTab(HomeTab::devices));
             QVERIFY(press(p.waitForItem(QStringLiteral("deleteFavorite"))));
             QVERIFY(p.waitForRoute(QStringLiteral("ConfirmDialog.qml")));
         },
         pressButton("okButton"),
         [](Program &p, RowState &) {
             // Looks at both places: the stored list, and the provider's state that the view
             // shows.
             QVERIFY(test::waitUntil([&] { return p.s.persistence->getFavoriteDevices().isEmpty(); }));
             QVERIFY(p.container().read(favoriteDevicesProvider).state().isEmpty());
         }},
        {"keep awake for a while", noPrefs, tapOnThisDevice(PowerAction::keepAwake, "KeepAwakeDurationDialog.qml"),
         pressButton("setButton"),
         [](Program &p, RowState &) {
             KeepAwakeNotifier &keepAwake = p.container().read(keepAwakeProvider);
             QVERIFY(test::waitUntil([&] { return keepAwake.isKeepAwakeActive(); }));
             // The history entry is waited for on its own, since keep-awake being active does not
             // tell that the entry has been written.
             QVERIFY(test::waitUntil([&] { return !p.s.persistence->getHistory().isEmpty(); }));
             // No duration is picked in the dialog, so this is the one it opens with: 1800
             // seconds, or thirty minutes. Comparing the whole list also rules out a second entry.
             QCOMPARE(test::entryTexts(p.s.persistence->getHistory()),
                      QStringList{QStringLiteral("keep-awake performed 1800s")});
         }},
        {"restart this computer", noPrefs, tapOnThisDevice(PowerAction::restart, "ConfirmDialog.qml"),
         pressButton("okButton"), hostAsked(native::restart)},
        {"shut down this computer", noPrefs, tapOnThisDevice(PowerAction::shutdown, "ConfirmDialog.qml"),
         pressButton("okButton"), hostAsked(native::shutdown)},
        {"log out of this computer", noPrefs, tapOnThisDevice(PowerAction::logout, "ConfirmDialog.qml"),
         pressButton("okButton"), hostAsked(native::logout)},
        {"reset from the network log", noPrefs,
         [](Program &p, RowState &r) {
             // settingsTile() only returns a step, which is called on the spot. The log page and
             // the dialog above it make this a trip with two routes open.
             settingsTile("networkLogTile", "NetworkLogPage.qml")(p, r);
             if (QTest::currentTestFailed())
                 return;
             QVERIFY(press(p.waitForItem(QStringLiteral("resetSettings"))));
             QVERIFY(p.waitForRoute(QStringLiteral("ConfirmDialog.qml")));
         },
         pressButton("okButton"),
         [](Program &p, RowState &) { QVERIFY(test::waitUntil([&] { return p.s.storedOnDisk().isEmpty(); })); }},
        {"restart the failed server", noPrefs,
         [](Program &p, RowState &) {
             // No server is started in this row. Marking the start as done while there is none is
             // what brings up the failure entry in the rail.
             p.container().read(serverStartDoneProvider).markServerStartDone();
             QQuickItem *failure = p.waitForItem(QStringLiteral("railFailure"));
             QVERIFY(failure);
             // An item can be found by name while it is still hidden, so being found is not
             // enough.
             QVERIFY(test::waitUntil([&] { return failure->isVisible(); }));
             QVERIFY(press(failure));
             QVERIFY(p.waitForRoute(QStringLiteral("ConfirmSheet.qml")));
         },
         pressButton("confirmButton"),
         [](Program &p, RowState &) {
             ServerNotifier &server = p.container().read(serverProvider);
             // The state has to hold a value before its port is read on the next line, which then
             // probes the server to see that it really answers.
             QVERIFY(test::waitUntil([&] { return server.state().has_value(); }, 10000));
             QVERIFY(test::runTask(server.checkLocalServer(server.state()->port)));
         }},
        {"device name", noPrefs,
         [](Program &p, RowState &r) {
             // The name is typed before the trip and confirmed after it, so the row also shows
             // that unsaved text in an open dialog survives.
             settingsTile("deviceNameTile", "TextInputDialog.qml")(p, r);
             if (!QTest::currentTestFailed())
                 typeInto(p, p.waitForItem(QStringLiteral("textInputField")), QStringLiteral("Lab"));
         },
         pressButton("okButton"),
         [](Program &p, RowState &) {
             QVERIFY(test::waitUntil([&] {
                 // The stored value is an optional, so a key that has not been written yet
                 // compares unequal and the wait goes on.
                 return test::storedValue<QString>(p.s.storedOnDisk(), prefkey::alias)
                        == std::optional(QStringLiteral("Lab"));
             }));
             QCOMPARE(p.container().read(settingsProvider).state().deviceName, QStringLiteral("Lab"));
         }},
        {"history depth",
         [] {
             // A stored depth that differs from the one typed later, so that 250 can only come
             // from the dialog.
             return PrefMap{{prefkey::historyDepth, qint64(200)}};
         },
         settingsTile("historyDepthTile", "TextInputDialog.qml"),
         [](Program &p, RowState &) {
             typeInto(p, p.waitForItem(QStringLiteral("textInputField")), QStringLiteral("250"));
             if (!QTest::currentTestFailed())
                 QVERIFY(press(p.item(QStringLiteral("okButton"))));
         },
         [](Program &p, RowState &) {
             QVERIFY(test::waitUntil([&] {
                 return test::storedValue<qint64>(p.s.storedOnDisk(), prefkey::historyDepth)
                        == std::optional(qint64(250));
             }));
             QCOMPARE(p.container().read(settingsProvider).state().historyDepth, qint64(250));
         }},
        {"port and discovery", noPrefs,
         [](Program &p, RowState &r) {
             QVERIFY(p.s.startServer());
             // Draws again while the free port equals the one in use. With the same number the
             // check would hold at once, without the server having moved.
             do
                 r.port = test::freeLoopbackPort();
             while (r.port == p.container().read(serverProvider).state()->port);
             settingsTile("portDiscoveryTile", "NetworkSettingsDialog.qml")(p, r);
         },
         [](Program &p, RowState &r) {
             typeInto(p, p.waitForItem(QStringLiteral("portField")), QString::number(r.port));
             if (!QTest::currentTestFailed())
                 QVERIFY(press(p.item(QStringLiteral("okButton"))));
         },
         [](Program &p, RowState &r) {
             ServerNotifier &server = p.container().read(serverProvider);
             // The state may be empty while the server changes ports, so it is tested before the
             // port is read.
             QVERIFY(test::waitUntil([&] { return server.state() && server.state()->port == r.port; }, 10000));
             QCOMPARE(test::storedValue<qint64>(p.s.storedOnDisk(), prefkey::port), std::optional(qint64(r.port)));
             QVERIFY(test::runTask(server.checkLocalServer(r.port)));
         }},
    };
    return cases;
}

} // namespace

// Qt Test runs a slot once for each row added by the slot of the same name ending in _data.
class TestTrayTrip : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void answeredAfterATrip_data();
    void answeredAfterATrip();
    void sceneGoesOnceTheLastRouteCloses();
    void pageStateOutlivesTheScene_data();
    void pageStateOutlivesTheScene();
};

void TestTrayTrip::answeredAfterATrip_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("trip");
    // Each case becomes two rows, first without the trip and then with it. If only the second
    // fails, the trip is to blame; if both do, the action itself is broken. Only the index goes
    // into the row, as the cases hold functions.
    for (int i = 0; i < answerCases().size(); ++i) {
        QTest::addRow("%s", answerCases().at(i).name) << i << false;
        QTest::addRow("%s, after a trip", answerCases().at(i).name) << i << true;
    }
}

// Opened, then (after a trip to the tray) answered in the view: what is stored and sent is the
// same with the trip as without it.
void TestTrayTrip::answeredAfterATrip()
{
    QFETCH(int, row);
    QFETCH(bool, trip);
    const AnswerCase &c = answerCases().at(row);
    // A new program for each row, so nothing stored or opened by one row reaches the next. The row
    // state is declared after it and so goes first, taking the requester away while the program
    // still stands.
    Program p(c.prefs());
    QVERIFY(p.show());
    RowState r;
    c.open(p, r);
    // QVERIFY inside a step returns from the step and not from this function, so the failure has
    // to be looked up before going on.
    if (QTest::currentTestFailed())
        return;
    if (trip)
        QVERIFY(p.trip());
    c.answer(p, r);
    if (QTest::currentTestFailed())
        return;
    c.check(p, r);
}

// In the tray with a route open the scene stays; it goes once the last route has closed.
void TestTrayTrip::sceneGoesOnceTheLastRouteCloses()
{
    Program p;
    QVERIFY(p.show());
    RowState r;
    settingsTile("networkLogTile", "NetworkLogPage.qml")(p, r);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(press(p.waitForItem(QStringLiteral("resetSettings"))));
    QVERIFY(p.waitForRoute(QStringLiteral("ConfirmDialog.qml")));
    // Turns null by itself when the window is destroyed, which lets the test tell a hidden window
    // from one given back.
    QPointer<QWindow> window = p.manager.window();
    QVERIFY(p.closeToTray());
    // closeToTray() has already given the queued release its time, so a window still here was held
    // by the two open routes.
    QVERIFY(window);
    QVERIFY(p.view);

    // The dialog answered in the tray: the page below it is still open.
    QVERIFY(press(p.item(QStringLiteral("cancelButton"))));
    QVERIFY(p.waitForRoute(QStringLiteral("NetworkLogPage.qml")));
    // Gives a wrong release the time to happen. One route is left after the dialog closed, so the
    // window must still be there.
    QTest::qWait(50);
    test::settle();
    QVERIFY(window);

    // Closes the last route, which brings the release without another hide; it comes later through
    // the event loop, so the next line waits.
    QVERIFY(p.navigator().maybePop());
    QVERIFY(test::waitUntil([&] { return !window; }));
    QVERIFY(!p.view);
    QVERIFY(!p.navigator().hasView());
    // The dialog was cancelled, so the settings are still stored. The completed welcome alone
    // keeps them from being empty.
    QVERIFY(!p.s.storedOnDisk().isEmpty());

    QVERIFY(p.show());
    // One build for the first show and one for this. A third would mean that the scene had also
    // been made again in between.
    QCOMPARE(p.built, 2);
    QCOMPARE(p.navigator().depth(), 0);
}

namespace {

// State of a page that is left with no route open, so the trip really destroys the scene. leave
// sets the state up and find looks for it in the new scene, with pointers of its own since those
// of leave are dead by then.
struct StateCase {
    const char *name;
    PrefMap prefs;
    Step leave;
    Step find;
};

const QList<StateCase> &stateCases()
{
    static const QList<StateCase> cases{
        {"power tab's hidden section",
         {},
         [](Program &p, RowState &) {
             auto *page = p.find<PowerPageController>();
             QVERIFY(page);
             // The starting point has to be the opposite of what is checked later, or the toggle
             // would prove nothing.
             QVERIFY(!page->showHidden());
             QVERIFY(press(p.waitForItem(QStringLiteral("showHiddenToggle"))));
             QVERIFY(page->showHidden());
             QQuickItem *section = p.item(QStringLiteral("hiddenSection"));
             // Visible alone is not enough for a section that can have no height yet.
             QVERIFY(test::waitUntil([&] { return section->isVisible() && section->height() > 0; }));
         },
         [](Program &p, RowState &) {
             // A new controller in a new scene: its value can only come from state kept outside
             // the view.
             auto *page = p.find<PowerPageController>();
             QVERIFY(page);
             QVERIFY(page->showHidden());
             QQuickItem *section = p.waitForItem(QStringLiteral("hiddenSection"));
             QVERIFY(section);
             QVERIFY(test::waitUntil([&] { return section->isVisible() && section->height() > 0; }));
         }},
        {"history tab's selection",
         {},
         [](Program &p, RowState &) {
             PowerHistoryNotifier &history = p.container().read(powerHistoryProvider);
             // Three entries, so that a selection can leave one out.
             for (const char *alias : {"Office", "Studio", "Lab"})
                 test::runTask(history.addHistoryEntry(PowerHistoryRecord{
                     PowerAction::sleep, PowerHistoryDirection::outgoing, PowerHistoryResult::performed,
                     HistoryDetails{.alias = QString::fromLatin1(alias)}}));
             QVERIFY(p.selectTab(HomeTab::history));
             HistoryPageController *page = nullptr;
             QVERIFY(test::waitUntil([&] { return (page = p.find<HistoryPageController>()) != nullptr; }));
             QCOMPARE(page->shownEntries().size(), 3);
             // The long press starts the selection with the first entry and the toggle adds the
             // third. The gap at the second shows later that the exact entries came back, and not
             // just a range or all of them.
             page->longPress(page->shownEntries().at(0).id);
             page->toggleSelection(page->shownEntries().at(2).id);
             QVERIFY(page->selectionMode());
             QVERIFY(p.find<HomeShellController>()->historySelectionActive());
         },
         [](Program &p, RowState &) {
             HistoryPageController *page = nullptr;
             // No tab is selected here: the history page has to come up by itself, because the
             // chosen tab outlived the scene too.
             QVERIFY(test::waitUntil([&] { return (page = p.find<HistoryPageController>()) != nullptr; }));
             QVERIFY(page->selectionMode());
             const QList<PowerHistoryEntry> &shown = page->shownEntries();
             QCOMPARE(shown.size(), 3);
             // Compared as sets, since the order in which entries were picked does not matter.
             QCOMPARE(page->selectedIds(), (QSet<QString>{shown.at(0).id, shown.at(2).id}));
             QCOMPARE(page->barSelectedCount(), 2);
             QVERIFY(p.waitForItem(QStringLiteral("historySelectionBar"))->isVisible());
             QVERIFY(p.find<HomeShellController>()->historySelectionActive());
             QVERIFY(!p.item(QStringLiteral("floatingButton"))->isVisible());
         }},
        {"welcome slide",
         {{prefkey::welcomeCompleted, false}},
         [](Program &p, RowState &) {
             QQuickItem *next = p.waitForItem(QStringLiteral("welcomeDone"));
             QVERIFY(next);
             QQuickItem *pager = p.item(QStringLiteral("welcomePager"));
             // Two presses, from slide 0 to 1 and from 1 to 2. The loop stops there because the
             // same button ends the welcome on the last slide.
             for (int slide = 1; slide < 3; ++slide) {
                 QVERIFY(press(next));
                 // The fixture's timers move only when told to, so the slide's duration is passed
                 // by hand before the next press.
                 p.s.f.timers.advance(welcomeSlideDuration);
                 QVERIFY(test::waitUntil([&] { return pager->property("currentIndex").toInt() == slide; }));
             }
             QCOMPARE(p.find<WelcomePageController>()->currentPage(), 2);
         },
         [](Program &p, RowState &) {
             QQuickItem *pager = p.waitForItem(QStringLiteral("welcomePager"));
             QVERIFY(pager);
             auto *welcome = p.find<WelcomePageController>();
             QVERIFY(welcome);
             QCOMPARE(welcome->currentPage(), 2);
             // The controller knows its page at once, while the pager may need a moment to follow,
             // so only the pager is waited for.
             QVERIFY(test::waitUntil([&] { return pager->property("currentIndex").toInt() == 2; }));
             // The button's label belongs to the last slide, so it shows that the page around the
             // pager came back in step with it.
             QCOMPARE(p.item(QStringLiteral("welcomeDone"))->property("text").toString(),
                      QStringLiteral("Get started"));
         }},
    };
    return cases;
}

} // namespace

void TestTrayTrip::pageStateOutlivesTheScene_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < stateCases().size(); ++i)
        QTest::addRow("%s", stateCases().at(i).name) << i;
}

// With no route open the trip gives the scene back; the pages built again find what they showed.
void TestTrayTrip::pageStateOutlivesTheScene()
{
    QFETCH(int, row);
    const StateCase &c = stateCases().at(row);
    Program p(c.prefs);
    QVERIFY(p.show());
    RowState r;
    c.leave(p, r);
    if (QTest::currentTestFailed())
        return;
    // An open route would hold the scene and the checks below could not pass, so a leave step must
    // not leave one behind.
    QCOMPARE(p.navigator().depth(), 0);
    QPointer<QWindow> first = p.manager.window();
    QVERIFY(p.closeToTray());
    // Checked without a further wait, since closeToTray() returns only after the queued release
    // has had its turn.
    QVERIFY(!first);
    QVERIFY(!p.view);
    QVERIFY(!p.navigator().hasView());
    QVERIFY(p.show());
    // Makes sure that the state is looked for in a second scene and not in the first one shown
    // again.
    QCOMPARE(p.built, 2);
    c.find(p, r);
}

QTEST_MAIN(TestTrayTrip)
} // namespace tst_tray_trip

#include "tst_tray_trip.moc"
