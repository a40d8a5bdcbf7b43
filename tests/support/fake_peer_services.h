/*
 * Stands in for the services around a server: some fakes return a value set by the test, others
 * note the calls they get, and none of their coroutines waits for anything. TestInstance ties them
 * together, holding the fakes by shared pointer next to the container they are registered in and
 * the server notifier made from it. A test changes a fake, drives the server or a client, then
 * reads the fake's lists.
 */
#pragma once
// Fakes of the services the server routes and peer clients read, and one instance built from
// them: its own container, identity, settings and a server bound to a loopback address.
#include "core/network_log.h"
#include "core/stores/favorite_devices.h"
#include "core/stores/power_history.h"
#include "core/tls/peer_fingerprint_cache.h"
#include "net/access/favorites_access.h"
#include "net/access/local_device_info.h"
#include "net/access/mac_address_lookup.h"
#include "net/access/nearby_device_registry.h"
#include "net/access/server_settings.h"
#include "net/access/tls_identity_source.h"
#include "net/access/window_shell_access.h"
#include "net/api/api_clients.h"
#include "net/discovery/nearby_devices.h"
#include "net/mdns/mdns_control.h"
#include "net/server/server_notifier.h"
#include "support/fake_time.h"

#include <QList>
#include <memory>

namespace vv::test {

// Settings held as one value.
class FixedServerSettings final : public ServerSettings {
public:
    // The token is fixed for the life of the object; set() replaces only the settings.
    explicit FixedServerSettings(SettingsState state = {}, QString token = defaultSingleInstanceToken)
        : state_(std::move(state)), token_(std::move(token))
    {}
    SettingsState settings() const override { return state_; }
    QString singleInstanceToken() const override { return token_; }
    // Seen by the next settings() call. States returned earlier are copies and keep their old
    // values.
    void set(SettingsState state) { state_ = std::move(state); }

private:
    SettingsState state_;
    QString token_;
};

// A plain list that remembers what it was told.
class RecordingNearbyRegistry final : public NearbyDeviceRegistry {
public:
    // Equality covers all three fields, and a missing fingerprint is not equal to an empty one.
    struct Contact {
        QString ip;
        qint64 port = 0;
        std::optional<QString> fingerprint;
        bool operator==(const Contact &) const = default;
    };
    bool discoverable() const override { return discoverable_; }
    // Only changes what discoverable() reports; devices and contacts are recorded either way.
    void setDiscoverable(bool on) { discoverable_ = on; }
    // Keyed by address alone, so the port and fingerprint do not tell two devices apart.
    void upsertDevice(const Device &device) override { devices_.insert(device.ip, device); }
    QCoro::Task<void> handleIncomingContact(QString ip, qint64 port, std::optional<QString> fingerprint) override
    {
        // Repeated contacts are kept as separate entries in order of arrival, and none of them
        // adds a device to devices_.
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

// Gives the same addresses whichever peer asks, and keeps the peers' addresses in the order they
// asked, repeats included.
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

class FixedTlsIdentity final : public TlsIdentitySource {
public:
    explicit FixedTlsIdentity(StoredSecurityContext stored) : stored_(std::move(stored)) {}
    StoredSecurityContext securityContext() const override { return stored_; }
    // Affects later securityContext() calls only; a context already handed out stays as it was.
    void set(StoredSecurityContext stored) { stored_ = std::move(stored); }

private:
    StoredSecurityContext stored_;
};

class FakeFavorites final : public FavoritesAccess {
public:
    QList<FavoriteDevice> list;
    QList<SeenDeviceUpdate> updates;
    QList<FavoriteDevice> favorites() const override { return list; }
    QCoro::Task<void> updateFromSeenDevice(SeenDeviceUpdate update) override
    {
        // Recorded even when no favourite matches, so a test can tell an ignored update from one
        // that never came.
        updates.append(update);
        // Matches by fingerprint alone and does not stop at the first hit, so favourites that
        // share one all change. An unknown fingerprint changes nothing and adds no entry.
        for (auto &f : list)
            if (f.fingerprint == update.fingerprint)
                f = f.copyWith({.ip = update.ip,
                                .port = update.port,
                                .alias = update.alias,
                                .macAddresses = update.macAddresses,
                                .remoteAllowedPowerActions = update.allowedPowerActions});
        co_return;
    }
};

class RecordingWindowShell final : public WindowShellAccess {
public:
    int shown = 0;
    void showWindow() override { ++shown; }
};

// The four calls share one list so that their order can be checked: advertising on port 41285 and
// then browsing leaves "advertise 41285", "browse".
class RecordingMdns final : public MdnsControl {
public:
    QStringList calls;
    QCoro::Task<void> startAdvertising(int port) override
    {
        calls << QStringLiteral("advertise %1").arg(port);
        co_return;
    }
    QCoro::Task<void> startBrowsing() override
    {
        calls << QStringLiteral("browse");
        co_return;
    }
    QCoro::Task<void> stopAdvertising() override
    {
        calls << QStringLiteral("stop advertising");
        co_return;
    }
    QCoro::Task<void> stopBrowsing() override
    {
        calls << QStringLiteral("stop browsing");
        co_return;
    }
};

// Keeps entries in the order written. flush() is not overridden here, so the base class's version
// runs.
class RecordingHistory final : public PowerHistorySink {
public:
    QList<PowerHistoryRecord> entries;
    QCoro::Task<void> addHistoryEntry(PowerHistoryRecord entry) override
    {
        entries.append(entry);
        co_return;
    }
};

SettingsState testSettings(const QString &deviceName = QStringLiteral("Desk"), qint64 port = 41285);

// One instance: identity `which` (0 to 2), a server bound to `bindAddress`, fakes for the rest.
struct TestInstance {
    explicit TestInstance(int which, const QString &bindAddress = QStringLiteral("127.0.0.1"),
                          SettingsState settings = testSettings());

    // Declared first and so destroyed last: the notifier is built on this clock, which must
    // outlive the other members.
    FakeClock clock; // the rate limiters' time
    ProviderContainer container;
    std::shared_ptr<FixedServerSettings> settings;
    std::shared_ptr<FakeFavorites> favorites = std::make_shared<FakeFavorites>();
    std::shared_ptr<RecordingNearbyRegistry> nearby = std::make_shared<RecordingNearbyRegistry>();
    std::shared_ptr<FixedMacAddresses> macs;
    std::shared_ptr<RecordingWindowShell> window = std::make_shared<RecordingWindowShell>();
    std::shared_ptr<RecordingMdns> mdns = std::make_shared<RecordingMdns>();
    std::shared_ptr<RecordingHistory> history = std::make_shared<RecordingHistory>();
    std::shared_ptr<NetworkLogNotifier> networkLog = std::make_shared<NetworkLogNotifier>();
    std::shared_ptr<ServerNotifier> server;
    QString fingerprint;

    // Refers to the current notifier only. Call it again after rebuildServer(), which puts another
    // object in its place.
    ServerNotifier &notifier() { return *server; }
    // A new server notifier (fresh limiters) with these options; the bind address stays.
    void rebuildServer(ServerOptions options);
    // The text of the log entries in order. rebuildServer() keeps the log, so lines from before a
    // rebuild are still there.
    QStringList logLines() const;
    // A port on the bind address that nothing listens on right now.
    quint16 freePort() const;
    // Read by both rebuildServer() and freePort(), so a probed port belongs to the address the
    // server will bind.
    QString host;
};

} // namespace vv::test
