/*
 * Exercises the desktop window from the window system up to the scene. In the close and scene
 * tests a QtWindowManager reports window events by name through onEvent, the WindowShell decides
 * between tray and exit, and its decision comes back through the manager as a hidden, released or
 * destroyed window. Callbacks are wired before the event under test, and time passes only when the
 * fake timers are advanced. The remaining tests look at single parts: the contrast of the tray
 * icon, the choice of renderer and the tray menu.
 */
#include "core/settings/settings_notifier.h"
#include "core/startup/tray.h"
#include "core/startup/window_shell.h"
#include "support/fake_home_network.h"
#include "support/fake_time.h"
#include "support/fake_window.h"
#include "support/log_capture.h"
#include "support/page_services.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "ui/home/home_tab.h"
#include "ui/navigator.h"
#include "ui/root_view.h"
#include "ui/shell/qt_tray_icon.h"
#include "ui/shell/qt_window_manager.h"
#include "ui/shell/scene_graph.h"
#include "ui/theme/hct.h"
#include "ui/theme_controller.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace vv;

namespace tst_desktop_shell {

class TestDesktopShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Closing to the tray is switched on, yet no tray is available, so a hidden window could not
    // be brought back. The shell must exit instead.
    void closeWithoutTrayExits()
    {
        ui::QtTrayIcon tray;
        // Offscreen there is no tray host, as on a bare X server.
        QVERIFY(!tray.available());

        QWindow window;
        window.resize(820, 680);
        window.show();
        ui::QtWindowManager manager;
        manager.attach(&window);
        int destroyed = 0;
        manager.onDestroyed = [&destroyed] { ++destroyed; };

        test::FakeClock clock;
        test::FakeTimers timers(clock);
        WindowShellEnvironment services;
        services.closeToTray = [] { return true; };
        // Asks the tray at the moment the shell wants to know, so the answer is the platform's and
        // not a constant.
        services.trayAvailable = [&tray] { return tray.available(); };
        WindowShell shell(manager, services, timers);
        manager.onEvent = [&shell](const QString &name) { shell.windowEvent(name); };
        // Without this the close would simply go through, as
        // closeWithoutPreventCloseIsLeftToTheWindow() shows, and the shell would not hear of it.
        shell.enablePreventClose();

        window.close();
        test::settle();
        // The close was held back for the shell, which hid the window and started the exit.
        QVERIFY(!window.isVisible());
        QVERIFY(shell.exiting());
        // Advances the fake clock by 50 ms up to 20 times, so at most one second of fake time, and
        // stops once the window is reported destroyed. settle() after each step lets the work a
        // timer started finish before the clock moves again.
        for (int i = 0; i < 20 && !destroyed; ++i) {
            timers.advance(Millis(50));
            test::settle();
        }
        QCOMPARE(destroyed, 1);
    }

    // The counterpart of the test above: nobody asked for closes to be held back, so the window
    // closes by itself and the manager reports no "close" event.
    void closeWithoutPreventCloseIsLeftToTheWindow()
    {
        QWindow window;
        window.show();
        ui::QtWindowManager manager;
        manager.attach(&window);
        QStringList events;
        manager.onEvent = [&events](const QString &name) { events << name; };
        window.close();
        test::settle();
        QVERIFY(!events.contains(QStringLiteral("close")));
        QVERIFY(!window.isVisible());
    }

    void geometryEventsReachTheShell()
    {
        QWindow window;
        window.resize(500, 600);
        window.show();
        ui::QtWindowManager manager;
        manager.attach(&window);
        QStringList events;
        manager.onEvent = [&events](const QString &name) { events << name; };
        window.resize(640, 700);
        window.setPosition(40, 50);
        // Geometry changes arrive through the event loop, so both events are waited for. The size
        // is compared afterwards, once the manager has heard of it.
        QTRY_VERIFY(events.contains(QStringLiteral("resized")));
        QTRY_VERIFY(events.contains(QStringLiteral("moved")));
        QCOMPARE(manager.size(), QSizeF(640, 700));
        QVERIFY(!manager.displays().isEmpty());
    }

