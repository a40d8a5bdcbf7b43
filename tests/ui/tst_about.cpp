/*
 * Checks the about page, the documents its links open and the licence list behind it. Controllers
 * and QML views run on a test::UiFixture, so a click or a controller call ends in something that
 * can be read back: a route on the navigator, a snack bar, or a call to the opener the link test
 * installs. A small JSON literal pins down parsing, text assembly and HTML escaping, while the
 * list bundled with the build is checked for its content. Two pieces of process-wide state outlive
 * a test: the current language, which init() resets, and the test mode of QStandardPaths, which
 * stays as the last test left it.
 */
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "support/accessibility.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "ui/info/about_controller.h"
#include "ui/info/licenses.h"
#include "ui/info/licenses_controller.h"
#include "ui/links.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vv;
using namespace vv::ui;

namespace tst_about {

namespace {

// Two components sharing one licence text, as the generator writes them.
const QByteArray smallList = R"({"components":[
 {"name":"QCoro","source":"qcoro","version":"0.8.0-1","packages":["libqcoro6core0"],
  "libraries":["libQCoro6Core.so.0"],"licenses":["MIT"],"text":"Copyright QCoro authors\n\nMIT text","commonLicenses":[]},
 {"name":"zlib <&>","source":"zlib","version":"1:1.2.13","packages":["zlib1g"],"libraries":["libz.so.1"],
  "licenses":["Zlib","GPL-2"],"text":"See /usr/share/common-licenses/GPL-2.","commonLicenses":["GPL-2","Missing-1"]}],
 "commonLicenses":{"GPL-2":"GNU GENERAL PUBLIC LICENSE\nVersion 2"}})";

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test itself but fills the table for the slot it is named after, which then runs once per row.
// Q_OBJECT in a .cpp file needs the moc output included at the end of that file.
class TestAbout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test and each data row. The language is process-wide, so the German chosen
    // by versionLineFollowsTheLanguage() would otherwise reach later tests that compare literal
    // English text.
    void init() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }
    // init() runs ahead of a test and not after the last one, so this puts English back when the
    // run is over.
    void cleanupTestCase() { test::runTask(LocaleSettings::instance().selectLocale(AppLocale::en)); }
    void versionLineFollowsTheLanguage();
    void standaloneBarHasNoEmptyHeading();
    void linksOpenTheirDocuments_data();
    void linksOpenTheirDocuments();
    void everyLinkIsADocument_data();
    void everyLinkIsADocument();
    void documentsOpenOnlyWhatWasWritten();
    void licencesOpenAsPages();
    void listReadsTheGeneratorsDocument();
    void malformedListIsRefused_data();
    void malformedListIsRefused();
    void blocksGiveTheTextBack_data();
    void blocksGiveTheTextBack();
    void bundledListNamesTheComponents();
    void licencesDocumentIsEscaped();
};

void TestAbout::versionLineFollowsTheLanguage()
{
    test::UiFixture f;
    f.attach();
    AboutPageController about;
    about.begin(*f.ui);
    // No setVersion() came before this, so the line has to show the build's own VELVANE_VERSION.
    QCOMPARE(about.versionLine(), QStringLiteral("Version: ") + QStringLiteral(VELVANE_VERSION));
    about.setVersion(QString());
    QCOMPARE(about.versionLine(), QString()); // left out while no version is known
    // The version is set before the language changes and not again afterwards, so the line read
    // below can only be right if it is put together from the translations current at that moment.
    about.setVersion(QStringLiteral("2.1.0"));
    test::runTask(LocaleSettings::instance().selectLocale(AppLocale::de));
    QCOMPARE(about.versionLine(),
             LocaleSettings::instance().currentTranslations()->about().version(QStringLiteral("2.1.0")));
}

// The about page's own bar has a back button and no title: a screen reader finds no heading
// without a name there, while a titled bar (the licences page) keeps its heading.
void TestAbout::standaloneBarHasNoEmptyHeading()
{
    test::UiFixture f;
    f.attach();
    f.loadView(QStringLiteral("AboutPage.qml"), {{QStringLiteral("standalone"), true}});
    QVERIFY(QTest::qWaitForWindowExposed(f.window()));
    QTRY_VERIFY(f.findItem(QStringLiteral("backButton")));
    QCOMPARE(test::accessibleControls(f.window(), QAccessible::Heading, QString()).size(), 0);
    // Taken from the current translations, so the heading is looked for under the same text the
    // page shows.
    const QString licences = LocaleSettings::instance().currentTranslations()->about().licenses();
    f.loadView(QStringLiteral("LicensesPage.qml"));
    QTRY_COMPARE(test::accessibleControls(f.window(), QAccessible::Heading, licences).size(), 1);
}

