// The real tray icon on a real X server: Xvfb on a private display, first bare (no tray to
// return to, so a close exits), then with the tray host trayer (the icon is embedded and its
// menu opens on a right click). Both are started here and stopped by their process ids.
#include "core/startup/tray.h"
#include "core/startup/window_shell.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/run_task.h"
#include "ui/shell/qt_tray_icon.h"
#include "ui/shell/qt_window_manager.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vv;

namespace {

// Started before the application, which needs the display to exist.
class XServer {
public:
    ~XServer() { stop(); }

    // Empty when the server runs; else why not.
    QString start()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            return QStringLiteral("Xvfb is not installed (Debian package xvfb)");
        int fds[2];
        if (::pipe(fds) != 0)
            return QStringLiteral("no pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const QByteArray fd = QByteArray::number(fds[1]);
            // -displayfd picks a free display and tells it; nothing listens on TCP.
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-nolisten", "tcp", "-screen", "0", "800x600x24",
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        QByteArray number;
        pollfd p{fds[0], POLLIN, 0};
        while (!number.endsWith('\n') && ::poll(&p, 1, 10000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1)
                break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.endsWith('\n')) {
            stop();
            return QStringLiteral("Xvfb did not report its display");
        }
        display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
        return {};
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 30 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            ::usleep(100000);
        if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    QString display() const { return display_; }

private:
    pid_t pid_ = -1;
    QString display_;
};

QString xvfbProblem;

bool xdotool(const QStringList &args)
{
    QString error;
    const bool ok = test::runProgram(QStringList{QStringLiteral("xdotool")} + args, &error);
    if (!ok)
        qWarning("%s", qPrintable(error));
    return ok;
}

// The shell around one window, as the desktop program builds it.
// Tells whether an object went by its deferred deletion, or was deleted at once (in the tray's
// case, from under its own click handler).
class DeletionWatch : public QObject {
public:
    explicit DeletionWatch(QObject *watched)
    {
        watched->installEventFilter(this);
        connect(watched, &QObject::destroyed, this, [this] {
            destroyed = true;
            destroyedDeferred = deferred;
        });
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::DeferredDelete)
            deferred = true;
        return false;
    }
    bool deferred = false;
    bool destroyed = false;
    bool destroyedDeferred = false;
};

struct ShellRig {
    explicit ShellRig(ui::QtTrayIcon &tray) : shell(manager, services(tray), timers)
    {
        window.resize(400, 500);
        window.show();
        manager.attach(&window);
        manager.onDestroyed = [this] { ++destroyed; };
        manager.onEvent = [this](const QString &name) { shell.windowEvent(name); };
        shell.enablePreventClose();
    }

    WindowShellEnvironment services(ui::QtTrayIcon &tray)
    {
        WindowShellEnvironment s;
        s.closeToTray = [] { return true; };
        s.trayAvailable = [&tray] { return tray.available(); };
        // As the program does: the exit removes the tray, menu included, from inside the menu's click.
        s.destroyTray = [this]() -> QCoro::Task<void> {
            if (destroyTray)
                return destroyTray();
            return []() -> QCoro::Task<void> { co_return; }();
        };
        return s;
    }

    // The exit is bounded by the shell's own timers.
    bool exitsWithin(int steps)
    {
        for (int i = 0; i < steps && !destroyed; ++i) {
            timers.advance(Millis(50));
            test::settle();
        }
        return destroyed == 1;
    }

    QWindow window;
    ui::QtWindowManager manager;
    test::FakeClock clock;
    test::FakeTimers timers{clock};
    WindowShell shell;
    std::function<QCoro::Task<void>()> destroyTray;
    int destroyed = 0;
};

} // namespace

class TestTrayXvfb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void bareServerCloseExits();
    void trayHostShowsIconAndMenu();
    void hiddenWindowGivesBackItsSceneGraph();
    void cleanupTestCase();

private:
    QProcess *trayer_ = nullptr;
};

