/*
 * Turns the stored history, the favourites and the remembered filter into chips and rows, and
 * handles selection and actions on them. A change in the stores or the language runs rebuild(),
 * which recomputes everything and ends in refreshRows(); a change of selection runs only
 * refreshRows(), which adds the marks and updates the model. The actions look their entry up by id
 * and run as detached coroutines. start() has to come first, since it sets the selection that the
 * other methods use.
 */
#include "ui/history/history_page_controller.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/stores/favorite_devices.h"
#include "core/stores/power_history.h"
#include "net/access/favorites_access.h"
#include "ui/current_texts.h"
#include "ui/history/history_actions.h"
#include "ui/history/history_presentation.h"
#include "ui/icons.h"
#include "ui/snack_bar.h"

#include <QPointer>

namespace vv::ui {

// The model is a child of the controller, so Qt deletes it together with the page.
HistoryPageController::HistoryPageController(QObject *parent)
    : PageController(parent), model_(new HistoryListModel(this))
{}

HistoryPageController::~HistoryPageController() = default;

void HistoryPageController::start()
{
    // Set before the first rebuild, because refreshRows() dereferences it.
    selection_ = &kept(ownSelection_);
    connect(&read(powerHistoryProvider), &Notifier::changed, this, &HistoryPageController::rebuild);
    connect(&read(favoriteDevicesProvider), &Notifier::changed, this, &HistoryPageController::rebuild);
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this, &HistoryPageController::rebuild);
    rebuild();
    // A page built again after the tray: the shell learns that the selection goes on.
    if (selection_->active)
        Q_EMIT selectionActiveChanged(true);
}

// The chip gets the shortened label and also the full name; a device of unknown type gets an empty
// icon name.
QVariantList HistoryPageController::filters() const
{
    QVariantList list;
    for (qsizetype i = 0; i < filters_.size(); ++i) {
        const HistoryDeviceFilter &f = filters_.at(i);
        list.append(QVariantMap{
            {QStringLiteral("label"), ellipsizeLabel(f.name)},
            {QStringLiteral("name"), f.name},
            {QStringLiteral("icon"), f.deviceType ? deviceTypeIconName(*f.deviceType) : QString()},
            {QStringLiteral("selected"), i == filterIndex_},
        });
    }
    return list;
}

// An entry of any kind leads to a chip, so no chips means no history, and the text says so.
QString HistoryPageController::allChipLabel() const
{
    return filters_.isEmpty() ? texts()->history().empty() : texts()->history().all();
}

// Works from the stores to the rows: chips, then the choice among them, then the entries that
// belong to it. The lists are built anew on each run, so nothing here depends on which signal
// called it.
void HistoryPageController::rebuild()
{
    if (!mounted())
        return;
    const auto t = texts();
    const QList<PowerHistoryEntry> &history = read(powerHistoryProvider).state();
    const QList<FavoriteDevice> &favorites = read(favoriteDevicesProvider).state();
    filters_ = buildHistoryFilters(*t, history, favorites);
    const HistoryFilterChoice choice = restoreHistoryFilter(selectedHistoryFilter(), filters_);
    // Written back at once, so that the filter others read, such as for clearing, is the one this
    // page now shows and not a chip that has gone.
    selectedHistoryFilter() = choice.remembered;
    filterIndex_ = choice.index;

    shown_.clear();
    rows_.clear();
    const bool allShown = filterIndex_ < 0;
    for (const PowerHistoryEntry &entry : history) {
        // The index is below the number of chips, as restoreHistoryFilter() returns either a valid
        // place or -1.
        if (!allShown && !belongsTo(entry, filters_.at(filterIndex_).key))
            continue;
        shown_.append(entry);
        // A chosen chip already names the device.
        const QString deviceName = historyDeviceName(*t, entry, favorites);
        const auto name = allShown ? std::optional(ellipsizeLabel(deviceName)) : std::nullopt;
        const HistoryEntryView view = makeHistoryEntryView(*t, entry, name);
        // The selected mark keeps its default here; refreshRows() sets it on a copy. The menu name
        // has the full device name even when a chosen chip leaves it out of the row.
        rows_.append(HistoryRow{
            .id = entry.id,
            .title = view.title,
            .subtitle = view.subtitle,
            .actionIcon = powerActionIconName(entry.action),
            .result = int(entry.result),
            .resultLabel = historyResultLabel(*t, entry.result),
            .canRepeat = canRepeatHistoryEntry(entry),
            .menuName = t->history().rowMenu(deviceName, historyTimeText(*t, entry.timestamp)),
        });
    }
    refreshRows();
}

