#pragma once
// A sleep/wake/terminate source driven by the test.
#include "core/native/system_events.h"

namespace vv::test {

class FakeSystemEvents final : public SystemEvents {
public:
    void setHandler(Handler h) override { handler = std::move(h); }
    void acknowledgeTermination() override { ++acknowledgements; }

    // Runs the registered handler for event; nothing when none is registered.
    QCoro::Task<void> deliver(QString event)
    {
        delivered.append(event);
        if (handler)
            co_await handler(event);
    }

    Handler handler;
    QStringList delivered;
    int acknowledgements = 0;
};

} // namespace vv::test
