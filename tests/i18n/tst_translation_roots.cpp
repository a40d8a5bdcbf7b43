// The generated translation roots: English texts, lazy groups, metadata and every formatter of
// every language.
// moc runs with GNU predefined macros, where "linux" (a DeviceType value) is one.
#undef linux
#include "core/l10n/action_texts.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translation_catalog.h"
#include "i18n/translations_de.h"
#include "support/run_task.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace vv;
using namespace Qt::Literals::StringLiterals;

namespace tst_translation_roots {

namespace {

// Every language loaded, with the resolvers start-up installs.
LocaleSettings &loadedSettings()
{
    // The static local is built once, on the first call, and never deleted, so the roots and
    // groups the tests point at stay valid until the process ends. All callers share this one
    // object, and a test that changes its settings has to build its own, as
    // rebuiltRootHasNewGroups does.
    static LocaleSettings *settings = [] {
        auto *s = new LocaleSettings();
        // runTask drives each coroutine to its end, so the rules are installed before any language
        // is loaded, and every language is loaded before the pointer is handed out.
        test::runTask(s->installStartupPluralRules());
        test::runTask(s->loadAllLocales());
        return s;
    }();
    return *settings;
}

// One root per language, in the order of the enum. The cast from the loop index relies on the
// AppLocale values running from 0 to appLocaleCount - 1 without gaps.
QList<TranslationsPtr> allRoots()
{
    QList<TranslationsPtr> roots;
    for (int i = 0; i < appLocaleCount; ++i)
        roots << loadedSettings().translationsFor(AppLocale(i));
    return roots;
}

// Reads a language's JSON from the program's resources. An unopenable file, text that does not
// parse and a top level that is not an object all give an empty object, so a caller that needs the
// file must check for that, as assetsMatchTheRoots does.
QJsonObject assetOf(AppLocale l)
{
    QFile f(u":/assets/i18n/"_s + localeTag(l) + u".json"_s);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

class TestTranslationRoots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before the first test, also when a single test is picked on the command
    // line, so the loading happens here and not inside whichever test runs first.
    void initTestCase() { loadedSettings(); }
    void treeHasItsShape();
    void englishTexts();
    void actionTexts_data();
    void actionTexts();
    void groupsAreLazyAndKept();
    void rebuiltRootHasNewGroups();
    void metadataOfAFreshRoot();
    void languageClassesAnswerEveryPlace();
    void formatterSentinels();
    void pluralFormatters_data();
    void pluralFormatters();
    void assetsMatchTheRoots();
    void missingKeysFallBack();
};

// Pins the size of the generated tree. Adding or removing a group, text, formatter, plural or list
// means changing the matching number here too.
void TestTranslationRoots::treeHasItsShape()
{
    QCOMPARE(groupPlaces().size(), 50);
    int topLevel = 0;
    // A dot in the path marks a group inside another group. With 27 of the 50 paths free of dots,
    // 23 groups are nested.
    for (const auto &g : groupPlaces())
        topLevel += g.path.contains(u'.') ? 0 : 1;
    QCOMPARE(topLevel, 27);
    QCOMPARE(formatterKeys().size(), 56);
    QCOMPARE(pluralKeys().size(), 2);
    QCOMPARE(listKeys().size(), 1);
    // Two entries that share an English text stay two keys, but only "Custom" differs between them.
    QSet<QString> english;
    const Translations en;
    // The set keeps each English text once while textKeys lists every key: 244 keys give 229
    // texts, so 15 keys repeat a text that another key already has.
    for (const auto &k : textKeys())
        english.insert(k.read(en));
    QCOMPARE(english.size(), 229);
    QCOMPARE(textKeys().size(), 244);
}

// A plainly constructed Translations is the English root and needs no loading. The formatters are
// compared as whole sentences, so spacing and punctuation count as well.
void TestTranslationRoots::englishTexts()
{
    const Translations en;
    QCOMPARE(en.appName(), u"Velvane"_s);
    QCOMPARE(en.languageName(), u"English"_s);
    // The order matters, not just the words: the list is indexed with the number of a DeviceType,
    // as missingKeysFallBack does for thisDevice.
    QCOMPARE(en.deviceTypes(),
             (QStringList{u"Android"_s, u"iOS"_s, u"Mac"_s, u"Windows"_s, u"Linux"_s, u"Unknown"_s, u"This Device"_s}));
    QCOMPARE(en.duration().minutesShort(1), u"1 min"_s);
    QCOMPARE(en.duration().minutesShort(60), u"60 min"_s);
    // Minutes are not converted to hours: 1440 stays 1440, although it is a full day.
    QCOMPARE(en.duration().minutesShort(1440), u"1440 min"_s);
    QCOMPARE(en.duration().hoursShort(24), u"24 hr"_s);
    QCOMPARE(en.errors().pairingError(-1, u"Desk"_s), u"Desk: Pairing failed with error #-1"_s);
    QCOMPARE(en.notice().deletedCount(2), u"(2) Deleted permanently"_s);
    QCOMPARE(en.addByAddress().portHint(41285), u"Port is optional, default is 41285."_s);
    // A null name leaves its place empty and the text around it untouched, so the space before the
    // question mark remains.
    QCOMPARE(en.confirm().deleteDevice(QString()), u"Delete ?"_s);
    QCOMPARE(en.devices().deleteNamed(u"Büro"_s), u"Delete Büro"_s);
    QCOMPARE(en.devices().position(2, 5), u"Position 2 of 5"_s);
    QCOMPARE(en.history().rowMenu(u"Büro"_s, u"1/2/27"_s), u"Menu for Büro, 1/2/27"_s);
    QCOMPARE(en.history().keepAwakeFor(u"2 hr 5 min"_s), u"Keep awake for 2 hr 5 min"_s);
    QCOMPARE(en.about().version(u"1.0.0"_s), u"Version: 1.0.0"_s);
    QCOMPARE(en.serverFailure().body(), u"Other devices cannot connect. Select \"Restart Server\" to fix this."_s);
    // Split into lines so that the blank line shows up as an empty entry, the fourth of five.
    const QStringList warning = en.confirm().resetSettingsWarning().split(u'\n');
    QCOMPARE(warning, (QStringList{u"Warning:"_s, u"- Paired devices will be removed."_s,
                                   u"- Settings will be reset to their defaults."_s, QString(),
                                   u"Restart the app for these changes to take effect."_s}));
    QCOMPARE(
        en.settings().wakeOnLan().off().bodyMac(),
        u"Turn on \"Wake for network access\" in System Settings: Battery > Options on laptops, or Energy on desktops. Then check again."_s);
    // This asks the settings instead of a root, so the answer depends on their current language.
    // It is English here because no test switches the language of the shared settings.
    QCOMPARE(loadedSettings().deviceTypeLabel(DeviceType::thisDevice), u"This Device"_s);
}

// In the expected texts N stands for the device name and E for the error. actionTexts passes
// exactly these two letters to the functions it checks.
void TestTranslationRoots::actionTexts_data()
{
    QTest::addColumn<PowerAction>("action");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("failed");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("local");
    QTest::newRow("wake") << PowerAction::wake << u"Wake"_s << u"Wake signal received from N"_s
                          << u"Wake signal from N failed: E"_s << u"Wake signal sent to N"_s
                          << u"Wake signal sent to This Device"_s;
    // The three notices about a remote device are built from the command phrase: "Lock command"
    // gives "Lock command received from N", "Lock command from N failed: E" and "Lock command sent
    // to N". The phrase has its own column because it cannot always be derived from the label:
    // "Keep awake off" goes with "Stop keep awake command".
    const struct {
        PowerAction action;
        const char16_t *label, *command, *local;
    } rows[] = {
        {PowerAction::sleep, u"Sleep", u"Sleep command", u"Sleep started on this device"},
        {PowerAction::lock, u"Lock", u"Lock command", u"This device was locked"},
        {PowerAction::displayOn, u"Display on", u"Display on command", u"Display turned on"},
        {PowerAction::displayOff, u"Display off", u"Display off command", u"Display turned off"},
        {PowerAction::restart, u"Restart", u"Restart command", u"Restart started on this device"},
        {PowerAction::shutdown, u"Shut down", u"Shut down command", u"Shut down started on this device"},
        {PowerAction::logout, u"Log out", u"Log out command", u"Log out started on this device"},
        {PowerAction::keepAwake, u"Keep awake", u"Keep awake command", u"Keep awake started"},
        {PowerAction::keepAwakeStop, u"Keep awake off", u"Stop keep awake command", u"Keep awake stopped"},
    };
    for (const auto &r : rows) {
        const QString command = QString::fromUtf16(r.command);
        // The temporary byte array lives until the end of the whole statement, so the pointer to
        // the row name is still valid while newRow reads it.
        QTest::newRow(valueName(r.action).toUtf8().constData())
            << r.action << QString::fromUtf16(r.label) << command + u" received from N"_s
            << command + u" from N failed: E"_s << command + u" sent to N"_s << QString::fromUtf16(r.local);
    }
}

void TestTranslationRoots::actionTexts()
{
    QFETCH(PowerAction, action);
    QFETCH(QString, label);
    QFETCH(QString, received);
    QFETCH(QString, failed);
    QFETCH(QString, sent);
    QFETCH(QString, local);
    const Translations en;
    QCOMPARE(powerActionLabel(en, action), label);
    QCOMPARE(actionReceivedNotice(en, action, u"N"_s), received);
    QCOMPARE(actionFailedNotice(en, action, u"N"_s, u"E"_s), failed);
    QCOMPARE(actionSentText(en, action, u"N"_s), sent);
    QCOMPARE(localActionStartedText(en, action), local);
}

// Compares addresses, not texts: asking the same root twice for a group must give the same object,
// so a reference taken once can be kept as long as the root lives.
void TestTranslationRoots::groupsAreLazyAndKept()
{
    for (const auto &root : allRoots()) {
        int rootKeeping = 0;
        for (const auto &place : groupPlaces()) {
            const TranslationGroup &first = place.get(*root);
            QCOMPARE(&place.get(*root), &first);
            // A group may hold a pointer back to its root or a null one. Where it holds one, it
            // must be the root the group was reached through. In every language 10 of the 50
            // groups do.
            if (first.rootRef()) {
                QCOMPARE(first.rootRef(), root.get());
                ++rootKeeping;
            }
        }
        QCOMPARE(rootKeeping, 10);
    }
}

void TestTranslationRoots::rebuiltRootHasNewGroups()
{
    // A separate object, because setting a resolver replaces the root and would otherwise change
    // what later tests get from the shared settings.
    LocaleSettings settings;
    test::runTask(settings.loadLocale(AppLocale::ru));
    // Holding this pointer keeps the old root alive after the settings have replaced it. The
    // addresses collected below belong to that root.
    const TranslationsPtr old = settings.translationsFor(AppLocale::ru);
    QList<const TranslationGroup *> before;
    for (const auto &place : groupPlaces())
        before << &place.get(*old);
    test::runTask(settings.setPluralResolver(AppLocale::ru, pluralResolverSimple));
    const TranslationsPtr now = settings.translationsFor(AppLocale::ru);
    QVERIFY(now != old);
    for (int i = 0; i < groupPlaces().size(); ++i) {
        // Both roots are alive at this point, so a new group cannot have landed on the freed
        // address of an old one, and differing addresses really mean differing objects.
        QVERIFY(&groupPlaces()[i].get(*now) != before[i]);
        QCOMPARE(&groupPlaces()[i].get(*old), before[i]); // the old root still answers with its own
    }
    QCOMPARE(old->duration().minutesShort(3), u"3 мин"_s);
    // Two neighbouring levels differ here: the wakeOnLan group keeps its root, while the checking
    // group inside it does not.
    QCOMPARE(old->settings().wakeOnLan().checking().rootRef(), nullptr);
    QCOMPARE(old->settings().wakeOnLan().rootRef(), old.get());
    QCOMPARE(now->welcome().slides().rootRef(), now.get());
}

void TestTranslationRoots::metadataOfAFreshRoot()
{
    TranslationUnits units;
    for (int i = 0; i < appLocaleCount; ++i) {
        const AppLocale l = AppLocale(i);
        // Loading without overrides or a resolver must leave both empty in the record, which is
        // what the two checks at the end of the loop confirm.
        const auto root = test::runTask(loadTranslations(units, l));
        QCOMPARE(valueName(root->metadata().locale), valueName(l));
        QVERIFY(root->metadata().overrides.isEmpty());
        QVERIFY(!root->metadata().cardinalResolver);
    }
    const TranslationOverrides overrides{{u"Quit"_s, u"Leave"_s}};
    const auto withOverrides = test::runTask(loadTranslations(units, AppLocale::de, overrides, pluralResolverSimple));
    QCOMPARE(withOverrides->metadata().overrides, overrides);
    // The qualified call skips virtual dispatch. The same object therefore answers as its English
    // base, with locale en and no overrides, although its German record has both an override and a
    // resolver.
    QVERIFY(withOverrides->metadata().cardinalResolver);
    // The English part inside a language root keeps its own record.
    QCOMPARE(valueName(withOverrides->Translations::metadata().locale), u"en"_s);
    QVERIFY(withOverrides->Translations::metadata().overrides.isEmpty());
}

// Every group of every root must report the language of that root, so a place where the English
// group was left in use would be noticed.
void TestTranslationRoots::languageClassesAnswerEveryPlace()
{
    for (const auto &root : allRoots())
        for (const auto &place : groupPlaces())
            QCOMPARE(valueName(place.get(*root).groupLocale()), valueName(root->metadata().locale));
    const auto de = loadedSettings().translationsFor(AppLocale::de);
    // dynamic_cast on a pointer gives null for the wrong type, which fails the check. The second
    // cast looks three groups deep, where each level has to hand out its German class.
    QVERIFY(dynamic_cast<const TranslationsDe *>(de.get()));
    QVERIFY(dynamic_cast<const TrSettingsWakeOnLanOffDe *>(&de->settings().wakeOnLan().off()));
}

// Calls each formatter through its generic entry with arguments that are easy to recognise, then
// counts them in the result. Exactly one hit each means that no translation drops a parameter or
// uses it twice.
void TestTranslationRoots::formatterSentinels()
{
    static const QRegularExpression placeholder(u"\\{[A-Za-z][A-Za-z0-9]*\\}"_s);
    for (const auto &root : allRoots()) {
        const QString lang = localeTag(root->metadata().locale);
        for (const auto &f : formatterKeys()) {
            const QString where = lang + u' ' + f.path;
            QVariantList args;
            QStringList expected;
            for (int i = 0; i < f.params.size(); ++i) {
                if (f.params[i].isInteger) {
                    // The value does not fit in 32 bits, so a narrowing on the way would change
                    // it. Adding the index keeps several integers apart: the first parameter gets
                    // 9876543210, the second 9876543211.
                    const qint64 n = 9876543210LL + i; // no grouping, no locale digits
                    args << n;
                    expected << QString::number(n);
                } else {
                    args << u"\u27e6%1\u27e7"_s.arg(f.params[i].name);
                    expected << args.last().toString();
                }
            }
            const QString out = f.call(*root, args);
            for (const QString &e : expected)
                QVERIFY2(out.count(e) == 1, qPrintable(where + u": "_s + out));
            QVERIFY2(!placeholder.match(out).hasMatch(), qPrintable(where + u": "_s + out));

            // Arguments that look like placeholders, Qt markers or markup come out as given.
            QVariantList tricky;
            // Catches formatters that fill in one placeholder after another. If {device} were
            // replaced by "{error}" first, a later pass for {error} would overwrite it, and the
            // text given for the device would be gone from the result.
            for (const auto &p : f.params)
                tricky << (p.isInteger ? QVariant(qint64(-1))
                                       : QVariant(p.name == u"device" ? u"{error}"_s : u"%1 <b>{device}</b>"_s));
            const QString literal = f.call(*root, tricky);
            for (const auto &a : tricky)
                if (a.userType() == QMetaType::QString)
                    QVERIFY2(literal.contains(a.toString()), qPrintable(where + u": "_s + literal));
            const bool hasDevice = std::any_of(f.params.begin(), f.params.end(),
                                               [](const FormatterParamInfo &p) { return p.name == u"device"; });
            // With device as the only parameter, "{error}" can come only from the argument. A
            // second one would be a placeholder in the translation that nothing fills.
            if (hasDevice && f.params.size() == 1)
                QVERIFY2(literal.count(u"{error}"_s) == 1, qPrintable(where + u": "_s + literal));
        }
    }
}

void TestTranslationRoots::pluralFormatters_data()
{
    QTest::addColumn<AppLocale>("locale");
    QTest::addColumn<bool>("hours");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("expected");
    // Italian has a singular for 1 alone. The row for 21 guards against a rule that looks at the
    // last digit, and 0 takes the plural.
    QTest::newRow("it 1 hour") << AppLocale::it << true << qint64(1) << u"1 ora"_s;
    QTest::newRow("it 2 hours") << AppLocale::it << true << qint64(2) << u"2 ore"_s;
    QTest::newRow("it 0 hours") << AppLocale::it << true << qint64(0) << u"0 ore"_s;
    QTest::newRow("it 21 hours") << AppLocale::it << true << qint64(21) << u"21 ore"_s;
    QTest::newRow("it 1 minute") << AppLocale::it << false << qint64(1) << u"1 min"_s;
    // Arabic, Russian and Czech have more plural forms than one and other. These counts fall into
    // such extra forms, and each must still give a text with its number and unit.
    QTest::newRow("ar 0") << AppLocale::ar << false << qint64(0) << u"0 د"_s;
    QTest::newRow("ar 2") << AppLocale::ar << false << qint64(2) << u"2 د"_s;
    QTest::newRow("ar 11 hours") << AppLocale::ar << true << qint64(11) << u"11 س"_s;
    QTest::newRow("ru 3") << AppLocale::ru << false << qint64(3) << u"3 мин"_s;
    QTest::newRow("cs 3 hours") << AppLocale::cs << true << qint64(3) << u"3 h"_s;
    QTest::newRow("de 1440") << AppLocale::de << false << qint64(1440) << u"1440 Min."_s;
    QTest::newRow("ja 5") << AppLocale::ja << false << qint64(5) << u"5分"_s;
    QTest::newRow("ko 2 hours") << AppLocale::ko << true << qint64(2) << u"2시간"_s;
    QTest::newRow("zh-Hans 5") << AppLocale::zhHans << false << qint64(5) << u"5 分钟"_s;
    QTest::newRow("zh-Hant 1 hour") << AppLocale::zhHant << true << qint64(1) << u"1 小時"_s;
    QTest::newRow("en negative") << AppLocale::en << false << qint64(-5) << u"-5 min"_s;
}

void TestTranslationRoots::pluralFormatters()
{
    QFETCH(AppLocale, locale);
    QFETCH(bool, hours);
    QFETCH(qint64, count);
    QFETCH(QString, expected);
    const auto root = loadedSettings().translationsFor(locale);
    QCOMPARE(hours ? root->duration().hoursShort(count) : root->duration().minutesShort(count), expected);
}

void TestTranslationRoots::assetsMatchTheRoots()
{
    // The shipped files (what the export copies) are the ones the roots were built from.
    for (const auto &root : allRoots()) {
        const QJsonObject asset = assetOf(root->metadata().locale);
        // Without this check a missing file would be reported below as a wrong language name.
        QVERIFY(!asset.isEmpty());
        QCOMPARE(asset.value(u"languageName"_s).toString(), root->languageName());
        // The JSON array becomes a string list, so the comparison covers the order and the number
        // of device types as well as their words.
        QCOMPARE(asset.value(u"deviceTypes"_s).toVariant().toStringList(), root->deviceTypes());
    }
}

void TestTranslationRoots::missingKeysFallBack()
{
    const auto de = loadedSettings().translationsFor(AppLocale::de);
    const Translations en;
    const QJsonObject own = assetOf(AppLocale::de);
    // A key the German file does not have yet reads as English.
    if (!own.contains(u"tray"_s))
        QCOMPARE(de->tray().quit(), en.tray().quit());
    // Two texts known to be German, so the test cannot pass with a root that falls back to English
    // for everything.
    QCOMPARE(de->languageName(), u"Deutsch"_s);
    QCOMPARE(de->deviceTypes().at(int(DeviceType::thisDevice)), u"Dieses Gerät"_s);
    // Keys that share an English text give one text in every language, except the two "Custom".
    for (const auto &root : allRoots()) {
        // Each line pairs two separate keys with the same English text. A translator who changes
        // one of them has to change the other as well.
        QCOMPARE(root->accessibilityAccess().openSettings(), root->automationAccess().openSettings());
        QCOMPARE(root->history().title(), root->settings().section().history());
        QCOMPARE(root->networkLog().copyLog(), root->networkLog().copyReport());
        QCOMPARE(root->addDevice().lookUpAddress(), root->addByAddress().title());
    }
}

QTEST_GUILESS_MAIN(TestTranslationRoots)
} // namespace tst_translation_roots

#include "tst_translation_roots.moc"
