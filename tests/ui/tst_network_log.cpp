#include "core/l10n/app_locale.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/network_log.h"
#include "core/settings/persistence_service.h"
#include "core/settings/settings_notifier.h"
#include "core/startup/platform.h"
#include "net/discovery/network_state.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "support/view_checks.h"
#include "ui/info/network_log_controller.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextOption>
#include <QtTest>
#include <algorithm>
#include <stdexcept>

using namespace vv;
using namespace vv::ui;

namespace tst_network_log {

namespace {

class FakeFacts final : public SystemFacts {
public:
    bool failDevice = false;
    bool failDisplays = false;
    QString executablePath() const override { return QStringLiteral("/opt/velvane/Velvane"); }
    QStringList osLines() const override
    {
        return {QStringLiteral("Debian GNU/Linux 12 (bookworm)"), QStringLiteral("linux 6.1.0-18-amd64"),
                QStringLiteral("en_US")};
    }
    NamedValues deviceInfo() const override
    {
        if (failDevice)
            throw std::runtime_error("no device information");
        return {{QStringLiteral("deviceModel"), QStringLiteral("Linux")},
                {QStringLiteral("hostName"), QStringLiteral("desk")}};
    }
    QList<DisplayFacts> displays() const override
    {
        if (failDisplays)
            throw std::runtime_error("no screens");
        return {DisplayFacts{QStringLiteral("0"), QStringLiteral("HDMI-1"), {2560, 1600}, {0, 32}, {1280, 768}, 2}};
    }
};

LogEntry entryAt(int h, int m, int s, const QString &text)
{
    const QDateTime local(QDate(2024, 3, 9), QTime(h, m, s), Qt::LocalTime);
    return LogEntry{DateTime::fromMicros(local.toMSecsSinceEpoch() * 1000, false), text};
}

const QString defaultSettings = QStringLiteral(
    "{deviceName: Desk, port: 41285, multicastScan: true, mdnsScan: true, multicastGroup: 224.0.0.192, "
    "multicastPort: null, fullNetScan: true, scanIpRange: null, themeMode: ThemeMode.system, "
    "primaryColor: Color(0xffe64a19), locale: null, autostart: true, closeToTray: true, historyDepth: 200, "
    "saveHistory: true, blockUnpaired: false, hideUnpaired: false, confirmPowerActions: true, "
    "allowWakeOnLan: true, hideDeviceTypes: 0}");

// What a stored identity and a paired favourite put in the store: none of it may be copied.
const QString secretKey = QStringLiteral("-----BEGIN PRIVATE KEY-----MIIEvQIBADANBgkq");
const QString secretCert = QStringLiteral("-----BEGIN CERTIFICATE-----MIIDazCCAlOgAwIBAgIU");
const QString secretPairId = QStringLiteral("5f0c2a9d7b3e41c88e2d6a1b9c0f3e7a");

PrefMap storedState()
{
    const QString favourite =
        QStringLiteral(
            R"({"id":"a1b2c3d4e5f60718293a4b5c6d7e8f90","fingerprint":"0123456789abcdef0123456789abcdef01234567",)"
            R"("ip":"192.168.1.20","port":41285,"alias":"Office","deviceType":"mac","pairId":"%1"})")
            .arg(secretPairId);
    return PrefMap{{prefkey::alias, PrefValue(QStringLiteral("Desk"))},
                   {prefkey::primaryColor, PrefValue(qint64(0xFFE64A19))},
                   {prefkey::key, PrefValue(secretKey)},
                   {prefkey::cert, PrefValue(secretCert)},
                   {prefkey::fingerprint, PrefValue(QStringLiteral("0123456789abcdef0123456789abcdef01234567"))},
                   {prefkey::devices, PrefValue(QStringList{favourite})}};
}

// A fixture with fake system facts, the settings above and the UI attached.
struct LogFixture {
    explicit LogFixture(PrefMap prefs = storedState()) : f(std::move(prefs))
    {
        f.container.override(systemFactsProvider, std::shared_ptr<SystemFacts>(facts));
        f.container.override(commandLineArgsProvider, std::make_shared<QStringList>(QStringList{QStringLiteral("-v")}));
        f.attach();
    }
    std::shared_ptr<FakeFacts> facts = std::make_shared<FakeFacts>();
    test::UiFixture f;
};

QString textOf(QQuickItem *edit)
{
    QString text;
    const int length = edit->property("length").toInt();
    QMetaObject::invokeMethod(edit, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, 0), Q_ARG(int, length));
    return text;
}

// Every item in the visual tree below the root.
QList<QQuickItem *> itemsBelow(QQuickItem *root)
{
    QList<QQuickItem *> out;
    for (QQuickItem *child : root->childItems())
        out << child << itemsBelow(child);
    return out;
}

} // namespace

class TestNetworkLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }
    void logLines_data();
    void logLines();
    void reportLines_data();
    void reportLines();
    void copiedReportLeavesSecretsOut();
    void reportNeedsTheDeviceInformation();
    void copiedLogIsWhatIsShown();
    void systemInfoShowsOneRowPerValue();
    void emptyLogDisablesItsButtons();
    void resetClearsOnlyAfterOk_data();
    void resetClearsOnlyAfterOk();
};

void TestNetworkLog::logLines_data()
{
    QTest::addColumn<AppLocale>("language");
    QTest::addColumn<QList<LogEntry>>("entries");
    QTest::addColumn<QString>("text");
    const AppLocale en = AppLocale::en;
    QTest::newRow("empty") << en << QList<LogEntry>{} << QString();
    QTest::newRow("one line, two-digit fields")
        << en << QList<LogEntry>{entryAt(9, 5, 3, QStringLiteral("[UDP] Announcement"))}
        << QStringLiteral("[09:05:03] [UDP] Announcement");
    QTest::newRow("oldest first, 24 hours")
        << en
        << QList<LogEntry>{entryAt(0, 0, 0, QStringLiteral("[TCP] first")), entryAt(23, 59, 59, QStringLiteral("last"))}
        << QStringLiteral("[00:00:00] [TCP] first\n[23:59:59] last");
    // A peer's name with markup stays the characters it is.
    QTest::newRow("peer markup") << en
                                 << QList<LogEntry>{entryAt(14, 5, 9, QStringLiteral("Pairing from <b>Office</b>"))}
                                 << QStringLiteral("[14:05:09] Pairing from <b>Office</b>");
    // The time as the UI language writes hours, minutes and seconds: its separators and digits.
    QTest::newRow("fi") << AppLocale::fi << QList<LogEntry>{entryAt(9, 5, 3, QStringLiteral("x"))}
                        << QStringLiteral("[9.05.03] x");
    QTest::newRow("ar") << AppLocale::ar << QList<LogEntry>{entryAt(23, 5, 3, QStringLiteral("x"))}
                        << QStringLiteral("[\u0662\u0663:\u0660\u0665:\u0660\u0663] x");
}

void TestNetworkLog::logLines()
{
    QFETCH(AppLocale, language);
    QFETCH(QList<LogEntry>, entries);
    QFETCH(QString, text);
    test::runTask(LocaleSettings::instance().selectLocale(language));
    QCOMPARE(logText(entries), text);
}

