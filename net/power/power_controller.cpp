/*
 * Serves power requests from paired devices: it checks a request, performs the action, and reports
 * the result to the requester, the history, the network log and the user. checkPowerRequest either
 * refuses, which reject() reports, or yields an action; powerOutcomeRow then decides for each
 * ending what is answered, recorded and shown. Actions that leave the machine running finish
 * before the reply, while those that take it away are answered first and run afterwards. The
 * shared state is the time of the last accepted action per favourite and the list of unidentified
 * senders. Coroutines check after a wait that the controller still exists before they touch its
 * members.
 */
#include "net/power/power_controller.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/models/register_dto.h"
#include "core/network_log.h"
#include "core/oneshot.h"
#include "core/stores/favorite_devices.h"
#include "net/discovery/nearby_devices.h"
#include "net/power/power_failure.h"
#include "net/wire/rest_common.h"

#include <QJsonObject>
#include <QPointer>

namespace vv {

// The one table of endings: status, wording, history entry, log lines and notice are chosen here
// and carried out by the callers. It has no side effects, so a caller may build a row just for its
// reply. Facts left out stay empty, so pass at least those that the outcome's texts use.
PowerOutcomeRow powerOutcomeRow(PowerOutcome outcome, const PowerOutcomeFacts &f)
{
    using Notice = PowerOutcomeRow::Notice;
    using R = PowerHistoryResult;
    // Without a result no history entry is written, and the notice keeps its default.
    const auto refused = [](int status, QString message) {
        return PowerOutcomeRow{.status = status, .message = std::move(message)};
    };
    // Recorded as ignored together with the status. The reason is a fixed key for the history,
    // which the notice translates through reasonText.
    const auto ignored = [](int status, QString message, QString reason, Notice notice = Notice::silent) {
        return PowerOutcomeRow{.status = status,
                               .message = std::move(message),
                               .result = R::ignored,
                               .reason = std::move(reason),
                               .recordsStatus = true,
                               .notice = notice};
    };
    const QString failedLine = QStringLiteral("[POWER] Failed %1 from %2: %3").arg(f.wire, f.name, f.error);
    switch (outcome) {
    case PowerOutcome::unknownAction:
        return refused(404, QStringLiteral("Unknown power action"));
    case PowerOutcome::bodyTooLarge:
        return refused(413, QStringLiteral("Request body too large"));
    case PowerOutcome::malformed:
        return ignored(400, QStringLiteral("Request body malformed"), QStringLiteral("malformed"));
    case PowerOutcome::actionMismatch:
        return ignored(400, QStringLiteral("Power action mismatch"), QStringLiteral("action-mismatch"));
    // The refusal text makes reject() write a network log line; an unpaired sender gets neither a
    // history entry nor a notice.
    case PowerOutcome::unpaired: {
        PowerOutcomeRow row = refused(401, QStringLiteral("Unpaired devices"));
        row.refusal = QStringLiteral("unpaired");
        return row;
    }
    case PowerOutcome::rateLimited: {
        PowerOutcomeRow row =
            ignored(429, QStringLiteral("Too many power requests"), QStringLiteral("rate-limit"), Notice::reasonText);
        row.refusal = QStringLiteral("rate limit");
        return row;
    }
    case PowerOutcome::noPermission: {
        PowerOutcomeRow row = ignored(403, QStringLiteral("No permission for ") + f.wire,
                                      QStringLiteral("no-permission"), Notice::reasonText);
        row.refusal = QStringLiteral("no permission");
        return row;
    }
    case PowerOutcome::invalidDuration: {
        PowerOutcomeRow row = ignored(400, QStringLiteral("Invalid keep-awake duration"),
                                      QStringLiteral("invalid-duration"), Notice::reasonText);
        row.recordsSeconds = true;
        return row;
    }
    // No result yet: the action has still to run, and its real ending is recorded afterwards by
    // conclude().
    case PowerOutcome::accepted:
        return PowerOutcomeRow{.status = 200, .notice = Notice::executed, .bodyFlag = "accepted"};
    case PowerOutcome::performed:
        return PowerOutcomeRow{.status = 200,
                               .result = R::performed,
                               .recordsSeconds = true,
                               .networkLog = QStringLiteral("[POWER] Dispatched %1 from %2").arg(f.wire, f.name),
                               .notice = Notice::executed,
                               .bodyFlag = "performed"};
    // Happens when keep-awake is to be stopped but no period is running. The code goes into the
    // reply too, so the requester can tell this case apart.
    case PowerOutcome::invalidState: {
        PowerOutcomeRow row = ignored(409, QStringLiteral("Invalid keep-awake state"), QStringLiteral("invalid-state"),
                                      Notice::reasonText);
        row.code = QStringLiteral("invalid-state");
        row.recordsSeconds = true;
        row.networkLog = QStringLiteral("[POWER] Ignored %1 from %2: invalid state").arg(f.wire, f.name);
        return row;
    }
    case PowerOutcome::unsupported:
        return PowerOutcomeRow{.status = 501,
                               .message = f.label + QStringLiteral(" is not supported on this platform"),
                               .result = R::failed,
                               .reason = QStringLiteral("unsupported"),
                               .recordsStatus = true,
                               .recordsSeconds = true,
                               .networkLog =
                                   QStringLiteral("[POWER] Unsupported %1 from %2: %3").arg(f.wire, f.name, f.error),
                               .loggerLine = QStringLiteral("Power action unsupported: ") + f.wire,
                               .notice = Notice::reasonText};
    case PowerOutcome::hostFailed:
        // The host's code passes through unchanged, whether we know it or not.
        return PowerOutcomeRow{.status = 500,
                               .message = f.hostMessage,
                               .code = f.hostCode,
                               .result = R::failed,
                               .reason = f.hostCode,
                               .recordsSeconds = true,
                               .networkLog = failedLine,
                               .loggerLine = QStringLiteral("Power action failed: ") + f.wire,
                               .notice = Notice::hostMessage};
    // A failure without a host code: the reply names only the action, while the error text goes to
    // the logs and the local notice.
    case PowerOutcome::failed:
        return PowerOutcomeRow{.status = 500,
                               .message = f.label + QStringLiteral(" failed"),
                               .result = R::failed,
                               .reason = QStringLiteral("server-error"),
                               .recordsSeconds = true,
                               .networkLog = failedLine,
                               .loggerLine = QStringLiteral("Power action failed: ") + f.wire,
                               .notice = Notice::errorText};
    // Here the requested action was never tried. Only the log wording differs from a plain
    // failure, naming the step that went wrong.
    case PowerOutcome::keepAwakeStopFailed:
        return PowerOutcomeRow{
            .status = 500,
            .message = f.label + QStringLiteral(" failed"),
            .result = R::failed,
            .reason = QStringLiteral("server-error"),
            .recordsSeconds = true,
            .networkLog =
                QStringLiteral("[POWER] Failed to stop keep awake before %1 from %2: %3").arg(f.wire, f.name, f.error),
            .loggerLine = QStringLiteral("Failed to stop keep awake before ") + f.wire,
            .notice = Notice::errorText};
    }
    // An outcome without a case above ends as a plain 500 and is not recorded.
    return refused(500, f.label + QStringLiteral(" failed"));
}

HttpResponse PowerOutcomeRow::reply() const
{
    // A message takes precedence over the flag. Rows without a message are the successes, so a
    // performed action answers {"performed": true}.
    if (message)
        return powerJsonResponse(status, message, code);
    if (bodyFlag)
        return powerJsonResponse(status, std::nullopt, std::nullopt, Json{{bodyFlag, true}});
    return powerJsonResponse(status);
}

bool allowsDisplay(const FavoriteDevice &f)
{
    // Permission for either direction is enough to read the display state.
    return isActionAllowed(f.allowedPowerActions, PowerAction::displayOn)
           || isActionAllowed(f.allowedPowerActions, PowerAction::displayOff);
}

bool allowsKeepAwake(const FavoriteDevice &f)
{
    // Likewise, permission to start or to stop is enough to read the state of the period.
    return isActionAllowed(f.allowedPowerActions, PowerAction::keepAwake)
           || isActionAllowed(f.allowedPowerActions, PowerAction::keepAwakeStop);
}

HttpResponse powerJsonResponse(int status, const std::optional<QString> &message, const std::optional<QString> &code,
                               const Json &body)
{
    return jsonResponse(status, message, code, body);
}

std::optional<FavoriteDevice> StoredPairedFavorites::findFavoriteByPairId(const QString &id) const
{
    // An empty id matches nothing, even if a stored entry had an empty id itself.
    if (id.isEmpty())
        return std::nullopt;
    const FavoriteList favorites = c_.read(favoriteDevicesProvider).state();
    // The first entry with this id is returned as a copy. Its permissions are looked up by
    // fingerprint over the whole list, so they do not depend on which entry of that identity
    // carried the id.
    for (const FavoriteDevice &f : favorites)
        if (f.id == id) // the identity's grant, should it have two entries
            return f.copyWith({.allowedPowerActions = allowedActionsForFingerprint(favorites, f.fingerprint)});
    return std::nullopt;
}

// The performer is built from services_ and not from the parameter, which has been moved from by
// then. This relies on services_ being declared before performer_, since members are initialised
// in order of declaration.
PowerController::PowerController(PowerControllerServices services, QObject *parent)
    : QObject(parent), services_(std::move(services)),
      performer_({.keepAwake = services_.keepAwake,
                  .channel = services_.channel,
                  .history = services_.history,
                  .sendExitAnnouncement = services_.sendExitAnnouncement})
{}

std::optional<FavoriteDevice> PowerController::pairedFavorite(const std::optional<QString> &pairId,
                                                              const std::optional<QString> &clientFingerprint) const
{
    if (!pairId)
        return std::nullopt;
    auto favorite = services_.favorites.findFavoriteByPairId(*pairId);
    // A favourite that has no pairing key of its own does not count as paired, even when its id
    // matches.
    if (!favorite || !favorite->pairId)
        return std::nullopt;
    // The key is only good on a channel from the certificate it was issued to: a copied key with
    // another certificate (or none) is as unknown as a wrong key.
    if (!clientFingerprint || clientFingerprint->compare(favorite->fingerprint, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return favorite;
}

QCoro::Task<HttpResponse> PowerController::handlePower(HttpRequest request, ServerContext *)
{
    // Read before the request is moved into the call, because the order in which arguments are
    // evaluated is not fixed.
    const QString wire = request.params.value(QStringLiteral("action"));
    co_return co_await handlePowerAction(std::move(request), wire);
}

// Runs the checks in a fixed order and stops at the first that fails: action name, body size, body
// format, matching action, pairing, rate, permission, duration. The order also settles what a
// refusal may reveal and record, since only steps already passed have filled in the result. It
// changes no controller state; the caller notes the time of an accepted action.
PowerRequestCheck checkPowerRequest(
    const HttpRequest &request, const QString &wire,
    const std::function<std::optional<FavoriteDevice>(const std::optional<QString> &pairId)> &pairedFavorite,
    const QHash<QString, qint64> &lastActionAt, qint64 now)
{
    PowerRequestCheck check;
    // Returns a copy of what has been found so far, so a late refusal carries the favourite and
    // the action while an early one does not. Only the wire name is given as a fact, which
    // suffices for the outcomes used here.
    const auto refuse = [&check, &wire](PowerOutcome outcome) {
        const PowerOutcomeRow row = powerOutcomeRow(outcome, {.wire = wire});
        check.rejection = row.reply();
        check.reason = row.reason;
        // Of the refusals here only invalidDuration keeps the seconds, so the history shows the
        // value that was out of range.
        check.recordedSeconds = row.recordsSeconds ? check.seconds : std::nullopt;
        check.notice = row.notice != PowerOutcomeRow::Notice::silent;
        check.logged = row.refusal;
        return check;
    };
    const auto pathAction = powerActionFromWireName(wire);
    // Wake is a known action but is sent over the network to a sleeping machine, so as a request
    // to this one it counts as unknown. Both cases leave before check.action is set and get no
    // history entry.
    if (!pathAction || *pathAction == PowerAction::wake)
        return refuse(PowerOutcome::unknownAction);
    // Set before the body is read, so that a malformed or mismatching request can still be
    // recorded under the action of its path.
    check.action = *pathAction;
    // A body that is not UTF-8 throws here, before any check of ours.
    const std::optional<QString> text = readBodyLimited(request);
    if (!text)
        return refuse(PowerOutcome::bodyTooLarge);
    std::optional<PowerActionDto> dto;
    try {
        // Only a DecodeError means malformed; other exceptions pass through to the caller.
        dto = PowerActionDto::fromJson(*text);
    } catch (const DecodeError &) {
    }
    if (!dto)
        return refuse(PowerOutcome::malformed);
    // Path and body must name the same action: a request to the path of sleep with lock in its
    // body is refused with 400.
    if (dto->action != check.action)
        return refuse(PowerOutcome::actionMismatch);
    check.favorite = pairedFavorite(dto->pairId);
    if (!check.favorite)
        return refuse(PowerOutcome::unpaired);
    check.seconds = dto->seconds;
    // The gap is kept per favourite, so one device sending quickly does not block another. A
    // favourite without an entry has had nothing accepted yet.
    const auto last = lastActionAt.constFind(check.favorite->id);
    // The comparison is strict: a request exactly minActionGapMs after the last accepted one
    // passes. Refused requests do not move the stored time, so repeated tries do not prolong the
    // wait.
    if (last != lastActionAt.constEnd() && now - *last < PowerController::minActionGapMs)
        return refuse(PowerOutcome::rateLimited);
    // Checked after the rate, so a device sending too fast gets 429 even for an action it may not
    // perform.
    if (!isActionAllowed(check.favorite->allowedPowerActions, check.action))
        return refuse(PowerOutcome::noPermission);
    const std::optional<qint64> seconds = check.seconds;
    // Both limits are allowed: 60 and 86,400 pass, while 59, 86,401 and a missing value are
    // refused. A request is not clamped as startKeepAwake would do, so the requester never gets
    // another length than it asked for.
    if (check.action == PowerAction::keepAwake
        && (!seconds || *seconds < KeepAwakeNotifier::minSeconds || *seconds > KeepAwakeNotifier::maxSeconds))
        return refuse(PowerOutcome::invalidDuration);
    return check;
}

QCoro::Task<HttpResponse> PowerController::handlePowerAction(HttpRequest request, QString wire)
{
    QPointer<PowerController> self(this);
    // The monotonic clock keeps the rate rule independent of changes to the system time.
    const qint64 now = services_.clock.monotonicMs();
    // Captures the request by reference, which holds because the check below runs without
    // suspending and the request is moved only afterwards.
    const auto paired = [&](const std::optional<QString> &pairId) {
        return pairedFavorite(pairId, request.clientFingerprint);
    };
    PowerRequestCheck check = checkPowerRequest(request, wire, paired, lastActionAt_, now);
    if (check.rejection)
        co_return co_await reject(std::move(request), std::move(wire), std::move(check));
    const PowerAction action = check.action;
    const FavoriteDevice favorite = *check.favorite;
    const std::optional<qint64> seconds = check.seconds;
    const QString name = favorite.displayName();
    const QString address = request.remoteAddressText();

    // Accepted: the rule counts from here, however long the action takes.
    lastActionAt_.insert(favorite.id, now);
    services_.networkLog.addLog(QStringLiteral("[TCP] Allowed /POWER:%1 from %2, %3").arg(wire, name, address));

    // The machine stays up, so the action runs to its end first and the reply can tell how it
    // really ended.
    if (!isGoingAway(action))
        co_return co_await dispatchPowerAction(action, request, seconds, favorite, true);

    // An active keep-awake period has to end before the machine goes away. If that fails the
    // action is not attempted.
    const bool stopped = co_await stopKeepAwakeBeforeAction(action, request, seconds, favorite);
    // The controller is gone, so nothing can be looked up or recorded any more; 503 is all that is
    // left to answer.
    if (!self)
        co_return powerJsonResponse(503);
    const PowerOutcomeFacts facts = factsOf(action, favorite);
    // stopKeepAwakeBeforeAction has already logged, recorded and shown this failure, so only the
    // reply is built here. It does not use the error text, which is why these facts can do without
    // it.
    if (!stopped)
        co_return powerOutcomeRow(PowerOutcome::keepAwakeStopFailed, facts).reply();
    const PowerOutcomeRow accepted = powerOutcomeRow(PowerOutcome::accepted, facts);
    // Shown now, since the machine may be gone before a later notice could appear. The run after
    // the reply is told not to show it again.
    postOutcomeNotice(accepted, facts, action, favorite);

    // The machine goes away with the action: it starts only once the reply is on its way to the
    // client (or can no longer be), so the requester learns that it was accepted.
    auto sent = std::make_shared<OneShot<bool>>();
    HttpResponse response = accepted.reply();
    response.afterSent = [sent] { sent->send(true); };
    // Started before the response is returned, so the waiting side is already in place when
    // afterSent fires.
    startDetached(performAfterReply(sent->receive(), action, request, seconds, favorite), loggers::powerController(),
                  QStringLiteral("Power action after reply failed"));
    co_return response;
}

QCoro::Task<void> PowerController::performAfterReply(QCoro::Task<std::optional<bool>> replySent, PowerAction action,
                                                     HttpRequest request, std::optional<qint64> seconds,
                                                     FavoriteDevice favorite)
{
    QPointer<PowerController> self(this);
    // The value is ignored: whether the reply was sent or never can be, the accepted action goes
    // ahead.
    co_await std::move(replySent);
    if (!self)
        co_return;
    // The response built here reaches nobody. The call matters for the action itself, the history,
    // the logs and a notice if it fails.
    co_await dispatchPowerAction(action, std::move(request), seconds, std::move(favorite), false);
}

// Performs the action, translates its ending into an outcome and lets conclude() report it. With
// notify false a success shows no notice, because one was posted on acceptance; failures are shown
// in either case.
QCoro::Task<HttpResponse> PowerController::dispatchPowerAction(PowerAction action, HttpRequest request,
                                                               std::optional<qint64> seconds, FavoriteDevice favorite,
                                                               bool notify)
{
    QPointer<PowerController> self(this);
    const QString name = favorite.displayName();

    // The exception is kept as a value, so that the check for a destroyed controller comes before
    // any error handling that needs its members.
    const auto outcome = co_await captured(performer_.performRequested(action, seconds, name));
    if (!self)
        co_return powerJsonResponse(503);

    PowerOutcomeFacts facts = factsOf(action, favorite);
    PowerOutcome end = PowerOutcome::performed;
    if (const std::exception_ptr *error = std::get_if<std::exception_ptr>(&outcome)) {
        // All three texts are passed on, and the row for the outcome picks those it needs.
        const PowerFailure failure = PowerFailure::of(*error);
        facts.error = failure.text;
        facts.hostCode = failure.code;
        facts.hostMessage = failure.message;
        switch (failure.kind) {
        case PowerFailure::Kind::unsupported:
            end = PowerOutcome::unsupported;
            break;
        case PowerFailure::Kind::host:
            end = PowerOutcome::hostFailed;
            break;
        case PowerFailure::Kind::other:
            end = PowerOutcome::failed;
            break;
        }
    } else if (!std::get<0>(outcome)) {
        end = PowerOutcome::invalidState; // keepAwakeStop without a running period
    }
    co_return co_await conclude(end, std::move(facts), action, std::move(request), seconds, std::move(favorite),
                                notify);
}

QCoro::Task<bool> PowerController::stopKeepAwakeBeforeAction(PowerAction action, HttpRequest request,
                                                             std::optional<qint64> seconds, FavoriteDevice favorite)
{
    QPointer<PowerController> self(this);
    // When no period is active this does nothing and counts as success.
    const auto outcome = co_await captured(services_.keepAwake.stopKeepAwakeForAction(action));
    if (!self)
        co_return false;
    const std::exception_ptr *error = std::get_if<std::exception_ptr>(&outcome);
    if (!error)
        co_return true;
    PowerOutcomeFacts facts = factsOf(action, favorite);
    facts.error = log::describe(*error);
    // The reply is dropped, because the caller builds the same one. The failure's notice appears
    // whatever the last argument says.
    co_await conclude(PowerOutcome::keepAwakeStopFailed, std::move(facts), action, std::move(request), seconds,
                      std::move(favorite), true);
    co_return false;
}

PowerOutcomeFacts PowerController::factsOf(PowerAction action, const FavoriteDevice &favorite) const
{
    // Error and host fields stay empty here and are filled in by the callers that have a failure
    // to report.
    return PowerOutcomeFacts{
        .wire = wireName(action), .label = services_.texts.actionLabel(action), .name = favorite.displayName()};
}

// Carries out what the row says, in order: program log, history, network log, notice, reply. The
// history comes before the reply, so a requester that has its answer can rely on the attempt to
// record having been made.
QCoro::Task<HttpResponse> PowerController::conclude(PowerOutcome outcome, PowerOutcomeFacts facts, PowerAction action,
                                                    HttpRequest request, std::optional<qint64> seconds,
                                                    FavoriteDevice favorite, bool notify)
{
    QPointer<PowerController> self(this);
    const PowerOutcomeRow row = powerOutcomeRow(outcome, facts);
    if (!row.loggerLine.isEmpty())
        loggers::powerController().warning(row.loggerLine, facts.error);
    if (row.result) {
        // Status and seconds are recorded only where the row asks for them: a performed keep-awake
        // keeps its seconds but no status, an invalid state keeps both.
        co_await recordIncoming(request, action, *row.result, row.reason,
                                row.recordsStatus ? std::optional<qint64>(row.status) : std::nullopt,
                                row.recordsSeconds ? seconds : std::nullopt, favorite);
        if (!self)
            co_return powerJsonResponse(503);
    }
    if (!row.networkLog.isEmpty())
        services_.networkLog.addLog(row.networkLog);
    // notify holds back only the notice of success, so a failure after an early acceptance still
    // reaches the user.
    if (row.notice != PowerOutcomeRow::Notice::executed || notify)
        postOutcomeNotice(row, facts, action, favorite);
    co_return row.reply();
}

void PowerController::postOutcomeNotice(const PowerOutcomeRow &row, const PowerOutcomeFacts &facts, PowerAction action,
                                        const FavoriteDevice &favorite)
{
    // Chooses the source of the text: the translated reason key, the described exception, or the
    // host's own message with its code.
    switch (row.notice) {
    case PowerOutcomeRow::Notice::silent:
        return;
    case PowerOutcomeRow::Notice::reasonText:
        postErrorNotice(favorite, action, services_.texts.reasonText(row.reason.value_or(QString())));
        return;
    case PowerOutcomeRow::Notice::errorText:
        postErrorNotice(favorite, action, facts.error);
        return;
    case PowerOutcomeRow::Notice::hostMessage:
        postErrorNotice(favorite, action, facts.hostMessage, facts.hostCode);
        return;
    case PowerOutcomeRow::Notice::executed:
        postExecutedNotice(favorite, action);
        return;
    }
}

QCoro::Task<HttpResponse> PowerController::reject(HttpRequest request, QString wire, PowerRequestCheck check)
{
    if (check.logged) {
        // An unpaired sender has no name to show, so its address stands in.
        const QString from = check.favorite ? check.favorite->displayName() : request.remoteAddressText();
        services_.networkLog.addLog(
            QStringLiteral("[TCP] Rejected /POWER:%1 from %2: %3").arg(wire, from, *check.logged));
    }
    // A notice needs a known favourite to name, so strangers cannot raise notices on this machine
    // by sending requests.
    if (check.notice && check.favorite && check.reason)
        postErrorNotice(*check.favorite, check.action, services_.texts.reasonText(*check.reason));
    // Without a reason there is no history entry, which covers unknown actions, oversized bodies
    // and unpaired senders. Malformed and mismatching requests do have one but no favourite yet,
    // so recordIncoming limits them by address.
    if (check.reason)
        co_await recordIncoming(request, check.action, PowerHistoryResult::ignored, check.reason,
                                check.rejection->status, check.recordedSeconds, check.favorite);
    // Moved out last, because the status in it is still needed for the history entry above.
    co_return std::move(*check.rejection);
}

QCoro::Task<HttpResponse> PowerController::handleDisplay(HttpRequest request, ServerContext *)
{
    // Reading the state takes the same proof as an action: a known key and the certificate that
    // belongs to it.
    const auto favorite = pairedFavorite(request.queryValue(QStringLiteral("pairId")), request.clientFingerprint);
    if (!favorite)
        co_return powerOutcomeRow(PowerOutcome::unpaired).reply();
    if (!allowsDisplay(*favorite))
        co_return powerOutcomeRow(PowerOutcome::noPermission, {.wire = QStringLiteral("display")}).reply();
    // A failure of the host is not caught here and passes to the caller.
    const std::optional<bool> on = co_await performer_.executor().isDisplayOn();
    // null tells the requester that the host gave no clear answer, as distinct from false for a
    // display that is off.
    co_return powerJsonResponse(200, std::nullopt, std::nullopt, Json{{"displayOn", on ? Json(*on) : Json(nullptr)}});
}

QCoro::Task<HttpResponse> PowerController::handleKeepAwake(HttpRequest request, ServerContext *)
{
    const auto favorite = pairedFavorite(request.queryValue(QStringLiteral("pairId")), request.clientFingerprint);
    if (!favorite)
        co_return powerOutcomeRow(PowerOutcome::unpaired).reply();
    if (!allowsKeepAwake(*favorite))
        co_return powerOutcomeRow(PowerOutcome::noPermission, {.wire = QStringLiteral("keep-awake")}).reply();
    const KeepAwakeNotifier &keepAwake = services_.keepAwake;
    // Active implies that until is set, which makes the access below valid. A period past its end
    // reads as inactive with endsAt null, even if the host has not been released yet.
    const bool active = keepAwake.isKeepAwakeActive();
    const Json endsAt = active ? Json(keepAwake.state().until->msSinceEpoch()) : Json(nullptr);
    co_return powerJsonResponse(200, std::nullopt, std::nullopt, Json{{"active", active}, {"endsAt", endsAt}});
}

// Lets one history entry per address and second through and counts the rest. With requests at 0,
// 300, 900 and 1000 ms, the first is recorded, the next two are skipped, and the fourth logs "2
// more requests" and is recorded again. Each call changes the counts, so call it once per request.
bool PowerController::admitUnidentified(const QString &address)
{
    // A bound on the senders remembered, so that many addresses cost no more than a few.
    constexpr qsizetype maxSenders = 1024;
    const qint64 now = services_.clock.monotonicMs();
    auto it = unidentified_.find(address);
    if (it != unidentified_.end() && now - it->recordedAt < 1000) {
        ++it->skipped;
        return false;
    }
    // The skipped count is reported only when the same address comes back after its second is
    // over; an entry dropped below takes its count with it.
    if (it != unidentified_.end() && it->skipped > 0)
        loggers::powerController().info(
            QStringLiteral("Not recorded in the history: %1 more requests from %2").arg(it->skipped).arg(address));
    // Only a new address can make the table grow. Entries older than a second no longer hold
    // anything back, so they go first.
    if (it == unidentified_.end() && unidentified_.size() >= maxSenders) {
        unidentified_.removeIf([now](const auto &e) { return now - e.value().recordedAt >= 1000; });
        // All the senders are recent: forgetting them keeps the bound, at the price that each may
        // be recorded once more within its second.
        if (unidentified_.size() >= maxSenders)
            unidentified_.clear();
    }
    // Also replaces an expired entry of this address and starts its count at zero.
    unidentified_.insert(address, UnidentifiedSender{now, 0});
    return true;
}

QCoro::Task<void> PowerController::recordIncoming(HttpRequest request, PowerAction action, PowerHistoryResult result,
                                                  std::optional<QString> reason, std::optional<qint64> statusCode,
                                                  std::optional<qint64> seconds, std::optional<FavoriteDevice> favorite)
{
    // The order of the conditions matters: requests from a known favourite are neither limited nor
    // counted here.
    if (!favorite && !admitUnidentified(request.remoteAddressText()))
        co_return;
    const Incoming in{action, result, std::move(reason), statusCode, seconds, std::move(favorite)};
    PowerHistoryRecord record{
        .action = in.action,
        .direction = PowerHistoryDirection::incoming,
        .result = in.result,
        .details = {.ip = request.remoteAddressText(),
                    .seconds = in.seconds,
                    .statusCode = in.statusCode,
                    .reason = in.reason},
    };
    // An unidentified sender is recorded with its address alone; alias, device type and
    // fingerprint are set only for a paired one.
    if (in.favorite) {
        record.details.alias = in.favorite->displayName();
        record.details.deviceType = in.favorite->deviceType;
        record.details.fingerprint = in.favorite->fingerprint;
    }
    co_await recordHistory(services_.history, std::move(record));
}

void PowerController::postErrorNotice(const FavoriteDevice &favorite, PowerAction action, const QString &error,
                                      std::optional<QString> code)
{
    services_.notices.postNotice(true, services_.texts.failedNotice(action, favorite.displayName(), error),
                                 std::move(code));
}

void PowerController::postExecutedNotice(const FavoriteDevice &favorite, PowerAction action)
{
    services_.notices.postInfoNotice(services_.texts.receivedNotice(action, favorite.displayName()));
}

// The controller keeps references to services owned by the container, and the announcement
// callback keeps one to the container itself, so the container must outlive both. The nearby list
// is looked up only when the announcement is sent, not while the controller is being built.
std::shared_ptr<PowerController> makePowerController(ProviderContainer &c)
{
    return std::make_shared<PowerController>(PowerControllerServices{
        .favorites = c.read(pairedFavoritesProvider),
        .history = c.read(powerHistorySinkProvider),
        .networkLog = c.read(networkLogProvider),
        .notices = c.read(powerNoticeProvider),
        .keepAwake = c.read(keepAwakeProvider),
        .channel = c.read(nativeChannelProvider),
        .texts = c.read(powerTextsProvider),
        .sendExitAnnouncement = [&c] { return c.read(nearbyDevicesProvider).sendExitAnnouncement(); },
        .clock = systemClock(),
    });
}

} // namespace vv
