// The icon names the pages use must exist in the bundled font: a missing one shows nothing.
#include "core/models/enums.h"
#include "ui/icons.h"

#include <QFontDatabase>
#include <QFontMetrics>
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
    void fontComesBackAfterTheFontsAreReleased();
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
        QVERIFY2(!iconGlyph(powerActionIconName(PowerAction(a))).isEmpty(),
                 qPrintable(powerActionIconName(PowerAction(a))));
    for (int t = 0; t <= int(DeviceType::thisDevice); ++t)
        QVERIFY2(!iconGlyph(deviceTypeIconName(DeviceType(t))).isEmpty(),
                 qPrintable(deviceTypeIconName(DeviceType(t))));
}

void TestIcons::fontLoadsFromTheResources()
{
    const QString family = iconFontFamily();
    QCOMPARE(family, QStringLiteral("Material Icons"));
    QVERIFY(QFontDatabase::families().contains(family));
}

// A window closed to the tray gives its fonts back; the next scene must draw icons, not boxes.
// (The system may have the family installed too, so the probe is whether an application font is
// in the database: removing them all says so.)
void TestIcons::fontComesBackAfterTheFontsAreReleased()
{
    const QString family = iconFontFamily();
    releaseFonts();
    QVERIFY2(!QFontDatabase::removeAllApplicationFonts(), "the icon font stayed in the database");
    QCOMPARE(iconFontFamily(), family);
    QVERIFY2(QFontDatabase::removeAllApplicationFonts(), "the icon font was not added again");
    releaseFonts(); // the probe removed it behind the icons' back
    QCOMPARE(iconFontFamily(), family);
    QVERIFY(QFontMetrics(QFont(family)).inFont(iconGlyph(u"settings").at(0)));
}

QTEST_MAIN(TestIcons)
} // namespace tst_icons

#include "tst_icons.moc"