void TestTrayXvfb::initTestCase()
{
    if (!xvfbProblem.isEmpty())
        QSKIP(qPrintable(xvfbProblem));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void TestTrayXvfb::bareServerCloseExits()
{
    ui::QtTrayIcon tray;
    // No tray host owns the system tray selection on a bare server.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(!tray.available());
    ShellRig rig(tray);
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.window.close();
    test::settle();
    QVERIFY(!rig.window.isVisible());
    QVERIFY(rig.shell.exiting());
    QVERIFY(rig.exitsWithin(20));
}

void TestTrayXvfb::trayHostShowsIconAndMenu()
{
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        QSKIP("trayer is not installed (Debian package trayer)");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed (Debian package xdotool)");
    trayer_ = new QProcess(this);
    test::dieWithParent(*trayer_);
    trayer_->start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                    QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                    QStringLiteral("120"), QStringLiteral("--height"), QStringLiteral("32")});
    QVERIFY(trayer_->waitForStarted(5000));
    QVERIFY2(test::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000),
             "trayer never took the system tray selection");

    ui::QtTrayIcon tray;
    QVERIFY(tray.available());
    ShellRig rig(tray);
    TrayController controller(tray, rig.shell, TrayTexts{});
    rig.destroyTray = [&controller] { return controller.destroyTray(); };
    test::runTask(controller.initTray());
    QVERIFY(tray.icon());
    QVERIFY(tray.icon()->isVisible());
    // Embedded by the host: the icon has a place on the screen, inside the tray's panel.
    const QRect panel(800 - 120, 0, 120, 32);
    const auto embedded = [&] {
        const QRect g = tray.icon()->geometry();
        return g.isValid() && panel.contains(g);
    };
    const bool placed = test::waitUntil(embedded, 5000);
    const QRect place = tray.icon()->geometry();
    QVERIFY2(
        placed,
        qPrintable(QStringLiteral("%1,%2 %3x%4").arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height())));

    QMenu *menu = tray.menu();
    QVERIFY(menu);
    QStringList labels;
    for (const QAction *a : menu->actions())
        labels << a->text();
    QCOMPARE(labels, (QStringList{QStringLiteral("Show Velvane"), QStringLiteral("Quit")}));

    // With a tray to return to, a close hides the window and the program goes on.
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    rig.window.close();
    test::settle();
    QVERIFY(!rig.window.isVisible());
    QVERIFY(!rig.shell.exiting());

    // A right click on the icon where the host shows it opens that menu; its "Quit" ends the program.
    const QPoint centre = place.center();
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                     QStringLiteral("click"), QStringLiteral("3")}));
    QVERIFY(test::waitUntil([&] { return menu->isVisible(); }, 5000));
    QVERIFY(QTest::qWaitForWindowExposed(menu->windowHandle()));
    const QPoint quit = menu->mapToGlobal(menu->actionGeometry(menu->actions().at(1)).center());
    QPointer<QMenu> oldMenu(menu);
    DeletionWatch menuDeletion(menu);
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(quit.x()), QString::number(quit.y()),
                     QStringLiteral("click"), QStringLiteral("1")}));
    QVERIFY(test::waitUntil([&] { return rig.shell.exiting(); }, 5000));
    QVERIFY(rig.exitsWithin(20));
    QVERIFY(!tray.icon());
    QVERIFY(!tray.menu());
    // The old menu goes once the click has returned, and the program lives on to its end.
    QVERIFY(QTest::qWaitFor([&] { return oldMenu.isNull(); }, 5000));
    QVERIFY(menuDeletion.destroyed);
    QVERIFY2(menuDeletion.destroyedDeferred, "the menu was deleted inside its own click");
}

// The graphics of a real X server, where the scene graph lives in a context of its own (offscreen
// the software renderer keeps it).
void TestTrayXvfb::hiddenWindowGivesBackItsSceneGraph()
{
    QQuickWindow window;
    window.resize(320, 240);
    auto *item = new QQuickItem(window.contentItem());
    item->setObjectName(QStringLiteral("kept"));
    ui::QtWindowManager manager;
    manager.attach(&window);
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    QSignalSpy invalidated(&window, &QQuickWindow::sceneGraphInvalidated);
    manager.show();
    QVERIFY(swapped.wait(5000));

    manager.hide();
    test::settle();
    // In the tray the window holds no scene graph; its items and their state stay.
    QVERIFY(!window.isVisible());
    QVERIFY(!window.isSceneGraphInitialized());
    QVERIFY(invalidated.count() >= 1);
    QCOMPARE(window.contentItem()->findChild<QQuickItem *>(QStringLiteral("kept")), item);

    swapped.clear();
    manager.show();
    QVERIFY(swapped.wait(5000));
    QVERIFY(window.isSceneGraphInitialized());
}

void TestTrayXvfb::cleanupTestCase()
{
    if (trayer_) {
        test::stopProcess(*trayer_);
        delete trayer_;
        trayer_ = nullptr;
    }
}

int main(int argc, char **argv)
{
    XServer x;
    xvfbProblem = x.start();
    if (xvfbProblem.isEmpty()) {
        qputenv("DISPLAY", x.display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The X tray protocol, not a desktop's D-Bus one: the host here is an X tray.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestTrayXvfb test;
        rc = QTest::qExec(&test, argc, argv);
    }
    // The application goes before its display does.
    x.stop();
    return rc;
}

#include "tst_tray_xvfb.moc"
