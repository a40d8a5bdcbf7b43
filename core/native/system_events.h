#pragma once
// The system's sleep, wake and termination events as the application receives them.
#include <QCoroTask>
#include <QString>
#include <functional>

namespace vv {

class SystemEvents {
public:
    static QString sleepEvent() { return QStringLiteral("sleep"); }
    static QString wokeUpEvent() { return QStringLiteral("woke_up"); }
    static QString terminateEvent() { return QStringLiteral("terminate_app"); }

    // The source waits for the handler's task (within a bound) before the system may sleep.
    using Handler = std::function<QCoro::Task<void>(QString event)>;

    virtual ~SystemEvents() = default;
    // Replaces the handler; an empty one unregisters it.
    virtual void setHandler(Handler handler) = 0;
    // "terminate_app" is handled: the process may end now.
    virtual void acknowledgeTermination() = 0;
};

} // namespace vv
