#pragma once
// A power action carried out on this machine: the one place that ends keep-awake, tells peers
// that this machine leaves, stores what must be stored and calls the host. A paired device's
// request and this machine's own user take these steps in different orders, each below.
#include "core/models/favorite_device.h"
#include "core/stores/power_history.h"
#include "net/power/keep_awake.h"
#include "net/power/power_channel.h"

#include <QCoroTask>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

// A keep-awake period started without a duration.
inline constexpr qint64 defaultKeepAwakeSeconds = 1800;

// The entries of actions this machine's user starts; they name the device the view was opened
// for. A lost entry never changes what the action does.
struct OwnPowerHistory {
    PowerHistoryNotifier &history;
    FavoriteDevice favorite;

    QCoro::Task<void> record(PowerAction action, PowerHistoryResult result,
                             std::optional<qint64> seconds = std::nullopt,
                             std::optional<QString> reason = std::nullopt);
    // Stored before the action: its id, to turn it into a failure should the action fail.
    QCoro::Task<std::optional<QString>> recordAhead(PowerAction action, std::optional<qint64> seconds);
    QCoro::Task<void> markFailed(QString id, QString reason);

private:
    HistoryDetails details(std::optional<qint64> seconds, std::optional<QString> reason) const;
};

struct PowerPerformerServices {
    KeepAwakeNotifier &keepAwake;
    NativeChannel &channel;
    PowerHistorySink &history;
    // Tells peers this machine leaves; awaited before a going-away action.
    std::function<QCoro::Task<void>()> sendExitAnnouncement;
};

class PowerPerformer {
public:
    explicit PowerPerformer(PowerPerformerServices services);

    // A paired device's accepted request; a going-away action's keep-awake period has ended
    // before its reply. keepAwake starts a period for `requestedBy`; keepAwakeStop answers false
    // when none ran. A going-away action announces the exit, then stores what waits to be stored,
    // then asks the host. The caller records the outcome.
    QCoro::Task<bool> performRequested(PowerAction action, std::optional<qint64> seconds, QString requestedBy);

    // An action this machine's user started, recorded in `entries`; throws its failure after
    // recording it. A going-away action ends keep-awake, announces the exit and stores its entry
    // before the host is asked (the machine may be gone the moment it is); should the host fail,
    // the entry is mended and `announceAgain` tells peers this machine stays.
    QCoro::Task<void> performOwn(PowerAction action, std::optional<qint64> seconds, OwnPowerHistory entries,
                                 std::function<QCoro::Task<void>()> announceAgain);

    MacosPowerChannel &executor() { return executor_; }

private:
    PowerPerformerServices services_;
    MacosPowerChannel executor_;
    // Gone with the performer: a request half done stops at its next step.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vv
