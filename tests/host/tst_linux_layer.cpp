// The Linux layer against a private bus with a mock login manager; never the machine's own.
#include "host/macos/host_channel.h"
#include "host/macos/host_log.h"
#include "host/macos/linux_system_services.h"
#include "host/macos/logind_client.h"
#include "host/macos/system_event_source.h"
#include "support/fake_time.h"
#include "support/private_bus.h"
#include "support/run_task.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace vv;

namespace tst_linux_layer {

namespace {
const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerIface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");
const QString sessionIface = QStringLiteral("org.freedesktop.login1.Session");
const QString mockIface = QStringLiteral("org.freedesktop.DBus.Mock");

class HostLogCapture {
public:
    HostLogCapture() : previous_(host::setHostLogSink([this](const QString &l) { lines << l; })) {}
    ~HostLogCapture() { host::setHostLogSink(previous_); }
    QStringList lines;

private:
    host::HostLogSink previous_;
};
} // namespace

class TestLinuxLayer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void powerRequests_data();
    void powerRequests();
    void keepAwakeHoldsOneInhibitor();
    void refusalsMapToCodes_data();
    void refusalsMapToCodes();
    void missingService();
    void timeout();
    void noBus();
    void sleepNoticeWaitsForHandler();
    void sleepNoticeBound();

private:
    QDBusMessage mockCall(const QString &path, const QString &method, const QVariantList &args);
    QList<QVariantList> methodCalls(const QString &path, const QString &method);
    QList<QPair<QString, QString>> inhibitors();
    void startMock();
    void emitPrepareForSleep(bool start);

    std::unique_ptr<test::PrivateSystemBus> bus_;
    QTemporaryDir config_;
};

void TestLinuxLayer::initTestCase()
{
    bus_ = std::make_unique<test::PrivateSystemBus>();
    const QString why = bus_->start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No private bus: ") + why));
    qputenv("XDG_SESSION_ID", "c7");
    startMock();
}

void TestLinuxLayer::startMock()
{
    const QString why = bus_->startMock(QStringLiteral("logind"), login1);
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No mock login manager: ") + why));
    const QDBusMessage added =
        mockCall(managerPath, QStringLiteral("AddSession"),
                 {QStringLiteral("c7"), QStringLiteral("seat0"), 1000u, QStringLiteral("tester"), true});
    QCOMPARE(added.type(), QDBusMessage::ReplyMessage);
}

void TestLinuxLayer::init()
{
    if (bus_->mockPid() == 0)
        startMock();
    mockCall(managerPath, QStringLiteral("ClearCalls"), {});
    mockCall(sessionPath, QStringLiteral("ClearCalls"), {});
}

QDBusMessage TestLinuxLayer::mockCall(const QString &path, const QString &method, const QVariantList &args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(login1, path, mockIface, method);
    message.setArguments(args);
    return bus_->connection().call(message, QDBus::Block, 5000);
}

QList<QVariantList> TestLinuxLayer::methodCalls(const QString &path, const QString &method)
{
    return test::loginMockCalls(bus_->connection(), path, method);
}

QList<QPair<QString, QString>> TestLinuxLayer::inhibitors() { return test::loginInhibitors(bus_->connection()); }

void TestLinuxLayer::emitPrepareForSleep(bool start)
{
    const QDBusMessage reply =
        mockCall(managerPath, QStringLiteral("EmitSignal"),
                 {managerIface, QStringLiteral("PrepareForSleep"), QStringLiteral("b"), QVariantList{start}});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
}

void TestLinuxLayer::powerRequests_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("called");
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("sleep") << QStringLiteral("sleep") << managerPath << QStringLiteral("Suspend")
                           << QVariantList{false};
    QTest::newRow("restart") << QStringLiteral("restart") << managerPath << QStringLiteral("Reboot")
                             << QVariantList{false};
    QTest::newRow("shutdown") << QStringLiteral("shutdown") << managerPath << QStringLiteral("PowerOff")
                              << QVariantList{false};
    QTest::newRow("lock") << QStringLiteral("lock") << sessionPath << QStringLiteral("Lock") << QVariantList{};
    QTest::newRow("logout") << QStringLiteral("logout") << sessionPath << QStringLiteral("Terminate") << QVariantList{};
}

void TestLinuxLayer::powerRequests()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, called);
    QFETCH(QVariantList, arguments);
    host::LogindClient logind(QDBusConnection::systemBus());
    host::LinuxSystemServices services(logind, host::AutostartEntry(config_.path(), QStringLiteral("/x/Velvane")), {});
    host::HostChannel channel(services);
    QCOMPARE(test::runTask(channel.invokeMethod(method)), NativeReply::withValue(true));
    QCOMPARE(methodCalls(path, called), QList<QVariantList>{arguments});
}

