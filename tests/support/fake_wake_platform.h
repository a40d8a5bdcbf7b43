#pragma once
// This machine's wake facts as a test sets them: the interface listing, the route interface and
// the power-settings output the wake code reads.
#include "net/wol/wake_sender.h"

#include <optional>

namespace vv::test {

class FakeWakePlatform final : public WakePlatform {
public:
    QString listing, power;
    std::optional<QString> route;
    int listings = 0;
    int powerReads = 0;
    QCoro::Task<QString> interfaceListing() override
    {
        ++listings;
        co_return listing;
    }
    QCoro::Task<std::optional<QString>> routeInterfaceFor(QString) override { co_return route; }
    QCoro::Task<QString> powerSettings() override
    {
        ++powerReads;
        co_return power;
    }
};

} // namespace vv::test
