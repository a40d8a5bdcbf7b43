#pragma once
// The device power sheet: the tiles of one paired computer (online: the actions the peer allows;
// offline: wake) or of this computer, and the status it keeps fresh while open: a 1 s ticker, a
// refresh at most every 10 s, the peer's display and keep-awake status queried in parallel, and a
// device that stopped answering checked again, so the sheet turns to its offline form.
#include "core/models/device.h"
#include "core/models/favorite_device.h"
#include "net/api/peer_result.h"
#include "ui/navigator.h"
#include "ui/page_controller.h"
#include "ui/power/power_dispatch.h"

#include <QAbstractListModel>
#include <functional>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>
#include <vector>

namespace vv::ui {

class PowerNetwork;

// What one tile shows; `action` is the tile's own (displayOff for the display tile, keepAwake
// for the keep-awake tile), whatever it shows at the moment.
struct PowerTileView {
    PowerAction action = PowerAction::sleep;
    QString label;
    QString icon;
    bool enabled = false;
    bool busy = false;
    QString subtitle;
    QString hint;
    bool operator==(const PowerTileView &) const = default;
};

class PowerTileModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the sheet's tiles")
public:
    enum Role { ActionRole = Qt::UserRole + 1, LabelRole, IconRole, EnabledRole, BusyRole, SubtitleRole, HintRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Changes only the rows that differ; another number of rows resets the model.
    void setTiles(std::vector<PowerTileView> tiles);
    const std::vector<PowerTileView> &tiles() const { return tiles_; }

private:
    std::vector<PowerTileView> tiles_;
};

// The actions of an online computer's grid, in order.
inline constexpr PowerAction sheetActions[] = {PowerAction::sleep,    PowerAction::lock,     PowerAction::displayOff,
                                               PowerAction::restart,  PowerAction::shutdown, PowerAction::logout,
                                               PowerAction::keepAwake};

// The sheet's route: a bottom sheet with the favourite, the nearby device and isThisDevice.
RouteSpec devicePowerSheetRoute(const FavoriteDevice &favorite, const std::optional<Device> &device, bool isThisDevice);
// The favourite this computer's sheet is opened with: id "this_device", named "This Device",
// this computer's address, port, fingerprint, model and type, every action but wake allowed.
FavoriteDevice thisDeviceSheetFavorite(const Device &thisDevice);

class DevicePowerSheetController : public PageController, public PowerActionView {
    Q_OBJECT
    QML_ELEMENT
    // The view's properties: a FavoriteDevice and a Device (or nothing) as the route passed them.
    Q_PROPERTY(QVariant favorite READ favoriteValue WRITE setFavoriteValue NOTIFY changed)
    Q_PROPERTY(QVariant device READ deviceValue WRITE setDeviceValue NOTIFY changed)
    Q_PROPERTY(bool isThisDevice READ isThisDevice WRITE setIsThisDevice NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool online READ isOnline NOTIFY changed)
    Q_PROPERTY(vv::ui::PowerTileModel *tiles READ tiles CONSTANT)
public:
    static constexpr Millis tickInterval{1000};
    static constexpr qint64 refreshIntervalMs = 10'000;

    explicit DevicePowerSheetController(QObject *parent = nullptr);
    ~DevicePowerSheetController() override;

    // Before begin() (tests) or from the view's properties.
    void open(FavoriteDevice favorite, std::optional<Device> device, bool isThisDevice);

    QVariant favoriteValue() const;
    void setFavoriteValue(const QVariant &value);
    QVariant deviceValue() const;
    void setDeviceValue(const QVariant &value);
    bool isThisDevice() const { return isThisDevice_; }
    void setIsThisDevice(bool value);

    // The stored favourite with the opened one's fingerprint (ignoring case), else the opened one;
    // this computer: the opened one.
    FavoriteDevice currentFavorite() const;
    // The nearby device with the favourite's fingerprint (ignoring case); this computer: its own.
    std::optional<Device> currentNearbyDevice() const;
    QString title() const;
    bool isOnline() const { return currentNearbyDevice().has_value(); }
    PowerTileModel *tiles() { return &tiles_; }
    // Tile texts: none when the action is enabled.
    std::optional<QString> disabledHint(PowerAction action) const;

    // A tap on the tile of `action` (as PowerTileView::action); a disabled tile does nothing.
    Q_INVOKABLE void tap(int action);
    Q_INVOKABLE void openWakeOnLanHelp();

    // PowerActionView
    PageController &controller() override { return *this; }
    PowerTarget target() const override;
    void tileStatusChanged() override { rebuild(); }
    QCoro::Task<std::optional<KeepAwakeStatus>> fetchKeepAwakeStatus() override;

    // The status machinery.
    void startStatusTimer();
    void refreshDeviceStatus(bool force = false);
    void onStatusTick();
    QCoro::Task<void> refreshRemoteStatus(Device device);
    QCoro::Task<PeerQueryResult<bool>> fetchRemoteDisplayStatus(std::optional<Device> device);
    QCoro::Task<PeerQueryResult<KeepAwakeStatus>> fetchRemoteKeepAwakeStatus(std::optional<Device> device);
    QCoro::Task<void> reverifyDevice(Device device);
    QCoro::Task<void> reverifyOfflineDevice();
    QCoro::Task<void> refreshLocalStatus();
    QCoro::Task<void> refreshLocalDisplayStatus();
    QCoro::Task<void> refreshLocalKeepAwakeStatus();

    struct Flags {
        bool statusTimerStarted = false;
        bool displayStatusLoading = false;
        bool keepAwakeStatusLoading = false;
        bool remoteStatusLoading = false;
        bool reverifyRunning = false;
    };
    const Flags &flags() const { return flags_; }

Q_SIGNALS:
    void changed();

protected:
    void start() override;

private:
    template <typename T>
    QCoro::Task<PeerQueryResult<T>>
    queryRemote(std::optional<Device> device,
                std::function<QCoro::Task<PeerQueryResult<T>>(PowerNetwork &, Device)> query);
    void rebuild();
    void follow();
    PowerTileView tileOf(PowerAction action) const;
    bool keepAwakeShownActive() const;

    FavoriteDevice opened_;
    std::optional<Device> openedDevice_;
    bool isThisDevice_ = false;
    PowerTileModel tiles_;
    QString title_;
    bool online_ = false;
    std::unique_ptr<TimerHandle> statusTimer_;
    std::optional<qint64> lastStatusRefreshAt_; // monotonic ms
    Flags flags_;
    bool following_ = false;
};

} // namespace vv::ui
