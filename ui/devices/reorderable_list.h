#pragma once
// The rows of a ReorderableItemList: a copy of the owner's items, so that a dropped row stands at
// its new place at once, before the owner's store has published the new order. A new list from
// the owner replaces the copy; a drop moves the row in it and reports the move.
#include <QAbstractListModel>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace vv::ui {

class ReorderableListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The owner's items. Setting it (the owner published another list) copies it again.
    Q_PROPERTY(QVariantList items READ items WRITE setItems NOTIFY itemsChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { ItemRole = Qt::UserRole + 1 };

    explicit ReorderableListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QVariantList items() const { return items_; }
    void setItems(const QVariantList &items);
    QVariantList localItems() const { return local_; }
    int count() const { return int(local_.size()); }

    // Where the row from oldIndex stands when dropped at the gap `insertionIndex` (counted with the
    // row still in place, 0 to count).
    Q_INVOKABLE int finalIndex(int oldIndex, int insertionIndex) const;
    // Moves the row in the copy, then reports (oldIndex, final index). Out of range: nothing.
    Q_INVOKABLE void drop(int oldIndex, int insertionIndex);

Q_SIGNALS:
    void itemsChanged();
    void countChanged();
    void reordered(int oldIndex, int newIndex);

private:
    QVariantList items_;
    QVariantList local_;
};

} // namespace vv::ui
