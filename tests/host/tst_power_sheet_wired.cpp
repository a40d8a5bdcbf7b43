// The device power sheet of a controller, shown offscreen over its real services, against a target
// instance whose power channel is the host's own Linux layer on a private system bus with a mock
// login manager. Both instances serve on loopback only.
#include "core/settings/persistence_service.h"
#include "core/stores/power_history.h"
#include "host/macos/autostart_entry.h"
#include "host/macos/host_channel.h"
#include "host/macos/linux_system_services.h"
#include "host/macos/logind_client.h"
#include "net/discovery/nearby_devices.h"
#include "net/power/keep_awake.h"
#include "net/server/server_notifier.h"
#include "app/network_wiring.h"
#include "support/fake_persistence.h"
#include "support/private_bus.h"
#include "support/run_task.h"
#include "support/free_port.h"
#include "support/tls_peers.h"
#include "support/ui_fixture.h"
#include "support/wired_instance.h"
#include "ui/history/history_page_controller.h"
#include "ui/navigator.h"
#include "ui/power/device_power_sheet.h"
#include "ui/snack_bar.h"

#include <QDBusMessage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace vv;
using namespace vv::ui;

namespace tst_power_sheet_wired {

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");
const QString mockIface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString loopback = QStringLiteral("127.0.0.1");
const QString controllerKey = QStringLiteral("0123456789abcdef0123456789abcdef"); // the controller's key for the target
const QString targetKey = QStringLiteral("fedcba9876543210fedcba9876543210");     // the target's key for the controller

FavoriteDevice paired(int identity, const QString &alias, const QString &ourKey, const QString &theirKey, quint16 port)
{
    return FavoriteDevice{.id = ourKey,
                          .fingerprint = test::storedIdentity(identity).certificateHash,
                          .ip = loopback,
                          .port = port,
                          .alias = alias,
                          .deviceType = DeviceType::mac,
                          .pairId = theirKey};
}

PrefMap prefsFor(int identity, const QString &alias, quint16 port, const FavoriteDevice &peer)
{
    return test::instancePrefs(identity, alias,
                               {{prefkey::port, qint64(port)},
                                {prefkey::multicastScan, false},
                                {prefkey::mdnsScan, false},
                                {prefkey::confirmPowerActions, false},
                                {prefkey::devices, QStringList{peer.toJson()}}});
}

NetworkWiring loopbackWiring(NativeChannel *channel)
{
    NetworkWiring wiring;
    wiring.channel = channel;
    wiring.useSystemDnssd = false;
    wiring.server.bindAddress = QHostAddress::LocalHost;
    return wiring;
}

} // namespace

class TestPowerSheetWired : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void lockAndKeepAwakeFromTheSheet();

private:
    QDBusMessage call(const QString &path, const QString &iface, const QString &method, const QVariantList &args = {});
    int sessionCalls(const QString &method);
    int inhibitors();

    std::unique_ptr<test::PrivateSystemBus> bus_;
};

