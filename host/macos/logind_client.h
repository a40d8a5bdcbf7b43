#pragma once
// Requests to systemd-logind on the system bus, each with its own time-out; nothing here blocks.
#include "host/macos/system_services.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QVariantList>

namespace vv::host {

class LogindClient : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultTimeoutMs = 10000;

    explicit LogindClient(QDBusConnection bus, int timeoutMs = defaultTimeoutMs, QObject *parent = nullptr);

    // A Manager method; the reply's arguments are passed to onReply when given.
    QCoro::Task<LoginResult> callManager(QString method, QVariantList arguments = {});
    // A method of this process's session (XDG_SESSION_ID, else the session logind finds for it).
    QCoro::Task<LoginResult> callSession(QString method);

    struct Inhibitor {
        LoginResult result;
        QDBusUnixFileDescriptor fd; // valid on success; closing it releases the inhibitor
    };
    QCoro::Task<Inhibitor> inhibit(QString what, QString why, QString mode);

    // Subscribes to PrepareForSleep; false when the bus refused the match.
    bool watchSleep();

    static LoginResult resultOf(const QDBusMessage &reply);

Q_SIGNALS:
    void prepareForSleep(bool start);

private Q_SLOTS:
    // Slot by name: QDBusConnection::connect offers no functor form.
    void onPrepareForSleep(bool start);

private:
    QCoro::Task<QDBusMessage> send(QDBusMessage message);
    QDBusConnection bus_;
    int timeoutMs_;
};

} // namespace vv::host
