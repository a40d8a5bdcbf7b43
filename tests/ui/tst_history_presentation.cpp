// The texts of history entries, their dates and times, the shortened labels and the device chips.
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "support/run_task.h"
#include "ui/history/history_filters.h"
#include "ui/history/history_presentation.h"

#include <QtTest>
#include <unicode/timezone.h>

using namespace vv;
using namespace vv::ui;
using namespace Qt::Literals::StringLiterals;

namespace tst_history_presentation {

using OptText = std::optional<QString>;
using OptInt = std::optional<qint64>;

namespace {
// 2024-03-05 13:04:05 UTC.
const DateTime when = DateTime::fromMicros(1709643845LL * 1000000, true);

// Builds an entry with no fingerprint, alias or address, so a device name reaches the view only
// through the name argument of makeHistoryEntryView. The three optional values default to absent,
// which lets a row write {} to skip one and set the next.
PowerHistoryEntry entry(PowerAction action, PowerHistoryDirection direction, PowerHistoryResult result,
                        OptInt seconds = {}, OptInt status = {}, OptText reason = {})
{
    // Each entry carries the same fixed moment, so the expected date texts can be written out as
    // literals.
    PowerHistoryEntry e{.id = u"e1"_s, .action = action, .direction = direction, .result = result, .timestamp = when};
    e.seconds = seconds;
    e.statusCode = status;
    e.reason = reason;
    return e;
}

// Builds entries for the filter tests, where only the identity of the device matters. The action
// is the same for all and the result keeps the struct's default. All entries share one timestamp,
// so any order the filters show must come from the position in the list.
PowerHistoryEntry from(const QString &id, std::optional<QString> fingerprint, PowerHistoryDirection direction,
                       OptText alias = {}, OptText ip = {}, std::optional<DeviceType> type = {})
{
    return PowerHistoryEntry{.id = id,
                             .action = PowerAction::sleep,
                             .direction = direction,
                             .timestamp = when,
                             .fingerprint = fingerprint,
                             .alias = alias,
                             .deviceType = type,
                             .ip = ip};
}

// The id differs from the fingerprint on purpose of the comparison: for "aa" it is "aa-key", so a
// filter that matched entries by id instead of by fingerprint would find no favourite.
FavoriteDevice favorite(const QString &fingerprint, const QString &alias, OptText edited = {},
                        DeviceType type = DeviceType::windows)
{
    return FavoriteDevice{.id = fingerprint + QStringLiteral("-key"),
                          .fingerprint = fingerprint,
                          .alias = alias,
                          .deviceType = type,
                          .editedAlias = edited};
}

// Here n counts repetitions of the unit, not UTF-16 units: a unit may itself be several code
// points that are seen as one character.
QString times(const QString &unit, int n) { return unit.repeated(n); }

// A device name as the texts embed it: an isolated run of its own direction.
QString isolated(const QString &name) { return u"\u2068"_s + name + u"\u2069"_s; }

const auto out = PowerHistoryDirection::outgoing;
const auto in = PowerHistoryDirection::incoming;
const auto local = PowerHistoryDirection::local;
const auto performed = PowerHistoryResult::performed;
const auto ignored = PowerHistoryResult::ignored;
const auto failed = PowerHistoryResult::failed;
} // namespace

// Most tests are pairs: a _data function fills a table and the function of the same name runs once
// for each row. They share the loaded translations and ICU's default time zone, both set in
// initTestCase, so a test that changes the zone has to put it back.
class TestHistoryPresentation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void englishTexts_data();
    void englishTexts();
    void otherLanguageUsesItsOwnTexts();
    void subtitleAndDeviceLine_data();
    void subtitleAndDeviceLine();
    void keepAwakeDuration_data();
    void keepAwakeDuration();
    void dateSkeletons_data();
    void dateSkeletons();
    void ellipsize_data();
    void ellipsize();
    void detailIcons();
    void filters_data();
    void filters();
    void filterMembership();
    void restoreFilter_data();
    void restoreFilter();

private:
    // Filled once in initTestCase and then only read. Arabic and Japanese are loaded there too,
    // but dateSkeletons fetches them by language, row by row.
    TranslationsPtr en;
    TranslationsPtr de;
};

