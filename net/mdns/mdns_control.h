#pragma once
// Starting and stopping DNS-SD, as the server start and stop and the discovery restart use it.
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

} // namespace vv
