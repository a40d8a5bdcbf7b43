#pragma once
// The narrow views of other services that the server routes and the peer clients use. Each is
// reached through its provider, so start-up wires the real service and tests put in a fake.
#include "core/models/device.h"
#include "core/models/favorite_device.h"
#include "core/models/power_history_entry.h"
#include "core/models/states.h"
#include "core/providers.h"
#include "core/stores/favorite_devices.h"
#include "core/tls/security_context.h"
#include "net/mdns/mdns_control.h"
#include "net/http/show_handoff.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace vv {


// What the network services read of the user's settings.
class ServerSettings {
public:
    virtual ~ServerSettings() = default;
    virtual SettingsState settings() const = 0;
    virtual QString singleInstanceToken() const { return defaultSingleInstanceToken; }
};

// Settings held as one value, for start-up before the settings store is wired and for tests.
class FixedServerSettings final : public ServerSettings {
public:
    explicit FixedServerSettings(SettingsState state = {}, QString token = defaultSingleInstanceToken)
        : state_(std::move(state)), token_(std::move(token)) {}
    SettingsState settings() const override { return state_; }
    QString singleInstanceToken() const override { return token_; }
    void set(SettingsState state) { state_ = std::move(state); }

private:
    SettingsState state_;
    QString token_;
};

inline const Provider<ServerSettings> serverSettingsProvider{QStringLiteral("serverSettingsProvider"), nullptr};

// The refresh of a favourite from a device seen on the network; only the favourite with exactly
// that fingerprint changes. The favourites store takes it as its own action.
using SeenDeviceUpdate = UpdateFavoriteFromDeviceAction;

// What the network services read and change of the favourite devices.
class FavoritesAccess {
public:
    virtual ~FavoritesAccess() = default;
    // In the user's order.
    virtual QList<FavoriteDevice> favorites() const = 0;
    // Completes once the change is stored.
    virtual QCoro::Task<void> updateFromSeenDevice(SeenDeviceUpdate update) = 0;
    // The mask granted to a peer: by fingerprint when one is given, else by address.
    virtual qint64 allowedPowerActionsForPeer(const std::optional<QString> &fingerprint, const QString &ip) const;
};

inline const Provider<FavoritesAccess> favoritesAccessProvider{QStringLiteral("favoritesAccessProvider"), nullptr};

// The mask granted to a requester by the favourite whose fingerprint is exactly this text.
qint64 allowedActionsForFingerprint(const QList<FavoriteDevice> &favorites, const std::optional<QString> &fingerprint);

// The first favourite whose fingerprint is exactly the device's.
std::optional<FavoriteDevice> favoriteWithFingerprint(const QList<FavoriteDevice> &favorites,
                                                      const QString &fingerprint);

// The nearby-device list as the routes and clients touch it.
class NearbyDeviceRegistry {
public:
    virtual ~NearbyDeviceRegistry() = default;
    virtual bool discoverable() const = 0;
    virtual void upsertDevice(const Device &device) = 0;
    // A peer contacted us from ip, telling its server port: it is looked up in return unless
    // already known there with that port and fingerprint.
    virtual QCoro::Task<void> handleIncomingContact(QString ip, qint64 port, std::optional<QString> fingerprint) = 0;
};

// A plain list that remembers what it was told; stands in until the nearby-device list is wired.
class RecordingNearbyRegistry final : public NearbyDeviceRegistry {
public:
    struct Contact {
        QString ip;
        qint64 port = 0;
        std::optional<QString> fingerprint;
        bool operator==(const Contact &) const = default;
    };
    bool discoverable() const override { return discoverable_; }
    void setDiscoverable(bool on) { discoverable_ = on; }
    void upsertDevice(const Device &device) override { devices_.insert(device.ip, device); }
    QCoro::Task<void> handleIncomingContact(QString ip, qint64 port, std::optional<QString> fingerprint) override
    {
        contacts_.append(Contact{ip, port, fingerprint});
        co_return;
    }
    const OrderedMap<QString, Device> &devices() const { return devices_; }
    const QList<Contact> &contacts() const { return contacts_; }

private:
    bool discoverable_ = true;
    OrderedMap<QString, Device> devices_;
    QList<Contact> contacts_;
};