// Qt Test runs this once, before the first test. Loading a language is an asynchronous task, so
// each one is run to its end before translationsFor is asked for its texts.
void TestHistoryPresentation::initTestCase()
{
    LocaleSettings &locale = LocaleSettings::instance();
    test::runTask(locale.loadLocale(AppLocale::de));
    test::runTask(locale.loadLocale(AppLocale::ar));
    test::runTask(locale.loadLocale(AppLocale::ja));
    en = locale.translationsFor(AppLocale::en);
    de = locale.translationsFor(AppLocale::de);
    // The default zone belongs to the whole process, and ICU takes ownership of the object passed
    // in. Without this the expected 13:04 would depend on the zone of the machine running the
    // tests.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

// Each row gives an entry with the title and the status text expected for it. The status depends
// on action, result, reason, status code and duration, so the rows go through the combinations,
// from plain successes to failures about which nothing is known.
void TestHistoryPresentation::englishTexts_data()
{
    QTest::addColumn<PowerHistoryEntry>("e");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("status");
    const auto sleep = PowerAction::sleep;
    const auto ka = PowerAction::keepAwake;
    const auto kas = PowerAction::keepAwakeStop;
    // This reason marks a keep-awake that ran out by itself. It is the one stop reason in the
    // table whose text also makes use of the seconds.
    const auto elapsed = QStringLiteral("keep-awake-elapsed");
    QTest::newRow("wake") << entry(PowerAction::wake, out, performed) << u"Wake"_s << u"Wake signal sent"_s;
    QTest::newRow("sleep") << entry(sleep, out, performed) << u"Sleep"_s << u"Sleep completed successfully"_s;
    QTest::newRow("lock") << entry(PowerAction::lock, in, performed) << u"Lock"_s << u"Lock completed successfully"_s;
    // The display actions have success texts of their own and do not follow the pattern "...
    // completed successfully".
    QTest::newRow("display on") << entry(PowerAction::displayOn, local, performed) << u"Display on"_s
                                << u"Display turned on"_s;
    QTest::newRow("display off") << entry(PowerAction::displayOff, out, performed) << u"Display off"_s
                                 << u"Display turned off"_s;
    QTest::newRow("restart") << entry(PowerAction::restart, out, performed) << u"Restart"_s
                             << u"Restart completed successfully"_s;
    QTest::newRow("shutdown") << entry(PowerAction::shutdown, in, performed) << u"Shut down"_s
                              << u"Shut down completed successfully"_s;
    QTest::newRow("logout") << entry(PowerAction::logout, local, performed) << u"Log out"_s
                            << u"Log out completed successfully"_s;
    // 7200 s are 120 minutes, that is 2 hours and 0 minutes, and a part that is zero is left out:
    // "2 hr". The duration goes into the title, not into the status.
    QTest::newRow("keep awake 7200 s") << entry(ka, out, performed, 7200) << u"Keep awake for 2 hr"_s
                                       << u"Started successfully"_s;
    QTest::newRow("keep awake without seconds")
        << entry(ka, local, performed) << u"Keep awake"_s << u"Started successfully"_s;
    // 1800 / 60 gives the 30 minutes in the status. The title of a stop never takes the duration
    // in these rows.
    QTest::newRow("stop elapsed after 1800 s") << entry(kas, local, performed, 1800, {}, elapsed) << u"Keep awake off"_s
                                               << u"Stopped automatically after 30 min"_s;
    QTest::newRow("stop elapsed without seconds")
        << entry(kas, local, performed, {}, {}, elapsed) << u"Keep awake off"_s << u"Stopped automatically"_s;
    QTest::newRow("stop on app exit") << entry(kas, local, performed, {}, {}, QStringLiteral("app-exit"))
                                      << u"Keep awake off"_s << u"Stopped on app exit"_s;
    // The 600 seconds are present but must not show: with this reason the text has no place for a
    // duration.
    QTest::newRow("stop before power action") << entry(kas, local, performed, 600, {}, QStringLiteral("power-action"))
                                              << u"Keep awake off"_s << u"Stopped before power action"_s;
    // Seconds alone do not make a stop automatic. Without the elapsed reason the plain success
    // text is used.
    QTest::newRow("stop with seconds, no reason")
        << entry(kas, out, performed, 1800) << u"Keep awake off"_s << u"Stopped successfully"_s;
    QTest::newRow("ignored invalid-state") << entry(kas, out, ignored, {}, {}, QStringLiteral("invalid-state"))
                                           << u"Keep awake off"_s << u"Invalid state"_s;
    // A reason without a translation is shown unchanged, so the user still sees what was reported.
    QTest::newRow("unknown reason as is")
        << entry(sleep, out, failed, {}, {}, QStringLiteral("timeout")) << u"Sleep"_s << u"timeout"_s;
    // With no reason given, the status code selects the text, and the code itself follows in
    // brackets.
    QTest::newRow("status 429 only") << entry(sleep, out, failed, {}, 429) << u"Sleep"_s
                                     << u"Too many requests (#429)"_s;
    // When both are known there is still one text, and the status adds only its "(#400)" at the
    // end.
    QTest::newRow("reason and status") << entry(sleep, in, ignored, {}, 400, QStringLiteral("malformed")) << u"Sleep"_s
                                       << u"Request was malformed (#400)"_s;
    // The reason is present here but empty. It has to count as no reason, otherwise the status
    // would show no words; the text for 401 is used instead.
    QTest::newRow("empty reason, status 401")
        << entry(sleep, out, failed, {}, 401, QString()) << u"Sleep"_s << u"Devices are not paired (#401)"_s;
    QTest::newRow("status 403") << entry(sleep, out, failed, {}, 403) << u"Sleep"_s << u"No permission (#403)"_s;
    QTest::newRow("status 500") << entry(sleep, out, failed, {}, 500) << u"Sleep"_s << u"Action failed (#500)"_s;
    QTest::newRow("status 501") << entry(sleep, out, failed, {}, 501) << u"Sleep"_s
                                << u"Unsupported on this device (#501)"_s;
    // 503 has no text of its own, so the result decides: a failed entry says "Request failed" and
    // an ignored one, as with 404 below, says "Ignored". The number is kept in both cases.
    QTest::newRow("failed, other status")
        << entry(sleep, out, failed, {}, 503) << u"Sleep"_s << u"Request failed (#503)"_s;
    QTest::newRow("failed, nothing known") << entry(sleep, out, failed) << u"Sleep"_s << u"Request failed"_s;
    QTest::newRow("ignored, nothing known") << entry(sleep, out, ignored) << u"Sleep"_s << u"Ignored"_s;
    QTest::newRow("ignored, other status") << entry(sleep, out, ignored, {}, 404) << u"Sleep"_s << u"Ignored (#404)"_s;
    QTest::newRow("network error") << entry(PowerAction::lock, out, failed, {}, {}, QStringLiteral("network-error"))
                                   << u"Lock"_s << u"Device could not be reached"_s;
    // The reason's text and the code are combined for a reason specific to the display actions as
    // well.
    QTest::newRow("invalid display state")
        << entry(PowerAction::displayOn, out, failed, {}, 409, QStringLiteral("invalid-display-state"))
        << u"Display on"_s << u"Invalid display state (#409)"_s;
}

// Without a device name the view has no device detail, which leaves the time at index 0 and the
// status at index 1.
void TestHistoryPresentation::englishTexts()
{
    QFETCH(PowerHistoryEntry, e);
    QFETCH(QString, title);
    QFETCH(QString, status);
    const HistoryEntryView view = makeHistoryEntryView(*en, e, std::nullopt);
    QCOMPARE(view.title, title);
    // A failed QCOMPARE leaves the function, so checking the size first keeps at(1) from reading
    // past the end of a shorter list.
    QCOMPARE(view.details.size(), 2);
    QCOMPARE(view.details.at(1).kind, HistoryDetailKind::status);
    QCOMPARE(view.details.at(1).text, status);
    QCOMPARE(view.action, e.action);
    QCOMPARE(view.result, e.result);
}

// Another language composes the same texts from its own keys, formatters and plurals.
void TestHistoryPresentation::otherLanguageUsesItsOwnTexts()
{
    // The expected texts are put together from the German translations themselves. The test
    // therefore checks which keys and formatters are used and survives a change of wording.
    const auto &h = de->history();
    const QString twoHours = de->duration().hoursShort(2);
    // 5400 s are 90 minutes, so one hour and thirty minutes, each formatted by its own plural and
    // joined by a space.
    QCOMPARE(keepAwakeDurationText(*de, 5400), de->duration().hoursShort(1) + u' ' + de->duration().minutesShort(30));
    QCOMPARE(makeHistoryEntryView(*de, entry(PowerAction::keepAwake, out, performed, 7200), {}).title,
             h.keepAwakeFor(twoHours));
    const auto elapsed =
        entry(PowerAction::keepAwakeStop, local, performed, 1800, {}, QStringLiteral("keep-awake-elapsed"));
    // The status is the last detail whether or not a device line comes before it, so last() works
    // for views made without a name.
    QCOMPARE(makeHistoryEntryView(*de, elapsed, {}).details.last().text,
             h.success().keepAwakeElapsedAfter(de->duration().minutesShort(30)));
    const auto limited = entry(PowerAction::sleep, out, failed, {}, 429);
    // Only the words come from the translation; the bracketed code is added in the same form as in
    // English.
    QCOMPARE(makeHistoryEntryView(*de, limited, {}).details.last().text,
             h.reason().rateLimit() + QStringLiteral(" (#429)"));
    QCOMPARE(makeHistoryEntryView(*de, entry(PowerAction::lock, out, ignored), {}).details.last().text,
             h.result().ignored());
    const auto view = makeHistoryEntryView(*de, entry(PowerAction::lock, in, performed), QStringLiteral("Büro"));
    QCOMPARE(view.title, de->power().action().lock());
    // With a name given, the details are device, time and status, in this order. The first one
    // spells out the direction after the arrow.
    QCOMPARE(view.details.first().text, isolated(u"Büro"_s) + u" • ↓ ("_s + h.direction().received() + u')');
    // German dates: day first, 24-hour clock.
    QCOMPARE(view.subtitle, isolated(u"Büro"_s) + u" • ↓ • 5.3.2024 13:04"_s);
    // The detail shows the seconds, while the subtitle above stops at the minutes.
    QCOMPARE(view.details.at(1).text, QStringLiteral("5.3.2024 13:04:05"));
}

// An absent deviceLine means that the view must have no device detail at all, not one with an
// empty text.
void TestHistoryPresentation::subtitleAndDeviceLine_data()
{
    QTest::addColumn<PowerHistoryDirection>("direction");
    QTest::addColumn<OptText>("name");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<OptText>("deviceLine");
    // ICU writes a narrow no-break space before PM in English, so an ordinary space here would not
    // compare equal.
    const QString time = QStringLiteral("3/5/2024 1:04\u202fPM");
    const OptText office = QStringLiteral("Office Mac");
    const QString mac = isolated(*office);
    QTest::newRow("incoming") << in << office << mac + u" • ↓ • "_s + time << OptText(mac + u" • ↓ (Received)"_s);
    QTest::newRow("outgoing") << out << office << mac + u" • ↑ • "_s + time << OptText(mac + u" • ↑ (Sent)"_s);
    // An entry made on this computer was neither sent nor received, so both the arrow and the word
    // in brackets are missing.
    QTest::newRow("local") << local << OptText(u"This Device"_s) << isolated(u"This Device"_s) + u" • "_s + time
                           << OptText(isolated(u"This Device"_s));
    // The isolating marks around the name keep a right-to-left name from reordering the arrow, the
    // separators and the date that follow it on the line.
    const QString arabic = u"\u0645\u0643\u062A\u0628"_s;
    QTest::newRow("a name of the other direction") << out << OptText(arabic) << isolated(arabic) + u" • ↑ • "_s + time
                                                   << OptText(isolated(arabic) + u" • ↑ (Sent)"_s);
    // Without a name the subtitle starts at the arrow, with no leading separator. A local entry
    // has no arrow either, so the next row is left with the time alone.
    QTest::newRow("outgoing, no name") << out << OptText() << u"↑ • "_s + time << OptText();
    QTest::newRow("local, no name") << local << OptText() << time << OptText();
}

void TestHistoryPresentation::subtitleAndDeviceLine()
{
    QFETCH(PowerHistoryDirection, direction);
    QFETCH(OptText, name);
    QFETCH(QString, subtitle);
    QFETCH(OptText, deviceLine);
    const HistoryEntryView view = makeHistoryEntryView(*en, entry(PowerAction::sleep, direction, performed), name);
    QCOMPARE(view.subtitle, subtitle);
    // The kinds are gathered into a list and compared as a whole, which checks their order as well
    // as their presence.
    QList<HistoryDetailKind> kinds;
    for (const auto &d : view.details)
        kinds << d.kind;
    const QList<HistoryDetailKind> expected =
        deviceLine ? QList{HistoryDetailKind::device, HistoryDetailKind::time, HistoryDetailKind::status}
                   : QList{HistoryDetailKind::time, HistoryDetailKind::status};
    QCOMPARE(kinds, expected);
    if (deviceLine)
        QCOMPARE(view.details.first().text, *deviceLine);
    // The time is looked up by kind because its index moves: 1 after a device line, 0 without one.
    QCOMPARE(view.details.at(kinds.indexOf(HistoryDetailKind::time)).text, QStringLiteral("3/5/2024 1:04:05\u202fPM"));
}

// The duration is rounded to whole minutes, halves up and never below one, and then split into
// hours and minutes. A zero part is dropped, as in 3600 s, which is "1 hr".
void TestHistoryPresentation::keepAwakeDuration_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("5400") << qint64(5400) << u"1 hr 30 min"_s;
    QTest::newRow("3600") << qint64(3600) << u"1 hr"_s;
    // 20 / 60 rounds to 0 minutes and is raised to 1.
    QTest::newRow("20") << qint64(20) << u"1 min"_s;
    // 89 / 60 is 1.48 and rounds down, one second short of the half that gives 2.
    QTest::newRow("89") << qint64(89) << u"1 min"_s;
    QTest::newRow("90: half rounds up") << qint64(90) << u"2 min"_s;
    // 150 / 60 is 2.5. Together with the row for 90 s this separates rounding halves up from
    // rounding to the even number, which would give 2 here.
    QTest::newRow("150: half rounds up") << qint64(150) << u"3 min"_s;
    QTest::newRow("0: at least a minute") << qint64(0) << u"1 min"_s;
    // Rounding comes before the split: 3630 / 60 is 60.5, which becomes 61 minutes and so 1 hour
    // and 1 minute.
    QTest::newRow("3630") << qint64(3630) << u"1 hr 1 min"_s;
    // Hours are the largest unit, so a full day is not turned into "1 day".
    QTest::newRow("86400") << qint64(86400) << u"24 hr"_s;
}

