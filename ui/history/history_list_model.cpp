/*
 * Serves the history rows to the view and turns a new list into single row changes, matched by
 * entry id. The view learns of a change through the begin and end calls around it, so the stored
 * rows must change only between them.
 */
#include "ui/history/history_list_model.h"

namespace vv::ui {

// A flat list: a valid parent is a row, and rows have no children.
int HistoryListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return QVariant();
    const HistoryRow &row = rows_.at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case SubtitleRole:
        return row.subtitle;
    case ActionIconRole:
        return row.actionIcon;
    case ResultRole:
        return row.result;
    case ResultLabelRole:
        return row.resultLabel;
    case CanRepeatRole:
        return row.canRepeat;
    case SelectedRole:
        return row.selected;
    case MenuNameRole:
        return row.menuName;
    }
    return QVariant();
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {{IdRole, "entryId"},          {TitleRole, "title"},
            {SubtitleRole, "subtitle"},   {ActionIconRole, "actionIcon"},
            {ResultRole, "result"},       {ResultLabelRole, "resultLabel"},
            {CanRepeatRole, "canRepeat"}, {SelectedRole, "selected"},
            {MenuNameRole, "menuName"}};
}

// Before each step the first i rows equal the first i of the new list. From A, B, C to B, A: A
// goes because B is already present further down, B matches, C goes because it is not wanted, and
// A comes in at 1.
void HistoryListModel::setRows(const QList<HistoryRow> &next)
{
    QSet<QString> wanted;
    for (const HistoryRow &row : next)
        wanted.insert(row.id);
    QSet<QString> present;
    for (const HistoryRow &row : rows_)
        present.insert(row.id);
    // Walk both lists: a row that is not wanted goes, a wanted row that is missing comes in at
    // its place, a row out of order goes and comes in again further down.
    qsizetype i = 0;
    while (i < next.size()) {
        const HistoryRow &want = next.at(i);
        if (i < rows_.size() && rows_.at(i).id == want.id) {
            if (!(rows_.at(i) == want)) {
                // Same entry with other content, such as a changed selection mark: the row is
                // replaced in place and its item in the view survives.
                rows_[i] = want;
                Q_EMIT dataChanged(index(int(i)), index(int(i)));
            }
            ++i;
            continue;
        }
        if (i < rows_.size() && (!wanted.contains(rows_.at(i).id) || present.contains(want.id))) {
            beginRemoveRows(QModelIndex(), int(i), int(i));
            // Done before the row is removed, since the id is read from it. Without this a row
            // taken out to be moved would still count as present, and the rows after its new place
            // would be removed instead of kept.
            present.remove(rows_.at(i).id);
            rows_.removeAt(i);
            endRemoveRows();
            continue;
        }
        beginInsertRows(QModelIndex(), int(i), int(i));
        rows_.insert(i, want);
        present.insert(want.id);
        endInsertRows();
        ++i;
    }
    // The new list is used up, so whatever remains lies past its end and goes in one step.
    if (i < rows_.size()) {
        beginRemoveRows(QModelIndex(), int(i), int(rows_.size() - 1));
        rows_.remove(i, rows_.size() - i);
        endRemoveRows();
    }
}

} // namespace vv::ui
