#pragma once
// The rows of the history list. A new list is applied as the moves of single rows (insert,
// remove, change), never as a reset, so the view keeps its scroll position and its row items.
#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>

namespace vv::ui {

struct HistoryRow {
    QString id;
    QString title;
    QString subtitle;
    QString actionIcon; // an icon name of the icon font
    int result = 0;     // PowerHistoryResult
    QString resultLabel;
    bool canRepeat = true;
    bool selected = false;
    QString menuName; // the row menu button's name: its device and full time
    bool operator==(const HistoryRow &) const = default;
};

class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
        ActionIconRole,
        ResultRole,
        ResultLabelRole,
        CanRepeatRole,
        SelectedRole,
        MenuNameRole,
    };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<HistoryRow> &rows() const { return rows_; }
    void setRows(const QList<HistoryRow> &next);

private:
    QList<HistoryRow> rows_;
};

} // namespace vv::ui