void TestHistoryPresentation::keepAwakeDuration()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(keepAwakeDurationText(*en, seconds), text);
}

// One row for each style of date: month first with a 12-hour clock, day first with 24 hours, and
// year first. Both columns describe the same moment, with and without seconds.
void TestHistoryPresentation::dateSkeletons_data()
{
    QTest::addColumn<AppLocale>("language");
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("brief");
    // 13:04:05 UTC is 14:04:05 in Berlin in March: the local time is written.
    QTest::newRow("en") << AppLocale::en << QStringLiteral("3/5/2024 2:04:05\u202fPM")
                        << QStringLiteral("3/5/2024 2:04\u202fPM");
    QTest::newRow("de") << AppLocale::de << QStringLiteral("5.3.2024 14:04:05") << QStringLiteral("5.3.2024 14:04");
    // Arabic uses its own digits, right-to-left marks after the day and the month, and a 12-hour
    // clock with a letter for the afternoon. They are written as escapes so that the invisible
    // marks can be seen in the source.
    QTest::newRow("ar")
        << AppLocale::ar
        << QStringLiteral("\u0665\u200f/\u0663\u200f/\u0662\u0660\u0662\u0664 \u0662:\u0660\u0664:\u0660\u0665 \u0645")
        << QStringLiteral("\u0665\u200f/\u0663\u200f/\u0662\u0660\u0662\u0664 \u0662:\u0660\u0664 \u0645");
    QTest::newRow("ja") << AppLocale::ja << QStringLiteral("2024/3/5 14:04:05") << QStringLiteral("2024/3/5 14:04");
}

