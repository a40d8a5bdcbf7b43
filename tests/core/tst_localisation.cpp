// Locale matching, plural rules, message formatting, language loading and the translation export.
// moc runs with GNU predefined macros, where "linux" (a DeviceType value) is one.
#undef linux
#include "core/l10n/locale_settings.h"
#include "core/l10n/message_format.h"
#include "core/l10n/translation_export.h"
#include "core/models/enums.h"
#include "support/fake_time.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vv;
using namespace Qt::Literals::StringLiterals;

namespace tst_localisation {

namespace {

// Forms that name their category, so the rule's choice shows in the result.
PluralForms labelledForms(const QString &categories)
{
    PluralForms f;
    // Categories are matched as whole words of the list, and a slot whose name is missing stays
    // empty. With "one other", a rule that picks few finds no form and must show its fallback.
    const QStringList cats = categories.split(u' ', Qt::SkipEmptyParts);
    auto set = [&](const char *name, std::optional<QString> &slot) {
        if (cats.contains(QLatin1String(name)))
            slot = QLatin1String(name);
    };
    set("zero", f.zero);
    set("one", f.one);
    set("two", f.two);
    set("few", f.few);
    set("many", f.many);
    set("other", f.other);
    return f;
}

// Names instead of enum values make a failed comparison readable. The order is kept, so the
// callers also check the order in which locales are listed.
QStringList names(const QList<AppLocale> &locales)
{
    QStringList out;
    for (AppLocale l : locales)
        out << valueName(l);
    return out;
}

const QString allCategories = QStringLiteral("zero one two few many other");

// A save dialog that answers with a fixed path (none: cancelled) and remembers what it was asked.
struct FakeSaveDialog {
    std::optional<QString> answer;
    QStringList suggested;
    std::function<QCoro::Task<std::optional<QString>>(QString)> picker()
    {
        // A coroutine lambda reaches its captures through the closure object, which must therefore
        // live until the coroutine ends; the tests keep it in chooseSavePath for that time. The
        // name is taken by value, so it is copied into the coroutine's frame.
        return [this](QString name) -> QCoro::Task<std::optional<QString>> {
            suggested << name;
            co_return answer;
        };
    }
};

QByteArray resourceBytes(const QString &tag)
{
    QFile f(QStringLiteral(":/assets/i18n/") + tag + QStringLiteral(".json"));
    // A missing resource gives an empty array, which would equal an empty export. The caller has
    // to check separately that the bytes are not empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestLocalisation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void matchesTags_data();
    void matchesTags();
    void followsDeviceLanguages_data();
    void followsDeviceLanguages();
    void pluralRules_data();
    void pluralRules();
    void pluralWithoutForms();
    void formatsMessagesInOnePass_data();
    void formatsMessagesInOnePass();

    void startupRulesReachEachLanguageAsItLoads();
    void syncBuildNeedsTheUnitLoaded();
    void showsEnglishWhileLoadingThenSwitches();
    void pendingLoadIsJoined();
    void lastSelectionWins();
    void followingTheDevice();
    void selectsByStoredTag();
    void resolverReplacesCurrentRoot();

    void exportWritesTheStoredLanguage_data();
    void exportWritesTheStoredLanguage();
    void exportEndsQuietlyOnCancelOrMissingAsset();
    void exportReportsWriteFailure();
};

// Rows cover BCP 47 tags as well as POSIX locale names. A tag that matches nothing gives English,
// so this function has an answer for each input here.
void TestLocalisation::matchesTags_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<AppLocale>("expected");
    QTest::newRow("fr-CA") << u"fr-CA"_s << AppLocale::fr;
    QTest::newRow("en-GB") << u"en-GB"_s << AppLocale::en;
    QTest::newRow("de-DE") << u"de-DE"_s << AppLocale::de;
    QTest::newRow("pt-BR") << u"pt-BR"_s << AppLocale::pt;
    QTest::newRow("xx-YY") << u"xx-YY"_s << AppLocale::en;
    QTest::newRow("xx") << u"xx"_s << AppLocale::en;
    QTest::newRow("zh-Hant") << u"zh-Hant"_s << AppLocale::zhHant;
    QTest::newRow("zh-Hans") << u"zh-Hans"_s << AppLocale::zhHans;
    // Shows two tolerances together: an underscore as separator and a script in lower case.
    QTest::newRow("zh_Hant lower-case script") << u"zh_hant"_s << AppLocale::zhHant;
    QTest::newRow("zh") << u"zh"_s << AppLocale::zhHans;
    QTest::newRow("zh-CN") << u"zh-CN"_s << AppLocale::zhHans;
    // The region alone does not select the script: zh-TW gives the same result as plain zh.
    QTest::newRow("zh-TW") << u"zh-TW"_s << AppLocale::zhHans;
    QTest::newRow("zh-Hans-CN") << u"zh-Hans-CN"_s << AppLocale::zhHans;
    // The script counts when the tag is just language and script. With a region after it, the tag
    // is treated like plain zh, so this row differs from zh-Hant above.
    QTest::newRow("zh-Hant-TW") << u"zh-Hant-TW"_s << AppLocale::zhHans;
    QTest::newRow("de_DE") << u"de_DE"_s << AppLocale::de;
    // The encoding after the dot, and in the next row the modifier after the at sign, must not
    // prevent the match on the language.
    QTest::newRow("de_DE.UTF-8") << u"de_DE.UTF-8"_s << AppLocale::de;
    QTest::newRow("de_DE@euro") << u"de_DE@euro"_s << AppLocale::de;
    QTest::newRow("es-419") << u"es-419"_s << AppLocale::es;
    QTest::newRow("C") << u"C"_s << AppLocale::en;
    // Case matters in the language part, unlike in the script: "DE" is not taken for German and
    // falls back to English.
    QTest::newRow("upper-case language") << u"DE"_s << AppLocale::en;
    QTest::newRow("empty") << u""_s << AppLocale::en;
}

void TestLocalisation::matchesTags()
{
    QFETCH(QString, tag);
    QFETCH(AppLocale, expected);
    QCOMPARE(valueName(matchLocaleTag(tag)), valueName(expected));
}

void TestLocalisation::followsDeviceLanguages_data()
{
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<AppLocale>("expected");
    QTest::newRow("fr-CA first") << QStringList{u"fr-CA"_s, u"en-US"_s} << AppLocale::fr;
    QTest::newRow("en-GB first") << QStringList{u"en-GB"_s, u"de-DE"_s} << AppLocale::en;
    // An unknown language is passed over in favour of the next one. matchLocaleTag() would answer
    // English for xx-YY, so applying it to the first entry alone would give the wrong result here.
    QTest::newRow("unknown skipped") << QStringList{u"xx-YY"_s, u"de-DE"_s} << AppLocale::de;
    QTest::newRow("unknown without region skipped") << QStringList{u"xx"_s, u"it"_s} << AppLocale::it;
    QTest::newRow("empty list") << QStringList{} << AppLocale::en;
    QTest::newRow("zh-Hant") << QStringList{u"zh-Hant"_s} << AppLocale::zhHant;
    QTest::newRow("zh-Hant-TW") << QStringList{u"zh-Hant-TW"_s} << AppLocale::zhHans;
    QTest::newRow("zh-TW") << QStringList{u"zh-TW"_s} << AppLocale::zhHans;
    // C stands for no language, so it must be skipped and not read as a request for English.
    QTest::newRow("environment forms") << QStringList{u"C"_s, u"de_DE.UTF-8"_s} << AppLocale::de;
    QTest::newRow("nothing matches") << QStringList{u"C"_s, u"xx"_s} << AppLocale::en;
}

void TestLocalisation::followsDeviceLanguages()
{
    QFETCH(QStringList, languages);
    QFETCH(AppLocale, expected);
    QCOMPARE(valueName(findDeviceLocale(languages)), valueName(expected));
    // The list is captured by value, so the settings object can ask for it at a later time without
    // depending on the fetched variable.
    LocaleSettings settings(qtTimers(), [languages] { return languages; });
    test::runTask(settings.followDeviceLocale());
    QCOMPARE(valueName(settings.currentAppLocale()), valueName(expected));
    // Following stays on even if nothing matched and English was the fallback, so a later change
    // of the device languages can still take effect.
    QVERIFY(settings.followsDevice());
}

void TestLocalisation::pluralRules_data()
{
    QTest::addColumn<QString>("code"); // "simple" for the start-up rule
    QTest::addColumn<PluralNumber>("number");
    QTest::addColumn<QString>("supplied");
    QTest::addColumn<QString>("expected");
    const QString all = allCategories;
    const QString oneOther = QStringLiteral("one other");
    // A supplied zero form wins for 0 over the category the language would use. The next row
    // leaves it out, and French then counts 0 as one.
    QTest::newRow("fr 0") << u"fr"_s << PluralNumber(0) << all << u"zero"_s;
    QTest::newRow("fr 0 without zero form") << u"fr"_s << PluralNumber(0) << oneOther << u"one"_s;
    QTest::newRow("fr 1") << u"fr"_s << PluralNumber(1) << all << u"one"_s;
    // The second argument is the number of decimals shown. French goes by the whole part, so 1.5
    // takes the form for one.
    QTest::newRow("fr 1.5") << u"fr"_s << PluralNumber(1.5, 1) << all << u"one"_s;
    QTest::newRow("fr 2") << u"fr"_s << PluralNumber(2) << all << u"other"_s;
    // French uses many for whole multiples of a million: 1000000 and 3000000 qualify, while
    // 1000001 does not.
    QTest::newRow("fr 1000000") << u"fr"_s << PluralNumber(1000000) << all << u"many"_s;
    QTest::newRow("fr 3000000") << u"fr"_s << PluralNumber(3000000) << all << u"many"_s;
    QTest::newRow("fr 1000001") << u"fr"_s << PluralNumber(1000001) << all << u"other"_s;
    QTest::newRow("fr 1000000 without many form") << u"fr"_s << PluralNumber(1000000) << oneOther << u"other"_s;
    QTest::newRow("ru 1") << u"ru"_s << PluralNumber(1) << all << u"one"_s;
    QTest::newRow("ru 2") << u"ru"_s << PluralNumber(2) << all << u"few"_s;
    QTest::newRow("ru 5") << u"ru"_s << PluralNumber(5) << all << u"many"_s;
    // Russian looks at the last two digits before the last one. 11 ends in 1 but is many, while 21
    // is one; 111 leaves 11 after division by 100 and is many again.
    QTest::newRow("ru 11") << u"ru"_s << PluralNumber(11) << all << u"many"_s;
    QTest::newRow("ru 12") << u"ru"_s << PluralNumber(12) << all << u"many"_s;
    QTest::newRow("ru 21") << u"ru"_s << PluralNumber(21) << all << u"one"_s;
    QTest::newRow("ru 22") << u"ru"_s << PluralNumber(22) << all << u"few"_s;
    QTest::newRow("ru 25") << u"ru"_s << PluralNumber(25) << all << u"many"_s;
    QTest::newRow("ru 111") << u"ru"_s << PluralNumber(111) << all << u"many"_s;
    QTest::newRow("ru 0") << u"ru"_s << PluralNumber(0) << all << u"zero"_s;
    QTest::newRow("ru 1.5") << u"ru"_s << PluralNumber(1.5, 1) << all << u"other"_s;
    // The rule picks few for 3. As that form is missing, the result is other and not the nearest
    // supplied category.
    QTest::newRow("ru 3 without few form") << u"ru"_s << PluralNumber(3) << oneOther << u"other"_s;
    QTest::newRow("cs 1") << u"cs"_s << PluralNumber(1) << all << u"one"_s;
    // Czech uses few for 2 to 4 and other from 5 on, where Russian would use many.
    QTest::newRow("cs 3") << u"cs"_s << PluralNumber(3) << all << u"few"_s;
    QTest::newRow("cs 5") << u"cs"_s << PluralNumber(5) << all << u"other"_s;
    // Swedish ignores the sign and takes the form for one, whereas English, two rows below, gives
    // other for -1. The built-in rules may not share one treatment of negative numbers.
    QTest::newRow("sv -1") << u"sv"_s << PluralNumber(-1) << all << u"one"_s;
    QTest::newRow("sv 1") << u"sv"_s << PluralNumber(1) << all << u"one"_s;
    QTest::newRow("en -1") << u"en"_s << PluralNumber(-1) << all << u"other"_s;
    QTest::newRow("en 0") << u"en"_s << PluralNumber(0) << all << u"zero"_s;
    QTest::newRow("en 0 without zero form") << u"en"_s << PluralNumber(0) << oneOther << u"other"_s;
    QTest::newRow("de 1") << u"de"_s << PluralNumber(1) << all << u"one"_s;
    QTest::newRow("es 2") << u"es"_s << PluralNumber(2) << all << u"other"_s;
    QTest::newRow("it 1") << u"it"_s << PluralNumber(1) << all << u"one"_s;
    // The shown decimal matters: 1.0 with one decimal is other, although it equals 1 as a number.
    // The decimals must therefore travel with the value.
    QTest::newRow("it 1.0") << u"it"_s << PluralNumber(1.0, 1) << all << u"other"_s;
    QTest::newRow("it 0") << u"it"_s << PluralNumber(0) << all << u"zero"_s;
    QTest::newRow("simple 0") << u"simple"_s << PluralNumber(0) << all << u"zero"_s;
    QTest::newRow("simple 1") << u"simple"_s << PluralNumber(1) << all << u"one"_s;
    QTest::newRow("simple 2") << u"simple"_s << PluralNumber(2) << all << u"other"_s;
    QTest::newRow("simple 11, no few or many") << u"simple"_s << PluralNumber(11) << all << u"other"_s;
    // Languages without a built-in rule warn and fall back to the simple rule.
    QTest::newRow("pl falls back") << u"pl"_s << PluralNumber(2) << all << u"other"_s;
    // One is the simple rule's answer for 1, which shows that the fallback was used and that there
    // is no rule specific to Chinese.
    QTest::newRow("zh falls back") << u"zh"_s << PluralNumber(1) << all << u"one"_s;
}

void TestLocalisation::pluralRules()
{
    QFETCH(QString, code);
    QFETCH(PluralNumber, number);
    QFETCH(QString, supplied);
    QFETCH(QString, expected);
    const PluralForms forms = labelledForms(supplied);
    // "simple" is a marker in the data and not a language code. Passing it on to resolvePlural()
    // would test the fallback for unknown languages, including its warning, instead of the rule
    // itself.
    if (code == u"simple") {
        QCOMPARE(pluralResolverSimple(number, forms), expected);
        return;
    }
    // Capturing starts just before the first resolve call, so the count below covers that call
    // alone.
    test::LogCapture log;
    // The empty first argument means that no resolver is installed, so the language code decides.
    QCOMPARE(resolvePlural({}, code, number, forms), expected);
    // Only a language without a built-in rule warns, on every call.
    QCOMPARE(log.records.size(), builtInPluralRule(code) ? 0 : 1);
    // An installed resolver has the last word over the built-in rule.
    QCOMPARE(resolvePlural([](const PluralNumber &, const PluralForms &) { return QStringLiteral("installed"); }, code,
                           number, forms),
             QStringLiteral("installed"));
}

void TestLocalisation::pluralWithoutForms()
{
    // With neither the chosen nor the other form there is still the number, in plain decimals.
    QCOMPARE(pluralResolverSimple(PluralNumber(1234567), PluralForms{}), QStringLiteral("1234567"));
    // The fallback keeps the sign, and the line below shows that it keeps the decimals too.
    QCOMPARE(pluralResolverSimple(PluralNumber(-5), PluralForms{}), QStringLiteral("-5"));
    QCOMPARE(resolvePlural({}, u"ru", PluralNumber(2.5, 1), PluralForms{}), QStringLiteral("2.5"));
    // The trailing zero must stay in the text, because 1 and 1.0 can take different plural forms,
    // as the Italian rows show.
    QCOMPARE(PluralNumber(1.0, 1).toString(), QStringLiteral("1.0"));
}

void TestLocalisation::formatsMessagesInOnePass_data()
{
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << u"{device} failed: {error}"_s << u"Office"_s << u"Timeout"_s
                           << u"Office failed: Timeout"_s;
    // Inserted text is not searched again. Replacing one placeholder after the other would turn
    // the device name {error} into E and give "E failed: E".
    QTest::newRow("argument names a placeholder")
        << u"{device} failed: {error}"_s << u"{error}"_s << u"E"_s << u"{error} failed: E"_s;
    // The %1 and the markup must come through untouched, so the formatter can neither hand the
    // text on to QString::arg() nor escape it.
    QTest::newRow("argument holds %1 and markup")
        << u"Sent to {device}"_s << u"%1 <b>x</b> &amp;"_s << u""_s << u"Sent to %1 <b>x</b> &amp;"_s;
    QTest::newRow("empty argument") << u"Delete {device}?"_s << u""_s << u""_s << u"Delete ?"_s;
    // An unknown name keeps its braces, and a lone opening brace at the end is copied as it is
    // instead of being read past the end of the text.
    QTest::newRow("braces that name nothing stay") << u"{x} {device} {"_s << u"D"_s << u""_s << u"{x} D {"_s;
    // Doubled braces are not an escape: the inner pair is the placeholder and the outer pair stays
    // as ordinary text.
    QTest::newRow("nested brace") << u"{{device}}"_s << u"D"_s << u""_s << u"{D}"_s;
    QTest::newRow("placeholder at both ends") << u"{device}{error}"_s << u"a"_s << u"b"_s << u"ab"_s;
}

void TestLocalisation::formatsMessagesInOnePass()
{
    QFETCH(QString, tmpl);
    QFETCH(QString, device);
    QFETCH(QString, error);
    QFETCH(QString, expected);
    // Both arguments are passed for each row, so rows whose template lacks one of them also show
    // that an unused argument does no harm.
    QCOMPARE(formatMessage(tmpl, {{u"device", device}, {u"error", error}}), expected);
}

void TestLocalisation::startupRulesReachEachLanguageAsItLoads()
{
    // The rules reach the language in use at once and the others when they load: start-up loads
    // no language for them.
    LocaleSettings settings;
    test::runTask(settings.selectLocale(AppLocale::ja));
    // English is listed without having been selected, as it is there from the start. The list
    // follows the locale order and holds just what has been loaded.
    QCOMPARE(names(settings.loadedLocales()), (QStringList{u"en"_s, u"ja"_s}));
    QVERIFY(!settings.translationsFor(AppLocale::ja)->metadata().cardinalResolver);
    // Asking for the name of a language that is not loaded gives an empty string and starts no
    // load, as the list of loaded locales below confirms.
    QCOMPARE(settings.languageNameOf(AppLocale::de), QString());
    test::runTask(settings.installStartupPluralRules());
    QCOMPARE(names(settings.loadedLocales()), (QStringList{u"en"_s, u"ja"_s}));
    // The root of a language that is already loaded must get the resolver too, since no later load
    // would bring it in.
    QVERIFY(settings.translationsFor(AppLocale::ja)->metadata().cardinalResolver);
    QCOMPARE(settings.languageNameOf(AppLocale::ja), QStringLiteral("日本語"));
    QCOMPARE(settings.languageNameOf(AppLocale::de), QString());

    // Loading the rest after the rules were installed shows that the rules were remembered and are
    // applied to each new root.
    test::runTask(settings.loadAllLocales());
    QCOMPARE(settings.loadedLocales().size(), appLocaleCount);
    // Languages expected to carry the start-up rule. When a language gains a built-in rule of its
    // own, it has to leave this list if start-up no longer installs the simple one for it.
    const QList<AppLocale> simple{AppLocale::ar, AppLocale::el, AppLocale::fi,     AppLocale::id,    AppLocale::ja,
                                  AppLocale::ko, AppLocale::nl, AppLocale::pl,     AppLocale::pt,    AppLocale::ro,
                                  AppLocale::tr, AppLocale::uk, AppLocale::zhHans, AppLocale::zhHant};
    // The cast relies on the enumeration running from 0 without gaps up to appLocaleCount.
    for (int i = 0; i < appLocaleCount; ++i) {
        const AppLocale l = AppLocale(i);
        const auto root = settings.translationsFor(l);
        QCOMPARE(valueName(root->metadata().locale), valueName(l));
        // Comparing for equality checks both directions: listed languages must have a resolver,
        // and the others must not, or it would override their built-in rule.
        QCOMPARE(bool(root->metadata().cardinalResolver), simple.contains(l));
    }
    QCOMPARE(settings.languageNameOf(AppLocale::de), QStringLiteral("Deutsch"));
}

void TestLocalisation::syncBuildNeedsTheUnitLoaded()
{
    TranslationUnits units;
    // English needs no load beforehand, which is what lets it serve as the fallback in a fresh set
    // of units.
    QCOMPARE(valueName(buildTranslationsSync(units, AppLocale::en)->metadata().locale), valueName(AppLocale::en));
    QVERIFY_THROWS_EXCEPTION(TranslationUnitNotLoaded, buildTranslationsSync(units, AppLocale::sv));
    // The load records the unit in the shared set, so the synchronous build that threw a moment
    // ago succeeds two lines below.
    const auto root = test::runTask(loadTranslations(units, AppLocale::sv));
    QCOMPARE(valueName(root->metadata().locale), valueName(AppLocale::sv));
    QCOMPARE(valueName(buildTranslationsSync(units, AppLocale::sv)->metadata().locale), valueName(AppLocale::sv));
    // Loading one language must not mark another as loaded: Russian still throws after Swedish is
    // in.
    QVERIFY_THROWS_EXCEPTION(TranslationUnitNotLoaded, buildTranslationsSync(units, AppLocale::ru));
}

void TestLocalisation::showsEnglishWhileLoadingThenSwitches()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    // Declared after the clock and the timers and so destroyed before them, which keeps its
    // reference to the timers valid for its whole life.
    LocaleSettings settings(timers);
    QSignalSpy changed(&settings, &LocaleSettings::localeChanged);
    QSignalSpy rootChanged(&settings, &LocaleSettings::translationsChanged);
    bool done = false;
    // The lambda has no captures and gets its pointers as arguments, which are copied into the
    // coroutine's frame. Captures would sit in the temporary closure, which is gone after this
    // statement while the coroutine is still suspended.
    startDetached(
        [](LocaleSettings *s, bool *d) -> QCoro::Task<void> {
            co_await s->selectLocale(AppLocale::de);
            *d = true;
        }(&settings, &done),
        loggers::init(), QStringLiteral("select"));
    // With fake timers the load stays suspended until the clock is advanced, so the state in
    // between can be checked without a race.
    QVERIFY(settings.isLoading(AppLocale::de));
    QVERIFY(!done);
    QCOMPARE(valueName(settings.currentTranslations()->metadata().locale), valueName(AppLocale::en));
    QCOMPARE(settings.deviceTypeLabel(DeviceType::thisDevice), QStringLiteral("This Device"));
    QCOMPARE(changed.count(), 0);
    // Advancing by zero runs what is already due. The load must thus wait on a timer with no delay
    // and finish within this one step.
    timers.advance(Millis(0));
    QVERIFY(done);
    QVERIFY(!settings.isLoading(AppLocale::de));
    QCOMPARE(valueName(settings.currentAppLocale()), valueName(AppLocale::de));
    QCOMPARE(valueName(settings.currentTranslations()->metadata().locale), valueName(AppLocale::de));
    QCOMPARE(settings.deviceTypeLabel(DeviceType::thisDevice), QStringLiteral("Dieses Gerät"));
    QCOMPARE(changed.count(), 1);
    // One selection gives one signal of each kind, so the switch must not announce the new root
    // once for the load and again for the locale.
    QCOMPARE(rootChanged.count(), 1);
    // Selecting the current language again announces nothing.
    test::runTask(settings.selectLocale(AppLocale::de));
    QCOMPARE(changed.count(), 1);
}

