/*
 * Applies preference changes to a map in memory or passes them to an inner store, with
 * WriteFaults::check() deciding which ones throw. In the in-memory store each kind of write goes
 * through change(), which waits at the gate, checks for a fault and only then applies and counts.
 */
#include "support/fake_preferences.h"

#include <algorithm>

namespace vv::test {

namespace {
// Stands for the whole store when clear() reports what it touches; such a change fails as soon as
// one key is marked as failing.
const QString everyKey = QStringLiteral("*");

QStringList keysOf(const PrefMap &values, const QStringList &removed) { return values.keys() + removed; }
} // namespace

void WriteFaults::check(const QStringList &keys)
{
    const bool touchesFailing = std::any_of(keys.cbegin(), keys.cend(), [this](const QString &key) {
        return key == everyKey ? !failingKeys_.isEmpty() : failingKeys_.contains(key);
    });
    if (!failing_ && failNext_ <= 0 && !touchesFailing)
        return;
    // Used up by a change that fails for another reason too: with one failure left and
    // setFailing(true), the next change throws once and the count drops to 0.
    if (failNext_ > 0)
        --failNext_;
    throw PreferencesWriteError(
        QStringLiteral("injected write failure for \"%1\"").arg(keys.join(QLatin1Char(','))).toStdString());
}

QCoro::Task<void> FakePreferencesStore::change(QStringList keys, std::function<void(PrefMap &)> apply)
{
    co_await Gate{this};
    // Checked after the wait, so faults set or lifted while a write is held decide its fate. A
    // throw here leaves the values and both counts untouched.
    check(keys);
    // Applied to the copy as it is now, so writes that waited do not undo each other.
    apply(values_);
    // Counts changes, not keys: an update that sets two keys and removes one adds 1 here and three
    // names to writtenKeys_.
    ++writes_;
    writtenKeys_ << keys;
}

QCoro::Task<void> FakePreferencesStore::setValue(QString key, PrefValue value)
{
    return change({key}, [key, value = std::move(value)](PrefMap &m) { m.insert(key, value); });
}

QCoro::Task<void> FakePreferencesStore::remove(QString key)
{
    return change({key}, [key](PrefMap &m) { m.remove(key); });
}

QCoro::Task<void> FakePreferencesStore::update(PrefMap values, QStringList removed)
{
    // Collected before both arguments are moved into the lambda.
    QStringList keys = keysOf(values, removed);
    return change(std::move(keys), [values = std::move(values), removed = std::move(removed)](PrefMap &m) {
        // Insertions come first, so a key that is both set and removed ends up absent.
        m.insert(values);
        for (const QString &key : removed)
            m.remove(key);
    });
}

QCoro::Task<void> FakePreferencesStore::clear()
{
    return change({everyKey}, [](PrefMap &m) { m.clear(); });
}

void FakePreferencesStore::release()
{
    // The list is taken out first because a resumed write may let its caller start another, which
    // would add to waiting_ during the loop. The hold itself is not lifted: resumed writes pass
    // without testing it again, while new ones wait until holdWrites(false).
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto h : waiting)
        h.resume();
}

// Each checks before it makes the inner store's task: a failed change never reaches that store.
QCoro::Task<void> FaultyPreferencesStore::setValue(QString key, PrefValue value)
{
    check({key});
    QCoro::Task<void> write = inner_->setValue(std::move(key), std::move(value));
    co_await std::move(write);
}

QCoro::Task<void> FaultyPreferencesStore::remove(QString key)
{
    check({key});
    QCoro::Task<void> write = inner_->remove(std::move(key));
    co_await std::move(write);
}

QCoro::Task<void> FaultyPreferencesStore::update(PrefMap values, QStringList removed)
{
    // The names are gathered while the arguments are still intact; the inner call then takes them
    // over.
    check(keysOf(values, removed));
    QCoro::Task<void> write = inner_->update(std::move(values), std::move(removed));
    co_await std::move(write);
}

QCoro::Task<void> FaultyPreferencesStore::clear()
{
    check({everyKey});
    QCoro::Task<void> write = inner_->clear();
    co_await std::move(write);
}

} // namespace vv::test