void TestHistoryPresentation::dateSkeletons()
{
    QFETCH(AppLocale, language);
    QFETCH(QString, full);
    QFETCH(QString, brief);
    // A zone other than UTC shows that the texts use the local time: March 5 is still winter time
    // in Berlin, one hour ahead.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    const TranslationsPtr t = LocaleSettings::instance().translationsFor(language);
    const QString fullText = historyTimeText(*t, when);
    const QString briefText = historyShortTimeText(*t, when);
    // The zone is put back before the comparisons, since a failing QCOMPARE returns at once and
    // would leave Berlin in force for the tests after this one.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    QCOMPARE(fullText, full);
    QCOMPARE(briefText, brief);
}

// The limit is 32 characters as a reader sees them. A longer label keeps its first 29 and gets
// three dots, so the result is again 32 long.
void TestHistoryPresentation::ellipsize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // Two surrogate pairs and a joiner make 5 UTF-16 units for one visible character, so 32 of
    // them are 160 units and still fit.
    const QString coder = QStringLiteral("\U0001F469\u200D\U0001F4BB"); // one emoji of three code points
    // Two regional indicators form one flag. A cut between them would leave half a flag, so the
    // pair has to be counted and kept as one.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");
    const QString marked = QStringLiteral("\u0645\u064F"); // an Arabic letter with its vowel mark
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("32 characters") << times(QStringLiteral("a"), 32) << times(QStringLiteral("a"), 32);
    QTest::newRow("33 characters") << times(QStringLiteral("b"), 33)
                                   << times(QStringLiteral("b"), 29) + QStringLiteral("...");
    QTest::newRow("40 characters") << times(QStringLiteral("c"), 40)
                                   << times(QStringLiteral("c"), 29) + QStringLiteral("...");
    // These are 40 UTF-16 units but only 20 characters. A limit applied to QString::size() would
    // shorten the label.
    QTest::newRow("20 emoji are 20 characters")
        << times(QStringLiteral("\U0001F600"), 20) << times(QStringLiteral("\U0001F600"), 20);
    QTest::newRow("emoji sequences") << times(coder, 33) << times(coder, 29) + QStringLiteral("...");
    QTest::newRow("32 emoji sequences stay") << times(coder, 32) << times(coder, 32);
    QTest::newRow("flags") << times(flag, 40) << times(flag, 29) + QStringLiteral("...");
    QTest::newRow("Arabic with marks") << times(marked, 35) << times(marked, 29) + QStringLiteral("...");
    QTest::newRow("Arabic with marks at the limit") << times(marked, 32) << times(marked, 32);
    // 7 characters of "Office " and 30 emoji make 37, which is over the limit. Of the 29 kept, 7
    // are the text, so 22 emoji remain.
    QTest::newRow("mixed") << QStringLiteral("Office ") + times(coder, 30)
                           << QStringLiteral("Office ") + times(coder, 22) + QStringLiteral("...");
}

