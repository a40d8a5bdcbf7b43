// What QML reads for texts follows the language: a switch re-texts every binding at once.
#include "core/l10n/locale_settings.h"
#include "support/run_task.h"
#include "ui/texts.h"

#include <QSignalSpy>
#include <QtTest>

using namespace vv;

namespace tst_texts {

// Checks that TranslationProvider hands out the language tag, the text direction and the nested
// text map of the LocaleSettings it was built on. The test goes from English to Arabic to German,
// so the direction turns to right to left and back again.
class TestTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void followsTheLanguage();
};

void TestTexts::followsTheLanguage()
{
    // The lambda stands in for the system's language list, so the start in English does not depend
    // on the machine.
    LocaleSettings settings(qtTimers(), [] { return QStringList{QStringLiteral("en-US")}; });
    TranslationProvider texts(settings);
    QCOMPARE(texts.localeTag(), QStringLiteral("en"));
    QVERIFY(!texts.rightToLeft());
    QCOMPARE(texts.texts().value(QStringLiteral("common")).toMap().value(QStringLiteral("cancel")).toString(),
             QStringLiteral("Cancel"));

    // Attached after construction, so it counts just the signals of the switches.
    QSignalSpy changed(&texts, &TranslationProvider::changed);
    test::runTask(settings.selectLocale(AppLocale::ar));
    QVERIFY(changed.count() >= 1);
    QCOMPARE(texts.localeTag(), QStringLiteral("ar"));
    QVERIFY(texts.rightToLeft());
    const QVariantMap common = texts.texts().value(QStringLiteral("common")).toMap();
    QCOMPARE(common.value(QStringLiteral("cancel")).toString(), settings.currentTranslations()->common().cancel());
    QCOMPARE(texts.texts().value(QStringLiteral("languageName")).toString(),
             settings.currentTranslations()->languageName());

    test::runTask(settings.selectLocale(AppLocale::de));
    QVERIFY(!texts.rightToLeft());
    QCOMPARE(texts.localeTag(), QStringLiteral("de"));
}

QTEST_MAIN(TestTexts)
} // namespace tst_texts

#include "tst_texts.moc"
