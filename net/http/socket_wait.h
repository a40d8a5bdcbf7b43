#pragma once
// Awaiting socket events from a coroutine: the TLS handshake, and "until a condition holds".
// Each awaiter turns the socket's signals into one outcome, on the injected timers, and leaves no
// connection behind when it finishes or its coroutine frame is destroyed.
#include "core/clock.h"

#include <QAbstractSocket>
#include <QObject>
#include <QSslSocket>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

// A duration that the event loop's timers cannot hold (beyond about 24 days) means no limit.
std::optional<Millis> boundedTimeout(std::optional<Millis> timeout);

struct SocketWaitResult {
    enum Kind { Done, TimedOut, Failed };
    Kind kind = Done;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QString errorText;
    bool tcpConnected = false; // for the handshake: the TCP connection stood before the outcome
    bool ok() const { return kind == Done; }
};

// co_await awaitTlsHandshake(socket, timers, timeout) after connectToHostEncrypted() or
// startServerEncryption(): Done once encrypted; Failed on an error or a close; TimedOut after
// the timeout, with the socket aborted.
class TlsHandshakeAwaiter {
public:
    TlsHandshakeAwaiter(QSslSocket &socket, Timers &timers, std::optional<Millis> timeout);
    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> handle);
    SocketWaitResult await_resume();

private:
    QSslSocket &socket_;
    Timers &timers_;
    std::optional<Millis> timeout_;
    std::coroutine_handle<> handle_;
    std::unique_ptr<QObject> context_;
    std::unique_ptr<TimerHandle> timer_;
    SocketWaitResult result_;
    bool finished_ = false;
    bool gone_ = false;
    void finish(SocketWaitResult::Kind kind);
};

inline TlsHandshakeAwaiter awaitTlsHandshake(QSslSocket &socket, Timers &timers, std::optional<Millis> timeout)
{
    return TlsHandshakeAwaiter(socket, timers, timeout);
}

// co_await awaitSocket(socket, timers, timeout, ready): Done as soon as ready() holds, checked
// now and after every read, write or close; Failed when the socket errs or closes first (ready()
// is asked once more then); TimedOut after the timeout, the socket left as it is.
class SocketConditionAwaiter {
public:
    SocketConditionAwaiter(QAbstractSocket &socket, Timers &timers, std::optional<Millis> timeout,
                           std::function<bool()> ready);
    bool await_ready();
    void await_suspend(std::coroutine_handle<> handle);
    SocketWaitResult await_resume();

private:
    QAbstractSocket &socket_;
    Timers &timers_;
    std::optional<Millis> timeout_;
    std::function<bool()> ready_;
    std::coroutine_handle<> handle_;
    std::unique_ptr<QObject> context_;
    std::unique_ptr<TimerHandle> timer_;
    SocketWaitResult result_;
    bool finished_ = false;
    bool gone_ = false;
    void check();
    void finish(SocketWaitResult::Kind kind);
};

inline SocketConditionAwaiter awaitSocket(QAbstractSocket &socket, Timers &timers, std::optional<Millis> timeout,
                                          std::function<bool()> ready)
{
    return SocketConditionAwaiter(socket, timers, timeout, std::move(ready));
}

} // namespace vv