void TestHistoryPresentation::ellipsize()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(ellipsizeLabel(text), shown);
}

// The icon depends on the detail's kind and on the whole view: the device line uses the device
// type, and the status line uses the action and the result.
void TestHistoryPresentation::detailIcons()
{
    // No device type is set on this entry, so the device line falls back to the general "devices"
    // icon.
    const auto performedLock =
        makeHistoryEntryView(*en, entry(PowerAction::lock, out, performed), QStringLiteral("Mac"));
    QCOMPARE(historyDetailIconName(performedLock.details.at(0), performedLock), QStringLiteral("devices"));
    QCOMPARE(historyDetailIconName(performedLock.details.at(1), performedLock), QStringLiteral("schedule"));
    // A performed action shows its own icon at the status. The failed sleep below shows "error"
    // there instead.
    QCOMPARE(historyDetailIconName(performedLock.details.at(2), performedLock), QStringLiteral("lock"));
    PowerHistoryEntry typed = entry(PowerAction::sleep, out, failed);
    // The type has to be on the entry before the view is made from it, as the icon lookup receives
    // only the view and one of its details.
    typed.deviceType = DeviceType::windows;
    const auto failedSleep = makeHistoryEntryView(*en, typed, QStringLiteral("PC"));
    QCOMPARE(historyDetailIconName(failedSleep.details.at(0), failedSleep), QStringLiteral("desktop_windows"));
    QCOMPARE(historyDetailIconName(failedSleep.details.at(2), failedSleep), QStringLiteral("error"));
}

