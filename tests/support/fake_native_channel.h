#pragma once
// A native channel that records every call and answers as the test says.
#include "core/native/native_channel.h"

#include <QHash>
#include <QList>
#include <deque>
#include <functional>
#include <map>

namespace vv::test {

class FakeNativeChannel final : public NativeChannel {
public:
    struct Call {
        QString method;
        QVariant arguments;
    };

    QCoro::Task<NativeReply> invokeMethod(QString method, QVariant arguments = {}) override
    {
        calls.append(Call{method, arguments});
        auto queued = queued_.find(method);
        if (queued != queued_.end() && !queued->second.empty()) {
            NativeReply reply = queued->second.front();
            queued->second.pop_front();
            co_return reply;
        }
        auto fixed = replies_.constFind(method);
        if (fixed != replies_.constEnd())
            co_return *fixed;
        if (responder)
            co_return responder(method, arguments);
        co_return NativeReply::notImplemented();
    }

    // The reply to every call of method (after the queued ones).
    void setReply(const QString &method, NativeReply reply) { replies_.insert(method, std::move(reply)); }
    // The reply to the next call of method only.
    void queueReply(const QString &method, NativeReply reply) { queued_[method].push_back(std::move(reply)); }
    void setTrue(const QString &method) { setReply(method, NativeReply::withValue(true)); }

    int callCount(const QString &method) const
    {
        int n = 0;
        for (const auto &c : calls)
            n += c.method == method ? 1 : 0;
        return n;
    }
    QStringList methods() const
    {
        QStringList out;
        for (const auto &c : calls)
            out << c.method;
        return out;
    }

    // Answers methods without a set or queued reply; unset means not-implemented.
    std::function<NativeReply(const QString &, const QVariant &)> responder;
    QList<Call> calls;

private:
    QHash<QString, NativeReply> replies_;
    std::map<QString, std::deque<NativeReply>> queued_;
};

} // namespace vv::test
