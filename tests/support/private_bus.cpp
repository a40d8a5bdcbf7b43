/*
 * Runs a throwaway D-Bus daemon and a mock service on it, and reads back what the mock login
 * manager recorded. A test calls start() first, since it yields the address that connection() and
 * startMock() depend on. Both starters report failure as a text and success as an empty string.
 * The environment variable for the system bus points at the daemon from a successful start until
 * the destructor restores it.
 */
#include "support/private_bus.h"

#include "support/processes.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace vv::test {
namespace {
const QString python = QStringLiteral("/usr/bin/python3");
const QString daemonProgram = QStringLiteral("/usr/bin/dbus-daemon");

// Ends and frees a child process, and does nothing for a null pointer. The child has three seconds
// to end after SIGTERM before it is killed, and the second wait collects it before the QProcess is
// destroyed.
void stop(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate(); // SIGTERM to this process's pid only
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    process.reset();
}
} // namespace

// Whether the variable was set is kept apart from its value, because qgetenv gives an empty array
// both for an unset variable and for an empty one.
PrivateSystemBus::PrivateSystemBus()
    : previousAddress_(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")),
      hadPreviousAddress_(qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS"))
{}

// Takes things down in reverse: the mock goes while its bus still runs, then the test's named
// connection, then the daemon. Only then does the variable get its earlier value back, or
// disappear if it was not set before.
PrivateSystemBus::~PrivateSystemBus()
{
    stopMock();
    QDBusConnection::disconnectFromBus(QStringLiteral("vv-test-private-bus"));
    stop(daemon_);
    if (hadPreviousAddress_)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_);
    else
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// Each failure returns early with its reason, and the environment is changed only after the daemon
// has printed its address, so a failed start leaves the variable as it was.
QString PrivateSystemBus::start()
{
    if (!QFileInfo(daemonProgram).isExecutable())
        return QStringLiteral("dbus-daemon is not installed");
    if (!dir_.isValid())
        return QStringLiteral("no temporary directory");
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("bus configuration could not be written");
    // With unix:dir the daemon makes up a socket name inside the temporary directory, which is why
    // the address has to be read from its output. The open policy lets mocks own well-known names
    // that a real system bus would reserve.
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <listen>unix:dir="
               + dir_.path().toUtf8()
               + "</listen>\n"
                 "  <auth>EXTERNAL</auth>\n"
                 "  <policy context=\"default\">\n"
                 "    <allow user=\"*\"/>\n"
                 "    <allow own=\"*\"/>\n"
                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                 "    <allow receive_sender=\"*\"/>\n"
                 "  </policy>\n"
                 "</busconfig>\n");
    file.close();

    daemon_ = std::make_unique<QProcess>();
    // Separate channels keep the address on standard output free of error messages, which are read
    // only for the failure text below.
    daemon_->setProcessChannelMode(QProcess::SeparateChannels);
    // A test that dies must not leave its servers behind: the mock holds the test's error output,
    // and CTest would wait for that to close until its time-out.
    dieWithParent(*daemon_);
    // Without forking, the daemon stays the very process that daemon_ started, so stopping daemon_
    // stops the bus. Descriptor 1 sends the address to standard output.
    daemon_->start(daemonProgram, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                   QStringLiteral("--print-address=1")});
    if (!daemon_->waitForStarted(5000))
        return QStringLiteral("dbus-daemon did not start");
    QElapsedTimer elapsed;
    elapsed.start();
    // Waits up to five seconds for a whole line, so that an address arriving in pieces is not cut
    // short.
    while (!daemon_->canReadLine() && elapsed.elapsed() < 5000)
        daemon_->waitForReadyRead(100);
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
    if (address_.isEmpty())
        return QStringLiteral("dbus-daemon printed no address: ")
               + QString::fromLocal8Bit(daemon_->readAllStandardError());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    return QString();
}

// Qt keeps connections by name: later calls get the one already open under this name, and the
// destructor closes it by the same name.
QDBusConnection PrivateSystemBus::connection() const
{
    return QDBusConnection::connectToBus(address_, QStringLiteral("vv-test-private-bus"));
}

// Only one mock runs at a time, as an earlier one is stopped first. The new one counts as ready
// when its bus name is owned, not when its process has started, since Python still has to load the
// template and claim the name.
QString PrivateSystemBus::startMock(const QString &templateName, const QString &busName)
{
    if (!QFileInfo(python).isExecutable())
        return QStringLiteral("/usr/bin/python3 is not installed");
    stopMock();
    mock_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The mock is started with --system, so it finds the private bus through this variable in its
    // own environment.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    mock_->setProcessEnvironment(env);
    mock_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    dieWithParent(*mock_);
    mock_->start(python, {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                          QStringLiteral("--template"), templateName});
    if (!mock_->waitForStarted(5000))
        return QStringLiteral("dbusmock did not start");
    QDBusConnection bus = connection();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 15000) {
        // The interface is null when the connection failed, hence the check before asking for the
        // name.
        if (bus.interface() && bus.interface()->isServiceRegistered(busName))
            return QString();
        if (mock_->state() == QProcess::NotRunning)
            return QStringLiteral("dbusmock ended: is python3-dbusmock installed?");
        QThread::msleep(30);
    }
    return QStringLiteral("dbusmock did not take ") + busName;
}

void PrivateSystemBus::stopMock() { stop(mock_); }

// Gives 0 when no mock has been started or it was stopped.
qint64 PrivateSystemBus::mockPid() const { return mock_ ? mock_->processId() : 0; }

// Blocks for up to five seconds. An error reply or one without arguments gives an empty list,
// which looks the same as a method that was never called.
QList<QVariantList> loginMockCalls(const QDBusConnection &bus, const QString &path, const QString &method)
{
    QList<QVariantList> out;
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), path,
                                       QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
    message.setArguments({method});
    const QDBusMessage reply = bus.call(message, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return out;
    const QDBusArgument arg = reply.arguments().constFirst().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        // Each record is a structure of a timestamp and the call's arguments. The timestamp must
        // be read to reach the arguments, but is then dropped.
        quint64 time = 0;
        QVariantList args;
        arg.beginStructure();
        arg >> time >> args;
        arg.endStructure();
        out << args;
    }
    arg.endArray();
    return out;
}

QList<QPair<QString, QString>> loginInhibitors(const QDBusConnection &bus)
{
    QList<QPair<QString, QString>> out;
    const QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = bus.call(message, QDBus::Block, 5000);
    if (reply.arguments().isEmpty())
        return out;
    const QDBusArgument arg = reply.arguments().constFirst().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        // All six fields are read in their order on the wire, though only two are kept: a sleep
        // lock in block mode becomes ("sleep", "block").
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        arg.beginStructure();
        arg >> what >> who >> why >> mode >> uid >> pid;
        arg.endStructure();
        out << qMakePair(what, mode);
    }
    arg.endArray();
    return out;
}

} // namespace vv::test