// The history lists hold the newest entry first. Each row gives the expected chips twice, by name
// and by key, so that two chips with the same name can still be told apart.
void TestHistoryPresentation::filters_data()
{
    QTest::addColumn<QList<PowerHistoryEntry>>("history");
    QTest::addColumn<QList<FavoriteDevice>>("favorites");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("keys"); // fingerprint, "@address" or "this"
    const auto a = QStringLiteral("aa"), b = QStringLiteral("bb"), c = QStringLiteral("cc");
    QTest::newRow("empty") << QList<PowerHistoryEntry>{} << QList<FavoriteDevice>{} << QStringList{} << QStringList{};
    // Two local entries share one chip.
    QTest::newRow("local only") << QList{from(u"1"_s, {}, local), from(u"2"_s, {}, local)} << QList<FavoriteDevice>{}
                                << QStringList{u"This Device"_s} << QStringList{u"this"_s};
    // The history meets the devices as c, this device, b, a, but the favourites come first in
    // their own order, a and b. Their names come from the favourite, not from the recorded alias,
    // and an edited name wins: "Den" over "Beta". Then follow the other devices, and this device
    // is last.
    QTest::newRow("favourites first, in their order, edited names")
        << QList{from(u"1"_s, c, out, QStringLiteral("Cee")), from(u"2"_s, {}, local),
                 from(u"3"_s, b, in, QStringLiteral("old b")), from(u"4"_s, a, out, QStringLiteral("old a"))}
        << QList{favorite(a, QStringLiteral("Alpha")), favorite(b, QStringLiteral("Beta"), QStringLiteral("Den"))}
        << QStringList{u"Alpha"_s, u"Den"_s, u"Cee"_s, u"This Device"_s} << QStringList{a, b, c, u"this"_s};
    // Entries 1 and 3 belong to one device, placed by the newer of them. Entry 3 has no alias, so
    // the name "Cee" comes from entry 1.
    QTest::newRow("others by their newest entry")
        << QList{from(u"1"_s, c, out, QStringLiteral("Cee")), from(u"2"_s, a, out, QStringLiteral("Ay")),
                 from(u"3"_s, c, out)}
        << QList<FavoriteDevice>{} << QStringList{u"Cee"_s, u"Ay"_s} << QStringList{c, a};
    QTest::newRow("no name recorded") << QList{from(u"1"_s, a, out)} << QList<FavoriteDevice>{}
                                      << QStringList{u"Unknown"_s} << QStringList{a};
    // Entries 1 and 4 have the same address and share a chip. Entry 5 has neither fingerprint nor
    // address: it gets an address key that is present but empty, written "@" here, which keeps it
    // apart from this device.
    QTest::newRow("unidentified senders by address, never this device")
        << QList{from(u"1"_s, {}, in, {}, QStringLiteral("10.0.0.9")), from(u"2"_s, {}, local),
                 from(u"3"_s, {}, in, {}, QStringLiteral("10.0.0.7")),
                 from(u"4"_s, {}, in, {}, QStringLiteral("10.0.0.9")), from(u"5"_s, {}, in)}
        << QList<FavoriteDevice>{} << QStringList{u"10.0.0.9"_s, u"10.0.0.7"_s, u"Unknown"_s, u"This Device"_s}
        << QStringList{u"@10.0.0.9"_s, u"@10.0.0.7"_s, u"@"_s, u"this"_s};
}