void TestLocalisation::pendingLoadIsJoined()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    LocaleSettings settings(timers);
    int loads = 0, resolverDone = 0;
    startDetached(
        [](LocaleSettings *s, int *n) -> QCoro::Task<void> {
            co_await s->loadLocale(AppLocale::fr);
            ++*n;
        }(&settings, &loads),
        loggers::init(), QStringLiteral("load"));
    // The resolver must wait for the load under way, not read a root that does not exist yet.
    startDetached(
        [](LocaleSettings *s, int *n) -> QCoro::Task<void> {
            // Starts while the French load is still suspended, so it has to wait for the same load
            // and can be finished by the same timer.
            co_await s->setPluralResolver(AppLocale::fr, pluralResolverSimple);
            ++*n;
        }(&settings, &resolverDone),
        loggers::init(), QStringLiteral("resolver"));
    QCOMPARE(resolverDone, 0);
    QCOMPARE(timers.pending(), 1); // one unit load, not two
    timers.advance(Millis(0));
    QCOMPARE(loads, 1);
    QCOMPARE(resolverDone, 1);
    // The resolver must end up on the root that the load produced; finishing the coroutine alone
    // would not prove that.
    QVERIFY(settings.translationsFor(AppLocale::fr)->metadata().cardinalResolver);
}

