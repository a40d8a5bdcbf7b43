/*
 * Sends method calls to logind over D-Bus and turns the replies into LoginResult values. Requests
 * go through send, which awaits an asynchronous call, and resultOf sorts the reply into a status.
 * A session call takes two round trips, one to find the session's object path and one to call the
 * method on it. An inhibitor request also hands back the descriptor that keeps the inhibitor in
 * force. Sleep notices travel the other way, from a bus signal to a Qt signal.
 */
#include "host/macos/logind_client.h"

#include <QCoroDBusPendingCall>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QPointer>

namespace vv::host {
namespace {
const QString service = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
} // namespace

LogindClient::LogindClient(QDBusConnection bus, int timeoutMs, QObject *parent)
    : QObject(parent), bus_(std::move(bus)), timeoutMs_(timeoutMs)
{}

// Compares exact error names: `org.freedesktop.DBus.Error.NoReply` gives Timeout, for example, and
// a name not listed gives Failed. Anything other than a reply message is treated as an error.
LoginResult LogindClient::resultOf(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return LoginResult::success();
    const QString name = reply.errorName();
    LoginResult result;
    result.detail = name + QStringLiteral(": ") + reply.errorMessage();
    // callManager and callSession forbid a prompt, so an action that would need one arrives here
    // as a refusal.
    if (name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")
        || name == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")
        || name == QLatin1String("org.freedesktop.DBus.Error.AuthFailed"))
        result.status = LoginResult::Status::NotPermitted;
    else if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
             || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
             || name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")
             || name == QLatin1String("org.freedesktop.DBus.Error.NoServer")
             || name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")
             || name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        result.status = LoginResult::Status::Unavailable;
    else if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply")
             || name == QLatin1String("org.freedesktop.DBus.Error.Timeout")
             || name == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        result.status = LoginResult::Status::Timeout;
    else
        result.status = LoginResult::Status::Failed;
    return result;
}

QCoro::Task<QDBusMessage> LogindClient::send(QDBusMessage message)
{
    // The error is made locally but looks like one from the bus, so resultOf maps it to
    // Unavailable and callers need no separate check.
    if (!bus_.isConnected())
        co_return message.createErrorReply(QDBusError::Disconnected, QStringLiteral("Not connected to the system bus"));
    // From here on only the coroutine's own variables are used, so send touches no member after it
    // resumes.
    QDBusPendingCall call = bus_.asyncCall(message, timeoutMs_);
    co_await call;
    co_return call.reply();
}

QCoro::Task<LoginResult> LogindClient::callManager(QString method, QVariantList arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, managerPath, managerInterface, method);
    message.setArguments(arguments);
    message.setInteractiveAuthorizationAllowed(false);
    co_return resultOf(co_await send(message));
}

QCoro::Task<LoginResult> LogindClient::callSession(QString method)
{
    // The second request needs bus_ again after the first wait, and the client may have been
    // destroyed by then.
    QPointer<LogindClient> self(this);
    QString id = qEnvironmentVariable("XDG_SESSION_ID");
    // logind itself resolves the name "auto" to a session, for a process without the variable.
    if (id.isEmpty())
        id = QStringLiteral("auto");
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, managerPath, managerInterface, QStringLiteral("GetSession"));
    get.setArguments({id});
    const QDBusMessage found = co_await send(get);
    if (!self)
        co_return LoginResult{LoginResult::Status::Failed, QStringLiteral("closed")};
    LoginResult result = resultOf(found);
    // A failed lookup is the final answer; the session method is then not sent.
    if (!result.ok())
        co_return result;
    // Another argument type would convert to an empty path, and the second call would have no
    // object to address.
    if (found.arguments().isEmpty() || !found.arguments().constFirst().canConvert<QDBusObjectPath>())
        co_return LoginResult{LoginResult::Status::Failed, QStringLiteral("GetSession gave no object path")};
    const QString path = found.arguments().constFirst().value<QDBusObjectPath>().path();
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, sessionInterface, method);
    call.setInteractiveAuthorizationAllowed(false);
    co_return resultOf(co_await send(call));
}

QCoro::Task<LogindClient::Inhibitor> LogindClient::inhibit(QString what, QString why, QString mode)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, managerPath, managerInterface, QStringLiteral("Inhibit"));
    // logind expects this order: what is inhibited, who asks, why, and the mode.
    message.setArguments({what, QStringLiteral("Velvane"), why, mode});
    const QDBusMessage reply = co_await send(message);
    Inhibitor out;
    out.result = resultOf(reply);
    if (!out.result.ok())
        co_return out;
    if (!reply.arguments().isEmpty())
        out.fd = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    // A success without a usable descriptor becomes a failure, so callers may take ok() to mean
    // that fd is valid.
    if (!out.fd.isValid())
        out.result = LoginResult{LoginResult::Status::Failed, QStringLiteral("Inhibit gave no file descriptor")};
    co_return out;
}

bool LogindClient::watchSleep()
{
    // The slot is found by its text signature at run time, so renaming onPrepareForSleep or
    // changing its parameter breaks the subscription without a compile error.
    return bus_.connect(service, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                        SLOT(onPrepareForSleep(bool)));
}

void LogindClient::onPrepareForSleep(bool start) { Q_EMIT prepareForSleep(start); }

} // namespace vv::host
