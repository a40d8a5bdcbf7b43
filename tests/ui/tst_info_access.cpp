#include "core/l10n/locale_settings.h"
#include "core/network_log.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using namespace vv;

namespace tst_info_access {

// Every control of the welcome, about, licence and network log pages has a name for screen readers
// (its label, or its tooltip when it shows only an icon), in every language.
class TestInfoAccess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanupTestCase() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }
    void everyControlIsNamed_data();
    void everyControlIsNamed();
};

namespace {

void collect(QQuickItem *item, QList<QQuickItem *> &out)
{
    if (!item->isVisible())
        return;
    out << item;
    for (QQuickItem *child : item->childItems())
        collect(child, out);
}

} // namespace

void TestInfoAccess::everyControlIsNamed_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<AppLocale>("language");
    QTest::addColumn<int>("controls"); // at least this many named controls
    const QVariantMap none;
    for (const AppLocale language : {AppLocale::en, AppLocale::ar}) {
        const QString tag = localeTag(language);
        QTest::addRow("welcome %s", qPrintable(tag)) << QStringLiteral("WelcomePage.qml") << none << language << 3;
        QTest::addRow("about %s", qPrintable(tag))
            << QStringLiteral("AboutPage.qml") << QVariantMap{{QStringLiteral("standalone"), true}} << language << 5;
        QTest::addRow("licences %s", qPrintable(tag)) << QStringLiteral("LicensesPage.qml") << none << language << 5;
        QTest::addRow("licence text %s", qPrintable(tag))
            << QStringLiteral("LicenseTextPage.qml") << QVariantMap{{QStringLiteral("componentIndex"), 0}} << language
            << 1;
        QTest::addRow("network log %s", qPrintable(tag))
            << QStringLiteral("NetworkLogPage.qml") << none << language << 5;
    }
}

void TestInfoAccess::everyControlIsNamed()
{
    QFETCH(QString, view);
    QFETCH(QVariantMap, properties);
    QFETCH(AppLocale, language);
    QFETCH(int, controls);
    test::runTask(LocaleSettings::instance().selectLocale(language));
    test::UiFixture f;
    f.attach();
    f.container.read(networkLogProvider).addLog(QStringLiteral("[UDP] Announcement"));
    f.loadView(view, properties, QSize(1280, 800));
    test::settle();

    QList<QQuickItem *> items;
    collect(f.window()->contentItem(), items);
    // Buttons, tabs, menus and rows, whether or not they declare an accessible role themselves.
    static const QList<QAccessible::Role> interactive{QAccessible::Button,   QAccessible::ComboBox,
                                                      QAccessible::PageTab,  QAccessible::CheckBox,
                                                      QAccessible::ListItem, QAccessible::RadioButton};
    int named = 0;
    QStringList unnamed;
    for (QQuickItem *item : std::as_const(items)) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(item);
        const bool control = item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox");
        if (!control && (!a || !interactive.contains(a->role())))
            continue;
        const QString name = a ? a->text(QAccessible::Name) : QString();
        if (name.trimmed().isEmpty())
            unnamed << QString::fromLatin1(item->metaObject()->className()) + QLatin1Char(' ') + item->objectName();
        else
            ++named;
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    QVERIFY2(named >= controls, qPrintable(QString::number(named)));
}

QTEST_MAIN(TestInfoAccess)
} // namespace tst_info_access

#include "tst_info_access.moc"
