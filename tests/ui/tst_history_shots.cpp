// Screenshots of the history page for looking at it: many entries of every kind, the chip row
// overflowing, the selection mode, the details sheet, the row menu and an empty history, in light
// and dark, in English, Arabic, German and Finnish, wide and compact. Runs only with VV_SHOTS_DIR
// set, under an X server (not offscreen, which drops the elevated surfaces):
//   VV_SHOTS_DIR=/tmp/shots QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x1000x24" build/tests/ui_tst_history_shots
// With VV_SHOTS_LANGUAGES (tags, comma-separated) it takes the list instead, wide and compact in
// light (and dark where VV_SHOTS_DARK names the tag), for looking at each language.
#include "core/l10n/locale_settings.h"
#include "core/stores/favorite_devices.h"
#include "core/stores/power_history.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "support/view_checks.h"
#include "ui/history/history_page_controller.h"
#include "ui/root_view.h"
#include "ui/theme_controller.h"

#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using namespace vv;
using namespace vv::ui;
using namespace Qt::Literals::StringLiterals;

namespace tst_history_shots {

namespace {
// Must run before the fixture attaches the UI, as shots() does. The three favorites carry
// fingerprints f1 to f3, and history entries reuse them, while f4 to f8 belong to devices that are
// not saved. shots() reads rows up to index 8, so at least nine entries have to be shown; thirteen
// are added here.
void fill(ProviderContainer &c)
{
    auto &favorites = c.read(favoriteDevicesProvider);
    // f2 has two names, the alias and a long edited one, while the history entry for f2 further
    // down records the plain alias "Gaming PC".
    const QList<FavoriteDevice> saved{
        {.id = u"k1"_s, .fingerprint = u"f1"_s, .alias = u"Office Mac"_s, .deviceType = DeviceType::mac},
        {.id = u"k2"_s,
         .fingerprint = u"f2"_s,
         .alias = u"Gaming PC"_s,
         .deviceType = DeviceType::windows,
         .editedAlias = u"Wohnzimmer-Arbeitsplatzrechner mit langem Namen"_s},
        {.id = u"k3"_s, .fingerprint = u"f3"_s, .alias = u"Media Server"_s, .deviceType = DeviceType::linux}};
    for (const auto &f : saved)
        test::runTask(favorites.dispatch(SaveFavoriteAction{f}));
    auto &h = c.read(powerHistoryProvider);
    using D = PowerHistoryDirection;
    using R = PowerHistoryResult;
    // Fields left out of the details keep their defaults, so each entry states just what it has.
    // The designated initializers must follow the declaration order of HistoryDetails, or the file
    // does not compile.
    auto add = [&](PowerAction a, D d, R r, HistoryDetails details) {
        test::runTask(h.addHistoryEntry(PowerHistoryRecord{a, d, r, details}));
    };
    // An entry with neither alias nor fingerprint: the IP address is all that tells where the
    // request came from.
    add(PowerAction::sleep, D::incoming, R::ignored,
        {.ip = u"192.168.1.77"_s, .statusCode = 400, .reason = u"malformed"_s});
    add(PowerAction::wake, D::outgoing, R::performed,
        {.alias = u"Office Mac"_s, .deviceType = DeviceType::mac, .fingerprint = u"f1"_s});
    // 5400 seconds is an hour and a half, so the duration text needs both hours and minutes; the
    // 1800 further down is half an hour.
    add(PowerAction::keepAwake, D::local, R::performed, {.alias = u"This Device"_s, .seconds = 5400});
    add(PowerAction::keepAwakeStop, D::local, R::performed, {.seconds = 5400, .reason = u"keep-awake-elapsed"_s});
    // No device type is given here, unlike the wake entry above, so a row without a recorded type
    // is in the pictures too.
    add(PowerAction::shutdown, D::outgoing, R::failed,
        {.alias = u"Gaming PC"_s, .fingerprint = u"f2"_s, .statusCode = 429});
    add(PowerAction::restart, D::incoming, R::performed, {.alias = u"Media Server"_s, .fingerprint = u"f3"_s});
    add(PowerAction::lock, D::outgoing, R::failed,
        {.alias = u"Büro-Laptop"_s, .fingerprint = u"f4"_s, .reason = u"network-error"_s});
    add(PowerAction::displayOff, D::outgoing, R::performed, {.alias = u"Küche 🍳 Tablet"_s, .fingerprint = u"f5"_s});
    add(PowerAction::displayOn, D::incoming, R::performed, {.alias = u"Garage"_s, .fingerprint = u"f6"_s});
    add(PowerAction::logout, D::local, R::failed, {.reason = u"automationNotPermitted"_s});
    add(PowerAction::keepAwakeStop, D::outgoing, R::ignored,
        {.alias = u"Office Mac"_s, .fingerprint = u"f1"_s, .reason = u"invalid-state"_s});
    add(PowerAction::keepAwake, D::outgoing, R::performed,
        {.alias = u"Studio"_s, .fingerprint = u"f7"_s, .seconds = 1800});
    // A right-to-left name inside the left-to-right languages; in Arabic the Latin names are the
    // reverse case.
    add(PowerAction::sleep, D::outgoing, R::performed, {.alias = u"مكتب أحمد"_s, .fingerprint = u"f8"_s});
}
} // namespace

// One data-driven test: initTestCase() settles the output directory, shots_data() builds the
// matrix, and shots() renders and saves one picture for each row.
class TestHistoryShots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void shots_data();
    void shots();

private:
    // Default-built, this is the current directory; initTestCase() points it elsewhere before the
    // first shot is saved.
    QDir out;
};

