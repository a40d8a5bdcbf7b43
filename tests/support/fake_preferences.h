#pragma once
// An in-memory preferences store whose writes can be made to fail or to wait, and a real store
// whose writes can be made to fail the same way.
#include "core/prefs/preferences_store.h"

#include <QSet>
#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace vv::test {

// The changes a test makes fail. A failed change stores nothing.
class WriteFaults {
public:
    // The next n changes fail with PreferencesWriteError.
    void failNextWrites(int n) { failNext_ = n; }
    // Every change fails while set.
    void setFailing(bool failing) { failing_ = failing; }
    // Every change that touches the key fails, until the keys are cleared.
    void failWritesOf(const QString &key) { failingKeys_.insert(key); }
    void clearFailingKeys() { failingKeys_.clear(); }

protected:
    // Throws PreferencesWriteError when the change of these keys is to fail.
    void check(const QStringList &keys);

private:
    int failNext_ = 0;
    bool failing_ = false;
    QSet<QString> failingKeys_;
};

class FakePreferencesStore final : public PreferencesStore, public WriteFaults {
public:
    FakePreferencesStore() = default;
    explicit FakePreferencesStore(PrefMap initial) : values_(std::move(initial)) {}

    const PrefMap &values() const override { return values_; }
    QCoro::Task<void> setValue(QString key, PrefValue value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<void> update(PrefMap values, QStringList removed) override;
    QCoro::Task<void> clear() override;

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
    QCoro::Task<void> change(QStringList keys, std::function<void(PrefMap &)> apply);

    PrefMap values_;
    bool hold_ = false;
    std::vector<std::coroutine_handle<>> waiting_;
    int writes_ = 0;
    QStringList writtenKeys_;
};

// Passes every change on to another store, unless it is made to fail.
class FaultyPreferencesStore final : public PreferencesStore, public WriteFaults {
public:
    explicit FaultyPreferencesStore(std::shared_ptr<PreferencesStore> inner) : inner_(std::move(inner)) {}

    const PrefMap &values() const override { return inner_->values(); }
    QCoro::Task<void> setValue(QString key, PrefValue value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<void> update(PrefMap values, QStringList removed) override;
    QCoro::Task<void> clear() override;

private:
    std::shared_ptr<PreferencesStore> inner_;
};

} // namespace vv::test