void TestNetworkLog::reportLines_data()
{
    QTest::addColumn<DiagnosticInputs>("inputs");
    QTest::addColumn<bool>("forReport");
    QTest::addColumn<QString>("report");

    test::FakePersistence store(storedState());
    const SettingsState settings = SettingsNotifier::buildSettingsState(*store.service);
    const FakeFacts facts;
    const DiagnosticInputs full{settings,
                                {QStringLiteral("192.168.1.10"), QStringLiteral("10.0.0.4")},
                                {QStringLiteral("-v"), QStringLiteral("/startup")},
                                facts.executablePath(),
                                facts.osLines(),
                                facts.deviceInfo(),
                                facts.displays(),
                                QStringLiteral("{size: {width: 1000, height: 720}, devicePixelRatio: 1}")};
    const QString tail =
        QStringLiteral("\n\nOS\nDebian GNU/Linux 12 (bookworm)\nlinux 6.1.0-18-amd64\nen_US"
                       "\n\nCommand line\n%1"
                       "\n\nSystem info\n{deviceModel: Linux, hostName: desk}"
                       "\n\nDisplays\n%2"
                       "\n\nSettings\n%3\nThe private key, the certificate and the pairing keys are hidden.");
    const QString display =
        QStringLiteral("{id: 0, name: HDMI-1, size: {width: 2560, height: 1600}, visiblePosition: {dx: 0, dy: 32}, "
                       "visibleSize: {width: 1280, height: 768}, scaleFactor: 2}");

    QTest::newRow("addresses, arguments, a display")
        << full << true
        << QStringLiteral("Device name\nDesk\n\nIP\n192.168.1.10\n10.0.0.4\n\nPort\n41285")
               + tail.arg(QStringLiteral("/opt/velvane/Velvane -v /startup"), display, defaultSettings);

    DiagnosticInputs bare = full;
    bare.localIps.clear();
    bare.arguments.clear();
    bare.settings = settings.copyWith({.deviceName = QStringLiteral("Büro"), .port = 50000});
    QTest::newRow("no address, no argument")
        << bare << true
        << QStringLiteral("Device name\nBüro\n\nIP\n-\n\nPort\n50000")
               + tail.arg(QStringLiteral("/opt/velvane/Velvane"), display,
                          QString(defaultSettings)
                              .replace(QStringLiteral("Desk, port: 41285"), QStringLiteral("Büro, port: 50000")));

    DiagnosticInputs noScreens = full;
    noScreens.displays = QList<DisplayFacts>{};
    const QString head = QStringLiteral("Device name\nDesk\n\nIP\n192.168.1.10\n10.0.0.4\n\nPort\n41285");
    QTest::newRow("empty display list: the window's data in the report")
        << noScreens << true
        << head + tail.arg(QStringLiteral("/opt/velvane/Velvane -v /startup"), full.mediaText, defaultSettings);
    QTest::newRow("empty display list: empty on the tab")
        << noScreens << false
        << head + tail.arg(QStringLiteral("/opt/velvane/Velvane -v /startup"), QString(), defaultSettings);

    DiagnosticInputs unknown = full;
    unknown.deviceInfo.reset();
    unknown.displays.reset();
    QTest::newRow("lookups not answered: the tab's placeholders")
        << unknown << false
        << head
               + tail.arg(QStringLiteral("/opt/velvane/Velvane -v /startup"), full.mediaText, defaultSettings)
                     .replace(QStringLiteral("{deviceModel: Linux, hostName: desk}"), QStringLiteral("-"));
}

void TestNetworkLog::reportLines()
{
    QFETCH(DiagnosticInputs, inputs);
    QFETCH(bool, forReport);
    QFETCH(QString, report);
    const auto en = LocaleSettings::instance().translationsFor(AppLocale::en);
    QCOMPARE(diagnosticReport(diagnosticSections(*en, inputs, forReport)), report);
}

