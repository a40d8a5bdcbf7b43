#pragma once
// The tray icon with its two-item menu and its clicks.
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace vv {

class WindowShell;

// The menu entries in their order; the value names are the items' keys.
enum class TrayEntry { open, close };
QString trayEntryKey(TrayEntry entry);

struct TrayMenuItem {
    QString key;
    QString label;
    bool enabled = true;
    bool operator==(const TrayMenuItem &) const = default;
};

inline const QString trayIconPath = QStringLiteral("assets/img/menubar-36.png");
inline const QString trayIconPathWindows = QStringLiteral("assets/img/app_icon.ico");
// Linux panels come light or dark and draw an icon as it is: a coloured tile of its own.
inline const QString trayIconPathColoured = QStringLiteral("assets/img/tray-36.png");

// Which icon the tray shows: the menu bar's template (macOS), the Windows icon, or the coloured one.
enum class TrayIconKind { coloured, menuBarTemplate, windowsIcon };

// The platform's tray component. Operations may throw; its events arrive as signals.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Whether the desktop shows tray icons at all.
    virtual bool available() const = 0;
    virtual void destroy() = 0;
    virtual void setIcon(const QString &path, bool isTemplate) = 0;
    virtual void setContextMenu(const QList<TrayMenuItem> &items) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void popUpContextMenu() = 0;

Q_SIGNALS:
    void leftClicked();
    void rightClicked();
    void menuItemClicked(const QString &key);
};

struct TrayTexts {
    std::function<QString()> showApp; // "Show Velvane"
    std::function<QString()> quit;    // "Quit"
};

class TrayController : public QObject {
    Q_OBJECT
public:
    TrayController(TrayIcon &tray, WindowShell &shell, TrayTexts texts, bool desktop = true,
                   TrayIconKind icon = TrayIconKind::coloured, QObject *parent = nullptr);

    // Replaces the icon and its menu, labels in the current language; never fails.
    QCoro::Task<void> initTray();
    QCoro::Task<void> destroyTray();
    bool available() const;

    // Left click: hide when the window is on top, else show.
    QCoro::Task<void> toggleWindow();
    void onMenuItem(const QString &key);

private:
    TrayIcon &tray_;
    WindowShell &shell_;
    TrayTexts texts_;
    bool desktop_;
    TrayIconKind icon_;
};

} // namespace vv