void TestHistoryPresentation::filters()
{
    QFETCH(QList<PowerHistoryEntry>, history);
    QFETCH(QList<FavoriteDevice>, favorites);
    QFETCH(QStringList, names);
    QFETCH(QStringList, keys);
    const auto filters = buildHistoryFilters(*en, history, favorites);
    QStringList gotNames, gotKeys;
    for (const auto &f : filters) {
        gotNames << f.name;
        // The fingerprint is looked at before the address, and a key with neither stands for this
        // device. The test is for presence, so an empty address gives "@" and not "this".
        gotKeys << (f.key.fingerprint ? *f.key.fingerprint
                    : f.key.address   ? u'@' + *f.key.address
                                      : QStringLiteral("this"));
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotKeys, keys);
    // Where this device has a chip it is the last one, and its type is mac although no entry in
    // the table records a type. The check for an empty list must come first, as last() needs an
    // element.
    if (!filters.isEmpty() && filters.last().key.isThisDevice())
        QCOMPARE(filters.last().deviceType, std::optional(DeviceType::mac));
}

// The chips and the list under them have to agree on which entries belong together, so this checks
// belongsTo with each form of key against one mixed history.
void TestHistoryPresentation::filterMembership()
{
    const auto a = QStringLiteral("aa");
    const QList history{from(u"1"_s, a, out), from(u"2"_s, {}, local),
                        from(u"3"_s, {}, in, {}, QStringLiteral("10.0.0.9")), from(u"4"_s, a, in),
                        from(u"5"_s, {}, local)};
    auto ids = [&](const HistoryDeviceKey &key) {
        QStringList got;
        for (const auto &e : history)
            if (belongsTo(e, key))
                got << e.id;
        return got;
    };
    // A key with no fields means this device and must select local entries only. Entry 3 has no
    // fingerprint either, but it came from outside and is left out.
    QCOMPARE(ids(HistoryDeviceKey{}), (QStringList{u"2"_s, u"5"_s}));
    QCOMPARE(ids(HistoryDeviceKey{a, {}}), (QStringList{u"1"_s, u"4"_s}));
    QCOMPARE(ids(HistoryDeviceKey{{}, QStringLiteral("10.0.0.9")}), QStringList{u"3"_s});
    // An unidentified sender is named by its address when no alias was recorded.
    QCOMPARE(historyDeviceName(*en, history.at(2), {}), QStringLiteral("10.0.0.9"));
    QCOMPARE(historyDeviceName(*en, history.at(1), {}), QStringLiteral("This Device"));
}

