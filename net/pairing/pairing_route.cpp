/*
 * Answers a pairing request by holding its HTTP reply open until the user has decided. handlePair
 * screens the request, places a one-shot decision in the server state as the single pending slot,
 * starts the page detached and suspends on that decision. PendingPairing turns approval, refusal,
 * a hang-up, a page failure or the timeout into a value on the decision or its closing. Approval
 * is a handshake of two one-shots: approve sends the decision and waits on stored_, while the
 * route saves the favourite and reports back through stored_. The slot belongs to whoever holds
 * the same decision pointer, so a request left from before a restart cannot touch a newer one.
 */
#include "net/pairing/pairing_route.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/network_log.h"
#include "core/startup/platform.h"
#include "core/stores/favorite_devices.h"
#include "net/server/rate_limiter.h"
#include "net/wire/rest_common.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace vv {

namespace {

HttpResponse messageReply(int status, const QString &message) { return jsonResponse(status, message); }

// The text is already serialised JSON, so it goes out as it is; encoding it again would turn the
// object into a quoted string.
HttpResponse bodyReply(int status, const QString &jsonText)
{
    HttpResponse r;
    r.status = status;
    r.headers.set("content-type", "application/json");
    r.body = jsonText.toUtf8();
    return r;
}

// Shared by the certificate mismatch, the user's refusal and an unanswered request, so the
// requester cannot tell these apart.
HttpResponse declined() { return messageReply(403, QStringLiteral("Pairing request declined")); }

// Compares the pointer and not the fingerprint: the same device asking again after a restart has a
// new decision, and the old request must not match it. A stopped server has no state, which gives
// false.
bool slotHolds(const PairRequestContext &context, const std::shared_ptr<OneShot<bool>> &decision)
{
    const std::optional<ServerState> state = context.state ? context.state() : std::nullopt;
    return state && state->pairResponseHandler == decision;
}

} // namespace

// ---- PendingPairing ----

PendingPairing::PendingPairing(FavoriteDevice candidate, QString remote, QPointer<QObject> connection,
                               std::shared_ptr<OneShot<bool>> decision, PairRequestContext context, Timers &timers)
    : candidate_(std::move(candidate)), remote_(std::move(remote)), connection_(std::move(connection)),
      decision_(std::move(decision)), context_(std::move(context)), timers_(timers)
{}

// A null connection means that the requester is gone, or that the request came without one; either
// way an approval could not be delivered.
bool PendingPairing::isOpen() const
{
    return !approving_ && !decision_->isFinished() && !connection_.isNull() && slotHolds(context_, decision_);
}

QCoro::Task<PendingPairing::Answer> PendingPairing::approve(FavoriteDevice favorite)
{
    // Keeps the object alive over the wait below even if the page drops its own pointer meanwhile.
    auto self = shared_from_this();
    if (!isOpen())
        co_return Answer::expired;
    // The reply carries the key stored here, for the requester of this very request.
    approved_ =
        favorite.copyWith({.id = candidate_.id, .fingerprint = candidate_.fingerprint, .pairId = candidate_.pairId});
    // approved_ and approving_ must both be set before the send: the route reads approved_ once
    // the decision wakes it, and from here a decline or a hang-up has to leave the request alone.
    approving_ = true;
    decision_->send(true);
    // The route sends true after the save and closes the channel when the save fails. A closed
    // channel yields no value, which becomes the exception for the page.
    const std::optional<bool> stored = co_await stored_->receive();
    if (!stored)
        throw std::runtime_error("The paired device could not be saved");
    co_return Answer::delivered;
}

bool PendingPairing::decline()
{
    // No check of the requester: when it has hung up nobody hears the answer, but the slot must
    // not stay taken until the page's wait runs out.
    if (approving_ || decision_->isFinished() || !slotHolds(context_, decision_))
        return false;
    return decision_->send(false);
}

// Closing without a value wakes the route on its declined path, which frees the slot. Once
// approval is under way the save goes on although the requester has left.
void PendingPairing::requesterGone()
{
    if (!approving_ && !decision_->isFinished())
        decision_->close();
}

