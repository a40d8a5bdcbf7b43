#pragma once
// The application's start on this desktop, in the order it runs: the shell's parts (window, tray),
// the start-up steps (instance lock, store, hand-off, tray, window), the container, the network
// services, the root view and the home services; the exit takes them down again.
#include "core/native/host_services.h"
#include "core/settings/persistence_service.h"
#include "core/startup/init_app.h"
#include "core/startup/instance_lock.h"
#include "core/startup/tray.h"
#include "core/startup/window_shell.h"
#include "ui/shell/qt_tray_icon.h"
#include "ui/shell/qt_window_manager.h"

#include <QCoroTask>
#include <QStringList>
#include <memory>

namespace vv {

class HomeServices;
class ProviderContainer;
class StoredWindowGeometry;

namespace ui {
class RootView;
class UiServices;
} // namespace ui

// The parts of the desktop shell that live as long as the process. The scene (rootView) exists
// only while the window is shown; the UI state it shows lives on in `ui` and the container.
struct DesktopShell {
    DesktopShell();
    ~DesktopShell();
    ui::QtWindowManager window;
    ui::QtTrayIcon tray;
    InstanceLock lock;
    std::shared_ptr<PersistenceService> persistence;
    std::unique_ptr<StoredWindowGeometry> geometry;
    std::unique_ptr<ui::UiServices> ui;
    std::unique_ptr<ui::RootView> rootView;
    std::unique_ptr<WindowShell> shell;
    std::unique_ptr<TrayController> trayController;
    std::unique_ptr<HomeServices> homeServices;
    std::unique_ptr<ProviderContainer> container;
    bool wired = false;
};

// The window shell and the tray controller over the shell's parts; `host` may be null in tests.
void buildDesktopShell(DesktopShell &d, const HostServices *host);
// The start-up steps as this program runs them, over the shell's parts.
StartupSteps desktopStartupSteps(DesktopShell &d);
// Runs the start-up sequence into the shell's container, then hands the start-up values (the
// dynamic colours) to the theme; false when another instance runs and nothing was built.
QCoro::Task<bool> initDesktop(DesktopShell *d, QStringList arguments, StartupSteps steps);
// The whole start: the steps, then the network services, the root view and the home services.
// A failure is reported and ends the process, as does another instance running.
QCoro::Task<void> startDesktop(DesktopShell *d, QStringList arguments, StartupSteps steps, const HostServices *host,
                               bool desktop);
// After the event loop: the network services stop, then the parts go, the scene before the
// services it reads.
void stopDesktop(DesktopShell &d);

} // namespace vv
