/*
 * Carries out power, session and keep-awake requests through logind, and display requests by
 * running xset as a child process. Display-state reads share one running `xset q`, while a forced
 * switch runs its own process once such a read has shown DPMS support. The keep-awake hold is a
 * file descriptor paired with a generation counter, so a late logind answer cannot bring back a
 * hold that was released meanwhile. The coroutines use members after suspending, so the object has
 * to outlive them.
 */
#include "host/macos/linux_system_services.h"

#include "host/macos/host_log.h"

#include <QCoroProcess>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QWindow>
#include <memory>

namespace vv::host {

LinuxSystemServices::LinuxSystemServices(LogindClient &logind, AutostartEntry autostart, Options options)
    : logind_(logind), autostart_(std::move(autostart)), options_(std::move(options))
{}

LinuxSystemServices::Options LinuxSystemServices::optionsFromEnvironment()
{
    Options options;
    options.display = qEnvironmentVariable("DISPLAY");
    const QString xset = QStringLiteral("/usr/bin/xset");
    // Without an executable file there, xsetProgram stays empty and runXset answers with a failed
    // result instead of starting anything.
    if (QFileInfo(xset).isExecutable())
        options.xsetProgram = xset;
    options.windowOnTop = applicationWindowOnTop;
    return options;
}

QCoro::Task<LoginResult> LinuxSystemServices::suspend()
{
    // The argument is logind's interactive flag: false asks it not to prompt the user for
    // authorisation.
    return logind_.callManager(QStringLiteral("Suspend"), {false});
}

QCoro::Task<LoginResult> LinuxSystemServices::reboot()
{
    return logind_.callManager(QStringLiteral("Reboot"), {false});
}

QCoro::Task<LoginResult> LinuxSystemServices::powerOff()
{
    return logind_.callManager(QStringLiteral("PowerOff"), {false});
}

QCoro::Task<LoginResult> LinuxSystemServices::lockSession() { return logind_.callSession(QStringLiteral("Lock")); }

QCoro::Task<LoginResult> LinuxSystemServices::terminateSession()
{
    return logind_.callSession(QStringLiteral("Terminate"));
}

QCoro::Task<LoginResult> LinuxSystemServices::holdKeepAwake()
{
    // Releasing first also raises the generation. With the counter at 0, a first hold waits with
    // 1; a second hold raises it to 2, so the first one's answer finds 1 != 2 and leaves
    // keepAwake_ to the second.
    releaseKeepAwake();
    const quint64 generation = keepAwakeGeneration_;
    LogindClient::Inhibitor inhibitor = co_await logind_.inhibit(
        QStringLiteral("sleep:idle"), QStringLiteral("Velvane keep-awake"), QStringLiteral("block"));
    // A cancel or a newer hold while the request was out wins; this descriptor then closes here.
    if (generation != keepAwakeGeneration_)
        co_return inhibitor.result.ok() ? LoginResult{LoginResult::Status::Failed, QStringLiteral("superseded")}
                                        : inhibitor.result;
    // After a failure keepAwake_ stays empty, because the earlier hold was already given up above.
    if (inhibitor.result.ok())
        keepAwake_ = inhibitor.fd;
    co_return inhibitor.result;
}

void LinuxSystemServices::releaseKeepAwake()
{
    ++keepAwakeGeneration_;
    keepAwake_ = QDBusUnixFileDescriptor(); // the last copy closes the descriptor
}

QCoro::Task<LinuxSystemServices::CommandResult> LinuxSystemServices::runXset(QStringList arguments)
{
    // ok starts as false, so each early return below reports a failure with empty output.
    CommandResult result;
    if (options_.display.isEmpty() || options_.xsetProgram.isEmpty())
        co_return result;
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child talks to the display named in the options, even where this process's environment
    // names another.
    env.insert(QStringLiteral("DISPLAY"), options_.display);
    process->setProcessEnvironment(env);
    // Error text must stay out of the output, which the callers search for fixed phrases.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Program and arguments as a vector: no shell sees them.
    const bool started = co_await qCoro(process.get()).start(options_.xsetProgram, arguments);
    if (!started) {
        logPowerFailure(QStringLiteral("Display command could not start"), options_.xsetProgram);
        co_return result;
    }
    const bool finished =
        co_await qCoro(process.get()).waitForFinished(std::chrono::milliseconds(options_.commandTimeoutMs));
    if (!finished) {
        // Destroying a QProcess blocks until its child has ended, so the killed child gets up to a
        // second to go while the event loop keeps running.
        process->kill();
        co_await qCoro(process.get()).waitForFinished(std::chrono::milliseconds(1000));
        logPowerFailure(QStringLiteral("Display command did not finish"), arguments.join(QLatin1Char(' ')));
        co_return result;
    }
    result.output = process->readAllStandardOutput();
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    result.ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    if (!result.ok)
        logPowerFailure(QStringLiteral("Display command failed"),
                        arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
                            + QString::fromLocal8Bit(process->readAllStandardError()).trimmed());
    co_return result;
}

QCoro::Task<LinuxSystemServices::CommandResult> LinuxSystemServices::queryXset()
{
    // The local copy shares ownership of the run and its result, which therefore survive the wait
    // below even when the end callback clears query_.
    std::optional<Query> query = query_;
    if (!query) {
        auto result = std::make_shared<CommandResult>();
        // The lambda takes parameters instead of captures: parameters are copied into the
        // coroutine frame, while captures would vanish with the lambda object after this
        // statement.
        QCoro::Task<void> task = [](LinuxSystemServices *self,
                                    std::shared_ptr<CommandResult> out) -> QCoro::Task<void> {
            const QStringList arguments{QStringLiteral("q")};
            *out = co_await self->runXset(arguments);
        }(this, result);
        query = Query{SharedRun::start(std::move(task),
                                       [this](SharedRun *ended) {
                                           // Comparing the run makes sure that a callback clears
                                           // only its own entry, not that of a newer query.
                                           if (query_ && query_->run.get() == ended)
                                               query_.reset();
                                       }),
                      result};
        // A run that is already finished is not stored, since later callers could join it and
        // receive its old answer.
        if (!query->run->finished())
            query_ = query;
    }
    co_await query->run->join();
    // A copy: QCoro moves from what co_return is given, and the others still read the shared one.
    CommandResult answer = *query->result;
    co_return answer;
}

QCoro::Task<bool> LinuxSystemServices::setDisplayOn(bool on)
{
    // xset exits with 0 even when the server lacks DPMS: ask first, so that is no success.
    const CommandResult state = co_await queryXset();
    if (!state.ok || !state.output.contains("DPMS is ")) {
        // Only a missing DPMS is logged here; runXset logs its own process failures and stays
        // silent when no display or program is set.
        if (state.ok)
            logPowerFailure(QStringLiteral("Display power cannot be switched"),
                            QStringLiteral("no DPMS on ") + options_.display);
        co_return false;
    }
    const QStringList arguments{QStringLiteral("dpms"), QStringLiteral("force"),
                                on ? QStringLiteral("on") : QStringLiteral("off")};
    const CommandResult result = co_await runXset(arguments);
    co_return result.ok;
}

QCoro::Task<std::optional<bool>> LinuxSystemServices::isDisplayOn()
{
    if (options_.display.isEmpty())
        co_return std::nullopt;
    const CommandResult result = co_await queryXset();
    // Unreadable, or DPMS off: nothing says the display sleeps.
    static const QRegularExpression monitor(QStringLiteral("Monitor is (\\w+)"));
    // Only the exact word On counts as on: `Monitor is Off` captures "Off" and `Monitor is in
    // Standby` captures "in", and both give false.
    const QRegularExpressionMatch match = monitor.match(QString::fromLocal8Bit(result.output));
    if (!result.ok || !match.hasMatch())
        co_return true;
    co_return match.captured(1) == QLatin1String("On");
}

// One match is enough, so a focused dialog of the application counts as well as its main window.
bool applicationWindowOnTop()
{
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->isVisible() && window->visibility() != QWindow::Minimized && window->isActive())
            return true;
    }
    return false;
}

} // namespace vv::host
