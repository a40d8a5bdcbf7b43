/*
 * Shows the program's tray icon and menu through Qt and passes clicks on as TrayIcon signals; the
 * icon is created on first use, and replaced objects are deleted later.
 */
#pragma once
// The tray component on QSystemTrayIcon.
#include "core/startup/tray.h"

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

namespace vv::ui {

class QtTrayIcon final : public TrayIcon {
    Q_OBJECT
public:
    explicit QtTrayIcon(QObject *parent = nullptr);
    ~QtTrayIcon() override;

    bool available() const override;
    void destroy() override;
    void setIcon(const QString &path, bool isTemplate) override;
    void setContextMenu(const QList<TrayMenuItem> &items) override;
    void setToolTip(const QString &text) override;
    void popUpContextMenu() override;

    // Null until something needs the icon, and again after destroy().
    QSystemTrayIcon *icon() const { return icon_.get(); }
    QMenu *menu() const { return menu_.get(); }

private:
    QSystemTrayIcon &ensure();
    void retire(QObject *object);

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    // QPointers, so an object the event loop has already deleted reads as null and is not deleted
    // twice.
    QList<QPointer<QObject>> retired_;
};

} // namespace vv::ui
