/*
 * Installs itself as the log listener and puts the previous one back on destruction, so nested
 * captures must end in reverse order.
 */
#pragma once
// Collects process log records while alive.
#include "core/log.h"

#include <QList>

namespace vv::test {

class LogCapture {
public:
    LogCapture() : previous_(log::setListener([this](const LogRecord &r) { records.append(r); })) {}
    ~LogCapture() { log::setListener(previous_); }
    QList<LogRecord> records;
    // An empty logger name matches every record.
    QStringList lines(const QString &logger = QString()) const
    {
        QStringList out;
        for (const auto &r : records)
            if (logger.isEmpty() || r.loggerName == logger)
                out << r.message;
        return out;
    }

private:
    log::Listener previous_;
};

} // namespace vv::test
