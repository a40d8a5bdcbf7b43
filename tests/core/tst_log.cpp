#include "core/log.h"
#include "core/network_log.h"
#include "support/log_capture.h"

#include <QDateTime>
#include <QTest>

using namespace vv;

class TestLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineFormat_data();
    void lineFormat();
    void verboseArguments_data();
    void verboseArguments();
    void rootLevelFilters();
    void networkLogKeepsNewest300();
    void networkLogClearThenAdd();
    void networkLogStripsControlCharacters();
    void peerTextCannotReorderALine_data();
    void peerTextCannotReorderALine();
};

static DateTime localTime(int y, int mo, int d, int h, int mi, int s, int ms, int us)
{
    const QDateTime dt(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
    return DateTime::fromMicros(dt.toMSecsSinceEpoch() * 1000 + us, false);
}

void TestLog::lineFormat_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("micros");
    QTest::addColumn<QString>("expected");
    QTest::newRow("info") << int(LogLevel::Info) << 0 << QStringLiteral("2026-03-07 09:05:02.045    [INFO] [Init] x");
    QTest::newRow("fine") << int(LogLevel::Fine) << 0 << QStringLiteral("2026-03-07 09:05:02.045    [FINE] [Init] x");
    QTest::newRow("warning") << int(LogLevel::Warning) << 0 << QStringLiteral("2026-03-07 09:05:02.045 [WARNING] [Init] x");
    QTest::newRow("micros") << int(LogLevel::Info) << 7 << QStringLiteral("2026-03-07 09:05:02.045007    [INFO] [Init] x");
}

void TestLog::lineFormat()
{
    QFETCH(int, level);
    QFETCH(int, micros);
    QFETCH(QString, expected);
    LogRecord r{LogLevel(level), QStringLiteral("x"), QStringLiteral("Init"), localTime(2026, 3, 7, 9, 5, 2, 45, micros), {}, {}};
    QCOMPARE(formatLogRecord(r), expected);

    r.error = QStringLiteral("boom");
    r.stackTrace = QStringLiteral("#0 here");
    QCOMPARE(formatLogRecord(r), expected + QStringLiteral("\nboom\n#0 here"));
}

void TestLog::verboseArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("level");
    QTest::newRow("none") << QStringList{} << int(LogLevel::Info);
    QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << int(LogLevel::All);
    QTest::newRow("--verbose") << QStringList{QStringLiteral("/startup"), QStringLiteral("--verbose")} << int(LogLevel::All);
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
    notifier.addLog(QStringLiteral("[TCP] alias evil\n2026-01-01 00:00:00.000    [INFO] [Server] forged\r\x1b[31m"));
    const QString line = notifier.state().last().log;
    QVERIFY(!line.contains(QLatin1Char('\n')));
    QVERIFY(!line.contains(QLatin1Char('\r')));
    QVERIFY(!line.contains(QChar(0x1b)));
    QCOMPARE(capture.records.size(), 1);
    QVERIFY(!formatLogRecord(capture.records.first()).contains(QLatin1Char('\n')));
}

void TestLog::peerTextCannotReorderALine_data()
{
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("shown");
    const auto u = [](char32_t c) { return QString::fromUcs4(&c, 1); };
    QTest::newRow("right-to-left override") << u(0x202E) + QStringLiteral("gnp.exe") << QStringLiteral("gnp.exe");
    QTest::newRow("every embedding and override")
        << u(0x202A) + u(0x202B) + QStringLiteral("a") + u(0x202C) + u(0x202D) << QStringLiteral("a");
    QTest::newRow("isolates") << u(0x2066) + QStringLiteral("a") + u(0x2067) + u(0x2068) + QStringLiteral("b")
                                     + u(0x2069)
                              << QStringLiteral("ab");
    QTest::newRow("direction marks") << QStringLiteral("a") + u(0x200E) + QStringLiteral("b") + u(0x200F)
                                     << QStringLiteral("ab");
    QTest::newRow("invisible format characters")
        << u(0xFEFF) + QStringLiteral("a") + u(0x200B) + u(0xE0041) << QStringLiteral("a");
    // What is plain text of another script stays as it is, outside the BMP too.
    QTest::newRow("Arabic, accents and emoji")
        << QStringLiteral("مكتب Zoë ") + u(0x1F4BB) << QStringLiteral("مكتب Zoë ") + u(0x1F4BB);
    QTest::newRow("a lone surrogate is kept as it came")
        << QStringLiteral("a") + QChar(0xD800) << QStringLiteral("a") + QChar(0xD800);
}

void TestLog::peerTextCannotReorderALine()
{
    QFETCH(QString, alias);
    QFETCH(QString, shown);
    test::LogCapture capture;
    NetworkLogNotifier notifier;
    notifier.addLog(QStringLiteral("[TCP] Hello from ") + alias + QStringLiteral(" (192.168.1.20)"));
    const QString expected = QStringLiteral("[TCP] Hello from ") + shown + QStringLiteral(" (192.168.1.20)");
    QCOMPARE(notifier.state().last().log, expected);
    QCOMPARE(capture.records.size(), 1);
    QCOMPARE(capture.records.first().message, expected);
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
