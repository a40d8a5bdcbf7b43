/*
 * Runs the user's actions on stored history as coroutines that suspend while a dialog, a sheet or
 * a write is pending. The page they are given may be destroyed in that time, so they hold it
 * weakly and look again before using it. Clearing and deleting go from a question to the history
 * store to a notice. Repeating turns an entry back into a target device and passes it, through a
 * small view object, to the power dispatch.
 */
#include "ui/history/history_actions.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/power_history.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/this_device.h"
#include "ui/current_texts.h"
#include "ui/dialogs.h"
#include "ui/history/history_filters.h"
#include "ui/history/history_presentation.h"
#include "ui/icons.h"
#include "ui/page_controller.h"
#include "ui/power/device_power_sheet.h"
#include "ui/power/power_dispatch.h"
#include "ui/snack_bar.h"

#include <QVariantList>

namespace vv::ui {

namespace {

// The history page as the dispatch's view: the target is fixed at the tap, every action may be
// tried (the peer or the host refuses what is not allowed), and the page stays when it is done.
class RepeatView final : public PowerActionView {
public:
    RepeatView(PageController &page, PowerTarget target) : page_(page), target_(std::move(target)) {}
    PageController &controller() override { return page_; }
    PowerTarget target() const override { return target_; }
    bool isActionEnabled(PowerAction) const override { return true; }
    void closeView() override {}

private:
    PageController &page_;
    PowerTarget target_;
};

// Scans the current nearby list, ignoring the case of the hex digits or letters, and returns a
// copy, so the result stays valid when discovery changes the list during a later suspension.
std::optional<Device> nearbyWithFingerprint(PageController &page, const QString &fingerprint)
{
    for (const Device &d : page.read(nearbyDevicesProvider).state().devices.values())
        if (d.fingerprint.compare(fingerprint, Qt::CaseInsensitive) == 0)
            return d;
    return std::nullopt;
}

// Display changes and the end of keep-awake have calls of their own that yield no result here, so
// those branches answer true once the call returns; the rest pass on the dispatch's answer. For
// displayOff the state is set to true, as if the display were on, and the toggle then turns it
// off. The view is held by reference and must outlive the task.
QCoro::Task<bool> repeatWith(PowerActionView &view, PowerAction action, std::optional<qint64> seconds)
{
    switch (action) {
    case PowerAction::displayOn:
    case PowerAction::displayOff:
        // The display toggle turns the shown state around: show the opposite of the wanted one.
        view.tileStatus().displayState = action == PowerAction::displayOff;
        co_await toggleDisplay(view);
        co_return true;
    case PowerAction::keepAwakeStop:
        co_await stopKeepAwake(view);
        co_return true;
    default:
        co_return co_await performPowerAction(view, action, seconds, false);
    }
}
} // namespace

SelectedHistoryFilter &selectedHistoryFilter()
{
    // Built at the first call and shared from then on; callers get the object itself, so an
    // assignment through the reference is what the next reader sees.
    static SelectedHistoryFilter filter;
    return filter;
}

QCoro::Task<void> confirmClearHistory(PageController *page, bool all, std::optional<QString> name,
                                      std::optional<QString> fingerprint, std::optional<QString> address)
{
    QPointer<PageController> self(page);
    if (!self || !self->mounted())
        co_return;
    // Taken before the question, since the page may be gone when the answer comes. The clearing
    // then goes on without the page; only the notice needs it.
    PowerHistoryNotifier &history = self->read(powerHistoryProvider);
    if (history.state().isEmpty())
        co_return;
    const QString device = name.value_or(fingerprint.value_or(QString()));
    const QString title = all ? texts()->confirm().clearHistory() : texts()->confirm().clearHistoryFor(device);
    // Tasks are made before their co_await: g++ 12 destroys the temporaries of a call inside one twice.
    QCoro::Task<std::optional<bool>> asking =
        showConfirmDialog(self->ui().navigator(), title, texts()->confirm().cannotBeUndone());
    // A dialog closed without an answer gives an empty optional, which differs from true just as
    // false does, so both stop here.
    if (co_await std::move(asking) != true)
        co_return;
    // The address is dropped when there is a fingerprint, because historyDeviceKey() never sets
    // both and a key with both would equal no entry's key. With neither set, the key is that of
    // this computer.
    const HistoryDeviceKey key{fingerprint, fingerprint ? std::nullopt : address};
    QCoro::Task<void> removing =
        all ? history.clearHistory()
            : history.removeHistoryWhere([key](const PowerHistoryEntry &entry) { return belongsTo(entry, key); });
    // The outcome arrives as a value, index 1 holding the exception, so the mounted check can come
    // before either message.
    const auto removed = co_await captured(std::move(removing));
    if (!stillMounted(self))
        co_return;
    // A failed write leaves the history as it was stored, and so does the page.
    if (removed.index() == 1)
        self->ui().snackBars().showError(log::describe(std::get<1>(removed)));
    else
        self->ui().snackBars().showInfo(all ? texts()->notice().historyCleared()
                                            : texts()->notice().historyClearedFor(device));
}

// The index only tells all entries from one device. Which device is meant comes from the
// fingerprint or address, so chips that changed places since the filter was stored do not matter.
QCoro::Task<void> confirmClearHistory(PageController *page, SelectedHistoryFilter filter)
{
    return confirmClearHistory(page, filter.index == -1, filter.name, filter.fingerprint, filter.address);
}

// The ids are a copy, so a selection that changes while the question is open does not change what
// is removed.
QCoro::Task<bool> deleteSelectedHistory(PageController *page, QSet<QString> ids)
{
    QPointer<PageController> self(page);
    if (ids.isEmpty() || !self)
        co_return false;
    PowerHistoryNotifier &history = self->read(powerHistoryProvider);
    QCoro::Task<std::optional<bool>> asking = showConfirmDialog(
        self->ui().navigator(), texts()->confirm().deleteSelected(), texts()->confirm().cannotBeUndone());
    if (co_await std::move(asking) != true)
        co_return false;
    QCoro::Task<void> removing =
        history.removeHistoryWhere([ids](const PowerHistoryEntry &entry) { return ids.contains(entry.id); });
    // Not captured, unlike in confirmClearHistory(): a failed write leaves as an exception, skips
    // the notice and is left to the caller to report.
    co_await std::move(removing);
    // An unmounted page costs only the notice; the entries are removed, so the answer is still
    // true.
    if (stillMounted(self)) {
        const auto t = texts();
        self->ui().snackBars().showInfo(ids.size() == 1 ? t->notice().deleted() : t->notice().deletedCount(ids.size()));
    }
    co_return true;
}

// The address is set for an entry that has no fingerprint and is not local, even when it is an
// empty string, so the test is whether it is set and not what it holds.
bool canRepeatHistoryEntry(const PowerHistoryEntry &entry) { return !historyDeviceKey(entry).address; }

QCoro::Task<bool> showHistoryEntrySheet(PageController *page, HistoryItem item)
{
    QPointer<PageController> self(page);
    if (!self)
        co_return false;
    const HistoryEntryView view = makeHistoryEntryView(*texts(), item.entry, item.deviceName);
    // Only the status line of the details is marked as an error, and only when the result is
    // anything but performed.
    const bool failed = view.result != PowerHistoryResult::performed;
    QVariantList details;
    for (const HistoryDetail &detail : view.details) {
        details.append(QVariantMap{
            {QStringLiteral("text"), detail.text},
            {QStringLiteral("icon"), historyDetailIconName(detail, view)},
            {QStringLiteral("error"), failed && detail.kind == HistoryDetailKind::status},
        });
    }
    RouteSpec sheet{RouteKind::Sheet,
                    Navigator::kitUrl(QStringLiteral("HistoryEntrySheet.qml")),
                    {{QStringLiteral("title"), view.title},
                     {QStringLiteral("details"), details},
                     {QStringLiteral("canRepeat"), canRepeatHistoryEntry(item.entry)}},
                    PageTransition::Material};
    QCoro::Task<std::optional<QVariant>> showing = self->ui().navigator().push(std::move(sheet));
    const std::optional<QVariant> result = co_await std::move(showing);
    // Closing the sheet without a choice gives no value and counts as no. The entry is tested
    // again, so the answer does not rest on the sheet having hidden its button.
    co_return result && result->toString() == QLatin1String("repeat") && canRepeatHistoryEntry(item.entry);
}

QCoro::Task<bool> repeatFromHistory(PageController *page, HistoryItem item)
{
    QPointer<PageController> self(page);
    // Tested here too because a repeat can start without the details sheet, straight from a row.
    if (!stillMounted(self) || !canRepeatHistoryEntry(item.entry))
        co_return false;
    const PowerAction action = item.entry.action;
    const auto t = texts();

    if (item.entry.direction == PowerHistoryDirection::outgoing) {
        // The lookup happens at the moment of the repeat, so time spent in the details sheet does
        // not leave an outdated device. It needs the favourite for the fingerprint.
        if (item.favorite && !item.device)
            item.device = nearbyWithFingerprint(*self, item.favorite->fingerprint);
        // A device that no longer answers discovery is not repeated to, also not woken.
        if (!item.favorite || !item.device) {
            self->ui().snackBars().showError(t->errors().offline(item.deviceName));
            co_return false;
        }
        // The view lives in this coroutine's frame and repeatWith() refers to it, so the task has
        // to be awaited here; returning it directly would end the view first.
        RepeatView view(*self, PowerTarget{*item.favorite, item.device, false});
        co_return co_await repeatWith(view, action, item.entry.seconds);
    }

    // What this computer received or did is carried out on this computer again.
    if (action == PowerAction::wake) {
        self->ui().snackBars().showError(t->history().reason().unsupported());
        co_return false;
    }
    const Device thisDevice = self->read(thisDeviceProvider).state();
    RepeatView view(*self, PowerTarget{thisDeviceSheetFavorite(thisDevice), thisDevice, true});
    const bool asks =
        action == PowerAction::restart || action == PowerAction::shutdown || action == PowerAction::logout;
    // The setting is read at the time of the repeat, and only for the three actions that end the
    // session or the system's run.
    if (asks && self->read(settingsProvider).state().confirmPowerActions) {
        QCoro::Task<std::optional<bool>> asking = showConfirmDialog(
            self->ui().navigator(), confirmTitle(action, QString(), true), t->confirm().interruptsWork());
        const std::optional<bool> answer = co_await std::move(asking);
        // The view keeps a plain reference to the page, so a page that went away during the
        // question has to end the repeat here.
        if (answer != true || !stillMounted(self))
            co_return false;
    }
    std::optional<qint64> seconds = item.entry.seconds;
    // A local keep-awake entry without a duration runs for 1800 seconds, half an hour; one stored
    // with 600 keeps its 600. The outgoing branch passes an empty duration on as it is.
    if (action == PowerAction::keepAwake && !seconds)
        seconds = 1800;
    co_return co_await repeatWith(view, action, seconds);
}

} // namespace vv::ui
