#pragma once
// Where the power routes and the keep-awake period write their history entries.
#include "core/models/enums.h"
#include "core/providers.h"

#include <QCoroTask>
#include <QString>
#include <optional>

namespace vv {

struct PowerHistoryRecord {
    PowerAction action = PowerAction::wake;
    PowerHistoryDirection direction = PowerHistoryDirection::incoming;
    PowerHistoryResult result = PowerHistoryResult::performed;
    std::optional<QString> alias{};
    std::optional<DeviceType> deviceType{};
    std::optional<QString> ip{};
    std::optional<QString> fingerprint{};
    std::optional<qint64> seconds{};
    std::optional<qint64> statusCode{};
    std::optional<QString> reason{};

    bool operator==(const PowerHistoryRecord &) const = default;
};

class PowerHistorySink {
public:
    virtual ~PowerHistorySink() = default;
    // Completes once the entry is stored, or fails with the store's error.
    virtual QCoro::Task<void> addHistoryEntry(PowerHistoryRecord record) = 0;
    // Stores at once what waits to be stored with others: before the machine goes away.
    virtual QCoro::Task<void> flush() { co_return; }
};

// Writes a record, logging (not passing on) a failure: a lost history line must not change what
// a power action does or answers.
QCoro::Task<void> recordHistory(PowerHistorySink &sink, PowerHistoryRecord record);

inline const Provider<PowerHistorySink> powerHistorySinkProvider{QStringLiteral("powerHistorySinkProvider"), nullptr};

} // namespace vv
