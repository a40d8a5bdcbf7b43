#pragma once
// Typed access to every key of the preferences store, and the opening and migration of the store
// at start-up.
#include "core/l10n/app_locale.h"
#include "core/models/enums.h"
#include "core/models/favorite_device.h"
#include "core/models/power_history_entry.h"
#include "core/models/stored_security_context.h"
#include "core/prefs/preferences_store.h"
#include "core/providers.h"

#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

inline constexpr qint64 defaultServerPort = 41285;
inline constexpr qint64 legacyDefaultServerPort = 49285; // schema version 1; compared only when migrating
inline constexpr quint32 firstStartPrimaryColor = 0xFFE64A19;
inline constexpr qint64 currentSchemaVersion = 2;
inline constexpr qint64 defaultHistoryDepth = 200;
inline constexpr qint64 defaultLastKeepAwakeSeconds = 1800;
// What a second start sends to the running instance's show route, until the setting changes it.
inline const QString defaultSingleInstanceToken = QStringLiteral("velvane-single-instance-7c2f9e41");

namespace prefkey {
inline const QString alias = QStringLiteral("alias");
inline const QString port = QStringLiteral("port");
inline const QString multicastScan = QStringLiteral("multicast_scan");
inline const QString mdnsScan = QStringLiteral("mdns_scan");
inline const QString multicastGroup = QStringLiteral("multicast_group");
inline const QString multicastPort = QStringLiteral("multicast_port");
inline const QString fullNetScan = QStringLiteral("full_net_scan");
inline const QString scanIpRange = QStringLiteral("scan_ip_range");
inline const QString themeMode = QStringLiteral("theme_mode");
inline const QString primaryColor = QStringLiteral("primary_color");
inline const QString locale = QStringLiteral("locale");
inline const QString autostart = QStringLiteral("autostart");
inline const QString closeToTray = QStringLiteral("close_to_tray");
inline const QString historyDepth = QStringLiteral("history_depth");
inline const QString saveHistory = QStringLiteral("save_history");
inline const QString blockUnpaired = QStringLiteral("block_unpaired");
inline const QString hideUnpaired = QStringLiteral("hide_unpaired");
inline const QString confirmPowerActions = QStringLiteral("confirm_power_actions");
inline const QString allowWakeOnLan = QStringLiteral("allow_wake_on_lan");
inline const QString hideDeviceTypes = QStringLiteral("hide_device_types");
inline const QString welcomeCompleted = QStringLiteral("welcome_completed");
inline const QString lastKeepAwakeSeconds = QStringLiteral("last_keep_awake_seconds");
inline const QString lastKeepAwakeHours = QStringLiteral("last_keep_awake_hours");
inline const QString key = QStringLiteral("key");
inline const QString cert = QStringLiteral("cert");
inline const QString fingerprint = QStringLiteral("fingerprint");
inline const QString devices = QStringLiteral("devices");
inline const QString history = QStringLiteral("history");
inline const QString version = QStringLiteral("version");
inline const QString windowDimensions = QStringLiteral("window_dimensions");
inline const QString singleInstanceToken = QStringLiteral("single_instance_token");
inline const QString windowPosX = QStringLiteral("window_pos_x");
inline const QString windowPosY = QStringLiteral("window_pos_y");
inline const QString windowWidth = QStringLiteral("window_width");
inline const QString windowHeight = QStringLiteral("window_height");
} // namespace prefkey

struct LastKeepAwake {
    bool hours = false;
    qint64 seconds = defaultLastKeepAwakeSeconds;
    bool operator==(const LastKeepAwake &) const = default;
};

// The older window geometry keys, read only when "window_dimensions" gives none.
struct LegacyWindowGeometry {
    std::optional<double> x, y, width, height;
};

class PersistenceService : public QObject {
    Q_OBJECT
public:
    PersistenceService(std::shared_ptr<PreferencesStore> prefs, bool portMigrated, QObject *parent = nullptr);

    PreferencesStore &prefs() const { return *prefs_; }
    // The stored port moved from the old default to the new one during this start.
    bool portMigrated() const { return portMigrated_; }

