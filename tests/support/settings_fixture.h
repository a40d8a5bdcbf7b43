#pragma once
// The settings page's world: a UI fixture whose preferences are the real JSON file in a private
// config directory, holding a TLS identity, with the network services wired as the program wires
// them (server on loopback, no DNS-SD, UDP on a fake link, incoming pairing requests on the
// navigator's page), so every setter, restart and scan runs for real without anything leaving the
// machine.
#include "core/prefs/preferences_store.h"
#include "core/settings/persistence_service.h"
#include "support/fake_network.h"
#include "support/fake_preferences.h"
#include "support/free_port.h"
#include "support/temp_config.h"
#include "support/ui_fixture.h"

#include <memory>
#include <optional>

namespace vv::test {

struct SettingsFixture {
    // The values stored before the fixture starts, over identity 0 named "Office"; the server
    // port is a free loopback port unless `extra` sets one.
    explicit SettingsFixture(PrefMap extra = {});
    ~SettingsFixture();
    SettingsFixture(const SettingsFixture &) = delete;
    SettingsFixture &operator=(const SettingsFixture &) = delete;

    // The store's file read again, as the next start would read it.
    PrefMap storedOnDisk() const;
    // Starts the server from the stored name and port; false when it did not start.
    bool startServer();

    TempConfig config;
    // Before the container, whose sockets use it until they go.
    FakeClock udpClock;
    FakeUdpNet udp{udpClock};
    UiFixture f;
    // The JSON store, through which writes can be made to fail.
    std::shared_ptr<FaultyPreferencesStore> store;
    std::shared_ptr<PersistenceService> persistence;
};

// The value stored under the key, when it holds a T.
template <typename T> std::optional<T> storedValue(const PrefMap &values, const QString &key)
{
    const auto it = values.constFind(key);
    if (it == values.cend() || !std::holds_alternative<T>(*it))
        return std::nullopt;
    return std::get<T>(*it);
}

} // namespace vv::test
