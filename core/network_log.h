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
    // Peers put text into lines (names, fingerprints); a line longer than this is cut, marked "…".
    static constexpr qsizetype maxLineLength = 1000;
    explicit NetworkLogNotifier(QObject *parent = nullptr) : StateNotifier({}, parent) {}

    void addLog(const QString &text);
    void clearLog();
};

inline const Provider<NetworkLogNotifier> networkLogProvider{
    QStringLiteral("networkLogProvider"), [](ProviderContainer &) { return std::make_shared<NetworkLogNotifier>(); }};

// Peer-supplied text must not be able to fake further lines: control characters become blanks.
QString sanitizeLogText(const QString &text);

} // namespace vv
