#pragma once
// An in-memory preferences store whose writes can be made to fail or to wait.
#include "core/prefs/preferences_store.h"

#include <coroutine>
#include <functional>
#include <vector>

namespace vv::test {

class FakePreferencesStore final : public PreferencesStore {
public:
    FakePreferencesStore() = default;
    explicit FakePreferencesStore(PrefMap initial) : values_(std::move(initial)) {}

    const PrefMap &values() const override { return values_; }
    QCoro::Task<void> setValue(QString key, PrefValue value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<void> clear() override;

    // The next n changes fail with PreferencesWriteError and change nothing.
    void failNextWrites(int n) { failNext_ = n; }
    // Every change fails while set.
    void setFailing(bool failing) { failing_ = failing; }
    // While held, changes wait; release() lets the waiting ones go on in the order they came.
    void holdWrites(bool hold) { hold_ = hold; }
    void release();
    int waitingWrites() const { return int(waiting_.size()); }

    // Changes stored (failed ones not counted), and the keys they touched in order.
    int writeCount() const { return writes_; }
    const QStringList &writtenKeys() const { return writtenKeys_; }
    void resetCounts()
    {
        writes_ = 0;
        writtenKeys_.clear();
    }

private:
    struct Gate {
        FakePreferencesStore *store;
        bool await_ready() const noexcept { return !store->hold_; }
        void await_suspend(std::coroutine_handle<> h) { store->waiting_.push_back(h); }
        void await_resume() const noexcept {}
    };
    QCoro::Task<void> change(QString key, std::function<void(PrefMap &)> apply);

    PrefMap values_;
    int failNext_ = 0;
    bool failing_ = false;
    bool hold_ = false;
    std::vector<std::coroutine_handle<>> waiting_;
    int writes_ = 0;
    QStringList writtenKeys_;
};

} // namespace vv::test
