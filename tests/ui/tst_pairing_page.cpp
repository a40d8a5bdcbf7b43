// The incoming pairing page over a real pairing route: a request from another instance on loopback
// shows the page, and what the user does there is what the requester hears.
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/models/enums.h"
#include "net/pairing_instance.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "support/view_checks.h"
#include "ui/devices/device_rules.h"
#include "ui/devices/pairing_request_page.h"
#include "ui/snack_bar.h"
#include "ui/theme_controller.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using namespace vv;
using namespace vv::ui;

namespace tst_pairing_page {

namespace {

// The window of the target instance, its page and the requester.
struct Pairing {
    // The requester's name is a parameter because tests pass markup and very long names to see how
    // the page shows them. The target is always "Bee", which declinedText() relies on.
    explicit Pairing(QSize window = {1000, 720}, QString requesterName = QStringLiteral("Ay"))
        : prompt(f.ui->navigator()), target(1, QStringLiteral("Bee"), &prompt), requester(0, std::move(requesterName))
    {
        f.attach();
        // The power page only serves as the view under the pairing page. It is loaded before any
        // request is sent, because the prompt shows a page only while the navigator has a view.
        f.loadView(QStringLiteral("PowerPage.qml"), {}, window);
        // Keeps the device name in the requester's settings equal to the alias it was started
        // with, so both sources give the same name.
        requester.services.settings_.deviceName = requester.start.alias;
    }

    // Sends the request; true once the requester has its answer.
    std::shared_ptr<bool> request()
    {
        // The flag is shared between the caller and the coroutine, so it stays valid whichever of
        // the two ends first. The coroutine gets all it needs as parameters, which live in its own
        // frame; captures would die with the temporary lambda. Only the client is a bare pointer
        // into this struct, so a test waits for the flag before its Pairing goes out of scope.
        auto done = std::make_shared<bool>(false);
        [](PairingClient *client, Device device, std::shared_ptr<bool> d) -> QCoro::Task<void> {
            co_await client->pair(device, false);
            *d = true;
        }(&requester.client, target.asDevice(), done);
        // Returns while the request is still open. The task runs on by itself, and the flag turns
        // true after any answer, approval or decline, so a test must look at errors and favourites
        // to tell which it was.
        return done;
    }

    // Gives null while no such item exists. Tests use that both to wait for the page and to see
    // that it has gone.
    QQuickItem *item(const char *name) const { return f.findItem(QString::fromLatin1(name)); }
    PairingRequestPageController *page() const
    {
        // Looked up afresh on each call, since the controller exists only while a pairing page is
        // open.
        return test::findObject<PairingRequestPageController>(f.window()->contentItem());
    }

    // The order of these members matters: the prompt takes the navigator out of the fixture and
    // the target takes the prompt's address. They are built from top to bottom and destroyed in
    // reverse, so neither is left pointing at something already gone.
    test::UiFixture f;
    ViewPairingPrompt prompt;
    test::PairingInstance target;
    test::PairingInstance requester;
};

// What the requester reports when it is turned down, headed by the target's alias. A click on
// decline, a closed page and a request that ran out of time all end in this same text.
QString declinedText() { return QStringLiteral("Bee: Pairing request declined"); }

} // namespace

// Each test builds its own Pairing, so no favourites, timers or open pages carry over from one to
// the next. The language is the exception, being held by a process-wide instance.
class TestPairingPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs after each data row, also after a failed one. Some tests select another language, while
    // texts such as "Paired with Ay" are compared in English.
    void cleanup() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }

    void answers_data();
    void answers();
    void advancedEditsReachTheRequester();
    void approvingAGoneRequestStoresNothing();
    void withoutAWindowNoPageIsShown();
    void layout_data();
    void layout();
    void answersShowWithoutScrolling_data();
    void answersShowWithoutScrolling();
    void everyControlIsNamed();
    void pageHidesWhatIsBehind();
    void shots_data();
    void shots();
};

// The second row pins down that the first answer counts: a decline right after an approval changes
// nothing. The last three rows are different ways to turn the request down and must look the same
// to the requester.
void TestPairingPage::answers_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("approved");
    QTest::newRow("approve") << "approve" << true;
    QTest::newRow("approve, then decline at once") << "approve+decline" << true;
    QTest::newRow("decline") << "decline" << false;
    QTest::newRow("close button") << "close" << false;
    QTest::newRow("escape") << "escape" << false;
}