void TestLocalisation::lastSelectionWins()
{
    test::FakeClock clock;
    test::FakeTimers timers(clock);
    LocaleSettings settings(timers);
    startDetached(settings.selectLocale(AppLocale::de), loggers::init(), QStringLiteral("de"));
    // Both loads are pending at this point. The single advance below completes them together, and
    // the selection made last must decide whatever order they finish in.
    startDetached(settings.selectLocale(AppLocale::fr), loggers::init(), QStringLiteral("fr"));
    timers.advance(Millis(0));
    QCOMPARE(valueName(settings.currentAppLocale()), valueName(AppLocale::fr));

    // English is there at once; the slower German load that began first must not overturn it.
    startDetached(settings.selectLocale(AppLocale::it), loggers::init(), QStringLiteral("it"));
    // Italian is the load left pending here. English needs none, so this selection finishes
    // without the fake clock being advanced.
    test::runTask(settings.selectLocale(AppLocale::en));
    QCOMPARE(valueName(settings.currentAppLocale()), valueName(AppLocale::en));
    timers.advance(Millis(0));
    // The overtaken load is still completed and kept. It just may not change the current language,
    // which the next line checks.
    QVERIFY(settings.isLoaded(AppLocale::it));
    QCOMPARE(valueName(settings.currentAppLocale()), valueName(AppLocale::en));
}

