/*
 * Carries a message from a Logger to the process-wide listener. Logger::write drops records below
 * the root level, stamps the rest with the local time and passes them on. The default listener
 * folds repeated records, formats what remains and writes it to standard output.
 */
#include "core/log.h"

#include <cstdio>
#include <stdexcept>

namespace vv {

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::All:
        return QStringLiteral("ALL");
    case LogLevel::Fine:
        return QStringLiteral("FINE");
    case LogLevel::Info:
        return QStringLiteral("INFO");
    case LogLevel::Warning:
        return QStringLiteral("WARNING");
    }
    // A value outside the enumerators prints as its number.
    return QString::number(int(level));
}

QString formatLogRecord(const LogRecord &record)
{
    QString line = record.time.toLocalText();
    line += QLatin1Char(' ');
    // The padding goes on the left: "[INFO]" has 6 characters and gets three spaces, while
    // "[WARNING]" already fills all 9.
    line += (QLatin1Char('[') + logLevelName(record.level) + QLatin1Char(']')).rightJustified(9, QLatin1Char(' '));
    line += QStringLiteral(" [") + record.loggerName + QStringLiteral("] ") + record.message;
    if (record.error)
        line += QLatin1Char('\n') + *record.error;
    if (record.stackTrace)
        line += QLatin1Char('\n') + *record.stackTrace;
    return line;
}

namespace log {
namespace {
LogLevel g_level = LogLevel::Info;
Listener &listener()
{
    static Listener l = printLogRecord;
    return l;
}
} // namespace

LogLevel levelForArguments(const QStringList &args)
{
    return args.contains(QStringLiteral("-v")) || args.contains(QStringLiteral("--verbose")) ? LogLevel::All
                                                                                             : LogLevel::Info;
}

void setRootLevel(LogLevel level) { g_level = level; }
LogLevel rootLevel() { return g_level; }

Listener setListener(Listener l)
{
    Listener previous = std::move(listener());
    // An empty listener restores the default, so the stored function is never empty and
    // Logger::write can call it without a check.
    listener() = l ? std::move(l) : Listener(printLogRecord);
    return previous;
}

QStringList RepeatFolder::add(const LogRecord &record)
{
    const auto same = [](const LogRecord &a, const LogRecord &b) {
        return a.level == b.level && a.loggerName == b.loggerName && a.message == b.message && a.error == b.error
               && a.stackTrace == b.stackTrace;
    };
    if (last_ && same(*last_, record)) {
        ++repeats_;
        // The count line uses this time, so it shows when the last repeat happened.
        last_->time = record.time;
        return {};
    }
    // Must run before last_ is replaced, since the count line describes the old run. For A, A, A,
    // B the last call returns "repeated 2 times" and then B.
    QStringList lines = flush();
    lines << formatLogRecord(record);
    last_ = record;
    return lines;
}

QStringList RepeatFolder::flush()
{
    QStringList lines;
    if (last_ && repeats_ > 0) {
        LogRecord count{last_->level,      QStringLiteral("\u2026 repeated %1 times").arg(repeats_),
                        last_->loggerName, last_->time,
                        std::nullopt,      std::nullopt};
        lines << formatLogRecord(count);
    }
    // last_ is kept, so an identical record after a flush is still folded and starts a new count
    // at 1.
    repeats_ = 0;
    return lines;
}

namespace {
void printLines(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toUtf8() + '\n';
    // A folded record gives no lines, so nothing is written or flushed.
    if (bytes.isEmpty())
        return;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Flushing makes lines appear at once even when the output is a pipe or file.
    std::fflush(stdout);
}

// Destroyed at exit, when it prints the count of a run that no later record ended.
struct PrintedFolder {
    RepeatFolder folder;
    ~PrintedFolder() { printLines(folder.flush()); }
};
} // namespace

void printLogRecord(const LogRecord &record)
{
    // Static, because a run can only be recognised if the folder survives between calls.
    static PrintedFolder printed;
    printLines(printed.folder.add(record));
}

QString describe(const std::exception_ptr &error)
{
    if (!error)
        return QString();
    // Rethrowing is how the object behind an exception_ptr is reached; one not derived from
    // std::exception gets the fixed text.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
} // namespace log

void Logger::write(LogLevel level, const QString &message, std::optional<QString> error,
                   std::optional<QString> stack) const
{
    // A level equal to the root's passes: with Info (800), Info is written and Fine (500) is
    // dropped before a record is built.
    if (int(level) < int(log::rootLevel()))
        return;
    LogRecord record{level, message, name_, DateTime::nowLocal(), std::move(error), std::move(stack)};
    log::listener()(record);
}

} // namespace vv
