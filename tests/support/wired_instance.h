#pragma once
// A whole instance as the program wires it (stores, settings, routes, discovery), over in-memory
// preferences and a fake host channel, for tests that run instances side by side or as helper
// processes.
#include "core/providers.h"
#include "app/network_wiring.h"
#include "support/fake_native_channel.h"
#include "support/fake_persistence.h"

namespace vv::test {

// The preferences of stored identity `identity` (0 to 2) named `alias`; `extra` adds or replaces keys.
PrefMap instancePrefs(int identity, const QString &alias, const PrefMap &extra = {});

struct WiredInstance {
    // Wires the container with `wiring`, whose channel is this instance's fake one.
    WiredInstance(PrefMap prefs, NetworkWiring wiring);
    WiredInstance(const WiredInstance &) = delete;
    WiredInstance &operator=(const WiredInstance &) = delete;

    QString fingerprint() const { return persistence.service->getSecurityContext().certificateHash; }

    FakePersistence persistence;
    FakeNativeChannel channel;
    ProviderContainer container;
};

} // namespace vv::test
