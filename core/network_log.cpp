#include "core/network_log.h"

#include "core/log.h"

namespace vv {

QString sanitizeLogText(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const auto cat = c.category();
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return out;
}

void NetworkLogNotifier::addLog(const QString &text)
{
    const QString line = sanitizeLogText(text);
    loggers::network().info(line);
    QList<LogEntry> next = state();
    next.append(LogEntry{DateTime::nowLocal(), line});
    if (next.size() > maxLines)
        next.remove(0, next.size() - maxLines);
    setState(std::move(next));
}

void NetworkLogNotifier::clearLog() { setState({}); }

} // namespace vv
