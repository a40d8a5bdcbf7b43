#include "ui/devices/reorderable_list.h"

#include "ui/devices/device_rules.h"

#include <algorithm>

namespace vv::ui {

ReorderableListModel::ReorderableListModel(QObject *parent) : QAbstractListModel(parent) {}

int ReorderableListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(local_.size());
}

QVariant ReorderableListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= local_.size() || role != ItemRole)
        return {};
    return local_.at(index.row());
}

QHash<int, QByteArray> ReorderableListModel::roleNames() const { return {{ItemRole, "item"}}; }

void ReorderableListModel::setItems(const QVariantList &items)
{
    const int before = count();
    beginResetModel();
    items_ = items;
    local_ = items;
    endResetModel();
    Q_EMIT itemsChanged();
    if (count() != before)
        Q_EMIT countChanged();
}

int ReorderableListModel::finalIndex(int oldIndex, int insertionIndex) const
{
    return std::clamp(reorderedIndex(oldIndex, insertionIndex), 0, std::max(0, count() - 1));
}

void ReorderableListModel::drop(int oldIndex, int insertionIndex)
{
    if (oldIndex < 0 || oldIndex >= count() || insertionIndex < 0 || insertionIndex > count())
        return;
    const int to = reorderedIndex(oldIndex, insertionIndex);
    if (to != oldIndex) {
        // The model's destination counts before the removal, as the drop does.
        beginMoveRows(QModelIndex(), oldIndex, oldIndex, QModelIndex(), insertionIndex);
        local_.move(oldIndex, to);
        endMoveRows();
    }
    Q_EMIT reordered(oldIndex, to);
}

} // namespace vv::ui
