/*
 * Lets a coroutine sleep on a socket until one outcome is known. Each awaiter connects the
 * socket's signals to a private context object and may start a timer; whichever event comes first
 * goes through finish(), which records the kind, drops the connections and the timer, and resumes
 * the coroutine. await_resume() then hands the stored result to the caller. The awaiters hold
 * references to the socket and the timers, so both must be alive when the wait begins.
 */
#include "net/http/socket_wait.h"

#include <climits>

namespace vv {

std::optional<Millis> boundedTimeout(std::optional<Millis> timeout)
{
    // INT_MAX milliseconds is the last value kept: 2147483647 passes through, 2147483648 becomes
    // no timeout. An absent timeout stays absent.
    if (timeout && timeout->count() > INT_MAX)
        return std::nullopt;
    return timeout;
}

TlsHandshakeAwaiter::TlsHandshakeAwaiter(QSslSocket &socket, Timers &timers, std::optional<Millis> timeout)
    : socket_(socket), timers_(timers), timeout_(boundedTimeout(timeout))
{}

bool TlsHandshakeAwaiter::await_ready() const { return socket_.isEncrypted(); }

void TlsHandshakeAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    handle_ = handle;
    context_ = std::make_unique<QObject>();
    QObject *ctx = context_.get();
    // The TCP connection may already stand when the wait begins, and then connected is not emitted
    // again, so the state is read once before listening for the signal.
    result_.tcpConnected = socket_.state() == QAbstractSocket::ConnectedState;
    QObject::connect(&socket_, &QAbstractSocket::connected, ctx, [this] { result_.tcpConnected = true; });
    // The socket's owner may delete it meanwhile; the outcome then touches it no more.
    QObject::connect(&socket_, &QObject::destroyed, ctx, [this] {
        gone_ = true;
        result_.errorText = QStringLiteral("The connection was closed");
        finish(SocketWaitResult::Failed);
    });
    QObject::connect(&socket_, &QSslSocket::encrypted, ctx, [this] { finish(SocketWaitResult::Done); });
    QObject::connect(&socket_, &QAbstractSocket::errorOccurred, ctx, [this](QAbstractSocket::SocketError e) {
        result_.error = e;
        result_.errorText = socket_.errorString();
        finish(SocketWaitResult::Failed);
    });
    // An error reported earlier keeps its own text; the generic one is for a close that came
    // without an error.
    QObject::connect(&socket_, &QAbstractSocket::disconnected, ctx, [this] {
        if (result_.errorText.isEmpty()) {
            result_.error = QAbstractSocket::RemoteHostClosedError;
            result_.errorText = QStringLiteral("The remote host closed the connection");
        }
        finish(SocketWaitResult::Failed);
    });
    if (timeout_)
        timer_ = timers_.singleShot(*timeout_, [this] {
            result_.errorText = QStringLiteral("TLS handshake timed out");
            finish(SocketWaitResult::TimedOut);
        });
}

// The first outcome wins. Connections and timer go before abort(), so the signals abort() raises
// find no listener here. The resume comes last because the coroutine may destroy this awaiter
// while it runs, after which no member may be touched.
void TlsHandshakeAwaiter::finish(SocketWaitResult::Kind kind)
{
    if (finished_)
        return;
    finished_ = true;
    result_.kind = kind;
    context_.reset();
    timer_.reset();
    if (kind == SocketWaitResult::TimedOut && !gone_)
        socket_.abort();
    handle_.resume();
}

SocketWaitResult TlsHandshakeAwaiter::await_resume()
{
    // The handle is set in await_suspend() alone, so a null one means that await_ready() already
    // found the socket encrypted.
    if (!handle_) // ready without suspending
        result_.kind = SocketWaitResult::Done;
    return result_;
}

SocketConditionAwaiter::SocketConditionAwaiter(QAbstractSocket &socket, Timers &timers, std::optional<Millis> timeout,
                                               std::function<bool()> ready)
    : socket_(socket), timers_(timers), timeout_(boundedTimeout(timeout)), ready_(std::move(ready))
{}

bool SocketConditionAwaiter::await_ready()
{
    if (ready_()) {
        result_.kind = SocketWaitResult::Done;
        return true;
    }
    // A socket that is already unconnected may send no further signal, and without a timeout the
    // wait would then never end. The condition is asked first, so data that arrived before the
    // close still counts as Done.
    if (socket_.state() == QAbstractSocket::UnconnectedState) {
        result_.kind = SocketWaitResult::Failed;
        result_.error = socket_.error();
        result_.errorText = socket_.errorString();
        return true;
    }
    return false;
}

void SocketConditionAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    handle_ = handle;
    context_ = std::make_unique<QObject>();
    QObject *ctx = context_.get();
    QObject::connect(&socket_, &QObject::destroyed, ctx, [this] {
        gone_ = true;
        result_.errorText = QStringLiteral("The connection was closed");
        finish(SocketWaitResult::Failed);
    });
    QObject::connect(&socket_, &QIODevice::readyRead, ctx, [this] { check(); });
    // A TLS socket says bytesWritten once bytes are encrypted, before it hands them to the TCP
    // socket: look again after that step.
    QObject::connect(&socket_, &QIODevice::bytesWritten, ctx, [this, ctx] {
        // The context is the receiver of the queued call, so a check still in the queue is dropped
        // by Qt once finish() has deleted the context.
        QMetaObject::invokeMethod(
            ctx, [this] { check(); }, Qt::QueuedConnection);
    });
    if (auto *ssl = qobject_cast<QSslSocket *>(&socket_))
        QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, ctx, [this] { check(); });
    QObject::connect(&socket_, &QAbstractSocket::errorOccurred, ctx, [this](QAbstractSocket::SocketError e) {
        // The last bytes can arrive together with the error or the close, so a condition that
        // holds by now turns the failure into Done.
        if (ready_())
            return finish(SocketWaitResult::Done);
        result_.error = e;
        result_.errorText = socket_.errorString();
        finish(SocketWaitResult::Failed);
    });
    QObject::connect(&socket_, &QAbstractSocket::disconnected, ctx, [this] {
        if (ready_())
            return finish(SocketWaitResult::Done);
        if (result_.errorText.isEmpty()) {
            result_.error = QAbstractSocket::RemoteHostClosedError;
            result_.errorText = QStringLiteral("The remote host closed the connection");
        }
        finish(SocketWaitResult::Failed);
    });
    if (timeout_)
        timer_ = timers_.singleShot(*timeout_, [this] { finish(SocketWaitResult::TimedOut); });
}

void SocketConditionAwaiter::check()
{
    // ready() may look at the socket, so it is not asked once the socket is gone or the outcome is
    // settled.
    if (!finished_ && !gone_ && ready_())
        finish(SocketWaitResult::Done);
}

void SocketConditionAwaiter::finish(SocketWaitResult::Kind kind)
{
    if (finished_)
        return;
    finished_ = true;
    result_.kind = kind;
    context_.reset();
    timer_.reset();
    handle_.resume();
}

SocketWaitResult SocketConditionAwaiter::await_resume() { return result_; }

} // namespace vv
