#pragma once
// Named loggers writing to the root logger; only the root has a level.
#include "core/datetime.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

namespace vv {

enum class LogLevel : int { All = 0, Fine = 500, Info = 800, Warning = 900 };

QString logLevelName(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::Info;
    QString message;
    QString loggerName;
    DateTime time; // local
    std::optional<QString> error;
    std::optional<QString> stackTrace;
};

// The process log line: time, bracketed level padded to 9, [logger], message, then error and stack.
QString formatLogRecord(const LogRecord &record);

namespace log {
// "-v" or "--verbose" (exact, case-sensitive) selects All, else Info.
LogLevel levelForArguments(const QStringList &args);
void setRootLevel(LogLevel level);
LogLevel rootLevel();
using Listener = std::function<void(const LogRecord &)>;
// Replaces the root listener; the default prints to standard output. Returns the previous one.
Listener setListener(Listener listener);
// Prints to standard output; a run of identical records (all but their time) prints the first
// and then one line "… repeated N times" once the run ends.
void printLogRecord(const LogRecord &record);

// The folding printLogRecord does.
class RepeatFolder {
public:
    // The lines to print for this record: none while it repeats the record before; else the
    // count of the run it ends, if any, then its own line.
    QStringList add(const LogRecord &record);
    // The count of the run under way, if any: at exit no later record would print it.
    QStringList flush();

private:
    std::optional<LogRecord> last_;
    qint64 repeats_ = 0;
};
// Text of an exception for the error line.
QString describe(const std::exception_ptr &error);
} // namespace log

class Logger {
public:
    explicit Logger(QString name) : name_(std::move(name)) {}
    const QString &name() const { return name_; }

    void fine(const QString &message) const { write(LogLevel::Fine, message); }
    void info(const QString &message) const { write(LogLevel::Info, message); }
    void warning(const QString &message, std::optional<QString> error = std::nullopt,
                 std::optional<QString> stack = std::nullopt) const
    {
        write(LogLevel::Warning, message, std::move(error), std::move(stack));
    }
    void write(LogLevel level, const QString &message, std::optional<QString> error = std::nullopt,
               std::optional<QString> stack = std::nullopt) const;

private:
    QString name_;
};

// The names every service logs under.
namespace loggers {
inline const Logger &init()
{
    static const Logger l(QStringLiteral("Init"));
    return l;
}
inline const Logger &windowWatcher()
{
    static const Logger l(QStringLiteral("WindowWatcher"));
    return l;
}
inline const Logger &trayHelper()
{
    static const Logger l(QStringLiteral("TrayHelper"));
    return l;
}
inline const Logger &autoStartHelper()
{
    static const Logger l(QStringLiteral("AutoStartHelper"));
    return l;
}
inline const Logger &server()
{
    static const Logger l(QStringLiteral("Server"));
    return l;
}
inline const Logger &powerController()
{
    static const Logger l(QStringLiteral("PowerController"));
    return l;
}
inline const Logger &permissionHelper()
{
    static const Logger l(QStringLiteral("MacosPowerPermissionHelper"));
    return l;
}
inline const Logger &multicast()
{
    static const Logger l(QStringLiteral("Multicast"));
    return l;
}
inline const Logger &mdns()
{
    static const Logger l(QStringLiteral("Mdns"));
    return l;
}
inline const Logger &nearbyDevices()
{
    static const Logger l(QStringLiteral("NearbyDevices"));
    return l;
}
inline const Logger &network()
{
    static const Logger l(QStringLiteral("Network"));
    return l;
}
inline const Logger &networkInfo()
{
    static const Logger l(QStringLiteral("NetworkInfo"));
    return l;
}
} // namespace loggers

} // namespace vv
