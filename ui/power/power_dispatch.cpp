/*
 * Carries a power action from a tile to its reported outcome. runPowerAction settles the questions
 * that come first and hands over to performPowerAction, which runs the action here through
 * performLocally or sends it through the power network; toggleDisplay and stopKeepAwake are entry
 * points of their own. These paths share the view's PowerTileStatus, where `running` blocks a
 * second action and the busy flags cover the display and keep-awake steps. The view can go away
 * during a co_await, so the coroutines that report to it hold a QPointer to its page and test that
 * before touching the view again.
 */
#include "ui/power/power_dispatch.h"

#include "core/coro.h"
#include "core/l10n/action_texts.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/log.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/power_history.h"
#include "net/discovery/this_device.h"
#include "net/power/power_channel.h"
#include "net/power/power_failure.h"
#include "net/power/power_performer.h"
#include "net/power/power_permissions.h"
#include "net/power/power_texts.h"
#include "ui/current_texts.h"
#include "ui/dialogs.h"
#include "ui/page_controller.h"
#include "ui/permission_prompt.h"
#include "ui/power/keep_awake_dialog.h"
#include "ui/power/power_network.h"
#include "ui/snack_bar.h"
#include "ui/ui_services.h"

#include <QPointer>
#include <variant>

namespace vv::ui {

namespace {

const Logger &logger() { return loggers::powerController(); }

constexpr Millis pairAgainDelay{2000};

// The application's snack bar: notices shown there outlive the view that closed, and one that
// comes while the window is in the tray waits for it.
void showRootInfo(UiServices &ui, const QString &text) { ui.snackBars().showInfo(text); }

void showRootError(UiServices &ui, const QString &text) { ui.snackBars().showError(text); }

QString successText(PowerAction action, const PowerTarget &target)
{
    return target.isThisDevice ? localActionStartedText(action) : actionSentText(action, target.favorite.displayName());
}

// A failure's text for the user: a host error's own message, else the error's text.
QString failureText(const std::exception_ptr &error) { return PowerFailure::of(error).userText(); }

// Runs detached, so the device is passed by value: the reply it came from need not last until the
// sleep ends. The network and the timers are bare pointers and have to outlive the wait.
QCoro::Task<void> pairAgainLater(PowerNetwork *network, Timers *timers, Device device)
{
    co_await timers->sleep(pairAgainDelay);
    co_await network->pair(std::move(device), true);
}

// Clears the running action when the dispatch ends, however it ends, while the view exists.
class RunningAction {
public:
    // `running` must be empty at this point. The destructor resets it without looking at which
    // action is there, so a guard built over another one would release that action's tile too
    // early; the callers therefore test `running` first.
    RunningAction(PowerActionView &view, PowerAction action) : view_(&view), page_(&view.controller())
    {
        view.tileStatus().running = action;
        view.tileStatusChanged();
    }
    ~RunningAction()
    {
        // view_ is a bare pointer, and page_ tells whether it may still be used, as the view lives
        // as long as its controller. The test is for existence only, not stillMounted, so a page
        // that is no longer mounted gets its tile released too.
        if (!page_)
            return;
        view_->tileStatus().running.reset();
        view_->tileStatusChanged();
    }
    // A copy would clear `running` a first time while the action is still on its way.
    RunningAction(const RunningAction &) = delete;
    RunningAction &operator=(const RunningAction &) = delete;

private:
    PowerActionView *view_;
    QPointer<PageController> page_;
};

// Reports a failure of the action's own step (of runPowerAction or toggleDisplay; this computer's
// entry is written already). A missing macOS permission opens its prompt and leaves the view open.
void reportFailure(PowerActionView *view, const QPointer<PageController> &page, const PowerTarget &target,
                   PowerAction action, const std::exception_ptr &error)
{
    // Logged before the mounted check, so the failure is on record even when no page is left to
    // show it.
    logger().warning(QStringLiteral("Power action %1 failed").arg(wireName(action)), log::describe(error));
    if (!stillMounted(page))
        return;
    UiServices &ui = page->ui();
    const PowerFailure failure = PowerFailure::of(error);
    if (failure.isHost()) {
        ProviderContainer &c = ui.container();
        PowerPermissionHelper helper(c.read(nativeChannelProvider), c.read(powerTextsProvider));
        // The lambda holds its own QPointer by value, so its check does not depend on this
        // function's reference parameter staying alive.
        auto context = navigatorPromptContext(ui.navigator(), [page] { return stillMounted(page); });
        if (helper.handlePermissionError(context, failure.code))
            return;
    }
    view->closeView();
    const QString text = failure.userText();
    showRootError(ui, target.isThisDevice ? text : target.favorite.displayName() + QStringLiteral(": ") + text);
}

// The peer's own failures; true when the result is a success.
bool reportPeerFailure(PowerActionView &view, const PeerUnpaired *unpaired, const PeerRequestFailure *failure,
                       const PowerTarget &target)
{
    // At most one of the two pointers is set, because the callers take both with std::get_if from
    // the same result. Both null means the peer answered with a real value.
    if (unpaired) {
        handleUnpairedReply(view, *unpaired);
        return false;
    }
    if (failure) {
        view.closeView();
        showRootError(view.controller().ui(), target.favorite.displayName() + QStringLiteral(": ") + failure->message);
        return false;
    }
    return true;
}

// Stops keep-awake on the target: true when a running period was stopped.
QCoro::Task<PeerResult<bool>> performKeepAwakeStop(PowerActionView *view, QPointer<PageController> page)
{
    ProviderContainer &c = page->ui().container();
    const PowerTarget target = view->target();
    // One type for three kinds of outcome: true for a period that was stopped, false for none
    // running, or one of the peer's failures. An error of this computer's own stop is thrown
    // instead, after its history entry is written.
    PeerResult<bool> stopped = false;
    if (!target.isThisDevice) {
        if (!target.device)
            co_return false;
        stopped = co_await c.read(powerNetworkProvider).stopKeepAwake(*target.device);
    } else {
        OwnPowerHistory local{c.read(powerHistoryProvider), target.favorite};
        // captured() hands a thrown error back as a value. The failed entry has to be awaited
        // before the error goes on, and C++ allows no co_await inside a catch block.
        const auto outcome = co_await captured(c.read(keepAwakeProvider).stopKeepAwake());
        if (const std::exception_ptr *error = std::get_if<std::exception_ptr>(&outcome)) {
            co_await local.record(PowerAction::keepAwakeStop, PowerHistoryResult::failed, std::nullopt,
                                  QStringLiteral("request-failed"));
            std::rethrow_exception(*error);
        }
        const bool wasActive = std::get<0>(outcome);
        if (wasActive)
            co_await local.record(PowerAction::keepAwakeStop, PowerHistoryResult::performed);
        else
            co_await local.record(PowerAction::keepAwakeStop, PowerHistoryResult::ignored, std::nullopt,
                                  QStringLiteral("invalid-state"));
        stopped = wasActive;
    }
    // Either bool means the target has answered, so the tile gets a known status in place of "not
    // yet read". A peer failure leaves the shown status as it was.
    if (std::holds_alternative<bool>(stopped) && stillMounted(page)) {
        view->tileStatus().keepAwakeStatus = KeepAwakeStatus{};
        view->tileStatusChanged();
    }
    co_return stopped;
}

// stopKeepAwake without the running-action guard: runPowerAction holds it already.
QCoro::Task<void> stopKeepAwakeNow(PowerActionView *view)
{
    QPointer<PageController> page(&view->controller());
    PowerTileStatus &status = view->tileStatus();
    if (status.keepAwakeBusy || !view->isActionEnabled(PowerAction::keepAwakeStop))
        co_return;
    // A copy from before the wait, so the messages below name the target as it was when the stop
    // began, even if the favourite is edited meanwhile.
    const PowerTarget target = view->target();
    UiServices &ui = page->ui();
    status.keepAwakeBusy = true;
    view->tileStatusChanged();
    const auto outcome = co_await captured(performKeepAwakeStop(view, page));
    if (stillMounted(page)) {
        if (const std::exception_ptr *error = std::get_if<std::exception_ptr>(&outcome)) {
            view->closeView();
            const QString text = failureText(*error);
            showRootError(ui, target.isThisDevice ? text : target.favorite.displayName() + QStringLiteral(": ") + text);
        } else {
            const PeerResult<bool> &result = std::get<0>(outcome);
            // When this returns false, the peer's failure has been shown and the view closed, so
            // nothing more is said here.
            if (reportPeerFailure(*view, std::get_if<PeerUnpaired>(&result), std::get_if<PeerRequestFailure>(&result),
                                  target)) {
                view->closeView();
                if (std::get<bool>(result))
                    showRootInfo(ui, successText(PowerAction::keepAwakeStop, target));
                else
                    showRootError(ui, texts()->history().reason().invalidState());
            }
        }
    }
    // Tests existence only: the flag has to go back even when the page is no longer mounted, or
    // the next stop on this view would return at its first check.
    if (page) {
        view->tileStatus().keepAwakeBusy = false;
        view->tileStatusChanged();
    }
}

// The local part of performPowerAction: throws the action's failure after recording it.
QCoro::Task<void> performLocally(ProviderContainer *c, PowerTarget target, PowerAction action,
                                 std::optional<qint64> seconds)
{
    PowerHistoryNotifier &history = c->read(powerHistoryProvider);
    // The performer is a local of this coroutine. The co_await at the end keeps the frame, and the
    // performer with it, until the task it started has finished.
    PowerPerformer performer(
        {.keepAwake = c->read(keepAwakeProvider),
         .channel = c->read(nativeChannelProvider),
         .history = history,
         .sendExitAnnouncement = [c] { return c->read(powerNetworkProvider).sendExitAnnouncement(); }});
    // The call outside the co_await: g++ 12 destroys a by-value argument made inside it twice.
    QCoro::Task<void> performing = performer.performOwn(action, seconds, OwnPowerHistory{history, target.favorite},
                                                        [c] { return c->read(powerNetworkProvider).announceAgain(); });
    co_await std::move(performing);
}

} // namespace

bool isPowerActionEnabled(const PowerTarget &target, PowerAction action)
{
    if (target.isThisDevice)
        return action != PowerAction::wake && isActionAllowed(target.favorite.allowedPowerActions, action);
    // The remote mask has no say over wake: an offline favourite with a usable MAC address can be
    // woken whatever the mask holds. Once the device is nearby, wake is refused and the mask
    // decides about the rest.
    if (action == PowerAction::wake)
        return !target.device && !uniqueMacAddresses(target.favorite).isEmpty();
    return target.device && isActionAllowed(target.favorite.remoteAllowedPowerActions, action);
}

QCoro::Task<std::optional<KeepAwakeStatus>> PowerActionView::fetchKeepAwakeStatus()
{
    const PowerTarget t = target();
    ProviderContainer &c = controller().ui().container();
    if (t.isThisDevice)
        co_return c.read(keepAwakeProvider).status();
    if (!t.device)
        co_return std::nullopt;
    const PeerQueryResult<KeepAwakeStatus> answer =
        co_await c.read(powerNetworkProvider).fetchKeepAwakeStatus(*t.device);
    co_return answer.value;
}

void PowerActionView::closeView() { controller().closeRoute(); }

QString confirmTitle(PowerAction action, const QString &name, bool isThisDevice)
{
    const auto t = texts();
    const auto &confirm = t->confirm();
    switch (action) {
    case PowerAction::restart:
        return isThisDevice ? confirm.restartThisDevice() : confirm.named().restart(name);
    case PowerAction::shutdown:
        return isThisDevice ? confirm.shutdownThisDevice() : confirm.named().shutdown(name);
    case PowerAction::logout:
        return isThisDevice ? confirm.logoutThisDevice() : confirm.named().logout(name);
    // runPowerAction asks only for the three actions above. An action added to its `asks` needs a
    // case here too, else the dialog's title is the bare label.
    default:
        return powerActionLabel(*t, action);
    }
}

QCoro::Task<void> runPowerAction(PowerActionView &view, PowerAction action)
{
    QPointer<PageController> page(&view.controller());
    PowerActionView *v = &view;
    if (view.tileStatus().running || (action == PowerAction::keepAwake && view.tileStatus().keepAwakeBusy))
        co_return;
    // Held across the dialogs as well, so a second tap while a duration or a confirmation is being
    // asked for does nothing. The destructor frees the tile on every co_return below.
    RunningAction running(view, action);
    UiServices &ui = page->ui();

    std::optional<qint64> seconds;
    if (action == PowerAction::keepAwake) {
        // Copied before the fetch, since the tile's status is overwritten by the answer and the
        // old one is the fallback when there is none.
        const std::optional<KeepAwakeStatus> shown = v->tileStatus().keepAwakeStatus;
        const bool wasActive = shown && shown->active;
        const auto fetched = co_await captured(v->fetchKeepAwakeStatus());
        if (!stillMounted(page))
            co_return;
        // Index 0 is the fetched value; the other alternative is an exception, which counts as an
        // unknown status and does not end the action.
        const std::optional<KeepAwakeStatus> refreshed =
            fetched.index() == 0 ? std::get<0>(fetched) : std::optional<KeepAwakeStatus>();
        v->tileStatus().keepAwakeStatus = refreshed;
        v->tileStatusChanged();
        // A fresh status wins over the shown one. Shown active but fetched inactive goes on to ask
        // for a duration; shown active with no answer is taken as still running and is stopped.
        if ((refreshed && refreshed->active) || (!refreshed && wasActive)) {
            co_await stopKeepAwakeNow(v);
            co_return;
        }
        const std::optional<KeepAwakeChoice> choice = co_await showKeepAwakeDurationDialog(ui.navigator());
        if (!choice)
            co_return;
        seconds = choice->duration.count();
    }
    // Keep-awake has waited for its duration dialog by now, so the page may be gone; the other
    // actions get here without a wait.
    if (!stillMounted(page))
        co_return;

    // Goes to the peer along with the action. It turns true only when the dialog was shown and
    // accepted; with the setting off it stays false.
    bool confirmed = false;
    const bool asks =
        action == PowerAction::restart || action == PowerAction::shutdown || action == PowerAction::logout;
    if (asks && ui.read(settingsProvider).state().confirmPowerActions) {
        const PowerTarget target = v->target();
        const auto t = texts();
        const std::optional<bool> answer = co_await showConfirmDialog(
            ui.navigator(), confirmTitle(action, target.favorite.displayName(), target.isThisDevice),
            t->confirm().interruptsWork());
        // An empty answer is unequal to true as well, so a dialog without an answer counts as a
        // no.
        if (answer != true || !stillMounted(page))
            co_return;
        confirmed = true;
    }
    // Asked after the dialogs because target() is looked up anew: while one stood open, the peer
    // may have gone offline or the favourite may have changed.
    if (!v->isActionEnabled(action))
        co_return;
    co_await performPowerAction(*v, action, seconds, confirmed);
}

QCoro::Task<bool> performPowerAction(PowerActionView &view, PowerAction action, std::optional<qint64> seconds,
                                     bool confirmed)
{
    // Neither `running` nor isActionEnabled is consulted in this function. runPowerAction has
    // dealt with both before it calls; a direct caller gets no such guard.
    QPointer<PageController> page(&view.controller());
    PowerActionView *v = &view;
    UiServices &ui = page->ui();
    ProviderContainer &c = ui.container();
    const PowerTarget target = view.target();

    std::exception_ptr error;
    try {
        if (target.isThisDevice) {
            co_await performLocally(&c, target, action, seconds);
        } else if (action == PowerAction::wake) {
            co_await c.read(powerNetworkProvider).sendWakeOnLan(target.favorite);
        } else {
            // The peer is offline by now: nothing is sent, no message appears and the view stays
            // open.
            if (!target.device)
                co_return false;
            // Only keep-awake carries a duration; a value passed with another action is dropped.
            const std::optional<qint64> sent = action == PowerAction::keepAwake ? seconds : std::nullopt;
            const PeerResult<Done> result =
                co_await c.read(powerNetworkProvider).sendPowerAction(action, *target.device, confirmed, sent);
            // Without a page nothing can be reported, but the caller still learns whether the peer
            // carried out the action.
            if (!stillMounted(page))
                co_return std::holds_alternative<Done>(result);
            if (!reportPeerFailure(*v, std::get_if<PeerUnpaired>(&result), std::get_if<PeerRequestFailure>(&result),
                                   target))
                co_return false;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        reportFailure(v, page, target, action, error);
        co_return false;
    }
    if (stillMounted(page)) {
        v->closeView();
        showRootInfo(ui, successText(action, target));
    }
    co_return true;
}

QCoro::Task<void> toggleDisplay(PowerActionView &view)
{
    QPointer<PageController> page(&view.controller());
    PowerActionView *v = &view;
    // This reference points into the view, so it is used only up to the first await. After that
    // the status is fetched through v again, once the page has been tested.
    PowerTileStatus &status = view.tileStatus();
    if (status.displayBusy || status.running)
        co_return;
    // Not yet read counts as on: the first toggle turns the display off.
    const bool wanted = !status.displayState.value_or(true);
    const PowerAction action = wanted ? PowerAction::displayOn : PowerAction::displayOff;
    if (!view.isActionEnabled(action))
        co_return;
    RunningAction running(view, action);
    status.displayBusy = true;
    // The tile shows the wanted state before anything has answered; on success the answer replaces
    // it below.
    status.displayState = wanted;
    view.tileStatusChanged();
    UiServices &ui = page->ui();
    ProviderContainer &c = ui.container();
    const PowerTarget target = view.target();

    std::optional<bool> result;
    // When set, the success message is left out: the peer's failure has been told already, or
    // there was no page to tell or no device to send to.
    bool reported = false;
    std::exception_ptr error;
    try {
        if (!target.isThisDevice) {
            if (target.device) {
                const PeerResult<bool> answer =
                    co_await c.read(powerNetworkProvider).setDisplay(wanted, *target.device);
                if (const bool *on = std::get_if<bool>(&answer))
                    result = *on;
                else if (stillMounted(page))
                    reported = !reportPeerFailure(*v, std::get_if<PeerUnpaired>(&answer),
                                                  std::get_if<PeerRequestFailure>(&answer), target);
                else
                    reported = true;
            } else {
                reported = true; // the device left the list meanwhile: nothing to send
            }
        } else {
            co_await performLocally(&c, target, action, std::nullopt);
            result = wanted;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        reportFailure(v, page, target, action, error);
    } else if (!reported && stillMounted(page)) {
        // The peer's answer counts, not the wish: wanted true with an answer of false leaves the
        // tile showing off.
        v->tileStatus().displayState = result.value_or(wanted);
        v->tileStatusChanged();
        v->closeView();
        showRootInfo(ui, successText(action, target));
    }
    if (page) {
        v->tileStatus().displayBusy = false;
        v->tileStatusChanged();
    }
}

QCoro::Task<void> stopKeepAwake(PowerActionView &view)
{
    if (view.tileStatus().running)
        co_return;
    // The tile shows keepAwakeStop as running here, while a stop reached through a keep-awake tap
    // runs under runPowerAction's keepAwake guard.
    RunningAction running(view, PowerAction::keepAwakeStop);
    co_await stopKeepAwakeNow(&view);
}

void handleUnpairedReply(PowerActionView &view, const PeerUnpaired &reply)
{
    // Fetched before the view closes, so nothing after closeView() has to go through the view.
    UiServices &ui = view.controller().ui();
    view.closeView();
    showRootError(ui, texts()->errors().unpaired(reply.favorite.displayName()));
    // Detached because the wait goes on after this call has returned. The task is given the
    // application's network and timers and a device of its own, nothing of the view.
    startDetached(pairAgainLater(&ui.read(powerNetworkProvider), &ui.timers(), reply.device), logger(),
                  QStringLiteral("Pairing again failed"));
}

QCoro::Task<void> stopLocalKeepAwake(PageController &page)
{
    QPointer<PageController> self(&page);
    UiServices &ui = page.ui();
    ProviderContainer &c = ui.container();
    std::exception_ptr error;
    bool wasActive = false;
    try {
        wasActive = co_await c.read(keepAwakeProvider).stopKeepAwake();
        const Device device = c.read(thisDeviceProvider).state();
        HistoryDetails details;
        // There is no view and no favourite to take a name from, so the entry gets the translated
        // label for this device, and its address comes from the device's current state.
        details.alias = LocaleSettings::instance().deviceTypeLabel(DeviceType::thisDevice);
        details.deviceType = device.deviceType;
        details.ip = device.ip;
        if (!wasActive)
            details.reason = QStringLiteral("invalid-state");
        PowerHistoryRecord entry{PowerAction::keepAwakeStop, PowerHistoryDirection::local,
                                 wasActive ? PowerHistoryResult::performed : PowerHistoryResult::ignored,
                                 std::move(details)};
        // Still inside the try, so a failure to store the entry is shown in place of the stop's
        // outcome.
        co_await c.read(powerHistoryProvider).addHistoryEntry(std::move(entry));
    } catch (...) {
        error = std::current_exception();
    }
    // Only the message needs the page; the stop and its history entry are done by now, whether or
    // not it is still mounted.
    if (!stillMounted(self))
        co_return;
    if (error)
        ui.snackBars().showError(log::describe(error));
    else if (wasActive)
        ui.snackBars().showInfo(texts()->notice().keepAwakeStopped());
    else
        ui.snackBars().showError(texts()->history().reason().invalidState());
}

} // namespace vv::ui