void TestHistoryShots::initTestCase()
{
    const QString dir = qEnvironmentVariable("VV_SHOTS_DIR");
    // A skip in initTestCase() skips the whole class, so neither the rows nor the directory are
    // made. An unset variable and an empty one both read as an empty string.
    if (dir.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        QSKIP("screenshots only with VV_SHOTS_DIR under an X server");
    out = QDir(dir);
    // Makes the directory itself together with missing parents, since saving an image does not
    // create directories.
    out.mkpath(u"."_s);
}

// The row name becomes the file name of the picture, so it has to be unique and usable as a file
// name. Without a language list there are 40 rows: five states with three rows in each of two
// themes, plus two compact light ones.
void TestHistoryShots::shots_data()
{
    QTest::addColumn<QString>("state"); // list, selection, details, menu, empty
    QTest::addColumn<AppLocale>("language");
    QTest::addColumn<ThemeMode>("theme");
    QTest::addColumn<QSize>("size");
    const QSize wide(1280, 800), compact(420, 860);
    // Skipping empty parts makes an unset variable an empty list, which selects the default
    // matrix, and lets "de,,fi" count as two tags.
    const QStringList languages = qEnvironmentVariable("VV_SHOTS_LANGUAGES").split(u',', Qt::SkipEmptyParts);
    if (!languages.isEmpty()) {
        const QStringList dark = qEnvironmentVariable("VV_SHOTS_DARK").split(u',', Qt::SkipEmptyParts);
        for (const QString &tag : languages) {
            const std::optional<AppLocale> language = appLocaleFromTag(tag);
            QVERIFY2(language, qPrintable(tag));
            for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
                // The tag is compared as text, so it must be spelled alike in both variables. With
                // languages "fi,ar" and dark "ar", fi gets two rows and ar four.
                if (theme == ThemeMode::dark && !dark.contains(tag))
                    continue;
                const QString t = theme == ThemeMode::light ? u"light"_s : u"dark"_s;
                QTest::newRow(qPrintable(u"list-"_s + tag + u"-wide-"_s + t))
                    << u"list"_s << *language << theme << wide;
                QTest::newRow(qPrintable(u"list-"_s + tag + u"-compact-"_s + t))
                    << u"list"_s << *language << theme << compact;
            }
        }
        // Keeps the default matrix from being added on top of the language rows.
        return;
    }
    for (const QString &state : {u"list"_s, u"selection"_s, u"details"_s, u"menu"_s, u"empty"_s}) {
        for (const ThemeMode theme : {ThemeMode::light, ThemeMode::dark}) {
            const QString t = theme == ThemeMode::light ? u"light"_s : u"dark"_s;
            QTest::newRow(qPrintable(state + u"-en-wide-"_s + t)) << state << AppLocale::en << theme << wide;
            QTest::newRow(qPrintable(state + u"-ar-wide-"_s + t)) << state << AppLocale::ar << theme << wide;
            QTest::newRow(qPrintable(state + u"-de-compact-"_s + t)) << state << AppLocale::de << theme << compact;
        }
        // These two stand outside the theme loop, so compact Finnish and compact Arabic are drawn
        // in light alone.
        QTest::newRow(qPrintable(state + u"-fi-compact-light"_s))
            << state << AppLocale::fi << ThemeMode::light << compact;
        QTest::newRow(qPrintable(state + u"-ar-compact-light"_s))
            << state << AppLocale::ar << ThemeMode::light << compact;
    }
}

