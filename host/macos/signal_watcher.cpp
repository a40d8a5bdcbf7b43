/*
 * Turns SIGTERM and SIGINT into a Qt signal: the handler writes the signal number into a pipe, and
 * a notifier on the read end lets drain emit it from the event loop. Pipe and saved handlers are
 * globals because a signal handler is given no object.
 */
#include "host/macos/signal_watcher.h"

#include "host/macos/host_log.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vv::host {
namespace {
int g_pipe[2] = {-1, -1};
struct sigaction g_previousTerm, g_previousInt;

void onSignal(int signal)
{
    // write may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}
} // namespace

SignalWatcher::SignalWatcher(QObject *parent) : QObject(parent)
{
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logPowerFailure(QStringLiteral("Signal pipe could not be created"),
                        QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &g_previousTerm);
    ::sigaction(SIGINT, &action, &g_previousInt);
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalWatcher::drain);
}

SignalWatcher::~SignalWatcher()
{
    // A watcher whose setup failed must leave the pipe and handlers of an active one alone.
    if (!notifier_)
        return;
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
    ::sigaction(SIGINT, &g_previousInt, nullptr);
    notifier_.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void SignalWatcher::drain()
{
    unsigned char byte = 0;
    // The pipe is non-blocking, so the loop ends once it is empty.
    while (::read(g_pipe[0], &byte, 1) == 1)
        Q_EMIT terminationRequested(int(byte));
}

} // namespace vv::host
