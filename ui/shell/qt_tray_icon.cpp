#include "ui/shell/qt_tray_icon.h"

#include <QCursor>
#include <QFile>
#include <QIcon>
#include <stdexcept>

namespace vv::ui {

QtTrayIcon::QtTrayIcon(QObject *parent) : TrayIcon(parent) {}

QtTrayIcon::~QtTrayIcon()
{
    destroy();
    // The event loop may be gone: what still waits for its deferred deletion goes now.
    for (const QPointer<QObject> &object : std::as_const(retired_))
        delete object.data();
}

void QtTrayIcon::retire(QObject *object)
{
    // The menu's own click may be what got here: deleting it now would free it under its feet.
    if (!object)
        return;
    retired_.removeIf([](const QPointer<QObject> &p) { return p.isNull(); });
    retired_.append(object);
    object->deleteLater();
}

bool QtTrayIcon::available() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

QSystemTrayIcon &QtTrayIcon::ensure()
{
    if (!icon_) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                Q_EMIT leftClicked();
            else if (reason == QSystemTrayIcon::Context)
                Q_EMIT rightClicked();
        });
    }
    return *icon_;
}

void QtTrayIcon::destroy()
{
    if (icon_) {
        icon_->hide();
        icon_->setContextMenu(nullptr);
    }
    retire(icon_.release());
    retire(menu_.release());
}

void QtTrayIcon::setIcon(const QString &path, bool isTemplate)
{
    // The assets are compiled in under ":/"; a template image is a mask on macOS only.
    const QString resource = QStringLiteral(":/") + path;
    if (!QFile::exists(resource))
        throw std::runtime_error((QStringLiteral("tray icon not found: ") + path).toStdString());
    QIcon icon(resource);
    icon.setIsMask(isTemplate);
    QSystemTrayIcon &tray = ensure();
    tray.setIcon(icon);
    tray.show();
}

void QtTrayIcon::setContextMenu(const QList<TrayMenuItem> &items)
{
    auto menu = std::make_unique<QMenu>();
    for (const TrayMenuItem &item : items) {
        QAction *action = menu->addAction(item.label);
        action->setEnabled(item.enabled);
        action->setData(item.key);
        connect(action, &QAction::triggered, this, [this, key = item.key] { Q_EMIT menuItemClicked(key); });
    }
    QSystemTrayIcon &tray = ensure();
    tray.setContextMenu(menu.get());
    retire(menu_.release());
    menu_ = std::move(menu);
}

void QtTrayIcon::setToolTip(const QString &text) { ensure().setToolTip(text); }

void QtTrayIcon::popUpContextMenu()
{
    // The system shows the context menu itself on a right click where it has a tray; this is for
    // hosts that only report the click.
    if (menu_ && !menu_->isVisible() && icon_ && !icon_->geometry().isValid())
        menu_->popup(QCursor::pos());
}

} // namespace vv::ui