void TestPowerSheetWired::initTestCase()
{
    bus_ = std::make_unique<test::PrivateSystemBus>();
    const QString why = bus_->start();
    if (!why.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No private bus: ") + why));
    qputenv("XDG_SESSION_ID", "c7");
    const QString mock = bus_->startMock(QStringLiteral("logind"), login1);
    if (!mock.isEmpty())
        QSKIP(qPrintable(QStringLiteral("No mock login manager: ") + mock));
    QCOMPARE(call(managerPath, mockIface, QStringLiteral("AddSession"),
                  {QStringLiteral("c7"), QStringLiteral("seat0"), 1000u, QStringLiteral("tester"), true})
                 .type(),
             QDBusMessage::ReplyMessage);
}

QDBusMessage TestPowerSheetWired::call(const QString &path, const QString &iface, const QString &method,
                                       const QVariantList &args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(login1, path, iface, method);
    message.setArguments(args);
    return bus_->connection().call(message, QDBus::Block, 5000);
}

int TestPowerSheetWired::sessionCalls(const QString &method)
{
    return int(test::loginMockCalls(bus_->connection(), sessionPath, method).size());
}

int TestPowerSheetWired::inhibitors() { return int(test::loginInhibitors(bus_->connection()).size()); }

void TestPowerSheetWired::lockAndKeepAwakeFromTheSheet()
{
    const quint16 targetPort = test::freeLoopbackPort();
    const quint16 controllerPort = test::freeLoopbackPort();
    const FavoriteDevice target = paired(1, QStringLiteral("Target"), controllerKey, targetKey, targetPort);

    // The target: its power channel is the host's, over the mock login manager.
    QTemporaryDir autostart;
    host::LogindClient logind(QDBusConnection::systemBus());
    host::LinuxSystemServices system(logind, host::AutostartEntry(autostart.path(), QStringLiteral("/x/Velvane")), {});
    host::HostChannel hostChannel(system);
    test::FakePersistence targetPrefs(
        prefsFor(1, QStringLiteral("Target"), targetPort,
                 paired(0, QStringLiteral("Controller"), targetKey, controllerKey, controllerPort)));
    ProviderContainer targetServices;
    targetServices.override(persistenceProvider, targetPrefs.service);
    wireNetworkServices(targetServices, loopbackWiring(&hostChannel));
    QVERIFY(test::runTask(targetServices.read(serverProvider).startFromSettings()).has_value());

    // The controller with its UI, on real time.
    test::UiFixture f(prefsFor(0, QStringLiteral("Controller"), controllerPort, target), true);
    wireNetworkServices(f.container, loopbackWiring(f.channel.get()));
    f.attach();
    QVERIFY(test::runTask(f.container.read(serverProvider).startFromSettings()).has_value());
    NearbyDevicesNotifier &nearby = f.container.read(nearbyDevicesProvider);
    test::runTask(nearby.handleIncomingContact(loopback, targetPort, target.fingerprint));
    const std::optional<Device> listed = nearby.deviceByFingerprint(target.fingerprint);
    QVERIFY(listed.has_value());

    // The power page's banner stands for the page; the sheet is a route above it.
    f.loadView(QStringLiteral("KeepAwakeBanner.qml"), {}, QSize(699, 800));
    QVERIFY(QTest::qWaitForWindowExposed(f.window()));
    auto openSheet = [&]() -> Route * { return f.ui->navigator().open(devicePowerSheetRoute(target, listed, false)); };
    auto tapTile = [&](PowerAction action) {
        const QString name = QStringLiteral("powerTile_%1").arg(int(action));
        QQuickItem *tile = nullptr;
        // The sheet slides in: tap once it has come to rest.
        QPointF last(-1, -1);
        QTRY_VERIFY([&] {
            tile = f.findItem(name);
            if (!tile || !tile->isEnabled())
                return false;
            const QPointF at = tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2));
            const bool still = at == last && at.y() < 800;
            last = at;
            return still;
        }());
        QTest::mouseClick(f.window(), Qt::LeftButton, {}, last.toPoint());
    };
    auto snack = [&] { return f.ui->snackBars().isVisible() ? f.ui->snackBars().message() : QString(); };

    // Lock: the target's session is locked, both sides record it, the sheet closes with the notice.
    QPointer<Route> sheet = openSheet();
    const int locksBefore = sessionCalls(QStringLiteral("Lock"));
    tapTile(PowerAction::lock);
    QTRY_COMPARE(sessionCalls(QStringLiteral("Lock")), locksBefore + 1);
    QTRY_COMPARE(snack(), QStringLiteral("Lock command sent to Target"));
    QTRY_VERIFY(!sheet || !sheet->isMounted());
    QTRY_VERIFY(!f.container.read(powerHistoryProvider).state().isEmpty());
    const PowerHistoryEntry sent = f.container.read(powerHistoryProvider).state().first();
    QVERIFY(sent.action == PowerAction::lock && sent.direction == PowerHistoryDirection::outgoing
            && sent.result == PowerHistoryResult::performed);
    QCOMPARE(sent.fingerprint, std::optional<QString>(target.fingerprint));
    QTRY_VERIFY(!targetServices.read(powerHistoryProvider).state().isEmpty());
    const PowerHistoryEntry received = targetServices.read(powerHistoryProvider).state().first();
    QVERIFY(received.action == PowerAction::lock && received.direction == PowerHistoryDirection::incoming
            && received.result == PowerHistoryResult::performed);
    QCOMPARE(received.fingerprint, std::optional<QString>(test::storedIdentity(0).certificateHash));

    // Both history pages show it, sent on the controller and received on the target; repeated
    // from the controller's page, it locks the target once more.
    HistoryPageController sentPage;
    sentPage.begin(*f.ui);
    QTRY_VERIFY(!sentPage.shownEntries().isEmpty());
    QCOMPARE(sentPage.shownEntries().first().id, sent.id);
    QVERIFY(sentPage.entries()->rows().first().canRepeat);
    ui::UiServices targetUi(qtTimers(), systemClock());
    targetUi.attach(targetServices);
    {
        HistoryPageController receivedPage;
        receivedPage.begin(targetUi);
        QTRY_VERIFY(!receivedPage.shownEntries().isEmpty());
        QCOMPARE(receivedPage.shownEntries().first().id, received.id);
    }
    QTest::qWait(1100); // the target accepts one action per second from a device
    test::runTask(sentPage.repeatNow(sent.id));
    QTRY_COMPARE(sessionCalls(QStringLiteral("Lock")), locksBefore + 2);
    QTRY_COMPARE(snack(), QStringLiteral("Lock command sent to Target"));
    const PowerHistoryEntry again = f.container.read(powerHistoryProvider).state().first();
    QVERIFY(again.id != sent.id && again.action == PowerAction::lock
            && again.direction == PowerHistoryDirection::outgoing && again.result == PowerHistoryResult::performed);
    QTRY_COMPARE(targetServices.read(powerHistoryProvider).state().size(), 2);

    // Keep awake for one minute: the duration dialog over the sheet, its slider at the start. The
    // target accepts one action per second from a device.
    QTest::qWait(1100);
    sheet = openSheet();
    tapTile(PowerAction::keepAwake);
    QQuickItem *slider = nullptr;
    QTRY_VERIFY((slider = f.findItem(QStringLiteral("durationSlider"))));
    QTRY_COMPARE(f.findItem(QStringLiteral("dialogPanel"))->scale(), 1.0);
    const QPointF start = slider->mapToScene(QPointF(2, slider->height() / 2));
    QTest::mouseClick(f.window(), Qt::LeftButton, {}, start.toPoint());
    QTRY_COMPARE(f.findItem(QStringLiteral("durationValue"))->property("text").toString(), QStringLiteral("1"));
    QMetaObject::invokeMethod(f.findItem(QStringLiteral("setButton")), "clicked");
    KeepAwakeNotifier &targetKeepAwake = targetServices.read(keepAwakeProvider);
    QTRY_VERIFY(targetKeepAwake.isKeepAwakeActive());
    QCOMPARE(targetKeepAwake.seconds(), std::optional<qint64>(60));
    QTRY_COMPARE(inhibitors(), 1);
    QTRY_COMPARE(snack(), QStringLiteral("Keep awake command sent to Target"));
    QTRY_VERIFY(!sheet || !sheet->isMounted());

    // Opened again, the sheet reads the target's period and counts it down.
    sheet = openSheet();
    QQuickItem *keepAwake = nullptr;
    QTRY_VERIFY((keepAwake = f.findItem(QStringLiteral("powerTile_%1").arg(int(PowerAction::keepAwake))))
                && keepAwake->property("label").toString() == QStringLiteral("Stop"));
    const QRegularExpression countdown(QStringLiteral("^00:[0-5][0-9]$|^01:00$"));
    const QString first = keepAwake->property("subtitle").toString();
    QVERIFY2(countdown.match(first).hasMatch(), qPrintable(first));
    QTRY_VERIFY(keepAwake->property("subtitle").toString() != first);
    QVERIFY(countdown.match(keepAwake->property("subtitle").toString()).hasMatch());

    // Its stop ends the period on the target.
    tapTile(PowerAction::keepAwake);
    QTRY_VERIFY(!targetKeepAwake.isKeepAwakeActive());
    QTRY_COMPARE(inhibitors(), 0);
    QTRY_COMPARE(snack(), QStringLiteral("Stop keep awake command sent to Target"));
    QTRY_VERIFY(!sheet || !sheet->isMounted());
    const PowerHistoryEntry stopped = f.container.read(powerHistoryProvider).state().first();
    QVERIFY(stopped.action == PowerAction::keepAwakeStop && stopped.result == PowerHistoryResult::performed);

    test::runTask(stopNetworkServices(f.container));
    test::runTask(stopNetworkServices(targetServices));
}

QTEST_MAIN(TestPowerSheetWired)
} // namespace tst_power_sheet_wired

#include "tst_power_sheet_wired.moc"