void TestLocalisation::followingTheDevice()
{
    QStringList device{QStringLiteral("sv-SE")};
    // Captured by reference, so assigning a new list to the variable is all it takes to simulate a
    // changed system setting.
    LocaleSettings settings(qtTimers(), [&device] { return device; });
    // Before a first selection there is no stored choice, while the current locale already reads
    // as English. The two must be kept apart.
    QVERIFY(!settings.currentLocaleState());
    QCOMPARE(valueName(settings.currentAppLocale()), valueName(AppLocale::en));
    test::runTask(settings.followDeviceLocale());
    QCOMPARE(valueName(settings.currentAppLocale()), valueName(AppLocale::sv));
    device = QStringList{QStringLiteral("ru-RU")};
    settings.deviceLanguagesChanged();
    // The notification returns before the Russian unit is loaded, and the real timers need the
    // event loop to run, so the result is waited for.
    QVERIFY(test::waitUntil([&] { return settings.currentAppLocale() == AppLocale::ru; }));
    QVERIFY(settings.followsDevice());
    // A chosen language stops the following.
    test::runTask(settings.selectLocale(AppLocale::cs));
    QVERIFY(!settings.followsDevice());
    device = QStringList{QStringLiteral("es-ES")};
    settings.deviceLanguagesChanged();
    // Gives a load that was wrongly started time to show up. Without the wait the checks below
    // would pass even if the change were still being followed.
    QTest::qWait(20);
    QCOMPARE(valueName(settings.currentAppLocale()), valueName(AppLocale::cs));
    QVERIFY(!settings.isLoaded(AppLocale::es));
}