void TestPairingPage::answers()
{
    QFETCH(QString, how);
    QFETCH(bool, approved);
    Pairing p;
    const auto done = p.request();
    QQuickItem *approve = nullptr;
    // The request travels over a real socket, so the page appears some turns of the event loop
    // later. The assignment inside the check is repeated until it yields an item.
    QTRY_VERIFY((approve = p.item("approveButton")));
    QCOMPARE(p.target.services.windowShown, 1); // brought to the front first
    QCOMPARE(p.item("requesterName")->property("text").toString(), QStringLiteral("Ay"));
    QCOMPARE(p.item("requesterAddress")->property("text").toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(p.target.pending());
    QTest::qWait(350); // the fade-in

    if (how == QLatin1String("approve")) {
        test::clickItem(p.f.window(), approve);
    } else if (how == QLatin1String("approve+decline")) {
        // Both calls go straight to the controller with no event loop turn between them, which two
        // clicks could not guarantee. The decline therefore comes before anything queued by the
        // approval has run.
        p.page()->approve();
        p.page()->decline();
    } else if (how == QLatin1String("decline")) {
        test::clickItem(p.f.window(), p.item("declineButton"));
    } else if (how == QLatin1String("close")) {
        test::clickItem(p.f.window(), p.item("closePairingPage"));
    } else {
        // In the application Escape is handled by a shortcut in the root view, so here the key
        // press alone is not enough and the pop it would cause is made by hand.
        QTest::keyClick(p.f.window(), Qt::Key_Escape);
        p.f.ui->navigator().maybePop(); // the root view's shortcut; the test frame has none
    }
    // Once this holds, the requester has handled the answer, so the stores of both sides can be
    // read below without further waiting.
    QVERIFY(test::waitUntil([&] { return *done; }, 10000));
    QVERIFY(!p.target.pending());
    const QList<FavoriteDevice> inRequester = p.requester.services.favorites();
    const QList<FavoriteDevice> inTarget = p.target.services.favorites();
    if (!approved) {
        // Compares the whole list, so a second message for the same decline would fail as well.
        QCOMPARE(p.requester.ui.errors, QStringList{declinedText()});
        QVERIFY(inRequester.isEmpty());
        QVERIFY(inTarget.isEmpty());
        // Leaving the page takes some time, so its button is waited for rather than checked at
        // once.
        QTRY_VERIFY(!p.item("approveButton"));
        return;
    }
    // Prints what the requester reported if the pairing failed, which says more than the wrong
    // list size would.
    QVERIFY2(p.requester.ui.errors.isEmpty(), qPrintable(p.requester.ui.errors.join(QLatin1Char('\n'))));
    QCOMPARE(inRequester.size(), 1);
    QCOMPARE(inTarget.size(), 1);
    // Crossed keys: each side's own key is the other's pairId.
    QCOMPARE(inRequester.first().pairId, std::optional(inTarget.first().id));
    // The same check in the other direction. If only one side held the other's key, the pairing
    // would work one way only.
    QCOMPARE(inTarget.first().pairId, std::optional(inRequester.first().id));
    QCOMPARE(inTarget.first().fingerprint, p.requester.identity.fingerprint);
    // This message belongs to the target, whose user approved, and names the requester.
    QCOMPARE(p.f.ui->snackBars().message(), QStringLiteral("Paired with Ay"));
    QTRY_VERIFY(!p.item("approveButton"));
}

// Changes made under the advanced options must land in two places: in the target's favourite, and
// in the reply from which the requester learns its permissions.
void TestPairingPage::advancedEditsReachTheRequester()
{
    Pairing p;
    const auto done = p.request();
    QTRY_VERIFY(p.item("advancedButton"));
    // Lets the page finish fading in before the click, so that the button is in place and takes
    // it.
    QTest::qWait(350);
    test::clickItem(p.f.window(), p.item("advancedButton"));
    QQuickItem *edit = nullptr;
    QTRY_VERIFY((edit = p.item("editNameButton")));
    QTest::qWait(200);
    test::clickItem(p.f.window(), edit);
    QQuickItem *field = p.item("nameField");
    // Key clicks are sent to the window and end up at whichever item has the focus, so typing must
    // wait until the field has it.
    QTRY_VERIFY(field->hasActiveFocus());
    // Empties the field first; otherwise the typed letters would be added to the name already
    // there.
    QMetaObject::invokeMethod(field, "clear");
    for (const QChar c : QStringLiteral("Lab"))
        QTest::keyClick(p.f.window(), c.toLatin1());
    test::clickItem(p.f.window(), p.item("permission6")); // shut down off
    test::clickItem(p.f.window(), p.item("okButton"));
    // The page shows the new name before the request is answered, so the user sees what will be
    // stored.
    QTRY_COMPARE(p.item("requesterName")->property("text").toString(), QStringLiteral("Lab"));

    // A click on a disabled button would be lost without any error, so the test waits until it can
    // be pressed.
    QTRY_VERIFY(p.item("approveButton")->isEnabled());
    test::clickItem(p.f.window(), p.item("approveButton"));
    QVERIFY(test::waitUntil([&] { return *done; }, 10000));
    // The default set with just the shutdown bit cleared. Comparing against the full mask also
    // proves that no other permission changed.
    const qint64 edited = defaultAllowedPowerActions & ~actionBit(PowerAction::shutdown);
    const QList<FavoriteDevice> inTarget = p.target.services.favorites();
    QCOMPARE(inTarget.size(), 1);
    // The edit is kept beside the name the requester sent, not in place of it: editedAlias becomes
    // "Lab" while alias stays "Ay".
    QCOMPARE(inTarget.first().editedAlias, std::optional(QStringLiteral("Lab")));
    QCOMPARE(inTarget.first().alias, QStringLiteral("Ay"));
    QCOMPARE(inTarget.first().allowedPowerActions, edited);
    // The requester learns what it may send from the reply.
    QCOMPARE(p.requester.services.favorites().first().remoteAllowedPowerActions, edited);
    QCOMPARE(p.f.ui->snackBars().message(), QStringLiteral("Paired with Lab"));
}

// The page can outlive the request it shows. Approving then must report the expiry and leave the
// store untouched, since the requester would never learn the key.
void TestPairingPage::approvingAGoneRequestStoresNothing()
{
    Pairing p;
    const auto done = p.request();
    QTRY_VERIFY(p.item("approveButton"));
    QTest::qWait(350);
    // The server restarted meanwhile: its slot no longer holds this request.
    p.target.state = ServerState{.alias = QStringLiteral("Bee"), .port = p.target.start.port};
    test::clickItem(p.f.window(), p.item("approveButton"));
    QTRY_COMPARE(p.f.ui->snackBars().message(),
                 LocaleSettings::instance().currentTranslations()->pairingPage().expired());
    QCOMPARE(p.f.ui->snackBars().icon(), QStringLiteral("error"));
    QTRY_VERIFY(!p.item("approveButton"));
    QVERIFY(p.target.services.favorites().isEmpty());
    // The empty list alone would also fit a favourite that was saved and removed again; the count
    // of saves rules that out.
    QCOMPARE(p.target.services.saves, 0);
    // The requester hears the decline once the wait for a decision is over.
    QVERIFY(!*done);
    // Moves the test's clock to the end of the decision time instead of waiting for it in real
    // time.
    p.target.timers.advance(PairingRoute::decisionTimeout);
    QVERIFY(test::waitUntil([&] { return *done; }, 10000));
    QCOMPARE(p.requester.ui.errors, QStringList{declinedText()});
    QVERIFY(p.requester.services.favorites().isEmpty());
}

// With no view to show the page in, nobody can answer. The request must then simply run out and
// reach the requester as a decline.
void TestPairingPage::withoutAWindowNoPageIsShown()
{
    Pairing p;
    p.f.ui->navigator().setHasView(false);
    const auto done = p.request();
    // Waits for the timer as well as for the request. Advancing the clock before the timer is set
    // would not reach it, and the requester would go on waiting.
    QVERIFY(test::waitUntil([&] { return p.target.pending() && p.target.timers.pending() == 1; }));
    QCOMPARE(p.f.ui->navigator().depth(), 0);
    p.target.timers.advance(PairingRoute::decisionTimeout);
    QVERIFY(test::waitUntil([&] { return *done; }, 10000));
    QCOMPARE(p.requester.ui.errors, QStringList{declinedText()});
}

// The first two rows sit on either side of the height limit, at the same width, so only the height
// can make the difference: 605 is compact, 606 is not.
void TestPairingPage::layout_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<bool>("compact");
    QTest::newRow("605 high: compact") << QSize(400, 605) << true;
    QTest::newRow("606 high: tall") << QSize(400, 606) << false;
    QTest::newRow("wide and tall") << QSize(1280, 800) << false;
}

