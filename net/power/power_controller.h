#pragma once
// The routes only paired devices may use: perform a power action, and ask whether the display is
// on or a keep-awake period runs.
#include "core/clock.h"
#include "core/models/favorite_device.h"
#include "core/models/json_codec.h"
#include "core/stores/power_history.h"
#include "net/http/http_router.h"
#include "net/power/keep_awake.h"
#include "net/power/power_channel.h"
#include "net/power/power_notices.h"
#include "net/power/power_performer.h"
#include "net/power/power_texts.h"
#include "net/server/route_handlers.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <functional>
#include <optional>

namespace vv {

class NetworkLogNotifier;

// The favourites as the routes need them.
class PairedFavorites {
public:
    virtual ~PairedFavorites() = default;
    // The favourite whose own key (`id`) is the one a request carries.
    virtual std::optional<FavoriteDevice> findFavoriteByPairId(const QString &id) const = 0;
};

// The favourites store; an empty key finds none.
class StoredPairedFavorites final : public PairedFavorites {
public:
    explicit StoredPairedFavorites(ProviderContainer &c) : c_(c) {}
    std::optional<FavoriteDevice> findFavoriteByPairId(const QString &id) const override;

private:
    ProviderContainer &c_;
};

inline const Provider<PairedFavorites> pairedFavoritesProvider{
    QStringLiteral("pairedFavoritesProvider"),
    [](ProviderContainer &c) { return std::make_shared<StoredPairedFavorites>(c); }};

struct PowerControllerServices {
    PairedFavorites &favorites;
    PowerHistorySink &history;
    NetworkLogNotifier &networkLog;
    PowerNoticeNotifier &notices;
    KeepAwakeNotifier &keepAwake;
    NativeChannel &channel;
    const PowerTexts &texts;
    // Sends the exit announcement; awaited before a going-away action is performed.
    std::function<QCoro::Task<void>()> sendExitAnnouncement;
    const Clock &clock;
};

bool allowsDisplay(const FavoriteDevice &favorite);
bool allowsKeepAwake(const FavoriteDevice &favorite);

// {"message": m, "code": c}, {"message": m}, the body, or {}: fields in the order written.
HttpResponse powerJsonResponse(int status, const std::optional<QString> &message = std::nullopt,
                               const std::optional<QString> &code = std::nullopt, const Json &body = Json::object());

// Every way an incoming power request ends: refused by one of the checks, or accepted and then
// performed or failed. `powerOutcomeRow` gives each its reply, history entry, log lines and notice.
enum class PowerOutcome {
    unknownAction,
    bodyTooLarge,
    malformed,
    actionMismatch,
    unpaired,
    rateLimited,
    noPermission,
    invalidDuration,
    accepted, // a going-away action, performed after the reply
    performed,
    invalidState,
    unsupported,
    hostFailed,
    failed,
    keepAwakeStopFailed,
};

// What a failure or refusal names, as far as it is known.
struct PowerOutcomeFacts {
    QString wire{};  // the action's wire name, or the status route's subject
    QString label{}; // the action's label
    QString name{};  // the sender's name
    QString error{}; // the failure's text form
    QString hostCode{}, hostMessage{};
};

struct PowerOutcomeRow {
    enum class Notice { silent, reasonText, errorText, hostMessage, executed };
    int status = 500;
    std::optional<QString> message{}; // none: the outcome's own body
    std::optional<QString> code{};
    std::optional<PowerHistoryResult> result{}; // none: no history entry
    std::optional<QString> reason{};
    bool recordsStatus = false;
    bool recordsSeconds = false;
    std::optional<QString> refusal{}; // a refused request's word in the network log
    QString networkLog{};             // an accepted request's network log line
    QString loggerLine{};             // a warning of the "PowerController" logger
    Notice notice = Notice::silent;
    const char *bodyFlag = nullptr; // a 200 reply's {"<flag>": true}

