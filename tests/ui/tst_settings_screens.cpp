// Screenshots of the settings page, its dialogs and the quick options sheet, for looking at them:
// light and dark, a custom accent colour, right to left and long texts, wide and compact.
// Skipped unless VELVANE_SHOTS names a folder; run under an X server for a faithful picture:
//   VELVANE_SHOTS=/tmp/shots QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x900x24" build/tests/ui_tst_settings_screens
#include "core/l10n/locale_settings.h"
#include "core/settings/persistence_service.h"
#include "net/wol/wake_sender.h"
#include "support/fake_wake_platform.h"
#include "support/run_task.h"
#include "support/settings_fixture.h"
#include "support/view_checks.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/theme_controller.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using namespace vv;
using namespace vv::ui;

namespace tst_settings_screens {

// Loads the settings views in a test window, once per data row of language, theme and accent
// colour, and saves a PNG of one state after another. Cut texts and unnamed controls are merely
// logged, while a window that is not exposed or a picture that cannot be saved fails the row.
// Preferences, the wake platform and the language are set before the first view loads; then come
// the wide page, the dialogs opened over it and the compact window. The language sits in
// LocaleSettings::instance(), which outlives a row, so a row picks its own and returns to English
// at its end.
class TestSettingsScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shots_data();
    void shots();
};

void TestSettingsScreens::shots_data()
{
    QTest::addColumn<int>("locale");
    QTest::addColumn<QString>("theme");
    // A 64-bit column because an opaque ARGB value such as 0xFF8E24AA (4287505578) does not fit a
    // signed 32-bit int.
    QTest::addColumn<qint64>("accent"); // 0: none stored
    QTest::newRow("en-light") << int(AppLocale::en) << QStringLiteral("light") << qint64(0);
    QTest::newRow("en-dark") << int(AppLocale::en) << QStringLiteral("dark") << qint64(0);
    QTest::newRow("en-custom") << int(AppLocale::en) << QStringLiteral("light") << qint64(0xFF8E24AA);
    QTest::newRow("en-custom-dark") << int(AppLocale::en) << QStringLiteral("dark") << qint64(0xFF00897B);
    QTest::newRow("ar-light") << int(AppLocale::ar) << QStringLiteral("light") << qint64(0);
    QTest::newRow("ar-dark") << int(AppLocale::ar) << QStringLiteral("dark") << qint64(0);
    QTest::newRow("de-light") << int(AppLocale::de) << QStringLiteral("light") << qint64(0);
    QTest::newRow("fi-dark") << int(AppLocale::fi) << QStringLiteral("dark") << qint64(0);
}

