// The icon names the pages use must exist in the bundled font: a missing one shows nothing.
#include "core/models/enums.h"
#include "ui/icons.h"

#include <QFontDatabase>
#include <QtTest>

using namespace vv;
using namespace vv::ui;

namespace tst_icons {

class TestIcons : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void namesResolve();
    void everyActionAndTypeHasAGlyph();
    void fontLoadsFromTheResources();
};

void TestIcons::namesResolve()
{
    QCOMPARE(iconGlyph(u"settings"), QString(QChar(0xe8b8)));
    QCOMPARE(iconGlyph(u"10k"), QString(QChar(0xe951))); // written "_10k" in the stylesheet
    QVERIFY(iconGlyph(u"no_such_icon").isEmpty());
    QVERIFY(iconGlyph(u"").isEmpty());
    QVERIFY(iconCodepointCount > 1000);
}

void TestIcons::everyActionAndTypeHasAGlyph()
{
    for (int a = 0; a <= int(PowerAction::keepAwakeStop); ++a)
        QVERIFY2(!iconGlyph(powerActionIconName(PowerAction(a))).isEmpty(), qPrintable(powerActionIconName(PowerAction(a))));
    for (int t = 0; t <= int(DeviceType::thisDevice); ++t)
        QVERIFY2(!iconGlyph(deviceTypeIconName(DeviceType(t))).isEmpty(), qPrintable(deviceTypeIconName(DeviceType(t))));
}

void TestIcons::fontLoadsFromTheResources()
{
    const QString family = iconFontFamily();
    QCOMPARE(family, QStringLiteral("Material Icons"));
    QVERIFY(QFontDatabase::families().contains(family));
}

QTEST_MAIN(TestIcons)
} // namespace tst_icons

#include "tst_icons.moc"
