#pragma once
// The history page: the entries of the history store newest first, narrowed by a device chip,
// and the selection mode for deleting many at once. The chip choice lives in the process-wide
// selectedHistoryFilter(), so it outlives the page; the selection does not.
#include "core/l10n/translations.h"
#include "ui/history/history_filters.h"
#include "ui/history/history_list_model.h"
#include "ui/page_controller.h"

#include <QCoroTask>
#include <QSet>
#include <QVariantList>
#include <memory>

namespace vv::ui {

class HistoryPageController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(vv::ui::HistoryListModel *entries READ entries CONSTANT)
    // The device chips: {label, name, icon (an icon name), selected}; the all-entries chip is apart.
    Q_PROPERTY(QVariantList filters READ filters NOTIFY changed)
    Q_PROPERTY(bool allChipVisible READ allChipVisible NOTIFY changed)
    Q_PROPERTY(QString allChipLabel READ allChipLabel NOTIFY changed)
    Q_PROPERTY(bool allChipSelected READ allChipSelected NOTIFY changed)
    Q_PROPERTY(int selectedFilterIndex READ selectedFilterIndex NOTIFY changed)
    Q_PROPERTY(bool selectionMode READ selectionMode NOTIFY changed)
    Q_PROPERTY(bool selectButtonVisible READ selectButtonVisible NOTIFY changed)
    Q_PROPERTY(bool empty READ isEmpty NOTIFY changed)
    // What the selection bar shows; kept from the last build in selection mode while it hides.
    Q_PROPERTY(int barSelectedCount READ barSelectedCount NOTIFY changed)
    Q_PROPERTY(int barTotalCount READ barTotalCount NOTIFY changed)
    Q_PROPERTY(bool canDeleteSelection READ canDeleteSelection NOTIFY changed)
    Q_PROPERTY(bool canSelectAll READ canSelectAll NOTIFY changed)
    // False while another tab is in front: leaving the tab ends the selection mode.
    Q_PROPERTY(bool pageVisible READ pageVisible WRITE setPageVisible NOTIFY pageVisibleChanged)
public:
    explicit HistoryPageController(QObject *parent = nullptr);
    ~HistoryPageController() override;

    HistoryListModel *entries() const { return model_; }
    QVariantList filters() const;
    bool allChipVisible() const { return filters_.size() != 1; }
    QString allChipLabel() const;
    bool allChipSelected() const { return filterIndex_ == -1; }
    int selectedFilterIndex() const { return filterIndex_; }
    bool selectionMode() const { return selection_->active; }
    bool selectButtonVisible() const { return !selection_->active && !shown_.isEmpty(); }
    bool isEmpty() const { return shown_.isEmpty(); }
    int barSelectedCount() const { return selection_->lastSelectedCount; }
    int barTotalCount() const { return selection_->lastShownCount; }
    bool canDeleteSelection() const { return !selection_->ids.isEmpty(); }
    bool canSelectAll() const { return selection_->lastSelectedCount < selection_->lastShownCount; }
    bool pageVisible() const { return pageVisible_; }
    void setPageVisible(bool visible);

    const QList<PowerHistoryEntry> &shownEntries() const { return shown_; }
    const QList<HistoryDeviceFilter> &deviceFilters() const { return filters_; }
    const QSet<QString> &selectedIds() const { return selection_->ids; }

    Q_INVOKABLE void selectFilter(int index);
    Q_INVOKABLE void enterSelectionMode(const QString &id = QString());
    Q_INVOKABLE void addToSelection(const QString &id);
    Q_INVOKABLE void toggleSelection(const QString &id);
    Q_INVOKABLE void selectAllShown();
    Q_INVOKABLE void invertSelection();
    Q_INVOKABLE void exitSelectionMode();
    // A tap and a long press (or its desktop equivalent) on a row.
    Q_INVOKABLE void activate(const QString &id);
    Q_INVOKABLE void longPress(const QString &id);
    // The row menu.
    Q_INVOKABLE void showDetails(const QString &id);
    Q_INVOKABLE void repeat(const QString &id);
    Q_INVOKABLE void deleteEntry(const QString &id);
    // The selection bar's delete.
    Q_INVOKABLE void deleteSelected();

    // The handlers behind the invokables, for tests to await.
    QCoro::Task<void> deleteSelectedNow();
    QCoro::Task<void> showDetailsNow(QString id);
    QCoro::Task<void> repeatNow(QString id);

Q_SIGNALS:
    void changed();
    void pageVisibleChanged();
    // The selection mode started (true) or ended (false).
    void selectionActiveChanged(bool active);

protected:
    void start() override;

private:
    void rebuild();
    void refreshRows();
    void setSelectionMode(bool value);
    std::optional<HistoryItem> itemOf(const QString &id) const;
    bool isShown(const QString &id) const;
    void reportFailure(const std::exception_ptr &error);

    HistoryListModel *model_;
    QList<HistoryDeviceFilter> filters_;
    int filterIndex_ = -1;
    QList<PowerHistoryEntry> shown_;
    QList<HistoryRow> rows_; // the shown entries' rows, without their selection
    // The selection mode, kept while the home shell lives, across a close to the tray.
    struct Selection {
        bool active = false;
        QSet<QString> ids;
        int lastSelectedCount = 0;
        int lastShownCount = 0;
    };
    Selection ownSelection_;
    Selection *selection_ = &ownSelection_;
    bool pageVisible_ = true;
    bool exitScheduled_ = false;
    std::unique_ptr<TimerHandle> pendingExit_; // replaced, never destroyed, from its own callback
};

} // namespace vv::ui