void TestLocalisation::selectsByStoredTag()
{
    LocaleSettings settings;
    test::runTask(settings.selectLocaleByTag(QStringLiteral("zh-Hant")));
    QCOMPARE(valueName(settings.currentAppLocale()), valueName(AppLocale::zhHant));
    // An unknown stored tag selects English outright and does not keep the previous Chinese.
    test::runTask(settings.selectLocaleByTag(QStringLiteral("klingon")));
    QCOMPARE(valueName(settings.currentAppLocale()), valueName(AppLocale::en));
    // The choice is recorded as English and not left empty, unlike in a fresh settings object.
    QVERIFY(settings.currentLocaleState() == AppLocale::en);
}

void TestLocalisation::resolverReplacesCurrentRoot()
{
    LocaleSettings settings;
    test::runTask(settings.selectLocale(AppLocale::it));
    // Holding this pointer keeps the old root alive after the replacement, which the reference
    // taken on the next line depends on.
    const TranslationsPtr old = settings.currentTranslations();
    const auto &oldGroup = old->duration();
    QSignalSpy rootChanged(&settings, &LocaleSettings::translationsChanged);
    test::runTask(settings.setPluralResolver(
        AppLocale::it, [](const PluralNumber &n, const PluralForms &) { return QStringLiteral("#") + n.toString(); }));
    QCOMPARE(rootChanged.count(), 1);
    const TranslationsPtr now = settings.currentTranslations();
    // The resolver must come with a new root. Changing the existing one in place would alter texts
    // under those who still hold it.
    QVERIFY(now != old);
    QVERIFY(&now->duration() != &oldGroup);
    // The resolver writes a hash sign before the number, so "#2" can only come from it and not
    // from an Italian form.
    QCOMPARE(now->duration().hoursShort(2), QStringLiteral("#2"));
    // A holder of the old root keeps a working root with the built-in rule.
    QCOMPARE(old->duration().hoursShort(1), QStringLiteral("1 ora"));
    // The group inside the old root must not have moved, so references into it stay valid for as
    // long as the root is held.
    QCOMPARE(&old->duration(), &oldGroup);
}

