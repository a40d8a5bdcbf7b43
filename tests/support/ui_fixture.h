#pragma once
// A page controller's world without a display: a provider container with the real stores over an
// in-memory preferences store, fakes for the host and the network platform, and the UI services on
// a fake clock. A test adds the overrides it needs before it starts its controller.
#include "core/providers.h"
#include "support/fake_native_channel.h"
#include "support/fake_network.h"
#include "support/fake_persistence.h"
#include "support/fake_time.h"
#include "ui/ui_services.h"

#include <memory>

namespace vv::test {

struct UiFixture {
    explicit UiFixture(PrefMap initial = {});
    ~UiFixture();

    // Attaches the container to the UI services (the root view's start).
    void attach();

    FakeClock clock;
    FakeTimers timers{clock};
    FakePersistence persistence;
    std::shared_ptr<FakeNativeChannel> channel = std::make_shared<FakeNativeChannel>();
    std::shared_ptr<FakeNetworkPlatform> network = std::make_shared<FakeNetworkPlatform>();
    std::shared_ptr<FakeConnectivityWatcher> connectivity = std::make_shared<FakeConnectivityWatcher>();
    ProviderContainer container;
    // After the container: it goes first.
    std::unique_ptr<ui::UiServices> ui;
};

} // namespace vv::test
