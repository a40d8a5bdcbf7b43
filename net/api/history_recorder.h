/*
 * Describes one outgoing power action for the history and the interface that stores it; a caller
 * fills in an entry and awaits addOutgoing.
 */
#pragma once
// Outgoing history entries of the peer client.
#include "core/models/enums.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace vv {

// Details left out stay nullopt. Equality compares all fields, so a missing reason differs from an
// empty one.
struct OutgoingHistoryEntry {
    PowerAction action = PowerAction::wake;
    PowerHistoryResult result = PowerHistoryResult::performed;
    std::optional<QString> alias{};
    std::optional<DeviceType> deviceType{};
    std::optional<QString> fingerprint{};
    std::optional<QString> ip{};
    std::optional<qint64> seconds{};
    std::optional<qint64> statusCode{};
    std::optional<QString> reason{};
    bool operator==(const OutgoingHistoryEntry &) const = default;
};

class HistoryRecorder {
public:
    virtual ~HistoryRecorder() = default;
    // Completes once stored.
    virtual QCoro::Task<void> addOutgoing(OutgoingHistoryEntry entry) = 0;
};

// Comes with no factory, so an implementation has to be supplied from elsewhere.
inline const Provider<HistoryRecorder> historyRecorderProvider{QStringLiteral("historyRecorderProvider"), nullptr};

} // namespace vv