void TestLocalisation::exportWritesTheStoredLanguage_data()
{
    QTest::addColumn<std::optional<AppLocale>>("stored");
    QTest::addColumn<QString>("tag");
    QTest::newRow("none") << std::optional<AppLocale>() << u"en"_s;
    QTest::newRow("en") << std::optional<AppLocale>(AppLocale::en) << u"en"_s;
    QTest::newRow("de") << std::optional<AppLocale>(AppLocale::de) << u"de"_s;
    QTest::newRow("zhHant") << std::optional<AppLocale>(AppLocale::zhHant) << u"zh-Hant"_s;
}

void TestLocalisation::exportWritesTheStoredLanguage()
{
    QFETCH(std::optional<AppLocale>, stored);
    QFETCH(QString, tag);
    // The device follows German, yet with nothing stored the English file goes out.
    LocaleSettings settings(qtTimers(), [] { return QStringList{QStringLiteral("de-DE")}; });
    test::runTask(settings.followDeviceLocale());

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.json"));
    {
        // The inner block closes the file before the export opens the same path, so its contents
        // are on disk and no handle is left open.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x')); // longer than any asset: must be replaced, not overwritten
    }
    FakeSaveDialog dialog{target, {}};
    QStringList errors;
    QObject owner;
    TranslationExportEnvironment services;
    services.chooseSavePath = dialog.picker();
    services.showError = [&errors](const QString &e) { errors << e; };
    // The stored choice is passed separately from the current translations, which are German in
    // each row. The file's language must follow the stored one, with English when there is none.
    test::runTask(exportTranslationFile(&owner, stored, settings.currentTranslations(), services));

    // The suggested name carries the tag form, zh-Hant, and not the enum name zhHant.
    QCOMPARE(dialog.suggested, QStringList{QStringLiteral("Velvane (") + tag + QStringLiteral(").json")});
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // A byte-for-byte comparison with the resource: parsing and rewriting the JSON would change
    // spacing or escapes and fail here, as would leftovers of the longer old file.
    QCOMPARE(bytes, resourceBytes(tag));
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(QJsonDocument::fromJson(bytes).object().value(QStringLiteral("languageName")).toString(),
             tag == u"en"   ? QStringLiteral("English")
             : tag == u"de" ? QStringLiteral("Deutsch")
                            : QStringLiteral("繁體中文"));
    QVERIFY(errors.isEmpty());
}