void TestAbout::linksOpenTheirDocuments_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<Link>("link");
    QTest::newRow("terms") << QStringLiteral("openTerms") << Link::termsOfUse;
    QTest::newRow("privacy") << QStringLiteral("openPrivacy") << Link::privacyPolicy;
    QTest::newRow("maker") << QStringLiteral("makerSite") << Link::website;
}

// Each button opens its document; when nothing opens, an error snack bar says so.
void TestAbout::linksOpenTheirDocuments()
{
    QFETCH(QString, button);
    QFETCH(Link, link);
    test::UiFixture f;
    f.attach();
    QQuickItem *page = f.loadView(QStringLiteral("AboutPage.qml"), {{QStringLiteral("standalone"), true}});
    auto *about = page->findChild<AboutPageController *>();
    QVERIFY(about);
    QList<Link> opened;
    bool works = true;
    // Replaces what would really open the link. Both locals are captured by reference, so turning
    // works to false further down changes the answer of the opener already installed.
    about->setOpener([&](Link l) {
        opened << l;
        return works;
    });
    QQuickItem *control = nullptr;
    QTRY_VERIFY((control = f.findItem(button)));
    // Emits the signal by name, with no mouse event, so the position of the button on the page
    // plays no part.
    QMetaObject::invokeMethod(control, "clicked");
    QCOMPARE(opened, QList<Link>{link});
    QVERIFY(!f.ui->snackBars().isVisible());
    // The same click again, with an opener that now reports failure. The check before it showed
    // that a successful click leaves the snack bar hidden, so the bar seen next comes from this
    // one.
    works = false;
    QMetaObject::invokeMethod(control, "clicked");
    QVERIFY(f.ui->snackBars().isVisible());
    QCOMPARE(f.ui->snackBars().icon(), QStringLiteral("error"));
    // Every shipped document is there to open.
    QVERIFY(QFile::exists(linkResource(link)));
}

void TestAbout::everyLinkIsADocument_data()
{
    QTest::addColumn<Link>("link");
    // Every value of Link.
    for (Link l : {Link::guide, Link::wakeOnLanHelp, Link::website, Link::privacyPolicy, Link::termsOfUse,
                   Link::licenses, Link::feedback})
        QTest::newRow(qPrintable(linkResource(l))) << l;
}

