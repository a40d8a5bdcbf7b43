#pragma once
// Starting and stopping DNS-SD, as the server start and stop and the discovery restart use it.
#include "core/providers.h"

#include <QCoroTask>

namespace vv {

class MdnsControl {
public:
    virtual ~MdnsControl() = default;
    // None of these fails its caller.
    virtual QCoro::Task<void> startAdvertising(int port) = 0;
    virtual QCoro::Task<void> stopAdvertising() = 0;
    virtual QCoro::Task<void> startBrowsing() = 0;
    virtual QCoro::Task<void> stopBrowsing() = 0;
};

// Without DNS-SD: the server start and stop find nothing to drive.
class NoMdnsController final : public MdnsControl {
public:
    QCoro::Task<void> startAdvertising(int) override { co_return; }
    QCoro::Task<void> startBrowsing() override { co_return; }
    QCoro::Task<void> stopAdvertising() override { co_return; }
    QCoro::Task<void> stopBrowsing() override { co_return; }
};

// The DNS-SD service where a backend was supplied, else NoMdnsController.
std::shared_ptr<MdnsControl> makeMdnsControl(ProviderContainer &c);
inline const Provider<MdnsControl> mdnsControllerProvider{QStringLiteral("mdnsControllerProvider"), makeMdnsControl};

} // namespace vv