    // Drawn as it is on a white and on a black panel, most of what the icon covers stands out
    // from the panel (3:1, the floor for graphics) and its glyph stands out from its tile.
    void colouredTrayIconReadsOnLightAndDarkPanels()
    {
        QImage icon(QStringLiteral(":/") + trayIconPathColoured);
        QVERIFY(!icon.isNull());
        // A fixed 32-bit format with plain alpha, so that the pixel reads below do not depend on
        // how the file was stored.
        icon = icon.convertToFormat(QImage::Format_ARGB32);
        for (const QColor panel : {QColor(Qt::white), QColor(Qt::black), QColor(0x2d, 0x2d, 0x2d)}) {
            QImage shown(icon.size(), QImage::Format_ARGB32);
            shown.fill(panel);
            // Draws over the panel colour, so half-transparent edges blend as they would on
            // screen. The temporary painter ends with this statement, before any pixel of the
            // result is read.
            QPainter(&shown).drawImage(0, 0, icon);
            int covered = 0, standing = 0, glyph = 0;
            for (int y = 0; y < icon.height(); ++y)
                for (int x = 0; x < icon.width(); ++x) {
                    // Coverage is judged by the icon's own alpha and not by the blended picture.
                    // Without this, the bare panel would count too, and on the white panel it
                    // would even pass for glyph.
                    if (qAlpha(icon.pixel(x, y)) < 128)
                        continue;
                    ++covered;
                    const QRgb px = shown.pixel(x, y);
                    if (ui::contrastRatio(px, panel.rgb()) >= 3.0)
                        ++standing;
                    // A contrast below 1.2 against white means nearly white, which is how the
                    // glyph is told from its tile.
                    if (ui::contrastRatio(px, 0xFFFFFFFF) < 1.2)
                        ++glyph;
                }
            // The icon must cover more than half its square. For a 64 by 64 icon that is more than
            // 2048 pixels.
            QVERIFY2(covered > icon.width() * icon.height() / 2, qPrintable(panel.name()));
            // With 3000 covered pixels, at least 2250 must reach 3:1. On the white panel the glyph
            // itself cannot, so it has to fit in the remaining quarter.
            QVERIFY2(standing >= covered * 3 / 4,
                     qPrintable(QStringLiteral("%1: %2 of %3").arg(panel.name()).arg(standing).arg(covered)));
            QVERIFY2(glyph > covered / 20, qPrintable(panel.name()));
        }
    }

    // The root view exists only while the window shows: a hidden program has no scene, closing to
    // the tray gives it back, and the next show builds it again on the state the services keep.
    void sceneLivesWhileTheWindowShows()
    {
        test::UiFixture f;
        // The fakes go into the container before attach(), so what the UI reads from then on is
        // already the replacement.
        test::supplyPageServices(f.container, *f.network, f.clock, f.timers);
        f.container.override(homeNetworkProvider,
                             std::shared_ptr<HomeNetwork>(std::make_shared<test::FakeHomeNetwork>()));
        f.attach();

        ui::QtWindowManager manager;
        // Declared after the fixture, so it is destroyed first and the scene does not outlive the
        // fixture it was built on.
        std::unique_ptr<ui::RootView> view;
        int built = 0;
        // The manager calls this when it needs a window. The view stays owned by the test, and the
        // manager gets a bare pointer, or null if the QML did not load.
        manager.buildWindow = [&]() -> QWindow * {
            ++built;
            view = std::make_unique<ui::RootView>(f.ui);
            if (!view->load())
                return nullptr;
            return qobject_cast<QQuickWindow *>(view->engine().rootObjects().first());
        };
        // Destroying the view destroys its engine and window, which is what clears the QPointer
        // below.
        manager.releaseWindow = [&] { view.reset(); };
        WindowShellEnvironment services;
        services.closeToTray = [] { return true; };
        services.trayAvailable = [] { return true; };
        WindowShell shell(manager, services, f.timers);
        manager.onEvent = [&shell](const QString &name) { shell.windowEvent(name); };
        shell.enablePreventClose();

        test::FakeGeometryStore store;
        store.json = QStringLiteral(R"({"x":10,"y":20,"width":900,"height":700})");
        // Restoring geometry must not build anything: the size is kept by the manager until there
        // is a window to give it to.
        shell.restoreWindowGeometry(store);
        QCOMPARE(built, 0);
        QVERIFY(!manager.window());
        QVERIFY(!manager.isVisible());
        QCOMPARE(manager.size(), QSizeF(900, 700));

        test::runTask(shell.showWindow());
        QCOMPARE(built, 1);
        // A QPointer turns null when the window is deleted, so it can tell a released scene from
        // one that is merely hidden.
        QPointer<QWindow> first = manager.window();
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->size(), QSize(900, 700));
        QCOMPARE(first->minimumSize(), QSize(400, 500));
        QVERIFY(f.ui->navigator().hasView());

        // State changed while shown lives in the container, not in the scene.
        f.container.read(homeTabProvider).dispatch(SelectHomeTabAction{HomeTab::settings});
        test::runTask(f.container.read(settingsProvider).setThemeMode(ThemeMode::dark));
        first->resize(960, 720);
        // Lets the resize event reach the manager before the window goes. The new size of 960 by
        // 720 has to outlast the scene.
        test::settle();

        first->close(); // the window manager's close: to the tray
        QTRY_VERIFY(!first);
        QVERIFY(!view);
        QVERIFY(!manager.isVisible());
        QVERIFY(!f.ui->navigator().hasView());
        QCOMPARE(manager.size(), QSizeF(960, 720));