// Closing the page is not a refusal: the request stays open for an answer by another way, such as
// answerPairingRequest, until decisionTimeout has passed, 300,000 ms or five minutes.
void PendingPairing::pageClosed(std::exception_ptr failure)
{
    if (decision_->isFinished())
        return;
    if (failure) {
        // Stored before the close, because the route looks at pageFailure_ as soon as it wakes and
        // would otherwise report a plain decline.
        pageFailure_ = failure;
        decision_->close();
        return;
    }
    // The timer holds a weak pointer so that waiting for the expiry does not itself keep a
    // finished request alive.
    std::weak_ptr<PendingPairing> weak = weak_from_this();
    expiry_ = timers_.singleShot(PairingRoute::decisionTimeout, [weak] {
        if (auto self = weak.lock(); self && !self->approving_)
            self->decision_->close();
    });
}

// ---- PairingRoute ----

PairingRoute::PairingRoute(PairingServices &services, PairingPrompt &prompt, Timers &timers, bool isDesktop)
    : services_(services), prompt_(prompt), timers_(timers), isDesktop_(isDesktop)
{}

namespace {

// Shows the page and reports its closing; no captures: the task outlives its caller's frame.
QCoro::Task<void> runPage(PairingPrompt *prompt, std::shared_ptr<PendingPairing> request,
                          std::function<void(std::shared_ptr<PendingPairing>, std::exception_ptr)> closed)
{
    // The failure is kept and handed over after the try, so closed runs once for both endings. The
    // prompt is a plain pointer and must outlive the page.
    std::exception_ptr failure;
    try {
        co_await prompt->showPairingRequest(request);
    } catch (...) {
        failure = std::current_exception();
    }
    closed(std::move(request), failure);
}

} // namespace

std::shared_ptr<PairingRoute> makePairingRoute(ProviderContainer &c)
{
    return std::make_shared<PairingRoute>(c.read(pairingServicesProvider), c.read(pairingPromptProvider),
                                          c.read(pairingTimersProvider), c.read(desktopRoleProvider));
}

QCoro::Task<HttpResponse> PairingRoute::handlePair(HttpRequest request, PairRouteContext route)
{
    ServerContext *server = route.context;
    RateLimiter *limiter = route.pairLimiter;
    PairRequestContext context;
    // Without a limiter every request passes. The three functions hold plain pointers to the
    // server and limiter, which must therefore outlive the request, including the long wait for
    // the user.
    context.tryAcquire = [limiter](const QString &remote) { return !limiter || limiter->tryAcquire(remote); };
    // Reporting no state while stopped is what makes slotHolds fail, and with it isOpen and
    // decline, for a request whose server has gone.
    context.state = [server]() -> std::optional<ServerState> {
        if (!server || !server->running())
            return std::nullopt;
        return server->state();
    };
    context.update = [server](const std::function<ServerState(const ServerState &)> &fn) {
        if (server)
            server->update(fn);
    };
    // Copied on arrival, so the reply sent minutes later still describes the start under which the
    // request came in.
    context.start = PairingServerStart{route.start.alias, route.start.fingerprint, route.start.port};
    co_return co_await handlePair(std::move(request), std::move(context));
}

