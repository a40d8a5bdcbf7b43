/*
 * Scans the template from left to right, copying literal stretches and swapping a brace pair for
 * the value whose name equals the text between the braces.
 */
#include "core/l10n/message_format.h"

namespace vv {

QString formatMessage(QStringView tmpl, std::initializer_list<MessageArg> args)
{
    qsizetype extra = 0;
    for (const auto &a : args)
        extra += a.value.size();
    QString out;
    out.reserve(tmpl.size() + extra);
    qsizetype i = 0;
    while (i < tmpl.size()) {
        const qsizetype open = tmpl.indexOf(u'{', i);
        if (open < 0)
            break;
        const qsizetype close = tmpl.indexOf(u'}', open + 1);
        if (close < 0)
            break;
        // In "{a {device}" the first name read is "a {device", which matches nothing; the search
        // restarts after that first brace and then finds "device".
        const QStringView name = tmpl.sliced(open + 1, close - open - 1);
        const MessageArg *match = nullptr;
        for (const auto &a : args)
            if (a.name == name) {
                match = &a;
                break;
            }
        if (!match) {
            // Not a placeholder: keep the brace and look again just after it.
            out += tmpl.sliced(i, open + 1 - i);
            i = open + 1;
            continue;
        }
        out += tmpl.sliced(i, open - i);
        out += match->value;
        i = close + 1;
    }
    out += tmpl.sliced(i);
    return out;
}

} // namespace vv
