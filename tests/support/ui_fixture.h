#pragma once
// A page controller's world without a display: a provider container with the real stores over an
// in-memory preferences store, fakes for the host and the network platform, and the UI services of
// a QML engine on a fake clock. A test adds the overrides it needs, attaches, then starts its
// controller with begin(*f.ui) or loads its view with loadView().
#include "core/providers.h"
#include "support/fake_native_channel.h"
#include "support/fake_network.h"
#include "support/fake_persistence.h"
#include "support/fake_time.h"
#include "ui/ui_services.h"

#include <QQmlEngine>
#include <QSize>
#include <QVariantMap>
#include <memory>

class QQuickItem;
class QQuickWindow;

namespace vv::test {

// The first item at or below `root` with that object name; repeated rows and routes are items of
// the tree without being QObject children.
QQuickItem *findItemIn(QQuickItem *root, const QString &objectName);

// A view of the module ("PowerPage.qml") with its properties in a window of its own, with the
// navigator's routes and the snack bars above it and the root view's colours, as the root view has
// them; the view follows the window's size. Needs a QGuiApplication; throws when the view does not
// load.
struct ViewWindow {
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *view = nullptr;
};
ViewWindow showView(QQmlEngine &engine, const QString &file, const QVariantMap &properties, QSize size);

struct UiFixture {
    // realTime: the UI services run on the system clock and Qt's timers (tests with real peers);
    // the fake clock and timers are then left alone.
    explicit UiFixture(PrefMap initial = {}, bool realTime = false);
    ~UiFixture();

    // Attaches the container to the UI services (the root view's start).
    void attach();

    // Shows a view in a window of the given size (showView). The view is destroyed with the
    // fixture or by the next load.
    QQuickItem *loadView(const QString &file, const QVariantMap &properties = {}, QSize size = {1000, 720});
    QQuickWindow *window() const { return window_.get(); }
    // The first item below the window's content (routes included) with that object name.
    QQuickItem *findItem(const QString &objectName) const;

    FakeClock clock;
    FakeTimers timers{clock};
    FakePersistence persistence;
    std::shared_ptr<FakeNativeChannel> channel = std::make_shared<FakeNativeChannel>();
    std::shared_ptr<FakeNetworkPlatform> network = std::make_shared<FakeNetworkPlatform>();
    std::shared_ptr<FakeConnectivityWatcher> connectivity = std::make_shared<FakeConnectivityWatcher>();
    ProviderContainer container;
    // After the container: the engine and its views go first.
    std::unique_ptr<QQmlEngine> engine;
    ui::UiServices *ui = nullptr; // the engine's

private:
    std::unique_ptr<QQuickWindow> window_;
};

} // namespace vv::test
