// The text input dialog as the settings and devices pages use it.
#include "support/accessibility.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "ui/dialogs.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using namespace vv;
using namespace vv::ui;

namespace tst_dialogs {

// Each test starts a dialog as a coroutine that writes its result through a pointer into a local
// of the test, drives the real window through Qt's event loop, and then waits for that local to
// fill. Qt Test calls `textInput` once for each row of `textInput_data`.
class TestDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textInput_data();
    void textInput();
    void confirmationReadsItsTitleAndMessage();
};

using Answer = std::optional<QString>;

void TestDialogs::textInput_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<bool>("numeric");
    QTest::addColumn<bool>("clear");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("button"); // okButton, cancelButton or enter
    QTest::addColumn<QString>("field");
    // An empty `Answer` means the dialog was cancelled, while an `Answer` holding an empty string
    // means empty text was accepted. The rows "cleared" and "cancelled" keep the two apart.
    QTest::addColumn<Answer>("answer");
    QTest::newRow("initial kept") << QStringLiteral("Office") << false << false << QString() << QString()
                                  << QStringLiteral("okButton") << QStringLiteral("Office")
                                  << Answer(QStringLiteral("Office"));
    // Trimming touches only the answer: the field still shows both pairs of blanks when it is
    // confirmed.
    QTest::newRow("blanks trimmed") << QString() << false << false << QStringLiteral("  Desk  ") << QString()
                                    << QStringLiteral("enter") << QStringLiteral("  Desk  ")
                                    << Answer(QStringLiteral("Desk"));
    // The initial "200" is cleared first. Of the keys 1, 2, a and 3 the letter is dropped, which
    // leaves "123".
    QTest::newRow("numeric typed") << QStringLiteral("200") << true << true << QStringLiteral("12a3") << QString()
                                   << QStringLiteral("okButton") << QStringLiteral("123")
                                   << Answer(QStringLiteral("123"));
    // A paste brings the whole string at once, unlike single keys. The digits of "4x5 6" are kept
    // and the rest is dropped, so the paste is not refused as a whole.
    QTest::newRow("numeric pasted") << QString() << true << false << QString() << QStringLiteral("4x5 6")
                                    << QStringLiteral("okButton") << QStringLiteral("456")
                                    << Answer(QStringLiteral("456"));
    QTest::newRow("cleared") << QStringLiteral("Office") << false << true << QString() << QString()
                             << QStringLiteral("okButton") << QString() << Answer(QString());
    // The typed "x" lands behind "Office", so typing extends the initial text instead of replacing
    // it. Cancelling then discards the edit.
    QTest::newRow("cancelled") << QStringLiteral("Office") << false << false << QStringLiteral("x") << QString()
                               << QStringLiteral("cancelButton") << QStringLiteral("Officex") << Answer();
}

void TestDialogs::textInput()
{
    QFETCH(QString, initial);
    QFETCH(bool, numeric);
    QFETCH(bool, clear);
    QFETCH(QString, typed);
    QFETCH(QString, pasted);
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(Answer, answer);
    test::UiFixture f;
    f.attach();
    f.loadView(QStringLiteral("PowerPage.qml"));
    QVERIFY(QTest::qWaitForWindowExposed(f.window()));
    // The outer optional tells whether the dialog has answered at all, the inner one what it
    // answered. With a single optional, a cancelled dialog would look like one still open.
    std::optional<Answer> got;
    // The lambda captures nothing: parameters are copied into the coroutine's frame, so the text
    // and flag stay valid while it is suspended. Only `out` points back into this function.
    auto ask = [](Navigator *n, QString i, bool num, std::optional<Answer> *out) -> QCoro::Task<void> {
        *out = co_await showTextInputDialog(*n, QStringLiteral("Device name"), i, num);
    };
    auto running = ask(&f.ui->navigator(), initial, numeric, &got);
    QQuickItem *input = nullptr;
    QTRY_VERIFY((input = f.findItem(QStringLiteral("textInputField"))));
    QCOMPARE(input->property("text").toString(), initial);
    // Key events sent to the window go to the item with active focus, so typing before this point
    // would miss the field.
    QTRY_VERIFY(input->hasActiveFocus());
    if (clear)
        QMetaObject::invokeMethod(input, "clear");
    // `keyClick` takes a plain char here, so the "typed" column has to stay within Latin-1.
    for (const QChar c : typed)
        QTest::keyClick(f.window(), c.toLatin1());
    if (!pasted.isEmpty()) {
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keySequence(f.window(), QKeySequence::Paste);
    }
    // Checked before the dialog closes, to tell what the field itself filters from what is done to
    // the answer afterwards.
    QCOMPARE(input->property("text").toString(), field);
    if (button == QLatin1String("enter")) {
        QTest::keyClick(f.window(), Qt::Key_Return);
    } else {
        QQuickItem *b = f.findItem(button);
        QVERIFY(b);
        QMetaObject::invokeMethod(b, "clicked");
    }
    // The coroutine resumes through the event loop, so the answer need not be there as soon as the
    // button is triggered.
    QTRY_VERIFY(got.has_value());
    QCOMPARE(*got, answer);
}

// A screen reader meets the dialog by its title and message, not only "Cancel" and "OK", and
// finds nothing of the page below while it is open.
void TestDialogs::confirmationReadsItsTitleAndMessage()
{
    test::UiFixture f;
    f.attach();
    f.loadView(QStringLiteral("SettingsPage.qml"));
    QVERIFY(QTest::qWaitForWindowExposed(f.window()));
    const QString title = QStringLiteral("Delete Büro?");
    const QString message = QStringLiteral("This action cannot be undone.");
    std::optional<std::optional<bool>> got;
    auto ask = [](Navigator *n, QString t, QString m, std::optional<std::optional<bool>> *out) -> QCoro::Task<void> {
        *out = co_await showConfirmDialog(*n, t, m);
    };
    auto running = ask(&f.ui->navigator(), title, message, &got);
    QTRY_VERIFY(f.findItem(QStringLiteral("okButton")));

    // Once it has faded in.
    QTRY_COMPARE(test::accessibleControls(f.window(), QAccessible::Dialog, title).size(), 1);
    const QList<QObject *> dialogs = test::accessibleControls(f.window(), QAccessible::Dialog, title);
    QCOMPARE(QAccessible::queryAccessibleInterface(dialogs.first())->text(QAccessible::Description), message);
    QCOMPARE(test::accessibleControls(f.window(), QAccessible::StaticText, message).size(), 1);
    QCOMPARE(test::accessibleControls(f.window(), QAccessible::Heading, title).size(), 1);
    // The page's controls are hidden below the scrim.
    QCOMPARE(test::accessibleControls(f.window(), QAccessible::Button, QStringLiteral("Cancel")).size(), 1);
    // The item can still be found while the dialog is open: the page is hidden, not destroyed, and
    // shows again at the end of the test.
    QTRY_VERIFY(!f.findItem(QStringLiteral("settingsScroller"))->isVisible());

    // Leaves the dialog without pressing either button. The test asks only that the awaiting
    // coroutine gets some answer, not which one.
    f.ui->navigator().maybePop();
    f.timers.advance(Millis(1000));
    QTRY_VERIFY(got.has_value());
    QVERIFY(f.findItem(QStringLiteral("settingsScroller"))->isVisible());
}

QTEST_MAIN(TestDialogs)
} // namespace tst_dialogs

#include "tst_dialogs.moc"
