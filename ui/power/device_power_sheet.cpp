/*
 * Turns the state of one computer into a list of tiles and keeps that state fresh while the sheet
 * is open. The opened values only identify the computer: for another computer, the favourite and
 * the nearby device are looked up again by fingerprint on each use. Provider signals, ticks,
 * status answers and tileStatusChanged() all lead to rebuild(), which recomputes the tiles and
 * signals only differences. start() must run first, because rebuild() does nothing until follow()
 * has set following_. The coroutines guard against overlap with flags_ and against the sheet's
 * destruction with a QPointer to it.
 */
#include "ui/power/device_power_sheet.h"

#include "core/coro.h"
#include "core/l10n/action_texts.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/log.h"
#include "core/stores/favorite_devices.h"
#include "net/discovery/nearby_devices.h"
#include "net/power/power_channel.h"
#include "ui/current_texts.h"
#include "ui/icons.h"
#include "ui/links.h"
#include "ui/power/power_network.h"
#include "ui/power/remaining_time.h"
#include "ui/snack_bar.h"

#include <QPointer>

namespace vv::ui {

namespace {
const Logger &logger() { return loggers::powerController(); }
} // namespace

// ---- tiles ----

int PowerTileModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(tiles_.size()); }

QVariant PowerTileModel::data(const QModelIndex &index, int role) const
{
    // An index from before a reset can lie past the end of a shorter list, for example row 6 after
    // the sheet went offline and kept one tile.
    if (!index.isValid() || index.row() >= int(tiles_.size()))
        return {};
    const PowerTileView &t = tiles_[size_t(index.row())];
    switch (role) {
    case ActionRole:
        return int(t.action);
    case LabelRole:
        return t.label;
    case IconRole:
        return t.icon;
    case EnabledRole:
        return t.enabled;
    case BusyRole:
        return t.busy;
    case SubtitleRole:
        return t.subtitle;
    case HintRole:
        return t.hint;
    default:
        return {};
    }
}

// These names are what the QML delegate binds to. An Item already has its own `enabled` property,
// so that role is called tileEnabled.
QHash<int, QByteArray> PowerTileModel::roleNames() const
{
    return {{ActionRole, "action"}, {LabelRole, "label"},       {IconRole, "icon"}, {EnabledRole, "tileEnabled"},
            {BusyRole, "busy"},     {SubtitleRole, "subtitle"}, {HintRole, "hint"}};
}