// The whole road: stored identity and pairing keys, the controller's copy, the clipboard.
void TestNetworkLog::copiedReportLeavesSecretsOut()
{
    LogFixture lf;
    lf.f.network->interfaces = {NetworkInterfaceInfo{QStringLiteral("eth0"), 2, {QStringLiteral("192.168.1.10")}}};
    lf.f.container.read(networkStateProvider).refresh();
    NetworkLogPageController controller;
    controller.begin(*lf.f.ui);
    QGuiApplication::clipboard()->clear();
    controller.copyDiagnosticReport();

    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(copied.startsWith(QStringLiteral("Device name\nDesk\n\nIP\n192.168.1.10\n\nPort\n41285\n\nOS\n")));
    QVERIFY(copied.contains(QStringLiteral("\n\nCommand line\n/opt/velvane/Velvane -v\n\n")));
    QVERIFY(copied.endsWith(defaultSettings
                            + QStringLiteral("\nThe private key, the certificate and the pairing keys are hidden.")));
    for (const QString &secret :
         {secretKey, secretCert, secretPairId, QStringLiteral("PRIVATE KEY"), QStringLiteral("CERTIFICATE")})
        QVERIFY2(!copied.contains(secret), qPrintable(secret));
    QCOMPARE(lf.f.ui->snackBars().message(), QStringLiteral("Copied to clipboard"));
    // The tab shows the same sections.
    const QVariantList rows = controller.infoRows();
    QCOMPARE(rows.size(), 8);
    QCOMPARE(rows.last().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Settings"));
}

void TestNetworkLog::reportNeedsTheDeviceInformation()
{
    for (const bool device : {true, false}) {
        LogFixture lf;
        lf.facts->failDevice = device;
        lf.facts->failDisplays = !device;
        NetworkLogPageController controller;
        controller.begin(*lf.f.ui);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        controller.copyDiagnosticReport();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(!lf.f.ui->snackBars().isVisible());
        // The tab still shows what is known.
        const QVariantMap info = controller.infoRows().at(5).toMap();
        QCOMPARE(info.value(QStringLiteral("value")).toString(),
                 device ? QStringLiteral("-") : QStringLiteral("{deviceModel: Linux, hostName: desk}"));
    }
}

// What the log tab shows is what "Copy" puts on the clipboard, markup and all, and new lines
// appear while the page is open.
void TestNetworkLog::copiedLogIsWhatIsShown()
{
    LogFixture lf;
    NetworkLogNotifier &log = lf.f.container.read(networkLogProvider);
    log.addLog(QStringLiteral("[TCP] Info from 192.168.1.20"));
    log.addLog(QStringLiteral("[POWER] Sleep requested by <a href=\"x\"><b>Office</b></a>"));
    lf.f.loadView(QStringLiteral("NetworkLogPage.qml"), {}, QSize(699, 800));
    QQuickItem *shown = nullptr;
    QTRY_VERIFY((shown = lf.f.findItem(QStringLiteral("logText"))));
    log.addLog(QStringLiteral("[UDP] Announcement"));
    QTRY_COMPARE(textOf(shown).count(QLatin1Char('\n')), 2);

    QMetaObject::invokeMethod(lf.f.findItem(QStringLiteral("copyLog")), "clicked");
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(textOf(shown), copied);
    QVERIFY(copied.contains(QStringLiteral("<a href=\"x\"><b>Office</b></a>")));
    QCOMPARE(copied.split(QLatin1Char('\n')).size(), 3);
    QCOMPARE(lf.f.ui->snackBars().message(), QStringLiteral("Copied to clipboard"));
}

// The device information is a row per value, each wrapping between words in its own column and
// selectable; the report keeps it as one map text.
void TestNetworkLog::systemInfoShowsOneRowPerValue()
{
    LogFixture lf;
    lf.f.loadView(QStringLiteral("NetworkLogPage.qml"), {}, QSize(360, 800));
    QList<QQuickItem *> labels, values;
    auto collect = [&] {
        labels.clear();
        values.clear();
        for (QQuickItem *item : itemsBelow(lf.f.window()->contentItem())) {
            if (item->objectName() == QLatin1String("infoEntryLabel"))
                labels << item;
            else if (item->objectName() == QLatin1String("infoEntryValue"))
                values << item;
        }
        return labels.size() == 2 && values.size() == 2;
    };
    QTRY_VERIFY(collect());
    QVERIFY(QTest::qWaitForWindowExposed(lf.f.window()));
    test::clickItem(lf.f.window(), lf.f.findItem(QStringLiteral("infoTab")));
    QTRY_VERIFY(labels[0]->isVisible());
    std::sort(labels.begin(), labels.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    std::sort(values.begin(), values.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    QCOMPARE(textOf(labels[0]), QStringLiteral("deviceModel"));
    QCOMPARE(textOf(values[0]), QStringLiteral("Linux"));
    QCOMPARE(textOf(labels[1]), QStringLiteral("hostName"));
    QCOMPARE(textOf(values[1]), QStringLiteral("desk"));
    for (int i = 0; i < 2; ++i) {
        // A row: the value beside its name, the next row below both.
        QCOMPARE(values[i]->mapToScene({0, 0}).y(), labels[i]->mapToScene({0, 0}).y());
        QVERIFY(values[i]->mapToScene({0, 0}).x() >= labels[i]->mapToScene({labels[i]->width(), 0}).x());
        QCOMPARE(values[i]->property("wrapMode").toInt(), int(QTextOption::WrapAtWordBoundaryOrAnywhere));
        QVERIFY(values[i]->property("selectByMouse").toBool());
    }
    QVERIFY(labels[1]->mapToScene({0, 0}).y() >= values[0]->mapToScene({0, values[0]->height()}).y());
    // The map text itself is not shown beside the rows.
    for (QQuickItem *item : itemsBelow(lf.f.window()->contentItem()))
        if (item->inherits("QQuickTextEdit") && textOf(item).contains(QStringLiteral("{deviceModel")))
            QVERIFY(!item->isVisible());
}

void TestNetworkLog::emptyLogDisablesItsButtons()
{
    LogFixture lf;
    lf.f.loadView(QStringLiteral("NetworkLogPage.qml"));
    QQuickItem *copy = nullptr;
    QTRY_VERIFY((copy = lf.f.findItem(QStringLiteral("copyLog"))));
    QQuickItem *clear = lf.f.findItem(QStringLiteral("clearLog"));
    QVERIFY(!copy->isEnabled());
    QVERIFY(!clear->isEnabled());
    QVERIFY(!lf.f.findItem(QStringLiteral("logText"))->isVisible());

    NetworkLogNotifier &log = lf.f.container.read(networkLogProvider);
    log.addLog(QStringLiteral("[Scan] 192.168.1.0/24"));
    QTRY_VERIFY(copy->isEnabled());
    QVERIFY(clear->isEnabled());
    QMetaObject::invokeMethod(clear, "clicked");
    QVERIFY(log.state().isEmpty());
    QTRY_VERIFY(!copy->isEnabled());
}

void TestNetworkLog::resetClearsOnlyAfterOk_data()
{
    QTest::addColumn<QString>("button"); // empty: dismissed
    QTest::addColumn<bool>("cleared");
    QTest::newRow("ok") << QStringLiteral("okButton") << true;
    QTest::newRow("cancel") << QStringLiteral("cancelButton") << false;
    QTest::newRow("dismissed") << QString() << false;
}

void TestNetworkLog::resetClearsOnlyAfterOk()
{
    QFETCH(QString, button);
    QFETCH(bool, cleared);
    LogFixture lf;
    lf.f.loadView(QStringLiteral("NetworkLogPage.qml"));
    QQuickItem *reset = nullptr;
    QTRY_VERIFY((reset = lf.f.findItem(QStringLiteral("resetSettings"))));
    QMetaObject::invokeMethod(reset, "clicked");
    Navigator &nav = lf.f.ui->navigator();
    QTRY_COMPARE(nav.depth(), 1);
    QCOMPARE(nav.top()->routeSpec().properties.value(QStringLiteral("title")).toString(),
             QStringLiteral("Reset settings?"));
    QCOMPARE(
        nav.top()->routeSpec().properties.value(QStringLiteral("message")).toString(),
        QStringLiteral("Warning:\n- Paired devices will be removed.\n- Settings will be reset to their defaults.\n\n"
                       "Restart the app for these changes to take effect."));
    if (button.isEmpty()) {
        nav.maybePop();
    } else {
        QQuickItem *answer = nullptr;
        QTRY_VERIFY((answer = lf.f.findItem(button)));
        QMetaObject::invokeMethod(answer, "clicked");
    }
    test::settle();
    QTRY_COMPARE(lf.f.persistence.store->values().isEmpty(), cleared);
    if (!cleared)
        QCOMPARE(lf.f.persistence.store->values().value(prefkey::key), PrefValue(secretKey));
}

QTEST_MAIN(TestNetworkLog)
} // namespace tst_network_log

#include "tst_network_log.moc"