void TestSettingsScreens::shots()
{
    const QString folder = qEnvironmentVariable("VELVANE_SHOTS");
    if (folder.isEmpty())
        QSKIP("VELVANE_SHOTS is not set");
    QFETCH(int, locale);
    QFETCH(QString, theme);
    QFETCH(qint64, accent);
    // Makes missing parent folders too and is content with a folder that exists. Its result is not
    // looked at, so a folder that cannot be made shows up when image.save fails.
    QDir().mkpath(folder);
    // The row's name starts every file name, as in "en-light-page-wide-top.png", so rows do not
    // overwrite one another's pictures.
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    PrefMap prefs{{prefkey::themeMode, theme}, {prefkey::fullNetScan, false}, {prefkey::saveHistory, true}};
    // With 0 the key stays out of the preferences altogether, so the row shows the state with no
    // stored colour rather than a stored colour of 0.
    if (accent)
        prefs.insert(prefkey::primaryColor, accent);
    test::SettingsFixture s(prefs);
    // Wake-on-LAN off, so its status tile shows its longest advice.
    auto wake = std::make_shared<test::FakeWakePlatform>();
    wake->power = QStringLiteral(" womp 0\n");
    s.f.container.override(wakePlatformProvider, std::shared_ptr<WakePlatform>(wake));
    test::runTask(LocaleSettings::instance().selectLocale(AppLocale(locale)));
    // The QVERIFY in here returns from this lambda, not from shots(): a picture that cannot be
    // written marks the row as failed, but the following steps still run.
    auto save = [&](const QString &name) {
        QTest::qWait(500); // animations
        const QImage image = s.f.window()->grabWindow();
        const QString file = tag + QLatin1Char('-') + name;
        QVERIFY(image.save(folder + QLatin1Char('/') + file + QStringLiteral(".png")));
        // Where to look first: texts shown cut, controls without a name.
        for (const QString &cut : test::cutTexts(s.f.window()->contentItem()))
            qInfo().noquote() << file << "cut:" << cut;
        for (const QString &unnamed : test::unnamedControls(s.f.window()->contentItem()))
            qInfo().noquote() << file << "unnamed:" << unnamed;
    };
    // The window's own colour shows wherever a view paints nothing, and it would be white in the
    // dark rows too. This copies the current surface colour once, without a binding, so it is
    // called after each loadView.
    auto paint = [&] { s.f.window()->setColor(s.f.ui->theme().surface()); };

    // The tab in a wide window: top and bottom of the cards.
    s.f.loadView(QStringLiteral("SettingsPage.qml"), {}, QSize(1280, 800));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    paint();
    // Steps the fixture's timers forward, which the real waiting in save() does not do.
    s.f.timers.advance(Millis(1500)); // the status check's least time
    save(QStringLiteral("page-wide-top"));
    QQuickItem *scroller = s.f.findItem(QStringLiteral("settingsScroller"));
    QVERIFY(scroller);
    // The lowest scroll position is the content's height less the visible height: 2000 of content
    // in a view of 800 gives 1200.
    scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
    save(QStringLiteral("page-wide-bottom"));
    scroller->setProperty("contentY", 0);

    Navigator &nav = s.f.ui->navigator();
    // One entry per dialog or sheet: the ending of the picture's name, the QML file, how it is
    // opened and the properties it starts with.
    const struct {
        const char *name;
        const char *file;
        RouteKind kind;
        QVariantMap properties;
    } routes[] = {
        {"network",
         "NetworkSettingsDialog.qml",
         RouteKind::Dialog,
         {{QStringLiteral("port"), 41285},
          {QStringLiteral("multicastAddress"), QStringLiteral("224.0.0.192")},
          {QStringLiteral("scanIpRange"), QStringLiteral("192.168.0.1-99")},
          {QStringLiteral("multicastScan"), true},
          {QStringLiteral("mdnsScan"), true},
          {QStringLiteral("fullNetScan"), false}}},
        {"language", "LanguageDialog.qml", RouteKind::Dialog, {}},
        {"accent",
         "AccentColorDialog.qml",
         RouteKind::Dialog,
         {{QStringLiteral("initialColor"), accent ? QVariant(accent) : QVariant()}}},
        {"quick-options", "QuickOptionsSheet.qml", RouteKind::Sheet, {}},
    };
    for (const auto &r : routes) {
        Route *route = nav.open(
            RouteSpec{r.kind, Navigator::kitUrl(QString::fromLatin1(r.file)), r.properties, PageTransition::Material});
        save(QString::fromLatin1(r.name));
        // Compares the characters; comparing r.name itself with the literal would compare two
        // pointers.
        if (QByteArray(r.name) == "network") {
            // A group and a range that are refused: OK closes with the error over the page.
            QQuickItem *group = s.f.findItem(QStringLiteral("multicastField"));
            QQuickItem *range = s.f.findItem(QStringLiteral("rangeField"));
            QVERIFY(group && range);
            group->setProperty("text", QStringLiteral("192.168.1.1"));
            range->setProperty("text", QStringLiteral("8.8.8.1-254"));
            save(QStringLiteral("network-refused"));
            // Emits the button's signal directly, without a mouse event. If no okButton is found
            // nothing is emitted, and the wait for the snack bar below fails the row.
            if (QQuickItem *ok = s.f.findItem(QStringLiteral("okButton")))
                QMetaObject::invokeMethod(ok, "clicked");
            SnackBarController &bars = s.f.ui->snackBars();
            QVERIFY(test::waitUntil([&] { return bars.isVisible(); }));
            save(QStringLiteral("network-error"));
            // Takes the error bar away by its serial and lets it leave, so it does not show in the
            // next dialog's pictures.
            bars.dismiss(bars.serial());
            QTest::qWait(300);
            // OK has already closed this dialog, so route->close() below must not be reached for
            // it.
            continue;
        }
        if (QByteArray(r.name) == "accent") {
            if (QQuickItem *custom = s.f.findItem(QStringLiteral("customTab")))
                test::clickItem(s.f.window(), custom);
            save(QStringLiteral("accent-custom"));
        }
        route->close();
        QTest::qWait(300);
    }

    // Standalone over a compact window, as the drawer pushes it.
    s.f.loadView(QStringLiteral("PowerPage.qml"), {}, QSize(420, 820));
    QVERIFY(QTest::qWaitForWindowExposed(s.f.window()));
    paint();
    // Opened on top of PowerPage without a transition, so no page animation has to finish before
    // the picture.
    nav.open(RouteSpec{RouteKind::Page,
                       Navigator::kitUrl(QStringLiteral("SettingsPage.qml")),
                       {{QStringLiteral("standalone"), true}},
                       PageTransition::None});
    s.f.timers.advance(Millis(1500));
    save(QStringLiteral("page-standalone"));
    nav.open(RouteSpec{RouteKind::Dialog,
                       Navigator::kitUrl(QStringLiteral("AccentColorDialog.qml")),
                       {{QStringLiteral("initialColor"), QVariant()}},
                       PageTransition::Material});
    save(QStringLiteral("accent-compact"));
    test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en));
}

QTEST_MAIN(TestSettingsScreens)
} // namespace tst_settings_screens

#include "tst_settings_screens.moc"
