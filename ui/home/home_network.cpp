/*
 * Implements HomeNetwork by passing its calls on to the container's server and scan services, and
 * relays the server notifier's changed signal as serverChanged.
 */
#include "ui/home/home_network.h"

#include "net/scan/scan_service.h"
#include "net/server/server_notifier.h"

namespace vv::ui {

namespace {

class ContainerHomeNetwork final : public HomeNetwork {
public:
    explicit ContainerHomeNetwork(ProviderContainer &c) : c_(c)
    {
        connect(&c.read(serverProvider), &Notifier::changed, this, &HomeNetwork::serverChanged);
    }

    // The server counts as running while its notifier's state holds a value.
    bool serverRunning() const override { return c_.read(serverProvider).state().has_value(); }
    QCoro::Task<void> restartFromSettings() override { co_await c_.read(serverProvider).restartFromSettings(); }
    QCoro::Task<void> quickScan() override { return c_.read(scanServiceProvider).quickScan(); }

private:
    // Not owned: the container must outlive this object.
    ProviderContainer &c_;
};

} // namespace

std::shared_ptr<HomeNetwork> createHomeNetwork(ProviderContainer &container)
{
    return std::make_shared<ContainerHomeNetwork>(container);
}

} // namespace vv::ui
