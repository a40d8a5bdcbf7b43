/*
 * Checks how a log record becomes text, how repeated records fold into a count, which records pass
 * the root level, and what the network log keeps of the lines it is given. Formatting and folding
 * are tested on hand-built records with fixed times, so the whole output can be compared. The
 * level filter and the network log write through the real logging path, and a LogCapture local to
 * the test collects what arrives. The root level is shared by the whole process, so a test that
 * changes it has to put it back.
 */
#include "core/log.h"
#include "core/network_log.h"
#include "support/log_capture.h"

#include <QDateTime>
#include <QTest>

using namespace vv;

namespace tst_log {

// Qt Test runs the private slots in the order declared here. A slot named with the suffix _data
// fills the table for the test of the same name, which then runs once per row.
class TestLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineFormat_data();
    void lineFormat();
    void verboseArguments_data();
    void verboseArguments();
    void rootLevelFilters();
    void repeatsFolded_data();
    void repeatsFolded();
    void runUnderWayIsCountedAtTheEnd();
    void networkLogKeepsNewest300();
    void networkLogClearThenAdd();
    void networkLogStripsControlCharacters();
    void networkLogKeepsLinesWhole_data();
    void networkLogKeepsLinesWhole();
    void peerTextCannotReorderALine_data();
    void peerTextCannotReorderALine();
};

