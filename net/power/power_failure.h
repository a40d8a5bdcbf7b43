#pragma once
// A failed power step as its callers tell it apart: the action cannot be done here at all, the
// host refused it with a code, or anything else.
#include <QString>
#include <exception>

namespace vv {

struct PowerFailure {
    enum class Kind { unsupported, host, other };
    Kind kind = Kind::other;
    QString code;    // host: the host's code
    QString message; // host: the host's message
    QString text;    // the error's text form, for the logs

    // The one place a power step's error is told apart by its type.
    static PowerFailure of(const std::exception_ptr &error);
    bool isHost() const { return kind == Kind::host; }
    // The host's code, else `fallback`: what a history entry gives as the reason.
    QString codeOr(const QString &fallback) const { return isHost() ? code : fallback; }
    // What the user reads: the host's message, else the text form.
    QString userText() const { return isHost() ? message : text; }
};

} // namespace vv
