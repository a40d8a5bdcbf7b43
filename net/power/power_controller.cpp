#include "net/power/power_controller.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/models/register_dto.h"
#include "core/network_log.h"
#include "core/oneshot.h"
#include "core/stores/favorite_devices.h"
#include "net/discovery/nearby_devices.h"
#include "net/server/rest_common.h"

#include <QJsonObject>
#include <QPointer>
#include <QStringDecoder>
#include <stdexcept>

namespace vv {

namespace {
const QString prefix = QStringLiteral("/ostrel/remote/");

// Strict: a body that is not valid UTF-8 fails the request before any check of ours.
QString decodeBody(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(body);
    if (decoder.hasError())
        throw std::runtime_error("request body is not valid UTF-8");
    return text;
}

enum class FailureKind { Unsupported, PowerAction, Other };

struct Failure {
    FailureKind kind = FailureKind::Other;
    QString text; // the error's text form
    QString code;
    QString message;
};

Failure classify(const std::exception_ptr &error)
{
    Failure f;
    f.text = log::describe(error);
    try {
        std::rethrow_exception(error);
    } catch (const UnsupportedPowerActionError &) {
        f.kind = FailureKind::Unsupported;
    } catch (const PowerActionException &e) {
        f.kind = FailureKind::PowerAction;
        f.code = e.code();
        f.message = e.message();
    } catch (...) {
        f.kind = FailureKind::Other;
    }
    return f;
}
} // namespace

bool allowsDisplay(const FavoriteDevice &f)
{
    return isActionAllowed(f.allowedPowerActions, PowerAction::displayOn)
           || isActionAllowed(f.allowedPowerActions, PowerAction::displayOff);
}

bool allowsKeepAwake(const FavoriteDevice &f)
{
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
    if (id.isEmpty())
        return std::nullopt;
    const FavoriteList favorites = c_.read(favoriteDevicesProvider).state();
    for (const FavoriteDevice &f : favorites)
        if (f.id == id) // the identity's grant, should it have two entries
            return f.copyWith({.allowedPowerActions = allowedActionsForFingerprint(favorites, f.fingerprint)});
    return std::nullopt;
}

PowerController::PowerController(PowerControllerServices services, QObject *parent)
    : QObject(parent), services_(std::move(services)), executor_(services_.channel)
{}

void PowerController::registerPowerRoutes(HttpRouter &router)
{
    QPointer<PowerController> self(this);
    const auto gone = [] { return powerJsonResponse(503); };
    router.add("GET", prefix + QStringLiteral("display"), [self, gone](HttpRequest r) -> QCoro::Task<HttpResponse> {
        if (!self)
            co_return gone();
        co_return co_await self->handleDisplay(std::move(r), nullptr);
    });
    router.add("GET", prefix + QStringLiteral("keep-awake"), [self, gone](HttpRequest r) -> QCoro::Task<HttpResponse> {
        if (!self)
            co_return gone();
        co_return co_await self->handleKeepAwake(std::move(r), nullptr);
    });
    router.add("POST", prefix + QStringLiteral("power/<action>"),
               [self, gone](HttpRequest r) -> QCoro::Task<HttpResponse> {
                   if (!self)
                       co_return gone();
                   co_return co_await self->handlePower(std::move(r), nullptr);
               });
}

std::optional<FavoriteDevice> PowerController::pairedFavorite(const std::optional<QString> &pairId,
                                                              const std::optional<QString> &clientFingerprint) const
{
    if (!pairId)
        return std::nullopt;
    auto favorite = services_.favorites.findFavoriteByPairId(*pairId);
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
    const QString wire = request.params.value(QStringLiteral("action"));
    co_return co_await handlePowerAction(std::move(request), wire);
}

PowerRequestCheck checkPowerRequest(
    const HttpRequest &request, const QString &wire,
    const std::function<std::optional<FavoriteDevice>(const std::optional<QString> &pairId)> &pairedFavorite,
    const QHash<QString, qint64> &lastActionAt, qint64 now)
{
    PowerRequestCheck check;
    const auto pathAction = powerActionFromWireName(wire);
    if (!pathAction || *pathAction == PowerAction::wake) {
        check.rejection = powerJsonResponse(404, QStringLiteral("Unknown power action"));
        return check;
    }
    check.action = *pathAction;
    if (request.bodyTooLarge || request.body.size() > maxPowerBodyBytes) {
        check.rejection = powerJsonResponse(413, QStringLiteral("Request body too large"));
        return check;
    }
    const QString text = decodeBody(request.body);
    std::optional<PowerActionDto> dto;
    try {
        dto = PowerActionDto::fromJson(text);
    } catch (const DecodeError &) {
    }
    if (!dto) {
        check.rejection = powerJsonResponse(400, QStringLiteral("Request body malformed"));
        check.reason = QStringLiteral("malformed");
        return check;
    }
    if (dto->action != check.action) {
        check.rejection = powerJsonResponse(400, QStringLiteral("Power action mismatch"));
        check.reason = QStringLiteral("action-mismatch");
        return check;
    }
    check.favorite = pairedFavorite(dto->pairId);
    if (!check.favorite) {
        check.rejection = powerJsonResponse(401, QStringLiteral("Unpaired devices"));
        check.logged = QStringLiteral("unpaired");
        return check;
    }
    check.seconds = dto->seconds;
    const auto last = lastActionAt.constFind(check.favorite->id);
    if (last != lastActionAt.constEnd() && now - *last < PowerController::minActionGapMs) {
        check.rejection = powerJsonResponse(429, QStringLiteral("Too many power requests"));
        check.reason = QStringLiteral("rate-limit");
        check.notice = true;
        check.logged = QStringLiteral("rate limit");
        return check;
    }
    if (!isActionAllowed(check.favorite->allowedPowerActions, check.action)) {
        check.rejection = powerJsonResponse(403, QStringLiteral("No permission for ") + wire);
        check.reason = QStringLiteral("no-permission");
        check.notice = true;
        check.logged = QStringLiteral("no permission");
        return check;
    }
    const std::optional<qint64> seconds = check.seconds;
    if (check.action == PowerAction::keepAwake
        && (!seconds || *seconds < KeepAwakeNotifier::minSeconds || *seconds > KeepAwakeNotifier::maxSeconds)) {
        check.rejection = powerJsonResponse(400, QStringLiteral("Invalid keep-awake duration"));
        check.reason = QStringLiteral("invalid-duration");
        check.recordedSeconds = seconds;
        check.notice = true;
        return check;
    }
    return check;
}

QCoro::Task<HttpResponse> PowerController::handlePowerAction(HttpRequest request, QString wire)
{
    QPointer<PowerController> self(this);
    const qint64 now = services_.clock.monotonicMs();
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

    if (!isGoingAway(action))
        co_return co_await dispatchPowerAction(action, request, seconds, favorite, true);

    const bool stopped = co_await stopKeepAwakeBeforeAction(action, request, seconds, favorite);
    if (!self)
        co_return powerJsonResponse(503);
    if (!stopped)
        co_return powerJsonResponse(500, services_.texts.actionLabel(action) + QStringLiteral(" failed"));
    postExecutedNotice(favorite, action);

    // The machine goes away with the action: it starts only once the reply is on its way to the
    // client (or can no longer be), so the requester learns that it was accepted.
    auto sent = std::make_shared<OneShot<bool>>();
    HttpResponse response = powerJsonResponse(200, std::nullopt, std::nullopt, Json{{"accepted", true}});
    response.afterSent = [sent] { sent->send(true); };
    startDetached(performAfterReply(sent->receive(), action, request, seconds, favorite), loggers::powerController(),
                  QStringLiteral("Power action after reply failed"));
    co_return response;
}

QCoro::Task<void> PowerController::performAfterReply(QCoro::Task<std::optional<bool>> replySent, PowerAction action,
                                                     HttpRequest request, std::optional<qint64> seconds,
                                                     FavoriteDevice favorite)
{
    QPointer<PowerController> self(this);
    co_await std::move(replySent);
    if (!self)
        co_return;
    co_await dispatchPowerAction(action, std::move(request), seconds, std::move(favorite), false);
}

QCoro::Task<HttpResponse> PowerController::dispatchPowerAction(PowerAction action, HttpRequest request,
                                                               std::optional<qint64> seconds, FavoriteDevice favorite,
                                                               bool notify)
{
    QPointer<PowerController> self(this);
    const QString wire = wireName(action);
    const QString name = favorite.displayName();

    auto perform = [](PowerController *c, PowerAction act, std::optional<qint64> secs,
                      QString sender) -> QCoro::Task<bool> {
        QPointer<PowerController> alive(c);
        switch (act) {
        case PowerAction::keepAwake:
            co_await c->services_.keepAwake.startKeepAwake(std::chrono::seconds(secs.value_or(defaultKeepAwakeSeconds)),
                                                           sender);
            co_return true;
        case PowerAction::keepAwakeStop:
            co_return co_await c->services_.keepAwake.stopKeepAwake();
        case PowerAction::sleep:
        case PowerAction::restart:
        case PowerAction::shutdown:
        case PowerAction::logout:
            if (c->services_.sendExitAnnouncement)
                co_await c->services_.sendExitAnnouncement();
            if (!alive)
                throw std::runtime_error("power controller gone");
            // Nothing recorded may wait for its window while the machine goes away.
            co_await captured(c->services_.history.flush());
            if (!alive)
                throw std::runtime_error("power controller gone");
            co_await c->executor_.invokeNativePowerAction(act, secs);
            co_return true;
        default:
            co_await c->executor_.invokeNativePowerAction(act, secs);
            co_return true;
        }
    };
    const auto outcome = co_await captured(perform(this, action, seconds, name));
    if (!self)
        co_return powerJsonResponse(503);

    if (outcome.index() == 0 && !std::get<0>(outcome)) {
        // keepAwakeStop without a running period
        co_await recordIncoming(request, action, PowerHistoryResult::ignored, QStringLiteral("invalid-state"), 409,
                                seconds, favorite);
        if (!self)
            co_return powerJsonResponse(503);
        services_.networkLog.addLog(QStringLiteral("[POWER] Ignored %1 from %2: invalid state").arg(wire, name));
        postErrorNotice(favorite, action, services_.texts.reasonText(QStringLiteral("invalid-state")));
        co_return powerJsonResponse(409, QStringLiteral("Invalid keep-awake state"), QStringLiteral("invalid-state"));
    }
    if (outcome.index() == 0) {
        co_await recordIncoming(request, action, PowerHistoryResult::performed, std::nullopt, std::nullopt, seconds,
                                favorite);
        if (!self)
            co_return powerJsonResponse(503);
        services_.networkLog.addLog(QStringLiteral("[POWER] Dispatched %1 from %2").arg(wire, name));
        if (notify)
            postExecutedNotice(favorite, action);
        co_return powerJsonResponse(200, std::nullopt, std::nullopt, Json{{"performed", true}});
    }

    const Failure failure = classify(std::get<1>(outcome));
    const QString label = services_.texts.actionLabel(action);
    switch (failure.kind) {
    case FailureKind::Unsupported:
        loggers::powerController().warning(QStringLiteral("Power action unsupported: ") + wire, failure.text);
        co_await recordIncoming(request, action, PowerHistoryResult::failed, QStringLiteral("unsupported"), 501,
                                seconds, favorite);
        if (!self)
            co_return powerJsonResponse(503);
        services_.networkLog.addLog(QStringLiteral("[POWER] Unsupported %1 from %2: %3").arg(wire, name, failure.text));
        postErrorNotice(favorite, action, services_.texts.reasonText(QStringLiteral("unsupported")));
        co_return powerJsonResponse(501, label + QStringLiteral(" is not supported on this platform"));
    case FailureKind::PowerAction:
        loggers::powerController().warning(QStringLiteral("Power action failed: ") + wire, failure.text);
        // The host's code passes through unchanged, whether we know it or not.
        co_await recordIncoming(request, action, PowerHistoryResult::failed, failure.code, std::nullopt, seconds,
                                favorite);
        if (!self)
            co_return powerJsonResponse(503);
        services_.networkLog.addLog(QStringLiteral("[POWER] Failed %1 from %2: %3").arg(wire, name, failure.text));
        postErrorNotice(favorite, action, failure.message, failure.code);
        co_return powerJsonResponse(500, failure.message, failure.code);
    case FailureKind::Other:
        break;
    }
    loggers::powerController().warning(QStringLiteral("Power action failed: ") + wire, failure.text);
    co_await recordIncoming(request, action, PowerHistoryResult::failed, QStringLiteral("server-error"), std::nullopt,
                            seconds, favorite);
    if (!self)
        co_return powerJsonResponse(503);
    services_.networkLog.addLog(QStringLiteral("[POWER] Failed %1 from %2: %3").arg(wire, name, failure.text));
    postErrorNotice(favorite, action, failure.text);
    co_return powerJsonResponse(500, label + QStringLiteral(" failed"));
}

QCoro::Task<bool> PowerController::stopKeepAwakeBeforeAction(PowerAction action, HttpRequest request,
                                                             std::optional<qint64> seconds, FavoriteDevice favorite)
{
    QPointer<PowerController> self(this);
    const auto outcome = co_await captured(services_.keepAwake.stopKeepAwakeForAction(action));
    if (!self)
        co_return false;
    if (outcome.index() == 0)
        co_return true;
    const QString wire = wireName(action);
    const QString error = log::describe(std::get<1>(outcome));
    loggers::powerController().warning(QStringLiteral("Failed to stop keep awake before ") + wire, error);
    co_await recordIncoming(request, action, PowerHistoryResult::failed, QStringLiteral("server-error"), std::nullopt,
                            seconds, favorite);
    if (!self)
        co_return false;
    services_.networkLog.addLog(QStringLiteral("[POWER] Failed to stop keep awake before %1 from %2: %3")
                                    .arg(wire, favorite.displayName(), error));
    postErrorNotice(favorite, action, error);
    co_return false;
}

QCoro::Task<HttpResponse> PowerController::reject(HttpRequest request, QString wire, PowerRequestCheck check)
{
    if (check.logged) {
        const QString from = check.favorite ? check.favorite->displayName() : request.remoteAddressText();
        services_.networkLog.addLog(
            QStringLiteral("[TCP] Rejected /POWER:%1 from %2: %3").arg(wire, from, *check.logged));
    }
    if (check.notice && check.favorite && check.reason)
        postErrorNotice(*check.favorite, check.action, services_.texts.reasonText(*check.reason));
    if (check.reason)
        co_await recordIncoming(request, check.action, PowerHistoryResult::ignored, check.reason,
                                check.rejection->status, check.recordedSeconds, check.favorite);
    co_return std::move(*check.rejection);
}

QCoro::Task<HttpResponse> PowerController::handleDisplay(HttpRequest request, ServerContext *)
{
    const auto favorite = pairedFavorite(request.queryValue(QStringLiteral("pairId")), request.clientFingerprint);
    if (!favorite)
        co_return powerJsonResponse(401, QStringLiteral("Unpaired devices"));
    if (!allowsDisplay(*favorite))
        co_return powerJsonResponse(403, QStringLiteral("No permission for display"));
    const std::optional<bool> on = co_await executor_.isDisplayOn();
    co_return powerJsonResponse(200, std::nullopt, std::nullopt, Json{{"displayOn", on ? Json(*on) : Json(nullptr)}});
}

QCoro::Task<HttpResponse> PowerController::handleKeepAwake(HttpRequest request, ServerContext *)
{
    const auto favorite = pairedFavorite(request.queryValue(QStringLiteral("pairId")), request.clientFingerprint);
    if (!favorite)
        co_return powerJsonResponse(401, QStringLiteral("Unpaired devices"));
    if (!allowsKeepAwake(*favorite))
        co_return powerJsonResponse(403, QStringLiteral("No permission for keep-awake"));
    const KeepAwakeNotifier &keepAwake = services_.keepAwake;
    const bool active = keepAwake.isKeepAwakeActive();
    const Json endsAt = active ? Json(keepAwake.state().until->msSinceEpoch()) : Json(nullptr);
    co_return powerJsonResponse(200, std::nullopt, std::nullopt, Json{{"active", active}, {"endsAt", endsAt}});
}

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
    if (it != unidentified_.end() && it->skipped > 0)
        loggers::powerController().info(
            QStringLiteral("Not recorded in the history: %1 more requests from %2").arg(it->skipped).arg(address));
    if (it == unidentified_.end() && unidentified_.size() >= maxSenders) {
        unidentified_.removeIf([now](const auto &e) { return now - e.value().recordedAt >= 1000; });
        if (unidentified_.size() >= maxSenders)
            unidentified_.clear();
    }
    unidentified_.insert(address, UnidentifiedSender{now, 0});
    return true;
}

QCoro::Task<void> PowerController::recordIncoming(HttpRequest request, PowerAction action, PowerHistoryResult result,
                                                  std::optional<QString> reason, std::optional<qint64> statusCode,
                                                  std::optional<qint64> seconds, std::optional<FavoriteDevice> favorite)
{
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