// Builds the time from local wall-clock fields, so the expected texts hold in whatever time zone
// the test runs. QDateTime stops at milliseconds, so us is added after the conversion: 45 ms and 7
// us end in 045007.
static DateTime localTime(int y, int mo, int d, int h, int mi, int s, int ms, int us)
{
    const QDateTime dt(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
    return DateTime::fromMicros(dt.toMSecsSinceEpoch() * 1000 + us, false);
}

void TestLog::lineFormat_data()
{
    // Levels pass through the tables as int and are cast back in the test. QFETCH looks a column
    // up by name and checks its type, so both must match what is declared here.
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("micros");
    QTest::addColumn<QString>("expected");
    // The level is padded on the left to the width of [WARNING], so messages line up: [INFO] is
    // three characters shorter and gets three more spaces.
    QTest::newRow("info") << int(LogLevel::Info) << 0 << QStringLiteral("2026-03-07 09:05:02.045    [INFO] [Init] x");
    QTest::newRow("fine") << int(LogLevel::Fine) << 0 << QStringLiteral("2026-03-07 09:05:02.045    [FINE] [Init] x");
    QTest::newRow("warning") << int(LogLevel::Warning) << 0
                             << QStringLiteral("2026-03-07 09:05:02.045 [WARNING] [Init] x");
    // Microseconds are printed only when they are not zero: 0 gives .045 and 7 gives .045007.
    QTest::newRow("micros") << int(LogLevel::Info) << 7
                            << QStringLiteral("2026-03-07 09:05:02.045007    [INFO] [Init] x");
}

void TestLog::lineFormat()
{
    QFETCH(int, level);
    QFETCH(int, micros);
    QFETCH(QString, expected);
    LogRecord r{LogLevel(level),
                QStringLiteral("x"),
                QStringLiteral("Init"),
                localTime(2026, 3, 7, 9, 5, 2, 45, micros),
                {},
                {}};
    QCOMPARE(formatLogRecord(r), expected);

    // Error and stack trace follow the line, each starting on a line of its own, with the error
    // first. The comparison before this covers the case where both are empty and no newline is
    // added.
    r.error = QStringLiteral("boom");
    r.stackTrace = QStringLiteral("#0 here");
    QCOMPARE(formatLogRecord(r), expected + QStringLiteral("\nboom\n#0 here"));
}

// Records as "<logger> <level> <message>", the i-th at 09:00:0i; what is printed after them,
// "@i" standing for the line of record i.
void TestLog::repeatsFolded_data()
{
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("printed");
    const QString a = QStringLiteral("Network 800 [UDP] Announcement"), b = QStringLiteral("Server 800 Stopping");
    // Records 1 and 2 repeat record 0 and print nothing when they arrive. Record 3 differs, so the
    // count comes out just before it, carrying the time of the last repeat (second 2) and not that
    // of the record that ended the run.
    QTest::newRow("a run, then another line")
        << QStringList{a, a, a, b}
        << QStringList{QStringLiteral("@0"),
                       QStringLiteral("2026-03-07 09:00:02.000    [INFO] [Network] \u2026 repeated 2 times"),
                       QStringLiteral("@3")};
    // The repeat is held back without a trace until another record or a flush ends the run.
    QTest::newRow("run in progress") << QStringList{a, a} << QStringList{QStringLiteral("@0")};
    QTest::newRow("not in a row") << QStringList{a, b, a}
                                  << QStringList{QStringLiteral("@0"), QStringLiteral("@1"), QStringLiteral("@2")};
    // Same text is not enough for a repeat: logger and level must match too. The time is not
    // compared, as the records of a run are a second apart.
    QTest::newRow("other logger") << QStringList{a, QStringLiteral("Init 800 [UDP] Announcement")}
                                  << QStringList{QStringLiteral("@0"), QStringLiteral("@1")};
    QTest::newRow("other level") << QStringList{a, QStringLiteral("Network 900 [UDP] Announcement")}
                                 << QStringList{QStringLiteral("@0"), QStringLiteral("@1")};
    QTest::newRow("a warning run")
        << QStringList{QStringLiteral("Server 900 Bad"), QStringLiteral("Server 900 Bad"), b}
        << QStringList{QStringLiteral("@0"),
                       QStringLiteral("2026-03-07 09:00:01.000 [WARNING] [Server] \u2026 repeated 1 times"),
                       QStringLiteral("@2")};
}

void TestLog::repeatsFolded()
{
    QFETCH(QStringList, records);
    QFETCH(QStringList, printed);
    log::RepeatFolder folder;
    QStringList out, own;
    for (int i = 0; i < records.size(); ++i) {
        // The message may contain spaces, so everything from the third word on is joined again:
        // "Network 800 [UDP] Announcement" gives logger Network, level 800 and message "[UDP]
        // Announcement". The index i serves as the second, so a row must stay below 60 records.
        const QStringList f = records[i].split(QLatin1Char(' '));
        const LogRecord r{LogLevel(f[1].toInt()),
                          f.mid(2).join(QLatin1Char(' ')),
                          f[0],
                          localTime(2026, 3, 7, 9, 0, i, 0, 0),
                          {},
                          {}};
        // The plain format of each record is kept for the "@i" entries, also for records the
        // folder swallows. What add returns may be no line, one line, or a count followed by a
        // line.
        own << formatLogRecord(r);
        out << folder.add(r);
    }
    QStringList expected;
    for (const QString &p : printed)
        expected << (p.startsWith(QLatin1Char('@')) ? own[p.mid(1).toInt()] : p);
    QCOMPARE(out, expected);
}

// At exit no different record follows: the count of the last run is printed all the same, once.
void TestLog::runUnderWayIsCountedAtTheEnd()
{
    log::RepeatFolder folder;
    const LogRecord r{LogLevel::Warning,
                      QStringLiteral("Bad"),
                      QStringLiteral("Server"),
                      localTime(2026, 3, 7, 9, 0, 0, 0, 0),
                      {},
                      {}};
    // With no run under way there is nothing to report.
    QCOMPARE(folder.flush(), QStringList{});
    // The first record is printed as itself, so three equal ones count as 2 repeats.
    for (int i = 0; i < 3; ++i)
        folder.add(r);
    QCOMPARE(folder.flush(),
             QStringList{QStringLiteral("2026-03-07 09:00:00.000 [WARNING] [Server] \u2026 repeated 2 times")});
    // The first flush used up the count, so a second one must not print it again.
    QCOMPARE(folder.flush(), QStringList{});
}

void TestLog::verboseArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("level");
    QTest::newRow("none") << QStringList{} << int(LogLevel::Info);
    QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << int(LogLevel::All);
    // The flag counts wherever it stands among the arguments. The rows after this one show that
    // the match is exact, including case and the number of dashes.
    QTest::newRow("--verbose") << QStringList{QStringLiteral("/startup"), QStringLiteral("--verbose")}
                               << int(LogLevel::All);
    QTest::newRow("-V") << QStringList{QStringLiteral("-V")} << int(LogLevel::Info);
    QTest::newRow("-verbose") << QStringList{QStringLiteral("-verbose")} << int(LogLevel::Info);
    QTest::newRow("--Verbose") << QStringList{QStringLiteral("--Verbose")} << int(LogLevel::Info);
}

void TestLog::verboseArguments()
{
    QFETCH(QStringList, args);
    QFETCH(int, level);
    QCOMPARE(int(log::levelForArguments(args)), level);
}

