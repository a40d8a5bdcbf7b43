#pragma once
// The in-app network log: the newest lines, in memory only, each also in the process log.
#include "core/models/log_entry.h"
#include "core/notifier.h"
#include "core/providers.h"

#include <QList>
#include <QString>
#include <memory>

namespace vv {

class NetworkLogNotifier : public StateNotifier<QList<LogEntry>> {
    Q_OBJECT
public:
    static constexpr int maxLines = 300;
    // A line reaches the list and the process log whole: what a peer puts into it is bounded
    // where it enters (boundedPeerText), so this instance's own long lines lose nothing.
    explicit NetworkLogNotifier(QObject *parent = nullptr) : StateNotifier({}, parent) {}

    void addLog(const QString &text);
    void clearLog();
};

inline const Provider<NetworkLogNotifier> networkLogProvider{
    QStringLiteral("networkLogProvider"), [](ProviderContainer &) { return std::make_shared<NetworkLogNotifier>(); }};

// Peer-supplied text must not be able to fake further lines: control characters become blanks.
QString sanitizeLogText(const QString &text);

// The most of one peer-supplied piece (a reply's message, a claimed fingerprint) a line shows.
inline constexpr qsizetype maxPeerTextLength = 256;
// The piece as a line shows it: cut to maxPeerTextLength, marked "…", never in half a character.
QString boundedPeerText(const QString &text);

} // namespace vv