// What a link opens is a written document with a body, not an error page.
void TestAbout::everyLinkIsADocument()
{
    QFETCH(Link, link);
    // linkUrl() writes a file. In test mode Qt's standard locations point to a separate test
    // folder, so the user's own cache is left alone.
    QStandardPaths::setTestModeEnabled(true);
    const QUrl url = linkUrl(link);
    // A local file URL means the document was put on disk, where a browser can read it. The test
    // then reads that same path back, and shows the first 200 characters if the body is not as
    // expected.
    QVERIFY(url.isLocalFile());
    QFile file(url.toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    QVERIFY2(html.contains(QStringLiteral("<title>")) && html.contains(QStringLiteral("<h1>")),
             qPrintable(html.left(200)));
}

// The browser opens a document by its name: a link or file planted where documents go is never
// what opens, and a cache folder others can write is not used at all.
void TestAbout::documentsOpenOnlyWhatWasWritten()
{
    // Test mode makes Qt ignore XDG_CACHE_HOME, so it has to be off for the temporary folder set
    // below to become the cache.
    QStandardPaths::setTestModeEnabled(false);
    QTemporaryDir cache;
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    // Set up before the first check, because a failing QVERIFY returns from the function at once
    // and the environment must be put back then too. The guard is declared after the folder and
    // the saved value, so it runs before either is destroyed.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_CACHE_HOME", saved);
        QStandardPaths::setTestModeEnabled(true);
    });
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/docs");
    // Proves that the redirection took effect before the test plants a link and loosens
    // permissions below this path.
    QVERIFY(docs.startsWith(cache.path()));
    QVERIFY(QDir().mkpath(docs));
    const QString victim = cache.filePath(QStringLiteral("victim"));
    // The target does not exist yet. Anything that wrote guide.html by opening this path would
    // follow the link and create the victim file, which the check below would find.
    QVERIFY(QFile::link(victim, docs + QStringLiteral("/guide.html")));

    // The same link is asked for twice. Two different URLs show that a second call gets a path of
    // its own and does not reuse the first.
    const QUrl first = linkUrl(Link::guide), second = linkUrl(Link::guide);
    QVERIFY(first.isLocalFile() && second.isLocalFile());
    QVERIFY(first != second);
    QVERIFY(!QFile::exists(victim));
    for (const QUrl &url : {first, second}) {
        const QString path = url.toLocalFile();
        // The prefix and the suffix may share one slash, so docs/guide.html itself would satisfy
        // both. The symlink check that follows is what rules out the planted link.
        QVERIFY2(path.startsWith(docs + QLatin1Char('/')) && path.endsWith(QStringLiteral("/guide.html")),
                 qPrintable(path));
        QVERIFY(!QFileInfo(path).isSymLink());
        // Masks out the bits that matter and expects none of them: neither group nor others may
        // read or write the document.
        QCOMPARE(
            QFileInfo(path).permissions()
                & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());
        // The folder holding the document must not be writable by group or others, nor readable by
        // others. Group read is left out of the mask and so is not checked.
        QCOMPARE(QFileInfo(QFileInfo(path).absolutePath()).permissions()
                     & (QFileDevice::WriteGroup | QFileDevice::WriteOther | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
    }

    // Its own folder, left open, is made private again; a folder above it that others can write
    // is not used.
    QVERIFY(QFile::setPermissions(docs, QFileDevice::Permissions(0x7777)));
    // 0x7777 sets read, write and execute for owner, user, group and others, like 0777 for chmod.
    // The folder starts this step wide open and linkUrl() still has to give a valid URL.
    QVERIFY(linkUrl(Link::guide).isValid());
    QCOMPARE(QFileInfo(docs).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    // Comes last, because from here on the cache is refused. The open folder is now an ancestor of
    // docs and not docs itself, and the refusal shows as an invalid URL.
    QVERIFY(QFile::setPermissions(cache.path(), QFileDevice::Permissions(0x7777)));
    QVERIFY(!linkUrl(Link::guide).isValid());
}

// "Licenses" opens the list over the about page; a row opens its text; back returns.
void TestAbout::licencesOpenAsPages()
{
    test::UiFixture f;
    f.attach();
    f.loadView(QStringLiteral("AboutPage.qml"), {{QStringLiteral("standalone"), false}}, QSize(699, 800));
    QQuickItem *open = nullptr;
    QTRY_VERIFY((open = f.findItem(QStringLiteral("openLicenses"))));
    QMetaObject::invokeMethod(open, "clicked");
    Navigator &nav = f.ui->navigator();
    QCOMPARE(nav.depth(), 1);
    QCOMPARE(nav.top()->routeSpec().source, Navigator::kitUrl(QStringLiteral("LicensesPage.qml")));
    QTRY_VERIFY(f.findItem(QStringLiteral("licenseList")));

    // A second controller on the route just opened, driven directly in place of a tap on a row.
    LicensesPageController list;
    list.setRoute(nav.top());
    list.begin(*f.ui);
    QVERIFY(list.total() > 0);
    list.openComponent(1);
    QCOMPARE(nav.depth(), 2);
    QCOMPARE(nav.top()->routeSpec().properties.value(QStringLiteral("componentIndex")).toInt(), 1);
    // Valid rows end at total() - 1, so this index is the first one past the end. The depth
    // staying at 2 shows that the call is ignored.
    list.openComponent(list.total()); // no such row
    QCOMPARE(nav.depth(), 2);

    QTRY_VERIFY(f.findItem(QStringLiteral("licenseText")));
    // maybePop() is given time to finish, hence the retrying comparison. The depth counts the
    // pages above the about page, so it goes from 2 to 1 and then to 0.
    nav.maybePop();
    QTRY_COMPARE(nav.depth(), 1);
    nav.maybePop();
    QTRY_COMPARE(nav.depth(), 0);
}

void TestAbout::listReadsTheGeneratorsDocument()
{
    const LicenseList list = LicenseList::fromJson(smallList);
    QCOMPARE(list.components.size(), 2);
    const LicenseComponent &zlib = list.components[1];
    QCOMPARE(zlib.licenses, (QStringList{QStringLiteral("Zlib"), QStringLiteral("GPL-2")}));
    QCOMPARE(zlib.libraries, QStringList{QStringLiteral("libz.so.1")});
    // The shared text it refers to is appended once, under its name; an unknown one is skipped.
    QCOMPARE(list.fullText(zlib), QStringLiteral("See /usr/share/common-licenses/GPL-2.\n\nGPL-2\n=====\n\n"
                                                 "GNU GENERAL PUBLIC LICENSE\nVersion 2"));
    // This component refers to no shared licence, so its full text is its own text with nothing
    // appended.
    QCOMPARE(list.fullText(list.components[0]), list.components[0].text);

    LicenseTextController text;
    text.setList(list);
    text.setComponentIndex(1);
    QCOMPARE(text.title(), QStringLiteral("zlib <&>"));
    // Version and licence names are joined into one line, the names separated by commas in the
    // order of the JSON. The word "Version" relies on init() having chosen English.
    QCOMPARE(text.subtitle(), QStringLiteral("Version: 1:1.2.13 \u00b7 Zlib, GPL-2"));
    QCOMPARE(text.blocks().join(QLatin1Char('\n')), list.fullText(zlib));
    // The list has two components, so 7 is out of range. The controller must empty itself and not
    // keep showing the zlib text from before.
    text.setComponentIndex(7);
    QVERIFY(text.blocks().isEmpty());
    QVERIFY(text.title().isEmpty());
}

void TestAbout::malformedListIsRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    // Three ways to fail: JSON cut off in the middle, valid JSON without the "components" key, and
    // the key present with an object where an array belongs.
    QTest::newRow("not json") << QByteArray("{\"components\":[");
    QTest::newRow("no components") << QByteArray("{\"commonLicenses\":{}}");
    QTest::newRow("components not a list") << QByteArray("{\"components\":{}}");
}

void TestAbout::malformedListIsRefused()
{
    QFETCH(QByteArray, json);
    // An exception derived from std::runtime_error passes as well, since the macro catches by
    // reference.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, LicenseList::fromJson(json));
}

void TestAbout::blocksGiveTheTextBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("blocks");
    QStringList paragraphs;
    // Six paragraphs of five equal lines, each already longer than the limit of 4 used with them.
    // Joined by empty lines they come back as six blocks, so a paragraph is not split when an
    // empty line follows soon enough.
    for (int i = 0; i < 6; ++i)
        paragraphs << QStringList(5, QStringLiteral("line %1").arg(i)).join(QLatin1Char('\n'));
    QTest::newRow("empty") << QString() << 4 << 1;
    QTest::newRow("short") << QStringLiteral("one\ntwo") << 4 << 1;
    QTest::newRow("cut at empty lines") << paragraphs.join(QStringLiteral("\n\n")) << 4 << 6;
    // With nowhere good to cut, the limit is stretched: 25 lines at a limit of 4 give 3 blocks,
    // where a cut after every fourth line would give 7.
    QTest::newRow("no empty line: cut when far too long")
        << QStringList(25, QStringLiteral("x")).join(QLatin1Char('\n')) << 4 << 3;
    QTest::newRow("trailing empty lines") << QStringLiteral("a\nb\nc\nd\n\n\n") << 2 << 2;
}

