/*
 * Reduces text to a single line, then sends that line to the process log and to a capped list
 * whose replacement signals observers.
 */
#include "core/network_log.h"

#include "core/log.h"

namespace vv {

QString sanitizeLogText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Categories are looked up per code point, so a surrogate pair is read as one character; an
    // unpaired surrogate is kept as it is.
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text.at(i).unicode();
        qsizetype width = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            width = 2;
        }
        const auto cat = QChar::category(code);
        if (cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
            out += QLatin1Char(' ');
        else if (cat == QChar::Other_Format)
            ; // bidirectional controls and other invisible format characters could reorder the line
        else
            out += text.mid(i, width);
        i += width - 1;
    }
    return out;
}

QString boundedPeerText(const QString &text)
{
    if (text.size() <= maxPeerTextLength)
        return text;
    // Leaves one unit for the mark: 300 units become 255 plus the mark, or 254 plus it when the
    // cut would split a pair.
    QString cut = text.left(maxPeerTextLength - 1);
    if (cut.back().isHighSurrogate())
        cut.chop(1);
    return cut + QChar(0x2026);
}

void NetworkLogNotifier::addLog(const QString &text)
{
    const QString line = sanitizeLogText(text);
    loggers::network().info(line);
    QList<LogEntry> next = state();
    next.append(LogEntry{DateTime::nowLocal(), line});
    // Trimmed before setState, so observers never see entry 301.
    if (next.size() > maxLines)
        next.remove(0, next.size() - maxLines);
    setState(std::move(next));
}

void NetworkLogNotifier::clearLog() { setState({}); }

} // namespace vv