        test::runTask(shell.showWindow());
        QCOMPARE(built, 2);
        auto *again = qobject_cast<QQuickWindow *>(manager.window());
        QVERIFY(again && again->isVisible());
        QCOMPARE(again->size(), QSize(960, 720));
        QVERIFY(f.ui->navigator().hasView());
        // Searched in the new window. The tab index was set by nothing in this scene, so it can
        // only come from the state kept in the container.
        QQuickItem *pages = test::findItemIn(again->contentItem(), QStringLiteral("homePages"));
        QVERIFY(pages);
        QCOMPARE(pages->property("currentIndex").toInt(), int(HomeTab::settings));
        QCOMPARE(again->color(), f.ui->theme().surface());
        QVERIFY(f.ui->theme().isDark());

        // Hidden and shown again before the scene was given back: the same scene stays.
        test::runTask(shell.hideToTray());
        // Keep the two calls back to back, with no settle() between them. The close above shows
        // that the scene is given back once the loop is left to run.
        test::runTask(shell.showWindow());
        test::settle();
        QCOMPARE(built, 2);
        QCOMPARE(manager.window(), again);
        QVERIFY(again->isVisible());
    }

    // Without a GPU the window is drawn by Qt Quick's software renderer, unless the user chose one.
    void softwareSceneGraphWithoutAGpu_data()
    {
        // The three text columns are settings made from outside, the fourth says whether a GPU
        // render node was found, and the last is the expected answer.
        QTest::addColumn<QString>("quickBackend");
        QTest::addColumn<QString>("rhiBackend");
        QTest::addColumn<QString>("alwaysSoftwareGl");
        QTest::addColumn<bool>("renderNode");
        QTest::addColumn<bool>("software");
        QTest::newRow("GPU") << QString() << QString() << QString() << true << false;
        QTest::newRow("no GPU") << QString() << QString() << QString() << false << true;
        QTest::newRow("GPU, GL told to rasterise") << QString() << QString() << QStringLiteral("1") << true << true;
        QTest::newRow("GPU, GL switch off") << QString() << QString() << QStringLiteral("0") << true << false;
        // The switch is also accepted as a word, whatever its case and with a blank in front.
        QTest::newRow("GPU, GL switch as a word") << QString() << QString() << QStringLiteral(" True") << true << true;
        // An explicit choice wins: without a GPU the answer would be software, but a chosen
        // backend or graphics API turns that off.
        QTest::newRow("no GPU, user chose a backend")
            << QStringLiteral("rhi") << QString() << QString() << false << false;
        QTest::newRow("no GPU, user chose a graphics API")
            << QString() << QStringLiteral("opengl") << QString() << false << false;
    }

    void softwareSceneGraphWithoutAGpu()
    {
        QFETCH(QString, quickBackend);
        QFETCH(QString, rhiBackend);
        QFETCH(QString, alwaysSoftwareGl);
        QFETCH(bool, renderNode);
        QFETCH(bool, software);
        // The inputs travel in one argument, in the order of the columns, so no environment
        // variable has to be changed for a row.
        QCOMPARE(ui::prefersSoftwareSceneGraph({quickBackend, rhiBackend, alwaysSoftwareGl, renderNode}), software);
    }

    void trayMenuItemsCarryTheirKeys()
    {
        ui::QtTrayIcon tray;
        QVERIFY(QFile::exists(QStringLiteral(":/") + trayIconPath));
        tray.setIcon(trayIconPath, true);
        tray.setContextMenu({{QStringLiteral("open"), QStringLiteral("Show Velvane")},
                             {QStringLiteral("close"), QStringLiteral("Quit")}});
        tray.setToolTip(QStringLiteral("Velvane"));
        QVERIFY(tray.icon() && tray.menu());
        QCOMPARE(tray.icon()->toolTip(), QStringLiteral("Velvane"));
        const auto actions = tray.menu()->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), QStringLiteral("Show Velvane"));
        QCOMPARE(actions[1]->text(), QStringLiteral("Quit"));
        QSignalSpy clicked(&tray, &TrayIcon::menuItemClicked);
        // Triggering an entry must report its key and not its label: "close" arrives although the
        // user sees "Quit".
        actions[1]->trigger();
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked[0][0].toString(), QStringLiteral("close"));
        // An icon that is not in the resources is an error the caller hears about, not a blank
        // tray icon.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, tray.setIcon(QStringLiteral("assets/img/none.png"), false));
        tray.destroy();
        QVERIFY(!tray.icon());
    }
};

QTEST_MAIN(TestDesktopShell)
} // namespace tst_desktop_shell

#include "tst_desktop_shell.moc"
