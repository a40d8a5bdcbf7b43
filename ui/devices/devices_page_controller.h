#pragma once
// The devices tab: the name other devices see this computer under, and the favourites in their
// stored order, which the user renames, reorders, edits and deletes here.
#include "core/models/favorite_device.h"
#include "ui/page_controller.h"

#include <QCoroTask>
#include <QVariantList>

namespace vv::ui {

class DevicesPageController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    // The running server's name, "-" while it is stopped.
    Q_PROPERTY(QString thisDeviceName READ thisDeviceName NOTIFY thisDeviceNameChanged)
    // One map a favourite, in stored order: id, fingerprint, name, deviceType. A new list each time
    // the store publishes (or a failed reorder shows the stored order again).
    Q_PROPERTY(QVariantList favorites READ favorites NOTIFY favoritesChanged)
public:
    explicit DevicesPageController(QObject *parent = nullptr);

    QString thisDeviceName() const;
    QVariantList favorites() const { return favorites_; }

    // Asks for a new name; a non-empty one that differs is stored, the server restarts with it, the
    // stored settings take what the server really uses and discovery starts again. A failed restart
    // is shown.
    QCoro::Task<void> renameThisDevice();
    // newIndex: where the moved favourite stands afterwards. A failed write shows the stored order
    // again, with the error.
    QCoro::Task<void> reorderFavorites(int oldIndex, int newIndex);
    // The edit panel; its edits are written into the favourite as stored when they are saved, and
    // a changed permission is told to the peer at once.
    QCoro::Task<void> editFavorite(FavoriteDevice favorite);
    QCoro::Task<void> notifyPermissionChange(FavoriteDevice favorite);
    // After a confirmation, while the page is mounted. A failed write keeps the favourite listed
    // and shows the error.
    QCoro::Task<void> deleteFavorite(FavoriteDevice favorite);

    Q_INVOKABLE void rename();
    Q_INVOKABLE void reorder(int oldIndex, int newIndex);
    Q_INVOKABLE void edit(const QString &fingerprint);
    Q_INVOKABLE void remove(const QString &fingerprint);

Q_SIGNALS:
    void thisDeviceNameChanged();
    void favoritesChanged();

protected:
    void start() override;

private:
    void publishFavorites();
    std::optional<FavoriteDevice> favorite(const QString &fingerprint) const;
    void showError(const std::exception_ptr &error);

    QVariantList favorites_;
};

} // namespace vv::ui