// An index of -1 means that all entries are shown, and the count stored with it is then 0. The
// count remembered with a chip tells how many chips there were when it was chosen.
void TestHistoryPresentation::restoreFilter_data()
{
    QTest::addColumn<SelectedHistoryFilter>("remembered");
    QTest::addColumn<QStringList>("chips"); // fingerprints, "@address" or "this"
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    // The remembered name is "n" in each row, while the chips get other names, so a name that was
    // merely carried over is noticed.
    const auto pick = [](int index, int count, OptText fp, OptText address = {}) {
        return SelectedHistoryFilter{index, count, fp, address, QStringLiteral("n")};
    };
    QTest::newRow("nothing, no chips") << SelectedHistoryFilter{} << QStringList{} << -1 << 0;
    QTest::newRow("nothing, one chip: it is chosen") << SelectedHistoryFilter{} << QStringList{u"aa"_s} << 0 << 1;
    // With a single chip the choice is made without the user, so it does not count as a wish once
    // a second device appears: back to all.
    QTest::newRow("the only chip gives way to a second device")
        << pick(0, 1, u"aa"_s) << QStringList{u"aa"_s, u"bb"_s} << -1 << 0;
    QTest::newRow("the only chip stays the only chip") << pick(0, 1, u"aa"_s) << QStringList{u"aa"_s} << 0 << 1;
    // The device is found by its key and not by its old position, so index 1 becomes 0.
    QTest::newRow("a chosen chip follows its device") << pick(1, 2, u"bb"_s) << QStringList{u"bb"_s, u"aa"_s} << 0 << 2;
    QTest::newRow("a chosen chip that is gone") << pick(1, 2, u"bb"_s) << QStringList{u"aa"_s, u"cc"_s} << -1 << 0;
    QTest::newRow("all stays all") << SelectedHistoryFilter{-1, 3, {}, {}, {}}
                                   << QStringList{u"aa"_s, u"bb"_s, u"this"_s} << -1 << 0;
    // A chosen index with neither fingerprint nor address stands for this device. The same empty
    // fields with index -1, in the row above, mean all.
    QTest::newRow("this device") << pick(2, 3, {}) << QStringList{u"aa"_s, u"bb"_s, u"this"_s} << 2 << 3;
    // Neither chip has a fingerprint, so a comparison of fingerprints alone would stop at "this".
    // The address has to match too, which gives index 1.
    QTest::newRow("an address is not this device")
        << pick(0, 2, {}, QStringLiteral("10.0.0.9")) << QStringList{u"this"_s, u"@10.0.0.9"_s} << 1 << 2;
}

void TestHistoryPresentation::restoreFilter()
{
    QFETCH(SelectedHistoryFilter, remembered);
    QFETCH(QStringList, chips);
    QFETCH(int, index);
    QFETCH(int, count);
    QList<HistoryDeviceFilter> filters;
    // Turns the short notation back into keys. For "this" both fields stay absent. The name is the
    // text in capitals, which makes it differ from the remembered one.
    for (const QString &chip : chips) {
        HistoryDeviceKey key;
        if (chip.startsWith(u'@'))
            key.address = chip.mid(1);
        else if (chip != u"this"_s)
            key.fingerprint = chip;
        filters.append({key, chip.toUpper(), std::nullopt});
    }
    const HistoryFilterChoice choice = restoreHistoryFilter(remembered, filters);
    QCOMPARE(choice.index, index);
    QCOMPARE(choice.remembered.index, index);
    QCOMPARE(choice.remembered.filterCount, count);
    if (index < 0) {
        // With no chip chosen nothing of the old device may stay behind, or it could be taken up
        // again at the next restore.
        QVERIFY(!choice.remembered.fingerprint && !choice.remembered.address && !choice.remembered.name);
        return;
    }
    // The answer to remember is taken afresh from the chip that was found, including its present
    // name.
    QCOMPARE(choice.remembered.fingerprint, filters.at(index).key.fingerprint);
    QCOMPARE(choice.remembered.address, filters.at(index).key.address);
    QCOMPARE(choice.remembered.name, std::optional(filters.at(index).name));
}

// Needs no window system: the texts are plain strings, so a core application is enough.
QTEST_GUILESS_MAIN(TestHistoryPresentation)
} // namespace tst_history_presentation

#include "tst_history_presentation.moc"