    HttpResponse reply() const;
};

PowerOutcomeRow powerOutcomeRow(PowerOutcome outcome, const PowerOutcomeFacts &facts = {});

// What the checks of POST power/<action> decide, taken in their fixed order: unknown action 404,
// body too large 413, malformed 400, action mismatch 400, unpaired 401, rate limit 429, no
// permission 403, keep-awake duration 400.
struct PowerRequestCheck {
    std::optional<HttpResponse> rejection; // none: accepted
    PowerAction action = PowerAction::wake;
    std::optional<FavoriteDevice> favorite; // the paired sender, once it is known
    std::optional<qint64> seconds;          // the keep-awake duration asked for
    // What a rejection leaves behind: the history entry's reason (none: no entry) and its
    // seconds, a notice to the user, and the network log's word for it (none: no line).
    std::optional<QString> reason;
    std::optional<qint64> recordedSeconds;
    bool notice = false;
    std::optional<QString> logged;
};

// Has no effects of its own: `pairedFavorite` finds the sender by its key, `lastActionAt` holds
// each favourite's last accepted action (monotonic ms), `now` is the time of this request.
// Throws for a body that is not UTF-8.
PowerRequestCheck checkPowerRequest(
    const HttpRequest &request, const QString &wire,
    const std::function<std::optional<FavoriteDevice>(const std::optional<QString> &pairId)> &pairedFavorite,
    const QHash<QString, qint64> &lastActionAt, qint64 now);

class PowerController : public QObject, public PowerRouteHandler {
    Q_OBJECT
public:
    // The one-second rule: a favourite's next action is accepted this long after its last one.
    static constexpr qint64 minActionGapMs = 1000;

    explicit PowerController(PowerControllerServices services, QObject *parent = nullptr);

    QCoro::Task<HttpResponse> handleDisplay(HttpRequest request, ServerContext *context) override;
    QCoro::Task<HttpResponse> handleKeepAwake(HttpRequest request, ServerContext *context) override;
    QCoro::Task<HttpResponse> handlePower(HttpRequest request, ServerContext *context) override;
    QCoro::Task<HttpResponse> handlePowerAction(HttpRequest request, QString wire);

    // Performs an accepted action and builds its reply; its outcome is recorded, logged and noticed.
    QCoro::Task<HttpResponse> dispatchPowerAction(PowerAction action, HttpRequest request,
                                                  std::optional<qint64> seconds, FavoriteDevice favorite,
                                                  bool notify = true);
    // Ends a keep-awake period before a going-away action; false (after reporting) when that failed.
    QCoro::Task<bool> stopKeepAwakeBeforeAction(PowerAction action, HttpRequest request, std::optional<qint64> seconds,
                                                FavoriteDevice favorite);

private:
    struct Incoming {
        PowerAction action;
        PowerHistoryResult result;
        std::optional<QString> reason;
        std::optional<qint64> statusCode;
        std::optional<qint64> seconds;
        std::optional<FavoriteDevice> favorite;
    };
    // An accepted request's end, from the outcome table: logger line, history entry, network log
    // line, notice and reply, in that order.
    QCoro::Task<HttpResponse> conclude(PowerOutcome outcome, PowerOutcomeFacts facts, PowerAction action,
                                       HttpRequest request, std::optional<qint64> seconds, FavoriteDevice favorite,
                                       bool notify);
    void postOutcomeNotice(const PowerOutcomeRow &row, const PowerOutcomeFacts &facts, PowerAction action,
                           const FavoriteDevice &favorite);
    PowerOutcomeFacts factsOf(PowerAction action, const FavoriteDevice &favorite) const;
    // The one place a rejected request's history entry, notice and log line are written.
    QCoro::Task<HttpResponse> reject(HttpRequest request, QString wire, PowerRequestCheck check);
    QCoro::Task<void> recordIncoming(HttpRequest request, PowerAction action, PowerHistoryResult result,
                                     std::optional<QString> reason, std::optional<qint64> statusCode,
                                     std::optional<qint64> seconds, std::optional<FavoriteDevice> favorite);
    void postErrorNotice(const FavoriteDevice &favorite, PowerAction action, const QString &error,
                         std::optional<QString> code = std::nullopt);
    void postExecutedNotice(const FavoriteDevice &favorite, PowerAction action);
    std::optional<FavoriteDevice> pairedFavorite(const std::optional<QString> &pairId,
                                                 const std::optional<QString> &clientFingerprint) const;
    QCoro::Task<void> performAfterReply(QCoro::Task<std::optional<bool>> replySent, PowerAction action,
                                        HttpRequest request, std::optional<qint64> seconds, FavoriteDevice favorite);

    // Whether an entry from a sender nobody identified may be recorded now: one per second per
    // address; the others are only counted, and the count logged with the next one recorded.
    bool admitUnidentified(const QString &address);

    PowerControllerServices services_;
    PowerPerformer performer_;
    QHash<QString, qint64> lastActionAt_; // favourite id -> monotonic ms of its last accepted request
    struct UnidentifiedSender {
        qint64 recordedAt = 0; // monotonic ms
        qint64 skipped = 0;
    };
    QHash<QString, UnidentifiedSender> unidentified_; // by address, bounded
};

// On the favourites, history, channel and notices of the container.
std::shared_ptr<PowerController> makePowerController(ProviderContainer &c);
inline const Provider<PowerController> powerControllerProvider{QStringLiteral("powerControllerProvider"),
                                                               makePowerController};

} // namespace vv