void TestPairingPage::layout()
{
    QFETCH(QSize, window);
    QFETCH(bool, compact);
    // A name containing tags shows whether the page treats text from the other side as markup.
    Pairing p(window, QStringLiteral("<b>Ay</b>"));
    const auto done = p.request();
    QQuickItem *approve = nullptr;
    QTRY_VERIFY((approve = p.item("approveButton")));
    // The button's size tells which of the two layouts is in use: 200 by 70 when compact, 280 by
    // 100 otherwise.
    QCOMPARE(approve->width(), compact ? 200.0 : 280.0);
    QCOMPARE(approve->height(), compact ? 70.0 : 100.0);
    QQuickItem *name = p.item("requesterName");
    QCOMPARE(name->property("text").toString(), QStringLiteral("<b>Ay</b>"));
    QCOMPARE(name->property("textFormat").toInt(), 0); // plain text: peer text never becomes markup
    // The content column is at most 500 wide, 16 from the sides.
    QVERIFY(name->width() <= 500);
    QVERIFY(name->mapToScene(QPointF(0, 0)).x() >= 16);
    // Ends the request so that the requester's coroutine finishes before the objects it uses are
    // destroyed.
    p.page()->decline();
    QVERIFY(test::waitUntil([&] { return *done; }, 10000));
}

