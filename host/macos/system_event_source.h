#pragma once
// The host's sleep/wake/terminate component: logind's sleep notice, held back by a delay
// inhibitor until the application has announced its exit; termination requests, which end the
// process once the application acknowledges or the bound has passed.
#include "core/clock.h"
#include "core/native/system_events.h"
#include "host/macos/logind_client.h"

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace vv::host {

class SystemEventSource final : public QObject, public SystemEvents {
    Q_OBJECT
public:
    static constexpr Millis defaultTerminateBound{5000};
    // logind holds a delay inhibitor at most InhibitDelayMaxSec (5 s by default).
    static constexpr Millis defaultSleepBound{4000};

    // endProcess(code) ends the process (QCoreApplication::exit in the host).
    SystemEventSource(Timers &timers, std::function<void(int)> endProcess, QObject *parent = nullptr);
    ~SystemEventSource() override;

    void setBounds(Millis terminate, Millis sleep)
    {
        terminateBound_ = terminate;
        sleepBound_ = sleep;
    }

    // Listens to logind's sleep notice and takes the delay inhibitor.
    void watchLogind(LogindClient &logind);

    void setHandler(Handler handler) override { handler_ = std::move(handler); }
    void acknowledgeTermination() override;

    // A termination request (signal, session end): "terminate_app", then the end of the process.
    void requestTermination();
    // logind's PrepareForSleep: true before sleep, false after wake.
    void prepareForSleep(bool start);

    bool sleepDelayHeld() const { return sleepDelay_.isValid(); }
    bool terminating() const { return terminating_; }

private:
    void takeSleepDelay();
    void releaseSleepDelay();
    void endProcess(int code);

    Timers &timers_;
    std::function<void(int)> endProcess_;
    Millis terminateBound_ = defaultTerminateBound;
    Millis sleepBound_ = defaultSleepBound;
    Handler handler_;
    QPointer<LogindClient> logind_;
    QDBusUnixFileDescriptor sleepDelay_;
    bool takingDelay_ = false;
    quint64 sleepRound_ = 0;
    bool terminating_ = false;
    bool ended_ = false;
    std::unique_ptr<TimerHandle> terminateTimer_;
    std::unique_ptr<TimerHandle> sleepTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vv::host
