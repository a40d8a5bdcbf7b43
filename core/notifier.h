#pragma once
// Long-lived state holders: the owner replaces the whole value and then announces it.
#include <QObject>
#include <utility>

namespace vv {

class Notifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void changed();
};

template <typename T> class StateNotifier : public Notifier {
public:
    explicit StateNotifier(T initial, QObject *parent = nullptr) : Notifier(parent), state_(std::move(initial)) {}
    const T &state() const { return state_; }

protected:
    void setState(T next)
    {
        state_ = std::move(next);
        Q_EMIT changed();
    }

private:
    T state_;
};

} // namespace vv
