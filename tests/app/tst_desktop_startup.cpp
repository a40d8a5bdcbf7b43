// The desktop program's own start-up steps, run for real offscreen over a private config: the
// window takes the brightness of the stored theme mode, the image cache gets its limit, the
// platform's dynamic colour reaches the theme, and under "system" the window follows the system.
#include "core/prefs/json_file_store.h"
#include "core/settings/persistence_service.h"
#include "core/startup/init_app.h"
#include "core/startup/platform.h"
#include "support/run_task.h"
#include "support/temp_config.h"
#include "ui/root_view.h"
#include "app/desktop_app.h"
#include "ui/theme_controller.h"
#include "ui/ui_services.h"

#include <QApplication>
#include <QPixmapCache>
#include <QTcpServer>
#include <QTest>

using namespace vv;

namespace tst_desktop_startup {

class TestDesktopStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void realStepsFollowTheStoredTheme_data();
    void realStepsFollowTheStoredTheme();
    void sceneWaitsForTheFirstShow_data();
    void sceneWaitsForTheFirstShow();
};

namespace {
// A settled store on a port nothing answers on.
void settledStore(const QString &themeMode);

// A port nothing listens on, so the hand-off to a running instance finds none.
qint64 unusedLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

void settledStore(const QString &themeMode)
{
    auto store = JsonFilePreferencesStore::open(JsonFilePreferencesStore::defaultPath());
    test::runTask(store->setInt(prefkey::version, currentSchemaVersion));
    test::runTask(store->setBool(prefkey::welcomeCompleted, true));
    test::runTask(store->setString(prefkey::themeMode, themeMode));
    test::runTask(store->setInt(prefkey::port, unusedLoopbackPort()));
}
} // namespace

void TestDesktopStartup::realStepsFollowTheStoredTheme_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("systemDark");
    QTest::addColumn<Brightness>("atStart");
    QTest::addColumn<Brightness>("afterSystemFlips");
    QTest::newRow("dark on a light system") << QStringLiteral("dark") << false << Brightness::dark << Brightness::dark;
    QTest::newRow("light on a dark system")
        << QStringLiteral("light") << true << Brightness::light << Brightness::light;
    QTest::newRow("system, light") << QStringLiteral("system") << false << Brightness::light << Brightness::dark;
    QTest::newRow("system, dark") << QStringLiteral("system") << true << Brightness::dark << Brightness::light;
}

void TestDesktopStartup::realStepsFollowTheStoredTheme()
{
    QFETCH(QString, mode);
    QFETCH(bool, systemDark);
    QFETCH(Brightness, atStart);
    QFETCH(Brightness, afterSystemFlips);
    if (!isDesktop())
        QSKIP("the desktop start-up steps");
    test::TempConfig config;
    settledStore(mode);
    QPixmapCache::setCacheLimit(10240);

    DesktopShell d;
    buildDesktopShell(d, nullptr);
    StartupSteps steps = desktopStartupSteps(d);
    // The system's brightness as the platform would report it, once the view exists.
    const auto initWindowManager = steps.initWindowManager;
    steps.initWindowManager = [&] {
        initWindowManager();
        d.ui->theme().setSystemDark(systemDark);
    };
    // Linux supplies no dynamic colour; a platform that does is stood in for here.
    steps.loadDynamicColors = []() -> QCoro::Task<OptionalDynamicColors> { co_return DynamicColors{0xFF1565C0}; };

    QVERIFY(test::runTask(initDesktop(&d, {QStringLiteral("-startup")}, steps)));
    QVERIFY(d.container);
    ui::ThemeController &theme = d.ui->theme();

    QCOMPARE(d.window.brightness(), atStart);
    QCOMPARE(QPixmapCache::cacheLimit(), 131072); // KiB: 128 MiB
    QCOMPARE(theme.seed(), QColor::fromRgb(0xFF1565C0));

    theme.setSystemDark(!systemDark);
    QCOMPARE(d.window.brightness(), afterSystemFlips);
    d.container.reset();
}

void TestDesktopStartup::sceneWaitsForTheFirstShow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("shownAtStart");
    QTest::newRow("started hidden") << QStringList{QStringLiteral("-startup")} << false;
    QTest::newRow("started shown") << QStringList{} << true;
}

// Offscreen there is no tray, and no one a hidden start must be shown to.
void TestDesktopStartup::sceneWaitsForTheFirstShow()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, shownAtStart);
    if (!isDesktop())
        QSKIP("the desktop start-up steps");
    test::TempConfig config;
    settledStore(QStringLiteral("light"));

    DesktopShell d;
    buildDesktopShell(d, nullptr);
    QVERIFY(test::runTask(initDesktop(&d, arguments, desktopStartupSteps(d))));
    QVERIFY(d.container);
    test::settle();
    QCOMPARE(bool(d.rootView), shownAtStart);
    QCOMPARE(d.window.isVisible(), shownAtStart);
    // The geometry is restored into the window manager all the same.
    QVERIFY(d.window.size().width() >= 400 && d.window.size().height() >= 500);

    test::runTask(d.shell->showWindow());
    QVERIFY(d.rootView);
    QVERIFY(d.window.isVisible());
    QCOMPARE(d.window.window()->minimumSize(), QSize(400, 500));
    d.rootView.reset();
    d.container.reset();
}

QTEST_MAIN(TestDesktopStartup)
} // namespace tst_desktop_startup

#include "tst_desktop_startup.moc"