void TestLinuxLayer::keepAwakeHoldsOneInhibitor()
{
    host::LogindClient logind(QDBusConnection::systemBus());
    host::LinuxSystemServices services(logind, host::AutostartEntry(config_.path(), QStringLiteral("/x/Velvane")), {});
    host::HostChannel channel(services);
    const QList<QPair<QString, QString>> one{qMakePair(QStringLiteral("sleep:idle"), QStringLiteral("block"))};

    QVERIFY(test::runTask(channel.invokeMethod(QStringLiteral("keepAwake"))).isTrue());
    QCOMPARE(inhibitors(), one);
    QVERIFY(test::runTask(channel.invokeMethod(QStringLiteral("keepAwake"))).isTrue());
    QVERIFY(test::waitUntil([&] { return inhibitors() == one; }));
    QVERIFY(services.keepAwakeHeld());

    QVERIFY(test::runTask(channel.invokeMethod(QStringLiteral("cancelKeepAwake"))).isTrue());
    QVERIFY(test::waitUntil([&] { return inhibitors().isEmpty(); }));
    QVERIFY(!services.keepAwakeHeld());
    QVERIFY(test::runTask(channel.invokeMethod(QStringLiteral("cancelKeepAwake"))).isTrue());
}

void TestLinuxLayer::refusalsMapToCodes_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("iface");
    QTest::addColumn<QString>("called");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("errorName");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    const QString denied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    const QString interactive = QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");
    QTest::newRow("restart denied") << QStringLiteral("restart") << managerPath << managerIface
                                    << QStringLiteral("Reboot") << QStringLiteral("b") << denied
                                    << QString(native::loginManagerNotPermitted)
                                    << QStringLiteral("The login manager did not allow Velvane to restart.");
    QTest::newRow("shutdown needs authorization")
        << QStringLiteral("shutdown") << managerPath << managerIface << QStringLiteral("PowerOff")
        << QStringLiteral("b") << interactive << QString(native::loginManagerNotPermitted)
        << QStringLiteral("The login manager did not allow Velvane to shut down.");
    QTest::newRow("lock denied") << QStringLiteral("lock") << sessionPath << sessionIface << QStringLiteral("Lock")
                                 << QString() << denied << QString(native::loginManagerNotPermitted)
                                 << QStringLiteral("The login manager did not allow Velvane to lock the screen.");
    QTest::newRow("logout busy") << QStringLiteral("logout") << sessionPath << sessionIface
                                 << QStringLiteral("Terminate") << QString()
                                 << QStringLiteral("org.freedesktop.login1.OperationInProgress")
                                 << QString(native::loginManagerFailed) << QStringLiteral("logout failed");
}

void TestLinuxLayer::refusalsMapToCodes()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, iface);
    QFETCH(QString, called);
    QFETCH(QString, signature);
    QFETCH(QString, errorName);
    QFETCH(QString, code);
    QFETCH(QString, message);
    const QString raise = QStringLiteral("raise dbus.exceptions.DBusException('refused', name='%1')").arg(errorName);
    QCOMPARE(mockCall(path, QStringLiteral("AddMethod"), {iface, called, signature, QString(), raise}).type(),
             QDBusMessage::ReplyMessage);

    HostLogCapture log;
    host::LogindClient logind(QDBusConnection::systemBus());
    host::LinuxSystemServices services(logind, host::AutostartEntry(config_.path(), QStringLiteral("/x/Velvane")), {});
    host::HostChannel channel(services);
    const NativeReply reply = test::runTask(channel.invokeMethod(method));
    // Put the plain method back for the next rows.
    mockCall(path, QStringLiteral("AddMethod"), {iface, called, signature, QString(), QString()});

    QCOMPARE(reply, NativeReply::failure(code, message));
    QCOMPARE(log.lines.size(), 1);
    QVERIFY2(log.lines.constFirst().startsWith(QStringLiteral("[Velvane] Login manager request failed: ") + method),
             qPrintable(log.lines.constFirst()));
    QVERIFY(log.lines.constFirst().contains(errorName));
}