inline const Provider<NearbyDeviceRegistry> nearbyDeviceRegistryProvider{
    QStringLiteral("nearbyDeviceRegistryProvider"),
    [](ProviderContainer &) { return std::make_shared<RecordingNearbyRegistry>(); }};

// This machine's MAC addresses, the one of the interface that routes to `peerIp` first.
class MacAddressLookup {
public:
    virtual ~MacAddressLookup() = default;
    virtual QCoro::Task<QStringList> localMacAddressesFor(QString peerIp) = 0;
};

class FixedMacAddresses final : public MacAddressLookup {
public:
    explicit FixedMacAddresses(QStringList macs = {}) : macs_(std::move(macs)) {}
    QCoro::Task<QStringList> localMacAddressesFor(QString peerIp) override
    {
        asked_.append(peerIp);
        co_return macs_;
    }
    const QStringList &asked() const { return asked_; }

private:
    QStringList macs_;
    QStringList asked_;
};

inline const Provider<MacAddressLookup> macAddressLookupProvider{
    QStringLiteral("macAddressLookupProvider"), [](ProviderContainer &) { return std::make_shared<FixedMacAddresses>(); }};

// Without DNS-SD: the server start and stop find nothing to drive.
class NoMdnsController final : public MdnsControl {
public:
    QCoro::Task<void> startAdvertising(int) override { co_return; }
    QCoro::Task<void> startBrowsing() override { co_return; }
    QCoro::Task<void> stopAdvertising() override { co_return; }
    QCoro::Task<void> stopBrowsing() override { co_return; }
};

inline const Provider<MdnsControl> mdnsControllerProvider{
    QStringLiteral("mdnsControllerProvider"), [](ProviderContainer &) { return std::make_shared<NoMdnsController>(); }};

// The window operation the show route asks for.
class WindowShellAccess {
public:
    virtual ~WindowShellAccess() = default;
    virtual void showWindow() = 0;
};

inline const Provider<WindowShellAccess> windowShellProvider{QStringLiteral("windowShellProvider"), nullptr};

// This machine's model and name as the platform reports them.
struct LocalDeviceInfo {
    std::optional<QString> deviceModel;
    QString computerName; // empty when the platform reports none
};

LocalDeviceInfo platformDeviceInfo();

inline const Provider<LocalDeviceInfo> localDeviceInfoProvider{
    QStringLiteral("localDeviceInfoProvider"),
    [](ProviderContainer &) { return std::make_shared<LocalDeviceInfo>(platformDeviceInfo()); }};

// The instance's TLS identity as stored, and loaded for sockets.
class TlsIdentitySource {
public:
    virtual ~TlsIdentitySource() = default;
    virtual StoredSecurityContext securityContext() const = 0;
    // Throws std::runtime_error for a broken identity.
    virtual TlsIdentity identity() const;
};

class FixedTlsIdentity final : public TlsIdentitySource {
public:
    explicit FixedTlsIdentity(StoredSecurityContext stored) : stored_(std::move(stored)) {}
    StoredSecurityContext securityContext() const override { return stored_; }
    void set(StoredSecurityContext stored) { stored_ = std::move(stored); }

private:
    StoredSecurityContext stored_;
};

inline const Provider<TlsIdentitySource> tlsIdentitySourceProvider{QStringLiteral("tlsIdentitySourceProvider"),
                                                                   nullptr};

// Outgoing history entries of the peer client.
struct OutgoingHistoryEntry {
    PowerAction action = PowerAction::wake;
    PowerHistoryResult result = PowerHistoryResult::performed;
    std::optional<QString> alias{};
    std::optional<DeviceType> deviceType{};
    std::optional<QString> fingerprint{};
    std::optional<QString> ip{};
    std::optional<qint64> seconds{};
    std::optional<qint64> statusCode{};
    std::optional<QString> reason{};
    bool operator==(const OutgoingHistoryEntry &) const = default;
};

class HistoryRecorder {
public:
    virtual ~HistoryRecorder() = default;
    // Completes once stored.
    virtual QCoro::Task<void> addOutgoing(OutgoingHistoryEntry entry) = 0;
};

inline const Provider<HistoryRecorder> historyRecorderProvider{QStringLiteral("historyRecorderProvider"), nullptr};

} // namespace vv
