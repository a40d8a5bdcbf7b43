#pragma once
// The in-memory state records held by the services.
#include "core/l10n/app_locale.h"
#include "core/models/device.h"
#include "core/models/enums.h"
#include "core/models/ordered_collections.h"
#include "core/models/record_support.h"
#include "core/oneshot.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vv {

class HttpsServer;

// The machine's private IPv4 addresses, preferred interface first.
struct NetworkState {
    QStringList localIps{};
    bool initialized = false;

    bool operator==(const NetworkState &) const = default;
    QString toString() const;
};

size_t qHash(const NetworkState &s, size_t seed = 0);

// The nearby-device list.
struct NearbyDevicesState {
    OrderedSet<QString> runningIps{};      // addresses whose check is under way
    OrderedMap<QString, Device> devices{}; // keyed by address
    bool scanningNow = false;
    bool discoverable = false;

    struct Changes {
        std::optional<OrderedSet<QString>> runningIps{};
        std::optional<OrderedMap<QString, Device>> devices{};
        std::optional<bool> scanningNow{};
        std::optional<bool> discoverable{};
    };
    NearbyDevicesState copyWith(const Changes &c) const;

    bool operator==(const NearbyDevicesState &) const = default;
    QString toString() const;
};

size_t qHash(const NearbyDevicesState &s, size_t seed = 0);

// The running HTTPS server with its single pending-pairing slot; no state means stopped.
// The two handles compare by identity.
struct ServerState {
    std::shared_ptr<HttpsServer> httpServer{};
    QString alias{};
    qint64 port = 0;
    std::optional<QString> pairFingerprint{};             // peer whose pairing request is pending
    std::shared_ptr<OneShot<bool>> pairResponseHandler{}; // null: none; true accepts, false declines

    struct Changes {
        std::optional<std::shared_ptr<HttpsServer>> httpServer{};
        std::optional<QString> alias{};
        std::optional<qint64> port{};
        Nullable<QString> pairFingerprint{};
        std::optional<std::shared_ptr<OneShot<bool>>> pairResponseHandler{}; // vv::none or nullptr clears
    };
    ServerState copyWith(const Changes &c) const;

    bool operator==(const ServerState &) const = default;
    QString toString() const;
};

size_t qHash(const ServerState &s, size_t seed = 0);

// The user's settings as one value; defaults belong to the settings store.
struct SettingsState {
    QString deviceName{};
    qint64 port = 0;
    bool multicastScan = false;
    bool mdnsScan = false;
    QString multicastGroup{};
    std::optional<qint64> multicastPort{}; // none: same as port
    bool fullNetScan = false;
    std::optional<QString> scanIpRange{};
    ThemeMode themeMode = ThemeMode::system;
    std::optional<quint32> primaryColor{}; // ARGB; none: no custom colour
    std::optional<AppLocale> locale{};     // none: follow the system
    bool autostart = false;
    bool closeToTray = false;
    qint64 historyDepth = 0;
    bool saveHistory = false;
    bool blockUnpaired = false;
    bool hideUnpaired = false;
    bool confirmPowerActions = false;
    bool allowWakeOnLan = false;
    qint64 hideDeviceTypes = 0; // bit i hides DeviceType index i

    struct Changes {
        std::optional<QString> deviceName{};
        std::optional<qint64> port{};
        std::optional<bool> multicastScan{};
        std::optional<bool> mdnsScan{};
        std::optional<QString> multicastGroup{};
        Nullable<qint64> multicastPort{};
        std::optional<bool> fullNetScan{};
        Nullable<QString> scanIpRange{};
        std::optional<ThemeMode> themeMode{};
        Nullable<quint32> primaryColor{};
        Nullable<AppLocale> locale{};
        std::optional<bool> autostart{};
        std::optional<bool> closeToTray{};
        std::optional<qint64> historyDepth{};
        std::optional<bool> saveHistory{};
        std::optional<bool> blockUnpaired{};
        std::optional<bool> hideUnpaired{};
        std::optional<bool> confirmPowerActions{};
        std::optional<bool> allowWakeOnLan{};
        std::optional<qint64> hideDeviceTypes{};
    };
    SettingsState copyWith(const Changes &c) const;

    bool operator==(const SettingsState &) const = default;
    QString toString() const;
};

size_t qHash(const SettingsState &s, size_t seed = 0);

} // namespace vv