void TestLinuxLayer::missingService()
{
    bus_->stopMock();
    host::LogindClient logind(QDBusConnection::systemBus());
    host::LinuxSystemServices services(logind, host::AutostartEntry(config_.path(), QStringLiteral("/x/Velvane")), {});
    host::HostChannel channel(services);
    QCOMPARE(
        test::runTask(channel.invokeMethod(QStringLiteral("restart"))),
        NativeReply::failure(native::loginManagerUnavailable, QStringLiteral("The login manager is not available.")));
    QCOMPARE(
        test::runTask(channel.invokeMethod(QStringLiteral("lock"))),
        NativeReply::failure(native::loginManagerUnavailable, QStringLiteral("The login manager is not available.")));
    QCOMPARE(test::runTask(channel.invokeMethod(QStringLiteral("sleep"))), NativeReply::withValue(false));
    QCOMPARE(test::runTask(channel.invokeMethod(QStringLiteral("keepAwake"))), NativeReply::withValue(false));
}

void TestLinuxLayer::timeout()
{
    const qint64 pid = bus_->mockPid();
    QVERIFY(pid > 0);
    // A stopped mock never answers; the request gives up after its own time-out.
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    host::LogindClient logind(QDBusConnection::systemBus(), 300);
    host::LinuxSystemServices services(logind, host::AutostartEntry(config_.path(), QStringLiteral("/x/Velvane")), {});
    host::HostChannel channel(services);
    const NativeReply reply = test::runTask(channel.invokeMethod(QStringLiteral("shutdown")));
    ::kill(pid_t(pid), SIGCONT);
    QCOMPARE(reply, NativeReply::failure(native::loginManagerTimeout,
                                         QStringLiteral("The login manager did not answer in time.")));
}

void TestLinuxLayer::noBus()
{
    // A connection to an address where no bus listens.
    const QDBusConnection dead = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=") + config_.filePath(QStringLiteral("no-such-bus")), QStringLiteral("vv-dead-bus"));
    QVERIFY(!dead.isConnected());
    host::LogindClient logind(dead);
    host::LinuxSystemServices services(logind, host::AutostartEntry(config_.path(), QStringLiteral("/x/Velvane")), {});
    host::HostChannel channel(services);
    QCOMPARE(test::runTask(channel.invokeMethod(QStringLiteral("logout"))).code(),
             QString(native::loginManagerUnavailable));
    QDBusConnection::disconnectFromBus(QStringLiteral("vv-dead-bus"));
}

void TestLinuxLayer::sleepNoticeWaitsForHandler()
{
    const QPair<QString, QString> delay{QStringLiteral("sleep"), QStringLiteral("delay")};
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    host::LogindClient logind(QDBusConnection::systemBus());
    int ended = 0;
    host::SystemEventSource events(timers, [&](int) { ++ended; });
    QStringList seen;
    events.setHandler([&](QString event) -> QCoro::Task<void> {
        seen << event;
        if (event == SystemEvents::sleepEvent())
            co_await timers.sleep(Millis(100)); // the exit announcement on its way
    });
    events.watchLogind(logind);
    QVERIFY(test::waitUntil([&] { return inhibitors().contains(delay); }));

    emitPrepareForSleep(true);
    QVERIFY(test::waitUntil([&] { return seen == QStringList{QStringLiteral("sleep")}; }));
    QTest::qWait(50);
    QVERIFY(inhibitors().contains(delay)); // still held while the handler runs
    timers.advance(Millis(100));
    QVERIFY(test::waitUntil([&] { return !inhibitors().contains(delay); }));

    emitPrepareForSleep(false);
    QVERIFY(test::waitUntil([&] { return seen.size() == 2; }));
    QCOMPARE(seen.last(), QStringLiteral("woke_up"));
    QVERIFY(test::waitUntil([&] { return inhibitors().contains(delay); })); // ready for the next sleep
    QCOMPARE(ended, 0);
}

void TestLinuxLayer::sleepNoticeBound()
{
    const QPair<QString, QString> delay{QStringLiteral("sleep"), QStringLiteral("delay")};
    HostLogCapture log;
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    host::LogindClient logind(QDBusConnection::systemBus());
    host::SystemEventSource events(timers, [](int) {});
    events.setHandler([&](QString) -> QCoro::Task<void> { co_await timers.sleep(Millis(3'600'000)); });
    events.watchLogind(logind);
    QVERIFY(test::waitUntil([&] { return events.sleepDelayHeld(); }));

    emitPrepareForSleep(true);
    QVERIFY(test::waitUntil([&] { return timers.pending() >= 2; })); // the handler's wait and the bound
    timers.advance(host::SystemEventSource::defaultSleepBound);
    QVERIFY(!events.sleepDelayHeld());
    QVERIFY(test::waitUntil([&] { return !inhibitors().contains(delay); }));
    QCOMPARE(log.lines, QStringList{QStringLiteral("[Velvane] Sleep notice was not handled in time")});
}

QTEST_GUILESS_MAIN(TestLinuxLayer)
} // namespace tst_linux_layer

#include "tst_linux_layer.moc"
