#include "support/fake_preferences.h"

namespace vv::test {

QCoro::Task<void> FakePreferencesStore::change(QString key, std::function<void(PrefMap &)> apply)
{
    co_await Gate{this};
    if (failing_ || failNext_ > 0) {
        if (failNext_ > 0)
            --failNext_;
        throw PreferencesWriteError(QStringLiteral("injected write failure for \"%1\"").arg(key).toStdString());
    }
    // Applied to the copy as it is now, so writes that waited do not undo each other.
    apply(values_);
    ++writes_;
    writtenKeys_ << key;
}

QCoro::Task<void> FakePreferencesStore::setValue(QString key, PrefValue value)
{
    return change(key, [key, value = std::move(value)](PrefMap &m) { m.insert(key, value); });
}

QCoro::Task<void> FakePreferencesStore::remove(QString key)
{
    return change(key, [key](PrefMap &m) { m.remove(key); });
}

QCoro::Task<void> FakePreferencesStore::clear()
{
    return change(QStringLiteral("*"), [](PrefMap &m) { m.clear(); });
}

void FakePreferencesStore::release()
{
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto h : waiting)
        h.resume();
}

} // namespace vv::test