void TestPairingPage::answersShowWithoutScrolling_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<AppLocale>("language");
    // The window's first size, a short and narrow one (compact sizes) and the smallest it allows.
    const QSize usual(820, 680), compact(600, 560), smallest(360, 480);
    // Each language gets its own rows because the length of the labels decides how many lines they
    // need; Arabic also runs from right to left.
    for (const AppLocale language : {AppLocale::en, AppLocale::de, AppLocale::fi, AppLocale::ar})
        QTest::addRow("820x680 %s", qPrintable(localeTag(language))) << usual << language;
    for (const AppLocale language : {AppLocale::en, AppLocale::de, AppLocale::ar})
        QTest::addRow("compact %s", qPrintable(localeTag(language))) << compact << language;
    for (const AppLocale language : {AppLocale::fi, AppLocale::ar})
        QTest::addRow("smallest %s", qPrintable(localeTag(language))) << smallest << language;
}

// Both answers show whole as the page opens, whatever the window and the language; what is
// above them stays reachable by scrolling.
void TestPairingPage::answersShowWithoutScrolling()
{
    QFETCH(QSize, window);
    QFETCH(AppLocale, language);
    // Selected before the page is built, so its first layout already uses the texts of this
    // language.
    test::runTask(LocaleSettings::instance().selectLocale(language));
    // A name on two lines, the tallest the page shows.
    Pairing p(window, QStringLiteral("Arbeitsplatzrechner im Wohnzimmer mit einem sehr langen Namen"));
    const auto done = p.request();
    QTRY_VERIFY(p.item("declineButton"));
    QTest::qWait(350);
    QStringList faults;
    // Problems are collected instead of checked one by one, so a failing row names them all. A
    // check that finds nothing may add an empty text, which is taken out again below.
    for (const char *name : {"approveButton", "declineButton"}) {
        QQuickItem *answer = p.item(name);
        faults << test::outOfView(answer) << test::cutTexts(answer);
    }
    QQuickItem *body = p.item("pairingBody");
    QVERIFY(body);
    // Scrolls to the very end. With content 700 high in a body of 500 that is 200; with content of
    // 400 the difference would be -100, so it is held at 0.
    body->setProperty("contentY", std::max(0.0, body->property("contentHeight").toReal() - body->height()));
    faults << test::outOfView(p.item("advancedButton"));
    faults.removeAll(QString());
    // Answered before the checks: a page left open outlives the route's timers.
    p.page()->decline();
    QVERIFY(test::waitUntil([&] { return *done; }, 10000));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
}

void TestPairingPage::everyControlIsNamed()
{
    Pairing p;
    const auto done = p.request();
    QTRY_VERIFY(p.item("approveButton"));
    QTest::qWait(350);
    // Comparing with an empty list, rather than testing for emptiness, prints the offending
    // controls when it fails.
    QCOMPARE(test::unnamedControls(p.f.window()->contentItem()), QStringList{});
    p.page()->decline();
    QVERIFY(test::waitUntil([&] { return *done; }, 10000));
}

