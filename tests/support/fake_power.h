/*
 * Keeps power history and paired favourites in plain public lists that a test fills or reads
 * directly, with a switch that makes history writes fail and a hook that runs on flush.
 */
#pragma once
// Fakes for the power services: the history the routes write and the favourites they read.
#include "core/stores/power_history.h"
#include "net/power/power_controller.h"

#include <QList>
#include <functional>
#include <stdexcept>

namespace vv::test {

class FakePowerHistory final : public PowerHistorySink {
public:
    QCoro::Task<void> addHistoryEntry(PowerHistoryRecord record) override
    {
        // Checked before the append, so a failed write leaves no record. The switch stays on until
        // the test clears it.
        if (failWrites)
            throw std::runtime_error("history write failed");
        records.append(std::move(record));
        co_return;
    }
    QCoro::Task<void> flush() override
    {
        // Runs inside flush(), before its task completes, so the hook sees the records exactly as
        // they stand at that moment.
        if (onFlush)
            onFlush();
        co_return;
    }
    QList<PowerHistoryRecord> records;
    bool failWrites = false;
    std::function<void()> onFlush;
};

class FakePairedFavorites final : public PairedFavorites {
public:
    std::optional<FavoriteDevice> findFavoriteByPairId(const QString &id) const override
    {
        // The first match in list order wins when ids repeat.
        for (const auto &f : favorites)
            if (f.id == id)
                return f;
        return std::nullopt;
    }
    QList<FavoriteDevice> favorites;
};

} // namespace vv::test
