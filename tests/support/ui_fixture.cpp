#include "support/ui_fixture.h"

#include "core/settings/persistence_service.h"
#include "net/discovery/network_state.h"
#include "net/power/power_channel.h"
#include "ui/navigator.h"

namespace vv::test {

UiFixture::UiFixture(PrefMap initial) : persistence(std::move(initial))
{
    container.override(persistenceProvider, persistence.service);
    container.override(nativeChannelProvider, std::shared_ptr<NativeChannel>(channel));
    container.override(networkPlatformProvider, std::shared_ptr<NetworkPlatform>(network));
    container.override(connectivityWatcherProvider, std::shared_ptr<ConnectivityWatcher>(connectivity));
    ui = std::make_unique<ui::UiServices>(timers, clock);
    ui->navigator().setHasView(true);
}

UiFixture::~UiFixture() { ui->detach(); }

void UiFixture::attach() { ui->attach(container); }

} // namespace vv::test