QCoro::Task<HttpResponse> PairingRoute::handlePair(HttpRequest request, PairRequestContext context)
{
    const QString remote = remoteAddressOf(request);
    // Runs before all other checks, so requests refused further down use up the sender's allowance
    // as well.
    if (!context.tryAcquire(remote))
        co_return messageReply(429, QStringLiteral("Too many requests"));
    // Uses the same status and text as the refusal of unpaired devices below, so the reply does
    // not reveal which setting caused it.
    if (!services_.discoverable())
        co_return messageReply(404, QStringLiteral("Not available"));
    const std::optional<QString> body = readBodyLimited(request);
    if (!body)
        co_return messageReply(413, QStringLiteral("Request body too large"));
    PairDto dto;
    try {
        dto = PairDto::fromJson(*body);
    } catch (const DecodeError &) {
        co_return messageReply(400, QStringLiteral("Request body malformed"));
    }
    // The key is stored and later sent back in URLs: only a well-formed one is taken.
    if (!isWellFormedPairingKey(dto.pairId))
        co_return messageReply(400, QStringLiteral("Request body malformed"));
    const RegisterDto &info = dto.info;

    // Anyone can copy a paired device's public fingerprint; only the certificate proves it.
    if (!request.clientFingerprint || request.clientFingerprint->toLower() != info.fingerprint.toLower()) {
        services_.networkLog().addLog(
            QStringLiteral("[TCP] Refused /PAIR from %1: fingerprint %2 does not match its certificate (%3)")
                .arg(remote, boundedPeerText(info.fingerprint),
                     request.clientFingerprint.value_or(QStringLiteral("none"))));
        co_return declined();
    }

    // Follows the certificate check, so the fingerprint compared here is one the requester has
    // shown to be its own. A repeat from the device already waiting gets 429, another device 409,
    // and PairingClient words its notices accordingly.
    if (const std::optional<ServerState> state = context.state(); state && state->pairResponseHandler) {
        const int status =
            state->pairFingerprint && sameFingerprint(*state->pairFingerprint, info.fingerprint) ? 429 : 409;
        co_return messageReply(status, QStringLiteral("Blocked by another session"));
    }
    if (!isAcceptedProtocolVersion(info.version))
        co_return messageReply(405, QStringLiteral("Not allowed"));
    const QList<FavoriteDevice> favorites = services_.favorites();
    const std::optional<FavoriteDevice> existing = favoriteOfIdentity(favorites, info.fingerprint);
    // Being a favourite is not enough: one without a pairId counts as unpaired and is turned away
    // too.
    if (services_.settings().blockUnpaired && !(existing && existing->pairId))
        co_return messageReply(404, QStringLiteral("Not available"));

    const std::optional<QStringList> sentMacs = normalizedMacList(info.macAddresses);
    NetworkLogNotifier &netLog = services_.networkLog();
    netLog.addLog(QStringLiteral("[TCP] Received /PAIR from %1, %2: Wake-on-LAN %3, MAC %4")
                      .arg(info.alias, remote,
                           info.allowWakeOnLan ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                           sentMacs ? sentMacs->join(QStringLiteral(", ")) : QStringLiteral("none")));

    // No wait since the pending check: two requests cannot both become pending.
    auto decision = std::make_shared<OneShot<bool>>();
    context.update([&](const ServerState &s) {
        return s.copyWith(
            {.pairFingerprint = std::optional<QString>(info.fingerprint), .pairResponseHandler = decision});
    });
    // Closing the decision first marks the request as finished, so a late answer from the page
    // changes nothing. The context is captured by reference, which holds because the lambda lives
    // in the same coroutine frame.
    auto clearSlot = [&context, decision] {
        decision->close();
        // A restarted server may already hold another request: only our own slot is cleared.
        if (slotHolds(context, decision))
            context.update([](const ServerState &s) {
                return s.copyWith({.pairFingerprint = none, .pairResponseHandler = none});
            });
    };

    // A window that cannot be shown is only logged. Letting the exception out here would leave the
    // slot taken, since clearSlot would not run.
    if (isDesktop_) {
        try {
            services_.showWindow();
        } catch (...) {
            loggers::server().warning(QStringLiteral("Showing the window failed"),
                                      log::describe(std::current_exception()));
        }
    }

    // A missing port or one outside 1 to 65535, such as 0 or 70000, is replaced by the port our
    // own server started with.
    const qint64 port = info.port && *info.port >= 1 && *info.port <= 65535 ? *info.port : context.start.port;
    // The address is the one the request came from, not one claimed in the body. The id is our new
    // key, returned to the requester on approval, and pairId is the key it sent. If waking is
    // allowed but no usable MAC list was sent, the addresses of a known favourite are kept.
    const FavoriteDevice candidate{
        .id = services_.newPairingKey(),
        .fingerprint = existing ? existing->fingerprint : canonicalFingerprint(info.fingerprint),
        .ip = remote,
        .port = port,
        .alias = info.alias,
        .deviceType = info.deviceType.value_or(DeviceType::unknown),
        .deviceModel = info.deviceModel,
        .macAddresses = info.allowWakeOnLan ? (sentMacs ? sentMacs : (existing ? existing->macAddresses : std::nullopt))
                                            : std::nullopt,
        .pairId = dto.pairId,
        .allowedPowerActions = existing ? existing->allowedPowerActions : defaultAllowedPowerActions,
        .remoteAllowedPowerActions = info.allowedPowerActions,
        .hideDevice = existing ? existing->hideDevice : false,
        .editedAlias = existing ? existing->editedAlias : std::nullopt,
    };

    // Uses new because the constructor is private: this class is a friend, but std::make_shared is
    // not.
    std::shared_ptr<PendingPairing> pending(
        new PendingPairing(candidate, remote, request.connection, decision, context, timers_));
    // A weak pointer, so the route only observes the request; the page and this coroutine are what
    // keep it alive.
    pending_ = pending;
    // A requester that hangs up can hear no answer: its slot is freed at once, on the next turn
    // of the loop rather than inside the connection's destructor.
    if (QObject *connection = request.connection.data()) {
        std::weak_ptr<PendingPairing> weak = pending;
        QObject::connect(connection, &QObject::destroyed, connection, [weak] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak] {
                    if (auto p = weak.lock())
                        p->requesterGone();
                },
                Qt::QueuedConnection);
        });
    }
    startDetached(
        runPage(&prompt_, pending,
                [](std::shared_ptr<PendingPairing> p, std::exception_ptr failure) { p->pageClosed(failure); }),
        loggers::server(), QStringLiteral("Incoming pairing page failed"));

    // Yields true for an approval, false for a refusal, and no value when a hang-up, the timeout
    // or a page failure closed the decision.
    const std::optional<bool> answer = co_await decision->receive();
    if (pending->pageFailure_) {
        clearSlot();
        std::rethrow_exception(pending->pageFailure_);
    }

    if (answer.value_or(false) && pending->approved_) {
        const FavoriteDevice approved = *pending->approved_;
        try {
            // The save comes before the reply, so the requester receives its key only when our
            // side has really stored the pairing.
            co_await services_.saveFavorite(approved);
        } catch (...) {
            // Makes the waiting approve throw, so the page learns of the failure; the exception
            // then continues to the server.
            pending->stored_->close();
            clearSlot();
            throw;
        }
        // Releases the page and then the slot before the reply is built, so neither has to wait
        // for ownRegisterDto.
        pending->stored_->send(true);
        clearSlot();
        netLog.addLog(QStringLiteral("[TCP] Approved pairing with %1, %2").arg(info.alias, remote));
        // Takes the permissions from the approved favourite, not the candidate, so a change made
        // by the user on the page reaches the peer.
        const RegisterDto own = co_await services_.ownRegisterDto(context.start, approved.allowedPowerActions, remote);
        co_return bodyReply(200, PairDto{.info = own, .pairId = approved.id}.toJson());
    }
    clearSlot();
    netLog.addLog(QStringLiteral("[TCP] Declined pairing with %1, %2").arg(info.alias, remote));
    co_return declined();
}

QCoro::Task<void> PairingRoute::answerPairingRequest(bool approved)
{
    const std::shared_ptr<PendingPairing> pending = pending_.lock();
    if (!pending)
        co_return;
    // Goes straight to decline without asking isOpen, because a refusal must free the slot even
    // when the requester has already hung up.
    if (!approved) {
        pending->decline();
        co_return;
    }
    if (!pending->isOpen())
        co_return;
    // Looks the favourite up afresh, so that edits stored while the request was waiting are kept.
    // approve then puts the candidate's id, fingerprint and pairId back over it, whichever record
    // was chosen.
    const FavoriteDevice favorite =
        favoriteOfIdentity(services_.favorites(), pending->candidate().fingerprint).value_or(pending->candidate());
    co_await pending->approve(favorite);
}

} // namespace vv