void PowerTileModel::setTiles(std::vector<PowerTileView> tiles)
{
    // Going online or offline changes the row count, from one wake tile to the seven of
    // sheetActions or back, and the rows then have nothing in common worth keeping.
    if (tiles.size() != tiles_.size()) {
        beginResetModel();
        tiles_ = std::move(tiles);
        endResetModel();
        return;
    }
    for (size_t i = 0; i < tiles.size(); ++i) {
        // Equal rows send no signal, so a running countdown updates the keep-awake tile each
        // second and leaves the other delegates alone.
        if (tiles[i] == tiles_[i])
            continue;
        tiles_[i] = std::move(tiles[i]);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

// ---- opening ----

RouteSpec devicePowerSheetRoute(const FavoriteDevice &favorite, const std::optional<Device> &device, bool isThisDevice)
{
    // The map keys must match the property names of the sheet's QML. The device travels as a plain
    // Device or an empty QVariant, because setDeviceValue() accepts no other type, not even an
    // optional.
    return RouteSpec{RouteKind::Sheet,
                     Navigator::kitUrl(QStringLiteral("DevicePowerSheet.qml")),
                     {{QStringLiteral("favorite"), QVariant::fromValue(favorite)},
                      {QStringLiteral("device"), device ? QVariant::fromValue(*device) : QVariant()},
                      {QStringLiteral("isThisDevice"), isThisDevice}},
                     PageTransition::Material};
}

// Wraps this computer as a favourite so that the sheet needs no second data model. Both action
// lists get the same defaults, as there is no peer whose permissions could differ.
FavoriteDevice thisDeviceSheetFavorite(const Device &thisDevice)
{
    return FavoriteDevice{.id = QStringLiteral("this_device"),
                          .fingerprint = thisDevice.fingerprint,
                          .ip = thisDevice.ip,
                          .port = thisDevice.port,
                          .alias = LocaleSettings::instance().deviceTypeLabel(DeviceType::thisDevice),
                          .deviceType = thisDevice.deviceType,
                          .deviceModel = thisDevice.deviceModel,
                          .allowedPowerActions = defaultAllowedPowerActions,
                          .remoteAllowedPowerActions = defaultAllowedPowerActions};
}

DevicePowerSheetController::DevicePowerSheetController(QObject *parent) : PageController(parent) {}

// The timer callback captures `this`, so the handle is dropped before any member the callback uses
// is destroyed.
DevicePowerSheetController::~DevicePowerSheetController() { statusTimer_.reset(); }

// Each property setter comes through here with the other two values unchanged, so the view may set
// them in any order. Before start() the values are only stored; later a change rebuilds the tiles
// at once.
void DevicePowerSheetController::open(FavoriteDevice favorite, std::optional<Device> device, bool isThisDevice)
{
    opened_ = std::move(favorite);
    openedDevice_ = std::move(device);
    isThisDevice_ = isThisDevice;
    if (following_)
        rebuild();
}

QVariant DevicePowerSheetController::favoriteValue() const { return QVariant::fromValue(opened_); }

void DevicePowerSheetController::setFavoriteValue(const QVariant &value)
{
    // A value of another type is refused and the earlier favourite stays, since the sheet can't
    // identify a computer without one.
    if (value.metaType() != QMetaType::fromType<FavoriteDevice>()) {
        logger().warning(QStringLiteral("The power sheet was opened without a favourite"));
        return;
    }
    open(value.value<FavoriteDevice>(), openedDevice_, isThisDevice_);
}

QVariant DevicePowerSheetController::deviceValue() const
{
    return openedDevice_ ? QVariant::fromValue(*openedDevice_) : QVariant();
}

void DevicePowerSheetController::setDeviceValue(const QVariant &value)
{
    std::optional<Device> device;
    // Unlike the favourite, the device is optional: an empty or foreign value clears it.
    if (value.metaType() == QMetaType::fromType<Device>())
        device = value.value<Device>();
    open(opened_, std::move(device), isThisDevice_);
}

void DevicePowerSheetController::setIsThisDevice(bool value) { open(opened_, openedDevice_, value); }

// The order matters: follow() enables rebuild(), rebuild() fills the tiles from what is already
// known, and the timer then starts the first status refresh, whose answers arrive later.
void DevicePowerSheetController::start()
{
    follow();
    rebuild();
    startStatusTimer();
}

// Favourites and the nearby list for another computer; the language for every sheet.
void DevicePowerSheetController::follow()
{
    following_ = true;
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this,
            &DevicePowerSheetController::rebuild);
    // This computer is described by the opened values alone, so changes of the two lists can't
    // affect its sheet. isThisDevice_ must therefore be set before start(); changing it later does
    // not add or remove these connections.
    if (isThisDevice_)
        return;
    connect(&read(favoriteDevicesProvider), &Notifier::changed, this, &DevicePowerSheetController::rebuild);
    connect(&read(nearbyDevicesProvider), &Notifier::changed, this, &DevicePowerSheetController::rebuild);
}

// ---- what the sheet shows ----

FavoriteDevice DevicePowerSheetController::currentFavorite() const
{
    // The opened favourite has the made-up id of this computer and is not looked up among the
    // stored ones.
    if (isThisDevice_)
        return opened_;
    for (const FavoriteDevice &f : read(favoriteDevicesProvider).state())
        if (sameFingerprint(f.fingerprint, opened_.fingerprint))
            return f;
    // A favourite deleted while its sheet is open falls back to the opened copy, so title and
    // target remain usable.
    return opened_;
}

// For another computer the opened device is ignored: only an entry in the nearby list counts.
// isOnline() rests on this, so the sheet turns offline as soon as that entry disappears.
std::optional<Device> DevicePowerSheetController::currentNearbyDevice() const
{
    if (isThisDevice_)
        return openedDevice_;
    const QString fingerprint = currentFavorite().fingerprint;
    for (const Device &device : read(nearbyDevicesProvider).state().devices.values())
        if (sameFingerprint(device.fingerprint, fingerprint))
            return device;
    return std::nullopt;
}

PowerTarget DevicePowerSheetController::target() const
{
    return PowerTarget{currentFavorite(), currentNearbyDevice(), isThisDevice_};
}

QString DevicePowerSheetController::title() const { return title_; }

std::optional<QString> DevicePowerSheetController::disabledHint(PowerAction action) const
{
    if (isActionEnabled(action))
        return std::nullopt;
    const auto t = texts();
    // Missing addresses are named as the reason for wake before the general one, because the user
    // can mend that in the favourite.
    if (action == PowerAction::wake && uniqueMacAddresses(currentFavorite()).isEmpty())
        return t->power().noMacAddress();
    return t->power().notAllowed();
}

bool DevicePowerSheetController::keepAwakeShownActive() const
{
    const auto &shown = tileStatus().keepAwakeStatus;
    return shown && shown->active;
}

// Separates the tile's own action, which tap() searches for, from the effective one, which sets
// icon and hint. With displayState false, the display tile shows the label and icon of displayOn
// while its action stays displayOff.
PowerTileView DevicePowerSheetController::tileOf(PowerAction action) const
{
    const PowerTileStatus &status = tileStatus();
    const std::optional<PowerAction> running = status.running;
    PowerTileView tile;
    tile.action = action;
    PowerAction effective = action;
    bool busy = running == action;
    if (action == PowerAction::displayOff) {
        // An unknown state is not equal to false, so until the display has been read the tile
        // offers to turn it off.
        effective = status.displayState == false ? PowerAction::displayOn : PowerAction::displayOff;
        // One tile stands for both directions, so either running action makes it busy; the
        // keep-awake tile does the same.
        busy = status.displayBusy || running == PowerAction::displayOn || running == PowerAction::displayOff;
        tile.enabled = isActionEnabled(PowerAction::displayOff);
        tile.label = powerActionLabel(effective);
    } else if (action == PowerAction::keepAwake) {
        const bool active = keepAwakeShownActive();
        effective = active ? PowerAction::keepAwakeStop : PowerAction::keepAwake;
        busy = status.keepAwakeBusy || running == PowerAction::keepAwake || running == PowerAction::keepAwakeStop;
        tile.enabled = isActionEnabled(effective);
        tile.label = active ? texts()->common().stop() : powerActionLabel(PowerAction::keepAwake);
        // The remaining time is computed from the clock at this moment, which is why the text
        // moves only when onStatusTick() rebuilds.
        if (active)
            tile.subtitle = formatRemaining(remainingOf(*status.keepAwakeStatus, ui().clock()));
    } else {
        tile.enabled = isActionEnabled(action);
        tile.label = powerActionLabel(action);
    }
    tile.icon = powerActionIconName(effective);
    tile.busy = busy;
    tile.hint = disabledHint(effective).value_or(QString());
    return tile;
}

void DevicePowerSheetController::rebuild()
{
    if (!following_)
        return;
    const bool online = isOnline();
    std::vector<PowerTileView> tiles;
    if (online) {
        for (PowerAction action : sheetActions)
            tiles.push_back(tileOf(action));
    } else {
        // Offline, wake is the one action shown; it is not part of the online grid.
        tiles.push_back(tileOf(PowerAction::wake));
    }
    const QString title = currentFavorite().displayName();
    tiles_.setTiles(std::move(tiles));
    // Tiles report their own changes through the model, so changed() is kept for the title and the
    // online state. Both members are stored before the signal, so that handlers read the new
    // values.
    if (title != title_ || online != online_) {
        title_ = title;
        online_ = online;
        Q_EMIT changed();
    }
}

void DevicePowerSheetController::tap(int action)
{
    // The number comes from QML and is checked against the enum's range before the cast.
    if (action < 0 || action > int(PowerAction::keepAwakeStop) || !mounted())
        return;
    const auto a = PowerAction(action);
    // The tap is checked against the tiles as last built, so an action without a tile, such as
    // sleep while offline, does nothing.
    for (const PowerTileView &tile : tiles_.tiles()) {
        if (tile.action != a)
            continue;
        if (!tile.enabled)
            return;
        logger().fine(
            QStringLiteral("Power action %1 tapped at %2 ms").arg(wireName(a)).arg(ui().clock().monotonicMs()));
        // The display tile goes through its own toggle. The keep-awake tile passes keepAwake even
        // while it shows the stop label.
        if (a == PowerAction::displayOff)
            startDetached(toggleDisplay(*this), logger(), QStringLiteral("Display toggle failed"));
        else
            startDetached(runPowerAction(*this, a), logger(), QStringLiteral("Power action failed"));
        return;
    }
}

void DevicePowerSheetController::openWakeOnLanHelp()
{
    if (!openLink(Link::wakeOnLanHelp))
        ui().snackBars().showError(texts()->common().error());
}

// ---- status ----

QCoro::Task<std::optional<KeepAwakeStatus>> DevicePowerSheetController::fetchKeepAwakeStatus()
{
    // The local state is at hand in the provider and needs no query.
    if (isThisDevice_)
        co_return read(keepAwakeProvider).status();
    const PeerQueryResult<KeepAwakeStatus> answer = co_await fetchRemoteKeepAwakeStatus(currentNearbyDevice());
    co_return answer.value;
}

void DevicePowerSheetController::startStatusTimer()
{
    // A second call would start another ticker and another forced refresh.
    if (flags_.statusTimerStarted)
        return;
    flags_.statusTimerStarted = true;
    refreshDeviceStatus(true);
    statusTimer_ = ui().timers().repeating(tickInterval, [this] { onStatusTick(); });
}

void DevicePowerSheetController::refreshDeviceStatus(bool force)
{
    // Set when a refresh starts, not when it ends, so a slow or failed query does not bring the
    // next one forward.
    lastStatusRefreshAt_ = ui().clock().monotonicMs();
    if (isThisDevice_) {
        startDetached(refreshLocalStatus(), logger(), QStringLiteral("Local status refresh failed"));
        return;
    }
    // `force` matters only for a device that is not nearby. It is set once, when the sheet opens,
    // so an offline computer is checked then and not again on each interval.
    if (const std::optional<Device> device = currentNearbyDevice())
        startDetached(refreshRemoteStatus(*device), logger(), QStringLiteral("Status refresh failed"));
    else if (force)
        startDetached(reverifyOfflineDevice(), logger(), QStringLiteral("Offline device check failed"));
}

void DevicePowerSheetController::onStatusTick()
{
    if (!mounted())
        return;
    if (keepAwakeShownActive()) {
        // A period that has run out is cleared here without waiting for the next answer from the
        // device.
        if (remainingOf(*tileStatus().keepAwakeStatus, ui().clock()) <= Millis(0))
            tileStatus().keepAwakeStatus = KeepAwakeStatus{};
        rebuild(); // the countdown moves
    }
    // With a last refresh at 5000 ms, the tick at 14000 returns because 9000 is below 10000, and
    // the one at 15000 refreshes.
    if (lastStatusRefreshAt_ && ui().clock().monotonicMs() - *lastStatusRefreshAt_ < refreshIntervalMs)
        return;
    refreshDeviceStatus();
}

// Asks only for the states whose actions are allowed, stores what came back and then updates or
// rechecks the nearby entry. The flag makes a tick return at once while a slow peer still has an
// earlier round open.
QCoro::Task<void> DevicePowerSheetController::refreshRemoteStatus(Device device)
{
    if (flags_.remoteStatusLoading)
        co_return;
    flags_.remoteStatusLoading = true;
    QPointer<DevicePowerSheetController> self(this);
    std::exception_ptr error;
    try {
        // Both queries are on their way before either is awaited.
        std::optional<QCoro::Task<PeerQueryResult<bool>>> display;
        std::optional<QCoro::Task<PeerQueryResult<KeepAwakeStatus>>> keepAwake;
        if (isActionEnabled(PowerAction::displayOff))
            display.emplace(fetchRemoteDisplayStatus(device));
        if (isActionEnabled(PowerAction::keepAwake) || isActionEnabled(PowerAction::keepAwakeStop))
            keepAwake.emplace(fetchRemoteKeepAwakeStatus(device));
        PeerQueryResult<bool> displayAnswer;
        PeerQueryResult<KeepAwakeStatus> keepAwakeAnswer;
        if (display)
            displayAnswer = co_await std::move(*display);
        if (keepAwake)
            keepAwakeAnswer = co_await std::move(*keepAwake);
        const bool reachable = displayAnswer.reachable || keepAwakeAnswer.reachable;
        // The sheet may have closed during the waits. If the controller still exists its flag is
        // released; its status is not touched.
        if (!stillMounted(self)) {
            if (self)
                self->flags_.remoteStatusLoading = false;
            co_return;
        }
        PowerTileStatus &status = tileStatus();
        // An answer without a value is no news: the last known state stays on the tile.
        const bool displayNews = displayAnswer.value && displayAnswer.value != status.displayState;
        const bool keepAwakeNews = keepAwakeAnswer.value && keepAwakeAnswer.value != status.keepAwakeStatus;
        if (displayNews || keepAwakeNews) {
            if (displayAnswer.value)
                status.displayState = displayAnswer.value;
            if (keepAwakeAnswer.value)
                status.keepAwakeStatus = keepAwakeAnswer.value;
            rebuild();
        }
        if (reachable)
            read(nearbyDevicesProvider).upsertDevice(device);
        else
            co_await reverifyDevice(device);
    } catch (...) {
        // The exception is kept so that the flag is released on failure too, and is then passed on
        // to startDetached(), which has the logger.
        error = std::current_exception();
    }
    if (self)
        self->flags_.remoteStatusLoading = false;
    if (error)
        std::rethrow_exception(error);
}

// A peer that answered at all is seen: its nearby entry is refreshed.
template <typename T>
QCoro::Task<PeerQueryResult<T>>
DevicePowerSheetController::queryRemote(std::optional<Device> device,
                                        std::function<QCoro::Task<PeerQueryResult<T>>(PowerNetwork &, Device)> query)
{
    if (!device)
        co_return PeerQueryResult<T>{};
    // Taken before the wait, so that nothing after it needs this controller, which may be gone by
    // then.
    NearbyDevicesNotifier &nearby = read(nearbyDevicesProvider);
    PeerQueryResult<T> answer = co_await query(read(powerNetworkProvider), *device);
    if (answer.reachable)
        nearby.upsertDevice(*device);
    co_return answer;
}

QCoro::Task<PeerQueryResult<bool>> DevicePowerSheetController::fetchRemoteDisplayStatus(std::optional<Device> device)
{
    co_return co_await queryRemote<bool>(
        std::move(device), [](PowerNetwork &n, Device peer) { return n.fetchDisplayStatus(std::move(peer)); });
}

QCoro::Task<PeerQueryResult<KeepAwakeStatus>>
DevicePowerSheetController::fetchRemoteKeepAwakeStatus(std::optional<Device> device)
{
    co_return co_await queryRemote<KeepAwakeStatus>(
        std::move(device), [](PowerNetwork &n, Device peer) { return n.fetchKeepAwakeStatus(std::move(peer)); });
}

QCoro::Task<void> DevicePowerSheetController::reverifyDevice(Device device)
{
    if (flags_.reverifyRunning)
        co_return;
    flags_.reverifyRunning = true;
    QPointer<DevicePowerSheetController> self(this);
    // captured() turns an exception into the second alternative of its result, so the flag can be
    // cleared before the error is thrown again. The sheet learns the outcome through the nearby
    // list's change signal.
    const auto checked = co_await captured(read(nearbyDevicesProvider).recheckDevice(std::move(device)));
    if (self)
        self->flags_.reverifyRunning = false;
    if (checked.index() == 1)
        std::rethrow_exception(std::get<1>(checked));
}

QCoro::Task<void> DevicePowerSheetController::reverifyOfflineDevice()
{
    const FavoriteDevice favorite = currentFavorite();
    // No nearby entry exists here, so the device is put together from the favourite and its stored
    // address.
    co_await reverifyDevice(deviceFromFavorite(favorite, favorite.ip));
}

// QCoro tasks begin running when they are called, so both reads are under way before the first
// wait.
QCoro::Task<void> DevicePowerSheetController::refreshLocalStatus()
{
    auto display = refreshLocalDisplayStatus();
    auto keepAwake = refreshLocalKeepAwakeStatus();
    co_await std::move(display);
    co_await std::move(keepAwake);
}

QCoro::Task<void> DevicePowerSheetController::refreshLocalKeepAwakeStatus()
{
    if (!isActionEnabled(PowerAction::keepAwake) && !isActionEnabled(PowerAction::keepAwakeStop))
        co_return;
    if (flags_.keepAwakeStatusLoading)
        co_return;
    flags_.keepAwakeStatusLoading = true;
    QPointer<DevicePowerSheetController> self(this);
    const auto status = co_await captured(fetchKeepAwakeStatus());
    // After the wait no member may be touched until `self` has shown that the controller still
    // exists.
    if (!self)
        co_return;
    flags_.keepAwakeStatusLoading = false;
    // The index is tested before std::get, which would throw on the error alternative. A failed
    // read leaves the tile as it was.
    if (status.index() == 0 && mounted() && std::get<0>(status) != tileStatus().keepAwakeStatus) {
        tileStatus().keepAwakeStatus = std::get<0>(status);
        rebuild();
    }
}

QCoro::Task<void> DevicePowerSheetController::refreshLocalDisplayStatus()
{
    if (!isActionEnabled(PowerAction::displayOff) || flags_.displayStatusLoading)
        co_return;
    flags_.displayStatusLoading = true;
    QPointer<DevicePowerSheetController> self(this);
    // The temporary channel lives until the end of this full expression, and so through the whole
    // wait.
    const auto value = co_await captured(MacosPowerChannel(read(nativeChannelProvider)).isDisplayOn());
    if (!self)
        co_return;
    flags_.displayStatusLoading = false;
    if (value.index() == 1 || !mounted() || std::get<0>(value) == tileStatus().displayState)
        co_return;
    tileStatus().displayState = std::get<0>(value); // none: not yet read again
    rebuild();
}

} // namespace vv::ui
