/*
 * Drives a TrayController over a recording tray and a real WindowShell whose window, channel and
 * timers are fakes. Signals emitted on the fake tray pass through the controller to the shell, and
 * the outcome is read from the fake window's state or from the tray's list of calls. Window work
 * runs in coroutines, so a test calls settle() after the signal and before it looks at the window;
 * quitting also needs fake time to pass.
 */
#include "core/startup/tray.h"
#include "core/startup/window_shell.h"
#include "support/fake_native_channel.h"
#include "support/fake_time.h"
#include "support/fake_window.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QTest>

using namespace vv;
using namespace vv::test;

namespace tst_tray_controller {

namespace {
class FakeTray final : public TrayIcon {
public:
    bool available() const override { return true; }
    void destroy() override
    {
        calls << QStringLiteral("destroy");
        // Emptied so that items found after a second initTray() must have been set anew.
        items.clear();
    }
    void setIcon(const QString &path, bool isTemplate) override
    {
        // Recorded before the throw, so a failing call still shows in the list while icon keeps
        // its old value.
        calls << QStringLiteral("setIcon");
        if (failIcon)
            throw std::runtime_error("icon missing");
        icon = path;
        iconIsTemplate = isTemplate;
    }
    void setContextMenu(const QList<TrayMenuItem> &menu) override
    {
        calls << QStringLiteral("setContextMenu");
        items = menu;
    }
    void setToolTip(const QString &text) override
    {
        calls << QStringLiteral("setToolTip");
        toolTip = text;
    }
    void popUpContextMenu() override { calls << QStringLiteral("popUp"); }

    QStringList calls;
    QString icon, toolTip;
    bool iconIsTemplate = false;
    bool failIcon = false;
    QList<TrayMenuItem> items;
};

struct Fixture {
    // Members are initialised in this order, and it matters: the timers need the clock, the shell
    // needs the window, the channel's address and the timers, and the controller needs the tray
    // and the shell.
    FakeClock clock;
    FakeTimers timers{clock};
    FakeWindowManager window;
    FakeNativeChannel channel;
    FakeTray tray;
    QString language = QStringLiteral("en");
    WindowShell shell{window, services(), timers};
    TrayController controller{tray, shell, texts()};

    WindowShellEnvironment services()
    {
        WindowShellEnvironment s;
        s.channel = &channel;
        // An exit must not end the test process.
        s.endProcess = [](int) {};
        return s;
    }
    // The labels are chosen when the callbacks run, so changing language between two initTray()
    // calls changes the menu. The callbacks capture this, so the fixture must stay where it was
    // built.
    TrayTexts texts()
    {
        return {
            [this] {
                return language == QLatin1String("de") ? QStringLiteral("Velvane anzeigen")
                                                       : QStringLiteral("Show Velvane");
            },
            [this] { return language == QLatin1String("de") ? QStringLiteral("Beenden") : QStringLiteral("Quit"); }};
    }
};
} // namespace

class TestTrayController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initBuildsIconMenuAndToolTip()
    {
        Fixture f;
        auto init = f.controller.initTray();
        // No settle() comes first: initTray() has to have made these calls, in this order, by the
        // time it returns.
        QCOMPARE(f.tray.calls, (QStringList{QStringLiteral("destroy"), QStringLiteral("setIcon"),
                                            QStringLiteral("setContextMenu"), QStringLiteral("setToolTip")}));
        // Off macOS and Windows: the coloured icon, drawn as it is on light and dark panels.
        QCOMPARE(f.tray.icon, QStringLiteral("assets/img/tray-36.png"));
        QVERIFY(!f.tray.iconIsTemplate);
        QCOMPARE(f.tray.toolTip, QStringLiteral("Velvane"));
        QCOMPARE(f.tray.items, (QList<TrayMenuItem>{{QStringLiteral("open"), QStringLiteral("Show Velvane"), true},
                                                    {QStringLiteral("close"), QStringLiteral("Quit"), true}}));
        // A language change re-creates the menu with the new labels.
        f.language = QStringLiteral("de");
        auto again = f.controller.initTray();
        QCOMPARE(f.tray.items.value(0).label, QStringLiteral("Velvane anzeigen"));
        QCOMPARE(f.tray.items.value(1).label, QStringLiteral("Beenden"));
    }