void TestAbout::blocksGiveTheTextBack()
{
    QFETCH(QString, text);
    QFETCH(int, maxLines);
    QFETCH(int, blocks);
    const QStringList cut = textBlocks(text, maxLines);
    QCOMPARE(cut.size(), blocks);
    // Joining with a single newline must restore the text exactly, so a cut may swallow one
    // newline and no more. Empty lines at a cut or at the end have to survive inside a block.
    QCOMPARE(cut.join(QLatin1Char('\n')), text);
}

// The build's list: the components the program is made of, each with a licence and its text.
void TestAbout::bundledListNamesTheComponents()
{
    const LicenseList &list = bundledLicenses();
    QVERIFY(list.components.size() >= 10);
    QStringList sources;
    for (const LicenseComponent &c : list.components) {
        sources << c.source;
        QVERIFY2(!c.licenses.isEmpty(), qPrintable(c.name));
        QVERIFY2(c.text.size() > 100, qPrintable(c.name));
        QVERIFY2(!c.version.isEmpty(), qPrintable(c.name));
        // fullText() silently skips a shared licence it does not know, so a missing one would go
        // unnoticed by the reader. This catches it in the bundled data.
        for (const QString &shared : c.commonLicenses)
            QVERIFY2(list.commonLicenses.contains(shared), qPrintable(c.name + QLatin1Char(' ') + shared));
    }
    // Qt, QCoro, OpenSSL, nlohmann-json, http-parser, Avahi's DNS-SD library, ICU, the icon font.
    for (const char *source : {"qt6-base", "qt6-declarative", "qcoro", "openssl", "nlohmann-json3", "http-parser",
                               "avahi", "icu", "fonts-material-design-icons-iconfont"})
        QVERIFY2(sources.contains(QString::fromLatin1(source)), source);
    // Named as a user looks for them, not by their source package.
    for (const LicenseComponent &c : list.components)
        if (c.source.startsWith(QStringLiteral("qt6-")))
            QVERIFY2(c.name.startsWith(QStringLiteral("Qt ")), qPrintable(c.name));
}

void TestAbout::licencesDocumentIsEscaped()
{
    // The component name "zlib <&>" holds the three characters that HTML text must escape. The raw
    // form must be absent from the whole document and not just from one heading.
    const QString html = LicenseList::fromJson(smallList).toHtml();
    QVERIFY(html.contains(QStringLiteral("zlib &lt;&amp;&gt;")));
    QVERIFY(!html.contains(QStringLiteral("zlib <&>")));
    QVERIFY(html.contains(QStringLiteral("GNU GENERAL PUBLIC LICENSE")));
    QVERIFY(linkUrl(Link::licenses).isLocalFile());
}

QTEST_MAIN(TestAbout)
} // namespace tst_about

#include "tst_about.moc"