void HistoryPageController::refreshRows()
{
    // The stored rows stay unmarked, so leaving the selection mode needs no clearing: the plain
    // copy replaces the marked rows in the model.
    QList<HistoryRow> rows = rows_;
    bool missing = false;
    if (selection_->active) {
        for (HistoryRow &row : rows)
            row.selected = selection_->ids.contains(row.id);
        for (const QString &id : std::as_const(selection_->ids))
            missing = missing || !isShown(id);
        // Updated only while the mode is active, so after it ends they still hold the last counts
        // seen in it.
        selection_->lastSelectedCount = int(selection_->ids.size());
        selection_->lastShownCount = int(shown_.size());
    }
    model_->setRows(rows);
    // A selected entry went away (deleted, cleared, filtered out): the mode ends after this frame.
    if (missing && !exitScheduled_) {
        // Several refreshes before the timer fires schedule one exit only. The exit waits for the
        // timer because it calls refreshRows() itself and would otherwise run inside this call,
        // before changed() is emitted.
        exitScheduled_ = true;
        QPointer<HistoryPageController> self(this);
        pendingExit_ = ui().timers().singleShot(Millis(0), [self] {
            if (!self)
                return;
            // Reset even when the page is no longer mounted, so that a later missing entry can
            // schedule an exit again.
            self->exitScheduled_ = false;
            if (self->mounted())
                self->exitSelectionMode();
        });
    }
    Q_EMIT changed();
}

bool HistoryPageController::isShown(const QString &id) const
{
    return std::any_of(shown_.cbegin(), shown_.cend(), [&](const PowerHistoryEntry &e) { return e.id == id; });
}

// The other methods switch the mode through here, so the signal comes once per real change. The
// ids and rows are left to the caller.
void HistoryPageController::setSelectionMode(bool value)
{
    if (value == selection_->active)
        return;
    selection_->active = value;
    Q_EMIT selectionActiveChanged(value);
}

void HistoryPageController::setPageVisible(bool visible)
{
    if (visible == pageVisible_)
        return;
    pageVisible_ = visible;
    Q_EMIT pageVisibleChanged();
    if (!visible)
        exitSelectionMode();
}

void HistoryPageController::selectFilter(int index)
{
    // Ended before the rows change; otherwise ids of the old filter would count as missing in the
    // new one and end the mode a moment later.
    if (selection_->active)
        exitSelectionMode();
    selectedHistoryFilter() = chosenHistoryFilter(index, filters_);
    // The choice passes through restoreHistoryFilter() again, so with a single chip a tap on all
    // comes back as that chip.
    rebuild();
}

// An empty id starts the mode with nothing selected. Ids left from before are dropped.
void HistoryPageController::enterSelectionMode(const QString &id)
{
    setSelectionMode(true);
    selection_->ids.clear();
    if (!id.isEmpty())
        selection_->ids.insert(id);
    refreshRows();
}

void HistoryPageController::addToSelection(const QString &id)
{
    selection_->ids.insert(id);
    refreshRows();
}

void HistoryPageController::toggleSelection(const QString &id)
{
    if (!selection_->ids.contains(id)) {
        addToSelection(id);
        return;
    }
    selection_->ids.remove(id);
    // Taking away the last id ends the mode, and exitSelectionMode() does its own refresh.
    if (selection_->ids.isEmpty())
        exitSelectionMode();
    else
        refreshRows();
}

// Covers the entries under the current filter only, and replaces the selection instead of adding
// to it.
void HistoryPageController::selectAllShown()
{
    selection_->ids.clear();
    for (const PowerHistoryEntry &entry : std::as_const(shown_))
        selection_->ids.insert(entry.id);
    refreshRows();
}

// With A, B, C shown and A selected, B and C become selected. With all three selected nothing is
// left and the mode ends; the refresh still follows, as setSelectionMode() does not remove the
// marks.
void HistoryPageController::invertSelection()
{
    QSet<QString> inverted;
    for (const PowerHistoryEntry &entry : std::as_const(shown_))
        if (!selection_->ids.contains(entry.id))
            inverted.insert(entry.id);
    selection_->ids = inverted;
    if (selection_->ids.isEmpty())
        setSelectionMode(false);
    refreshRows();
}

void HistoryPageController::exitSelectionMode()
{
    if (!selection_->active && selection_->ids.isEmpty())
        return;
    // The mode goes off before the refresh, so the empty selection does not overwrite the last
    // counts with 0.
    setSelectionMode(false);
    selection_->ids.clear();
    refreshRows();
}