void TestHistoryShots::shots()
{
    QFETCH(QString, state);
    QFETCH(AppLocale, language);
    QFETCH(ThemeMode, theme);
    QFETCH(QSize, size);
    test::UiFixture f;
    // The entries go in before attach(), so the page finds them when it is created; the "empty"
    // state simply leaves this out.
    if (state != QLatin1String("empty"))
        fill(f.container);
    f.attach();
    test::runTask(LocaleSettings::instance().selectLocale(language));
    f.ui->theme().setThemeMode(theme);
    applyDefaultStyle();
    QQmlComponent frame(f.engine.get());
    // Later children are drawn over earlier ones: background, page, then the navigator's routes,
    // with snack bars on top. Mirroring is set on the window and inherited, so one binding turns
    // the whole frame for Arabic.
    frame.setData(QByteArrayLiteral(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velvane
ApplicationWindow {
    visible: true
    color: Theme.surface
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface
    LayoutMirroring.enabled: Tr.rightToLeft
    LayoutMirroring.childrenInherit: true
    PageBackground { anchors.fill: parent }
    HistoryPage { objectName: "page"; anchors.fill: parent; anchors.topMargin: 56 }
    NavigatorView { anchors.fill: parent }
    SnackBarHost { anchors.fill: parent }
}
)"),
                  QUrl(u"qrc:/VelvaneShots/Frame.qml"_s));
    // Declared after the fixture and therefore destroyed before it, so the window is gone before
    // the engine it runs on. A failed create() gives null, which the check below reports with the
    // QML error.
    std::unique_ptr<QObject> made(frame.create());
    auto *window = qobject_cast<QQuickWindow *>(made.get());
    QVERIFY2(window, qPrintable(frame.errorString()));
    window->resize(size);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *controller = window->findChild<HistoryPageController *>();
    QVERIFY(controller);
    const auto rows = controller->shownEntries();
    if (state == QLatin1String("selection")) {
        // The long press starts the selection and two more rows join it. Rows 1, 3 and 4 leave row
        // 2 unselected between selected ones.
        controller->longPress(rows.at(1).id);
        controller->addToSelection(rows.at(3).id);
        controller->addToSelection(rows.at(4).id);
    } else if (state == QLatin1String("details")) {
        controller->showDetails(rows.at(8).id);
    } else if (state == QLatin1String("menu")) {
        QQuickItem *button = test::findItemIn(window->contentItem(), u"rowMenuButton"_s);
        QVERIFY(button);
        // Emits the button's signal by name, without a pointer event, so the menu opens wherever
        // the button lies.
        QMetaObject::invokeMethod(button, "clicked");
    }
    // Keeps the event loop running so that opening sheets and menus can finish moving before the
    // grab.
    QTest::qWait(900);
    // Cut texts are logged for the reader and do not fail the test.
    for (const QString &cut : test::cutTexts(window->contentItem()))
        qInfo("cut: %s", qPrintable(cut));
    const QImage image = window->grabWindow();
    // The tag names the file, for example menu-ar-wide-dark.png.
    QVERIFY(image.save(out.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".png"_s)));
    f.ui->navigator().maybePop();
    QTest::qWait(300);
    // The language lives in a process-wide instance that outlasts this fixture, so it is put back
    // to English.
    test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en));
}

QTEST_MAIN(TestHistoryShots)
} // namespace tst_history_shots

#include "tst_history_shots.moc"
