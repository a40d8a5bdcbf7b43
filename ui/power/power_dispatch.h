#pragma once
// What a tap on a power tile does: the action performed on this computer (through the host's
// power channel, with its history entries and the permission prompt) or sent to a paired peer
// (pairing first when needed), the keep-awake duration and the confirmation asked before, and the
// outcome reported in a snack bar of the root navigator, so it outlives the view that closes.
// The device power sheet calls these; the history page repeats an entry with them.
#include "core/models/device.h"
#include "core/models/enums.h"
#include "core/models/favorite_device.h"
#include "net/api/peer_result.h"
#include "net/power/keep_awake.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace vv::ui {

class PageController;

// The device an action goes to, as the view shows it at this moment.
struct PowerTarget {
    FavoriteDevice favorite;
    // The nearby device with the favourite's fingerprint (this computer: its own device); none
    // while the peer is offline.
    std::optional<Device> device;
    bool isThisDevice = false;
};

// Another computer: wake only while offline with a usable MAC address, every other action only
// while online and allowed by the peer. This computer: never wake, else its own mask.
bool isPowerActionEnabled(const PowerTarget &target, PowerAction action);

// What the tiles show besides the target; the dispatch changes it and then calls
// tileStatusChanged().
struct PowerTileStatus {
    std::optional<bool> displayState;               // none: not yet read (counts as on)
    std::optional<KeepAwakeStatus> keepAwakeStatus; // none: not yet read
    bool displayBusy = false;
    bool keepAwakeBusy = false;
    // The action on its way: until it ends, a further tap does nothing.
    std::optional<PowerAction> running;
};

// The view an action starts from and is reported in. It lives as long as its controller; after
// each await the dispatch touches it only while that controller still exists.
class PowerActionView {
public:
    virtual ~PowerActionView() = default;
    virtual PageController &controller() = 0;
    // Looked up again at every use, so an edit of the favourite shows at once.
    virtual PowerTarget target() const = 0;
    virtual bool isActionEnabled(PowerAction action) const { return isPowerActionEnabled(target(), action); }
    PowerTileStatus &tileStatus() { return tileStatus_; }
    const PowerTileStatus &tileStatus() const { return tileStatus_; }
    virtual void tileStatusChanged() {}
    // The keep-awake status right now; none when it cannot be told. By default the peer's answer
    // (another computer) or the local period's (this computer).
    virtual QCoro::Task<std::optional<KeepAwakeStatus>> fetchKeepAwakeStatus();
    // After a reported outcome: the sheet closes its route; a page that is no route stays.
    virtual void closeView();

private:
    PowerTileStatus tileStatus_;
};

// A tile tap. Keep-awake stops a running period (as the fresh status says) or asks for a duration
// first; restart, shut down and log out ask for confirmation while the setting says so. Nothing
// happens while another action of the view is on its way or when the action is not enabled.
QCoro::Task<void> runPowerAction(PowerActionView &view, PowerAction action);
// The display tile: the opposite of the shown state (not yet read counts as on).
QCoro::Task<void> toggleDisplay(PowerActionView &view);
// Stops keep-awake on the target: "Keep awake stopped" / "Stop keep awake command sent to <name>",
// or "Invalid state" when none was running.
QCoro::Task<void> stopKeepAwake(PowerActionView &view);

// Performs or sends the action now, without asking: this computer's history entries (a
// going-away action's entry is stored before the host is asked), then the view closes and the
// outcome is reported; a missing permission opens its prompt and leaves the view open. `seconds`
// is the keep-awake duration. True when the action was carried out.
QCoro::Task<bool> performPowerAction(PowerActionView &view, PowerAction action,
                                     std::optional<qint64> seconds = std::nullopt, bool confirmed = false);

// The peer no longer knows this computer: the view closes, "<name>: Unpaired devices", and 2 s
// later pairing with that device again, with its confirmation.
void handleUnpairedReply(PowerActionView &view, const PeerUnpaired &reply);

// The title of the confirmation asked before restart, shut down and log out; the action's label
// for any other action.
QString confirmTitle(PowerAction action, const QString &name, bool isThisDevice);

// The keep-awake banner's "Stop": ends this computer's period, records it as "This Device", and
// tells the outcome while `page` is mounted.
QCoro::Task<void> stopLocalKeepAwake(PageController &page);

} // namespace vv::ui
