#pragma once
// A private D-Bus daemon standing in for the system bus, and python3-dbusmock services on it.
// Both are started and stopped by this object, by their own process ids. Create it before the
// first use of QDBusConnection::systemBus(): it points DBUS_SYSTEM_BUS_ADDRESS at itself.
#include <QDBusConnection>
#include <QList>
#include <QPair>
#include <QVariantList>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace vv::test {

class PrivateSystemBus {
public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus &) = delete;
    PrivateSystemBus &operator=(const PrivateSystemBus &) = delete;

    // Empty when the bus is running; else why it is not (for QSKIP).
    QString start();
    QString address() const { return address_; }
    // A connection of the test's own to the private bus.
    QDBusConnection connection() const;

    // Starts "python3 -m dbusmock --system --template <name>" and waits until busName is owned.
    QString startMock(const QString &templateName, const QString &busName);
    void stopMock();
    qint64 mockPid() const;

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> daemon_;
    std::unique_ptr<QProcess> mock_;
    QString address_;
    QByteArray previousAddress_;
    bool hadPreviousAddress_ = false;
};

// The mock login manager on a bus: the arguments of each recorded call of `method` on the mock's
// object at `path`, and the inhibitors it holds as (what, mode).
QList<QVariantList> loginMockCalls(const QDBusConnection &bus, const QString &path, const QString &method);
QList<QPair<QString, QString>> loginInhibitors(const QDBusConnection &bus);

} // namespace vv::test