    void iconFollowsThePlatform()
    {
        const struct {
            TrayIconKind kind;
            const char *path;
            bool isTemplate;
        } cases[] = {{TrayIconKind::menuBarTemplate, "assets/img/menubar-36.png", true},
                     {TrayIconKind::windowsIcon, "assets/img/app_icon.ico", false},
                     {TrayIconKind::coloured, "assets/img/tray-36.png", false}};
        for (const auto &c : cases) {
            Fixture f;
            // The kind is passed in, so all three icons are checked on whatever platform runs the
            // test. The fixture's own controller shares the tray, which does not matter as no tray
            // signal is emitted here.
            TrayController controller{f.tray, f.shell, f.texts(), true, c.kind};
            auto init = controller.initTray();
            QCOMPARE(f.tray.icon, QString::fromLatin1(c.path));
            QCOMPARE(f.tray.iconIsTemplate, c.isTemplate);
        }
    }

    void initFailureIsLoggedAndSkipsTheRest()
    {
        Fixture f;
        f.tray.failIcon = true;
        LogCapture logs;
        auto init = f.controller.initTray();
        QVERIFY(init.isReady());
        QCOMPARE(f.tray.calls, (QStringList{QStringLiteral("destroy"), QStringLiteral("setIcon")}));
        QCOMPARE(logs.lines(QStringLiteral("TrayHelper")), QStringList{QStringLiteral("Failed to init tray")});
    }

    void leftClickToggles()
    {
        Fixture f;
        // With a failed reply the shell goes by focus, so a visible and focused window counts as
        // on top and the first click hides it.
        f.channel.setReply(QString(native::isAppWindowOnTop), NativeReply::failure(QStringLiteral("x"), QString()));
        f.window.visible = true;
        f.window.focused = true;
        Q_EMIT f.tray.leftClicked();
        settle();
        QVERIFY(!f.window.visible);
        QVERIFY(f.window.skipTaskbar);
        Q_EMIT f.tray.leftClicked();
        settle();
        QVERIFY(f.window.visible);
        QVERIFY(!f.window.skipTaskbar);
    }

    void leftClickOnMinimisedWindowRestores()
    {
        Fixture f;
        f.window.visible = true;
        f.window.minimized = true;
        Q_EMIT f.tray.leftClicked();
        settle();
        QVERIFY(f.window.visible && !f.window.minimized && f.window.focused);
        // A minimised window cannot be on top, so the host is not asked.
        QCOMPARE(f.channel.callCount(QString(native::isAppWindowOnTop)), 0);
    }

    void menuItems()
    {
        Fixture f;
        Q_EMIT f.tray.rightClicked();
        QVERIFY(f.tray.calls.contains(QStringLiteral("popUp")));
        // An id that matches neither menu entry must not reach the window.
        Q_EMIT f.tray.menuItemClicked(QStringLiteral("other"));
        settle();
        QVERIFY(f.window.calls.isEmpty());
        Q_EMIT f.tray.menuItemClicked(QStringLiteral("open"));
        settle();
        QVERIFY(f.window.visible);
        Q_EMIT f.tray.menuItemClicked(QStringLiteral("close"));
        // Allows up to 10 × 50 = 500 ms of fake time, more than the shell's 400 ms bound on exit
        // clean-up. The settle() after a step lets the exit go on and arm its next timer.
        for (int i = 0; i < 10 && !f.window.destroyed; ++i) {
            f.timers.advance(Millis(50));
            settle();
        }
        QVERIFY(f.shell.exiting());
        QVERIFY(f.window.destroyed);
    }
};

QTEST_GUILESS_MAIN(TestTrayController)
} // namespace tst_tray_controller

#include "tst_tray_controller.moc"
