/*
 * Ties the tray's signals to the window shell: a left click toggles the window, a right click
 * opens the menu, and a menu key shows the window or exits. Slots cannot await, so the shell's
 * coroutines are started detached, with a logger and a text for failures. The controller keeps
 * references to the tray and the shell, so both must live as long as it is used.
 */
#include "core/startup/tray.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/startup/window_shell.h"

#include <QPointer>

namespace vv {

QString trayEntryKey(TrayEntry entry)
{
    return entry == TrayEntry::open ? QStringLiteral("open") : QStringLiteral("close");
}

TrayController::TrayController(TrayIcon &tray, WindowShell &shell, TrayTexts texts, bool desktop, TrayIconKind icon,
                               QObject *parent)
    : QObject(parent), tray_(tray), shell_(shell), texts_(std::move(texts)), desktop_(desktop), icon_(icon)
{
    connect(&tray_, &TrayIcon::leftClicked, this,
            [this] { startDetached(toggleWindow(), loggers::trayHelper(), QStringLiteral("Tray click failed")); });
    connect(&tray_, &TrayIcon::rightClicked, this, [this] {
        // Caught within the slot, because an exception must not travel through Qt's signal
        // delivery.
        try {
            tray_.popUpContextMenu();
        } catch (...) {
            loggers::trayHelper().warning(QStringLiteral("Failed to show tray menu"),
                                          log::describe(std::current_exception()));
        }
    });
    connect(&tray_, &TrayIcon::menuItemClicked, this, &TrayController::onMenuItem);
}

bool TrayController::available() const
{
    try {
        return tray_.available();
    } catch (...) {
        // A tray that cannot be asked counts as absent.
        return false;
    }
}

QCoro::Task<void> TrayController::initTray()
{
    if (!desktop_)
        co_return;
    try {
        // Removing the old icon first lets initTray run again. A throw at any step skips the rest,
        // leaving the steps already done in place.
        tray_.destroy();
        switch (icon_) {
        case TrayIconKind::windowsIcon:
            tray_.setIcon(trayIconPathWindows, false);
            break;
        case TrayIconKind::menuBarTemplate:
            tray_.setIcon(trayIconPath, true);
            break;
        case TrayIconKind::coloured:
            tray_.setIcon(trayIconPathColoured, false);
            break;
        }
        // The texts are asked for on every run, so calling again picks up a changed language;
        // unset ones fall back to English.
        const QString showLabel = texts_.showApp ? texts_.showApp() : QStringLiteral("Show Velvane");
        const QString quitLabel = texts_.quit ? texts_.quit() : QStringLiteral("Quit");
        tray_.setContextMenu(
            {{trayEntryKey(TrayEntry::open), showLabel, true}, {trayEntryKey(TrayEntry::close), quitLabel, true}});
        tray_.setToolTip(QStringLiteral("Velvane"));
    } catch (...) {
        loggers::trayHelper().warning(QStringLiteral("Failed to init tray"), log::describe(std::current_exception()));
    }
}

QCoro::Task<void> TrayController::destroyTray()
{
    // Nothing is caught here, unlike in initTray: a failure reaches whoever awaits the task.
    tray_.destroy();
    co_return;
}

QCoro::Task<void> TrayController::toggleWindow()
{
    // The controller may be deleted while the shell is answering. The pointer is tested before
    // shell_, a member, is read again; after the second await no member is used.
    QPointer<TrayController> self(this);
    const bool onTop = co_await shell_.windowIsOnTop();
    if (!self)
        co_return;
    if (onTop)
        co_await shell_.hideToTray();
    else
        co_await shell_.showWindow();
}

void TrayController::onMenuItem(const QString &key)
{
    // Compares with the same trayEntryKey that built the menu, so the two stay in step. The
    // "close" entry exits the program instead of hiding the window, and an unknown key does
    // nothing.
    if (key == trayEntryKey(TrayEntry::open))
        startDetached(shell_.showWindow(), loggers::trayHelper(), QStringLiteral("Failed to show window"));
    else if (key == trayEntryKey(TrayEntry::close))
        startDetached(shell_.exitApp(), loggers::trayHelper(), QStringLiteral("Failed to exit"));
}

} // namespace vv