// Over the whole window the page is all a keyboard or a screen reader reaches: focus starts on its
// first control and Tab never leaves it.
void TestPairingPage::pageHidesWhatIsBehind()
{
    Pairing p;
    // Focus is given only in a window that is really on show, so the checks on the active item
    // need this first.
    QVERIFY(QTest::qWaitForWindowExposed(p.f.window()));
    const auto done = p.request();
    QTRY_VERIFY(p.item("approveButton"));
    QQuickItem *host = p.item("routeHost");
    QVERIFY(host);
    QTRY_COMPARE(p.f.window()->activeFocusItem(), p.item("closePairingPage"));
    // Hiding the view is what takes its controls out of the Tab order and away from a screen
    // reader; merely covering it would not.
    QTRY_VERIFY(!p.item("viewHolder")->isVisible());
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(p.f.window(), Qt::Key_Tab);
        QQuickItem *focused = p.f.window()->activeFocusItem();
        // Each press is checked on its own, and a failure prints the number of presses made before
        // it.
        QVERIFY2(focused && host->isAncestorOf(focused), qPrintable(QString::number(i)));
    }
    p.page()->decline();
    QVERIFY(test::waitUntil([&] { return *done; }, 10000));
    // The view must come back once the page has closed, or the window would stay empty.
    QTRY_VERIFY(p.item("viewHolder")->isVisible());
}

// The row names double as file names, so they must be unique and must suit the file system. The
// longer device name is used where a heading of two lines is worth looking at.
void TestPairingPage::shots_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<AppLocale>("language");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("name");
    const QSize usual(820, 680), tall(1280, 800), compact(400, 560);
    const QString office = QStringLiteral("Office Mac");
    const QString longName = QStringLiteral("Arbeitsplatzrechner im Wohnzimmer mit einem sehr langen Namen");
    QTest::newRow("en-820x680-light") << usual << AppLocale::en << false << office;
    QTest::newRow("en-820x680-dark") << usual << AppLocale::en << true << office;
    QTest::newRow("en-1280x800-light") << tall << AppLocale::en << false << office;
    QTest::newRow("en-compact-dark") << compact << AppLocale::en << true << office;
    QTest::newRow("de-820x680-light") << usual << AppLocale::de << false << longName;
    QTest::newRow("de-compact-dark") << compact << AppLocale::de << true << longName;
    QTest::newRow("fi-820x680-dark") << usual << AppLocale::fi << true << longName;
    QTest::newRow("fi-compact-light") << compact << AppLocale::fi << false << longName;
    QTest::newRow("ar-820x680-light") << usual << AppLocale::ar << false << office;
    QTest::newRow("ar-820x680-dark") << usual << AppLocale::ar << true << office;
    QTest::newRow("ar-compact-light") << compact << AppLocale::ar << false << longName;
}

// Pictures of the page for looking at it; only with VV_SHOTS_DIR, under an X server (offscreen
// drops Material's elevated surfaces):
//   VV_SHOTS_DIR=/tmp/shots QT_QPA_PLATFORM=xcb xvfb-run -a vv_tests_ui tst_pairing_page shots
void TestPairingPage::shots()
{
    const QString dir = qEnvironmentVariable("VV_SHOTS_DIR");
    // Checked before anything is built, so an ordinary test run spends no time on these rows.
    if (dir.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        QSKIP("screenshots only with VV_SHOTS_DIR under an X server");
    QFETCH(QSize, window);
    QFETCH(AppLocale, language);
    QFETCH(bool, dark);
    QFETCH(QString, name);
    QDir().mkpath(dir);
    test::runTask(LocaleSettings::instance().selectLocale(language));
    Pairing p(window, name);
    p.f.ui->theme().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    // The test window has no background of its own from the theme, so it is painted in the surface
    // colour to match the chosen mode.
    p.f.window()->setColor(p.f.ui->theme().surface());
    const auto done = p.request();
    QTRY_VERIFY(p.item("declineButton"));
    QTest::qWait(500);
    // The row "en-820x680-light" becomes "pairing-en-820x680-light.png"; a second run replaces the
    // picture.
    const QString file =
        QDir(dir).filePath(QStringLiteral("pairing-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(p.f.window()->grabWindow().save(file));
    p.page()->decline();
    QVERIFY(test::waitUntil([&] { return *done; }, 10000));
}

QTEST_MAIN(TestPairingPage)
} // namespace tst_pairing_page

#include "tst_pairing_page.moc"