void HistoryPageController::activate(const QString &id)
{
    if (selection_->active)
        toggleSelection(id);
    else
        showDetails(id);
}

// Starts the mode or extends the selection, but never takes an entry out; a long press on a
// selected row does nothing.
void HistoryPageController::longPress(const QString &id)
{
    if (!selection_->active)
        enterSelectionMode(id);
    else if (!selection_->ids.contains(id))
        addToSelection(id);
}

// Searches the shown entries only, so an id that was deleted or filtered out gives nothing. The
// nearby device is left empty here, and repeatFromHistory() looks it up when it is needed.
std::optional<HistoryItem> HistoryPageController::itemOf(const QString &id) const
{
    const auto found =
        std::find_if(shown_.cbegin(), shown_.cend(), [&](const PowerHistoryEntry &e) { return e.id == id; });
    if (found == shown_.cend())
        return std::nullopt;
    const QList<FavoriteDevice> &favorites = read(favoriteDevicesProvider).state();
    HistoryItem item{*found, historyDeviceName(*texts(), *found, favorites), std::nullopt, std::nullopt};
    if (found->fingerprint)
        item.favorite = favoriteWithFingerprint(favorites, *found->fingerprint);
    return item;
}

void HistoryPageController::reportFailure(const std::exception_ptr &error)
{
    if (mounted())
        ui().snackBars().showError(log::describe(error));
}

void HistoryPageController::showDetails(const QString &id)
{
    startDetached(showDetailsNow(id), loggers::init(), QStringLiteral("History details failed"));
}

void HistoryPageController::repeat(const QString &id)
{
    startDetached(repeatNow(id), loggers::init(), QStringLiteral("Repeating from history failed"));
}

void HistoryPageController::deleteSelected()
{
    startDetached(deleteSelectedNow(), loggers::init(), QStringLiteral("Deleting history entries failed"));
}

// The id is taken by value because the caller's string may be gone once the coroutine has
// suspended.
QCoro::Task<void> HistoryPageController::showDetailsNow(QString id)
{
    QPointer<HistoryPageController> self(this);
    const auto item = itemOf(id);
    if (!item)
        co_return;
    QCoro::Task<bool> sheet = showHistoryEntrySheet(this, *item);
    const bool again = co_await std::move(sheet);
    // Looks the id up again and does not reuse the item, so an entry removed while the sheet was
    // open is not repeated.
    if (again && stillMounted(self))
        co_await self->repeatNow(id);
}

QCoro::Task<void> HistoryPageController::repeatNow(QString id)
{
    const auto item = itemOf(id);
    if (!item)
        co_return;
    QCoro::Task<bool> repeating = repeatFromHistory(this, *item);
    // The answer is not used: repeatFromHistory() shows its own messages.
    co_await std::move(repeating);
}

void HistoryPageController::deleteEntry(const QString &id)
{
    QPointer<HistoryPageController> self(this);
    // Captures nothing and takes its values as parameters, which are copied into the coroutine's
    // frame. Captures would belong to the lambda object, which is gone when deleteEntry() returns
    // while the write may still be pending.
    auto remove = [](QPointer<HistoryPageController> page, QString entryId) -> QCoro::Task<void> {
        QCoro::Task<void> removing = page->read(powerHistoryProvider).removeHistoryEntry(entryId);
        const auto outcome = co_await captured(std::move(removing));
        // Only the pointer is tested here, as reportFailure() checks the mounting itself.
        if (outcome.index() == 1 && page)
            page->reportFailure(std::get<1>(outcome));
    };
    startDetached(remove(self, id), loggers::init(), QStringLiteral("Deleting a history entry failed"));
}

QCoro::Task<void> HistoryPageController::deleteSelectedNow()
{
    QPointer<HistoryPageController> self(this);
    // The call outside the co_await: g++ 12 destroys a by-value argument made inside it twice.
    QCoro::Task<bool> deleting = deleteSelectedHistory(this, selection_->ids);
    const auto outcome = co_await captured(std::move(deleting));
    if (!stillMounted(self))
        co_return;
    if (outcome.index() == 1) {
        // The selection stays after a failed write, so the same entries can be deleted again
        // without picking them anew.
        self->reportFailure(std::get<1>(outcome));
        co_return;
    }
    // False means the question was declined, and the selection goes on. If the removal has already
    // ended the mode through refreshRows(), this call finds nothing to do.
    if (std::get<0>(outcome))
        self->exitSelectionMode();
}

} // namespace vv::ui
