/*
 * Passes sleep, wake and terminate events to one handler and holds back sleep or process exit
 * until the application is done or a time bound has passed. Before sleep the means is a logind
 * delay inhibitor, whose release lets the machine go on. sleepRound_ numbers the notices, so that
 * timers, handlers and inhibitor replies of an earlier one are recognised as outdated. Termination
 * ends through endProcess, whichever of acknowledgement and time-out comes first.
 */
#include "host/macos/system_event_source.h"

#include "core/coro.h"
#include "host/macos/host_log.h"

namespace vv::host {
namespace {
// Runs the handler without anyone awaiting it; done() follows its end, also after a failure.
QCoro::Task<void> runHandler(SystemEvents::Handler handler, QString event, std::function<void()> done)
{
    try {
        co_await handler(event);
    } catch (...) {
        logPowerFailure(QStringLiteral("System event handler failed"),
                        event + QStringLiteral(": ") + log::describe(std::current_exception()));
    }
    if (done)
        done();
}

// Dropping the QCoro task does not stop the coroutine: it runs at once up to its first suspension
// and then continues on its own. done may therefore be called before this returns.
void startHandler(const SystemEvents::Handler &handler, const QString &event, std::function<void()> done = {})
{
    [[maybe_unused]] auto detached = runHandler(handler, event, std::move(done));
}
} // namespace

SystemEventSource::SystemEventSource(Timers &timers, std::function<void(int)> endProcess, QObject *parent)
    : QObject(parent), timers_(timers), endProcess_(std::move(endProcess))
{}

SystemEventSource::~SystemEventSource() { *alive_ = false; }

void SystemEventSource::watchLogind(LogindClient &logind)
{
    logind_ = &logind;
    if (!logind.watchSleep())
        logPowerFailure(QStringLiteral("Sleep notices cannot be received"));
    connect(&logind, &LogindClient::prepareForSleep, this, &SystemEventSource::prepareForSleep);
    takeSleepDelay();
}

void SystemEventSource::takeSleepDelay()
{
    if (!logind_ || sleepDelay_.isValid() || takingDelay_ || ended_)
        return;
    takingDelay_ = true;
    // If the request goes out in round 3 and a notice raises the counter to 4, the reply is not
    // kept and its descriptor closes.
    const quint64 round = sleepRound_;
    auto take = [](QPointer<SystemEventSource> self, QPointer<LogindClient> logind,
                   quint64 takenFor) -> QCoro::Task<void> {
        LogindClient::Inhibitor inhibitor =
            co_await logind->inhibit(QStringLiteral("sleep"), QStringLiteral("Velvane tells its peers it goes offline"),
                                     QStringLiteral("delay"));
        if (!self)
            co_return;
        self->takingDelay_ = false;
        if (!inhibitor.result.ok()) {
            logPowerFailure(QStringLiteral("Sleep delay could not be taken"), inhibitor.result.detail);
            co_return;
        }
        // Taken too late for this round (the machine is already going to sleep): let it go.
        if (takenFor == self->sleepRound_ && !self->ended_)
            self->sleepDelay_ = inhibitor.fd;
    };
    startDetached(take(this, logind_, round), loggers::init(), QStringLiteral("Sleep delay failed"));
}

void SystemEventSource::releaseSleepDelay() { sleepDelay_ = QDBusUnixFileDescriptor(); }

void SystemEventSource::prepareForSleep(bool start)
{
    const quint64 round = ++sleepRound_;
    sleepTimer_.reset();
    if (!start) {
        // The release comes first because takeSleepDelay does nothing while a delay is still held.
        releaseSleepDelay();
        takeSleepDelay();
        if (handler_)
            startHandler(handler_, wokeUpEvent());
        return;
    }
    if (!handler_) {
        releaseSleepDelay();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    // The timer is set before the handler starts, since a handler that finishes at once resets it
    // from its done callback.
    sleepTimer_ = timers_.singleShot(sleepBound_, [this, round] {
        if (round != sleepRound_)
            return;
        logPowerFailure(QStringLiteral("Sleep notice was not handled in time"));
        releaseSleepDelay();
    });
    startHandler(handler_, sleepEvent(), [this, alive, round] {
        // The weak pointer expires with this object, so it is tested before any member is read.
        if (alive.expired() || round != sleepRound_)
            return;
        sleepTimer_.reset();
        releaseSleepDelay();
    });
}

void SystemEventSource::requestTermination()
{
    if (terminating_)
        return;
    // Set before the handler runs, because an acknowledgement is ignored while this is false.
    terminating_ = true;
    if (!handler_) {
        endProcess(0);
        return;
    }
    terminateTimer_ = timers_.singleShot(terminateBound_, [this] {
        logPowerFailure(QStringLiteral("Termination was not acknowledged in time"));
        endProcess(0);
    });
    // No done callback is passed: the handler's return alone does not end the process.
    startHandler(handler_, terminateEvent());
}

void SystemEventSource::acknowledgeTermination()
{
    if (terminating_)
        endProcess(0);
}

void SystemEventSource::endProcess(int code)
{
    if (ended_)
        return;
    // Makes a second call return early, so endProcess_ runs at most once.
    ended_ = true;
    terminateTimer_.reset();
    sleepTimer_.reset();
    releaseSleepDelay();
    if (endProcess_)
        endProcess_(code);
}

} // namespace vv::host