void TestLog::rootLevelFilters()
{
    test::LogCapture capture;
    log::setRootLevel(LogLevel::Info);
    const Logger logger(QStringLiteral("Server"));
    logger.fine(QStringLiteral("hidden"));
    logger.info(QStringLiteral("shown"));
    log::setRootLevel(LogLevel::All);
    logger.fine(QStringLiteral("verbose"));
    // Put back before the comparison, because a failing QCOMPARE returns from the function at once
    // and would leave the later tests running at All.
    log::setRootLevel(LogLevel::Info);
    QCOMPARE(capture.lines(), (QStringList{QStringLiteral("shown"), QStringLiteral("verbose")}));
}

void TestLog::networkLogKeepsNewest300()
{
    test::LogCapture capture;
    NetworkLogNotifier notifier;
    int published = 0;
    connect(&notifier, &Notifier::changed, this, [&] { ++published; });
    for (int i = 1; i <= 301; ++i)
        notifier.addLog(QStringLiteral("[TCP] line %1").arg(i));
    QCOMPARE(published, 301);
    QCOMPARE(notifier.state().size(), 300);
    QCOMPARE(notifier.state().first().log, QStringLiteral("[TCP] line 2"));
    QCOMPARE(notifier.state().last().log, QStringLiteral("[TCP] line 301"));
    // Every line reached the process log under "Network", also once the list was full.
    QCOMPARE(capture.lines(QStringLiteral("Network")).size(), 301);
    QCOMPARE(capture.records.last().level, LogLevel::Info);
}

void TestLog::networkLogClearThenAdd()
{
    test::LogCapture capture;
    NetworkLogNotifier notifier;
    notifier.addLog(QStringLiteral("a"));
    notifier.addLog(QStringLiteral("b"));
    notifier.clearLog();
    QVERIFY(notifier.state().isEmpty());
    QCOMPARE(capture.records.size(), 2); // clearing writes nothing
    notifier.addLog(QStringLiteral("c"));
    notifier.addLog(QStringLiteral("d"));
    QCOMPARE(notifier.state().size(), 2);
    QCOMPARE(notifier.state().at(0).log, QStringLiteral("c")); // call order kept within one millisecond
    QCOMPARE(notifier.state().at(1).log, QStringLiteral("d"));
}

void TestLog::networkLogStripsControlCharacters()
{
    test::LogCapture capture;
    NetworkLogNotifier notifier;
    // Left as it is, the newline would make the rest look like a separate, genuine log line, and
    // the escape character would start a terminal colour sequence. Only the control characters
    // have to go; the text around them may stay.
    notifier.addLog(QStringLiteral("[TCP] alias evil\n2026-01-01 00:00:00.000    [INFO] [Server] forged\r\x1b[31m"));
    const QString line = notifier.state().last().log;
    QVERIFY(!line.contains(QLatin1Char('\n')));
    QVERIFY(!line.contains(QLatin1Char('\r')));
    QVERIFY(!line.contains(QChar(0x1b)));
    QCOMPARE(capture.records.size(), 1);
    // Checks the formatted record too, since that is the form in which one call could turn into
    // two lines.
    QVERIFY(!formatLogRecord(capture.records.first()).contains(QLatin1Char('\n')));
}

void TestLog::networkLogKeepsLinesWhole_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("piece"); // what a peer sent, bounded where it enters the line
    QTest::addColumn<QString>("shown");
    // This instance's own lines are never cut: a wake sent over many bridges names every route.
    QStringList routes;
    for (int i = 0; i < 60; ++i)
        routes << QStringLiteral("10.%1.255.255:9 (br-%2)").arg(i).arg(i, 12, 16, QLatin1Char('0'));
    const QString wake = QStringLiteral("[UDP] Sent Wake-on-LAN to Office via ") + routes.join(QStringLiteral(", "));
    // Makes sure the row tests something: the 60 routes make a line of 2125 characters. If the
    // text were shortened below this limit, the row could pass without proving that long lines
    // survive.
    QVERIFY(wake.size() > 1356);
    QTest::newRow("own line of many routes") << wake << QString() << wake;
    const QString prefix = QStringLiteral("[TCP] Failed /HELLO to 10.0.0.7:41285: ");
    const QString full(maxPeerTextLength, QLatin1Char('a'));
    QTest::newRow("peer text at the bound") << prefix << full << prefix + full;
    // The ellipsis counts towards the bound: one character fewer than the maximum is kept and
    // U+2026 takes the last place. Text of exactly the maximum length, as in the row before, gets
    // no ellipsis.
    QTest::newRow("a peer's 64 KiB message")
        << prefix << QString(64 * 1024, QLatin1Char('a'))
        << prefix + QString(maxPeerTextLength - 1, QLatin1Char('a')) + QChar(0x2026);
    // A cut never leaves half a character behind.
    const QString face = QString::fromUcs4(U"\U0001F600");
    QString faces;
    for (int i = 0; i < maxPeerTextLength; ++i)
        faces += face;
    // Each face takes two UTF-16 code units, so the cut is rounded down to an even number. With a
    // bound of 10, 9 units would be free, and four whole faces (8 units) are kept before the
    // ellipsis.
    QTest::newRow("characters beyond one code unit")
        << prefix << faces << prefix + faces.left(2 * ((maxPeerTextLength - 1) / 2)) + QChar(0x2026);
}