    // Reads: the stored value where the key table allows it, else the default.
    QString getAlias() const;
    qint64 getPort() const;
    bool getMulticastScan() const;
    bool getMdnsScan() const;
    QString getMulticastGroup() const;
    std::optional<qint64> getMulticastPort() const;
    bool getFullNetScan() const;
    std::optional<QString> getScanIpRange() const;
    ThemeMode getThemeMode() const;
    std::optional<quint32> getPrimaryColor() const;
    std::optional<AppLocale> getLocale() const;
    bool getAutostart() const;
    bool getCloseToTray() const;
    qint64 getHistoryDepth() const;
    bool getSaveHistory() const;
    bool getBlockUnpaired() const;
    bool getHideUnpaired() const;
    bool getConfirmPowerActions() const;
    bool getAllowWakeOnLan() const;
    qint64 getHideDeviceTypes() const;

    // One setting under its prefkey. Writes complete once stored and throw PreferencesWriteError
    // otherwise. Values arrive normalised (the settings notifier does that); none removes the key.
    QCoro::Task<void> set(QString key, bool value);
    QCoro::Task<void> set(QString key, qint64 value);
    QCoro::Task<void> set(QString key, quint32 value);
    QCoro::Task<void> set(QString key, QString value);
    QCoro::Task<void> set(QString key, ThemeMode value);
    QCoro::Task<void> set(QString key, AppLocale value);
    template <typename T> QCoro::Task<void> set(QString key, std::optional<T> value)
    {
        return value ? set(std::move(key), std::move(*value)) : removeKey(std::move(key));
    }
    QCoro::Task<void> removeKey(QString key);
    // Several keys as one write: every value stored and every key of `removed` removed, or none.
    QCoro::Task<void> update(PrefMap values, QStringList removed);

    bool isWelcomeCompleted() const;
    QString getSingleInstanceToken() const;
    QCoro::Task<void> setWelcomeCompleted();
    LastKeepAwake getLastKeepAwake() const;
    QCoro::Task<void> setLastKeepAwake(bool hours, qint64 seconds);

    // Throws std::runtime_error when any of the three values is absent.
    StoredSecurityContext getSecurityContext() const;

    // Elements that cannot be decoded are skipped and logged.
    QList<FavoriteDevice> getFavoriteDevices() const;
    QCoro::Task<void> setFavoriteDevices(QList<FavoriteDevice> devices);
    QList<PowerHistoryEntry> getHistory() const;
    QCoro::Task<void> setHistory(QList<PowerHistoryEntry> entries);

    std::optional<QString> getWindowDimensions() const;
    QCoro::Task<void> setWindowDimensions(QString json);
    LegacyWindowGeometry getLegacyWindowGeometry() const;

    // Removes every key. The stores holding state from the old keys reset on cleared(), so none of
    // them can write old data back afterwards.
    QCoro::Task<void> clearAllPreferences();
    // Grows by one with every clearing; a store drops a change that a clearing overtook.
    quint64 clearGeneration() const { return clearGeneration_; }

Q_SIGNALS:
    void cleared();

private:
    std::shared_ptr<PreferencesStore> prefs_;
    bool portMigrated_;
    quint64 clearGeneration_ = 0;
};

// Supplied by start-up once loadPersistence has run.
inline const Provider<PersistenceService> persistenceProvider{QStringLiteral("persistenceProvider"), nullptr};

// What opening the store needs from other parts of the program.
struct PersistenceHooks {
    // Opens the store; throws PreferencesOpenError when it cannot.
    std::function<std::unique_ptr<PreferencesStore>()> openStore;
    // Selects the UI language by the stored tag, or follows the system when there is none.
    std::function<QCoro::Task<void>(std::optional<QString> tag)> applyStoredLocale;
    // A new TLS identity.
    std::function<StoredSecurityContext()> generateIdentity;
    // Why a stored identity is unusable (fingerprint or key not the certificate's), or none.
    std::function<std::optional<QString>(const StoredSecurityContext &)> identityProblem;
    // The alias a new installation takes.
    std::function<QCoro::Task<QString>()> defaultAlias;
};

// The store file under the user's configuration location, the process's locale controller and the
// TLS identity functions; defaultAlias is left to start-up.
PersistenceHooks standardPersistenceHooks();

// Opens and migrates the store; every write is awaited before the next step. An unopenable store
// is logged and rethrown: start-up ends there.
QCoro::Task<std::shared_ptr<PersistenceService>> loadPersistence(PersistenceHooks hooks);

} // namespace vv
