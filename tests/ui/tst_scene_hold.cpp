#include "support/fake_time.h"
#include "support/run_task.h"
#include "ui/navigator.h"
#include "ui/shell/qt_window_manager.h"

#include <QQuickWindow>
#include <QtTest>

using namespace vv;
using namespace vv::ui;

namespace tst_scene_hold {

namespace {

RouteSpec dialogSpec() { return {RouteKind::Dialog, Navigator::kitUrl(QStringLiteral("ConfirmDialog.qml")), {}, {}}; }

// A window manager whose window stands for a scene: built on show, counted when given back.
struct HeldWindow {
    HeldWindow()
    {
        manager.buildWindow = [this] {
            window = std::make_unique<QQuickWindow>();
            return window.get();
        };
        manager.releaseWindow = [this] {
            ++released;
            window.reset();
        };
        holdSceneWhileRoutesOpen(manager, navigator);
        manager.show();
    }
    // The queued release has had its turn.
    void afterHide()
    {
        manager.hide();
        test::settle();
    }

    test::FakeClock clock;
    test::FakeTimers timers{clock};
    Navigator navigator{timers};
    QtWindowManager manager;
    std::unique_ptr<QQuickWindow> window;
    int released = 0;
};

} // namespace

class TestSceneHold : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void noRouteGivesTheSceneBack()
    {
        HeldWindow w;
        w.afterHide();
        QCOMPARE(w.released, 1);
        QVERIFY(!w.manager.window());
    }

    // Hidden with a dialog open the scene stays; the dialog's answer then gives it back.
    void lastRouteClosedWhileHidden()
    {
        HeldWindow w;
        Route *dialog = w.navigator.open(dialogSpec());
        w.afterHide();
        QCOMPARE(w.released, 0);
        QCOMPARE(w.manager.window(), w.window.get());
        dialog->close(true);
        QCOMPARE(w.released, 0); // queued: the answer's own handler still runs in the scene
        test::settle();
        QCOMPARE(w.released, 1);
        QVERIFY(!w.manager.window());
    }

    // An answer that opens the next route at once (a confirmation, then its progress) keeps it.
    void nextRouteOpenedByTheAnswer()
    {
        HeldWindow w;
        Route *first = w.navigator.open(dialogSpec());
        w.afterHide();
        connect(first, &Route::finished, &w.navigator, [&w] { w.navigator.open(dialogSpec()); });
        first->close(true);
        test::settle();
        QCOMPARE(w.released, 0);
        QVERIFY(w.manager.window());
        w.navigator.top()->close();
        test::settle();
        QCOMPARE(w.released, 1);
    }

    // Shown again before the route closed: a shown window is never given back.
    void shownAgainBeforeTheAnswer()
    {
        HeldWindow w;
        Route *dialog = w.navigator.open(dialogSpec());
        w.afterHide();
        w.manager.show();
        dialog->close();
        test::settle();
        QCOMPARE(w.released, 0);
        QVERIFY(w.manager.isVisible());
        w.afterHide();
        QCOMPARE(w.released, 1);
    }
};

QTEST_MAIN(TestSceneHold)
} // namespace tst_scene_hold

#include "tst_scene_hold.moc"