// The list and the process log show the same line, whole; only the peer's piece is bounded.
void TestLog::networkLogKeepsLinesWhole()
{
    QFETCH(QString, prefix);
    QFETCH(QString, piece);
    QFETCH(QString, shown);
    test::LogCapture capture;
    NetworkLogNotifier notifier;
    // The bound is applied to the piece before it is joined to the prefix; addLog itself must not
    // shorten anything. For the row without a peer's piece, the empty text has to stay empty, with
    // no ellipsis.
    notifier.addLog(prefix + boundedPeerText(piece));
    QCOMPARE(notifier.state().last().log, shown);
    QCOMPARE(capture.lines(QStringLiteral("Network")), QStringList{shown});
}

void TestLog::peerTextCannotReorderALine_data()
{
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("shown");
    // Goes through UCS-4 because a single QChar cannot hold code points above U+FFFF, such as
    // U+E0041 and U+1F4BB below.
    const auto u = [](char32_t c) { return QString::fromUcs4(&c, 1); };
    // With the override in place, "gnp.exe" would be displayed as "exe.png". Once it is removed,
    // the name reads as it was sent.
    QTest::newRow("right-to-left override") << u(0x202E) + QStringLiteral("gnp.exe") << QStringLiteral("gnp.exe");
    QTest::newRow("every embedding and override")
        << u(0x202A) + u(0x202B) + QStringLiteral("a") + u(0x202C) + u(0x202D) << QStringLiteral("a");
    QTest::newRow("isolates") << u(0x2066) + QStringLiteral("a") + u(0x2067) + u(0x2068) + QStringLiteral("b")
                                     + u(0x2069)
                              << QStringLiteral("ab");
    QTest::newRow("direction marks") << QStringLiteral("a") + u(0x200E) + QStringLiteral("b") + u(0x200F)
                                     << QStringLiteral("ab");
    // U+E0041 is stored as a surrogate pair, so the filter has to look at whole code points.
    // Judging single code units would either miss it or also damage the emoji in the next row.
    QTest::newRow("invisible format characters")
        << u(0xFEFF) + QStringLiteral("a") + u(0x200B) + u(0xE0041) << QStringLiteral("a");
    // What is plain text of another script stays as it is, outside the BMP too.
    QTest::newRow("Arabic, accents and emoji")
        << QStringLiteral("مكتب Zoë ") + u(0x1F4BB) << QStringLiteral("مكتب Zoë ") + u(0x1F4BB);
    // An unpaired surrogate has no partner to be decoded with. It must neither be dropped nor
    // replaced, nor make the filter read past the end of the text.
    QTest::newRow("a lone surrogate is kept as it came")
        << QStringLiteral("a") + QChar(0xD800) << QStringLiteral("a") + QChar(0xD800);
}

void TestLog::peerTextCannotReorderALine()
{
    QFETCH(QString, alias);
    QFETCH(QString, shown);
    test::LogCapture capture;
    NetworkLogNotifier notifier;
    // The alias goes in unfiltered, so the removal has to happen inside addLog. The fixed text
    // after it would be displayed out of order too if a direction control got through.
    notifier.addLog(QStringLiteral("[TCP] Hello from ") + alias + QStringLiteral(" (192.168.1.20)"));
    const QString expected = QStringLiteral("[TCP] Hello from ") + shown + QStringLiteral(" (192.168.1.20)");
    QCOMPARE(notifier.state().last().log, expected);
    // The record must carry the same cleaned text as the list, and arrive once.
    QCOMPARE(capture.records.size(), 1);
    QCOMPARE(capture.records.first().message, expected);
}

QTEST_GUILESS_MAIN(TestLog)
} // namespace tst_log

#include "tst_log.moc"