void TestLocalisation::exportEndsQuietlyOnCancelOrMissingAsset()
{
    LocaleSettings settings;
    QObject owner;
    QStringList errors;
    // An empty answer stands for a cancelled dialog. It must end the export without an error
    // message, because nothing went wrong.
    FakeSaveDialog cancelled{std::nullopt, {}};
    TranslationExportEnvironment services;
    services.chooseSavePath = cancelled.picker();
    services.showError = [&errors](const QString &e) { errors << e; };
    test::runTask(exportTranslationFile(&owner, AppLocale::fr, settings.currentTranslations(), services));
    QCOMPARE(cancelled.suggested.size(), 1);

    FakeSaveDialog unused{QStringLiteral("/tmp/never-written.json"), {}};
    services.chooseSavePath = unused.picker();
    // Replaces the asset reader with one that finds nothing. The asset must be read before the
    // dialog opens, or the user would pick a path for a file that can't be written.
    services.readAsset = [](const QString &) { return std::optional<QByteArray>(); };
    test::runTask(exportTranslationFile(&owner, AppLocale::fr, settings.currentTranslations(), services));
    QVERIFY(unused.suggested.isEmpty()); // no dialog when the asset cannot be read
    QVERIFY(errors.isEmpty());
}

void TestLocalisation::exportReportsWriteFailure()
{
    LocaleSettings settings;
    QTemporaryDir dir;
    // The parent folder does not exist, so opening the target fails. The export is expected to
    // report that and not to create the folder.
    FakeSaveDialog dialog{dir.filePath(QStringLiteral("missing/folder/out.json")), {}};
    QStringList errors;
    TranslationExportEnvironment services;
    services.chooseSavePath = dialog.picker();
    services.showError = [&errors](const QString &e) { errors << e; };
    // Held by a unique_ptr so that the test can destroy the owner at a chosen moment.
    auto owner = std::make_unique<QObject>();
    test::runTask(exportTranslationFile(owner.get(), AppLocale::de, settings.currentTranslations(), services));
    QCOMPARE(errors.size(), 1);
    QVERIFY(!errors.first().isEmpty());

    // The dialog is gone by the time the write fails: nothing is shown.
    QPointer<QObject> gone(owner.get());
    // Destroying the object clears the QPointer, so the second export is handed a null owner. It
    // still runs to the failed write.
    owner.reset();
    test::runTask(exportTranslationFile(gone, AppLocale::de, settings.currentTranslations(), services));
    // The count stays at the one error from the first export, so the error text depends on the
    // owner still being there.
    QCOMPARE(errors.size(), 1);
}

QTEST_GUILESS_MAIN(TestLocalisation)
} // namespace tst_localisation

#include "tst_localisation.moc"
