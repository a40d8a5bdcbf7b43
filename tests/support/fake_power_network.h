#pragma once
// The power sheet's network as a script: every call is recorded in order ("send lock 10.0.0.5
// confirmed=0 seconds=-", "exit", ...), answers come from the fields, and while held a call waits
// for release().
#include "core/oneshot.h"
#include "net/api/peer_pairing.h"
#include "ui/power/power_network.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

namespace vv::test {

class FakePowerNetwork final : public ui::PowerNetwork {
public:
    // What the requests answer.
    PeerResult<Done> sendResult = Done{};
    PeerResult<bool> stopResult = true;
    std::optional<PeerResult<bool>> displayResult; // none: answers the wanted state
    QString wakeError;                             // non-empty: sendWakeOnLan throws it
    PeerQueryResult<bool> displayStatus{true, true};
    PeerQueryResult<KeepAwakeStatus> keepAwakeStatus{KeepAwakeStatus{}, true};
    // Also recorded into a log of the test's own, so the order across fakes shows.
    QStringList *sharedLog = nullptr;
    // Where a pairing goes on to after it is recorded; none: it ends there.
    PeerPairing *pairing = nullptr;

    QStringList calls;
    int displayQueries = 0;
    int keepAwakeQueries = 0;
    int inFlight = 0;

    void hold() { holding_ = true; }
    void release()
    {
        holding_ = false;
        std::exchange(gate_, std::make_shared<OneShot<bool>>())->send(true);
    }
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &c : calls)
            n += c.startsWith(prefix) ? 1 : 0;
        return n;
    }

    QCoro::Task<PeerResult<Done>> sendPowerAction(PowerAction action, Device device, bool confirmed,
                                                  std::optional<qint64> seconds) override
    {
        record(QStringLiteral("send %1 %2 confirmed=%3 seconds=%4")
                   .arg(wireName(action), device.ip)
                   .arg(int(confirmed))
                   .arg(seconds ? QString::number(*seconds) : QStringLiteral("-")));
        co_await gate();
        co_return sendResult;
    }
    QCoro::Task<PeerResult<bool>> stopKeepAwake(Device device) override
    {
        record(QStringLiteral("stop ") + device.ip);
        co_await gate();
        co_return stopResult;
    }
    QCoro::Task<PeerResult<bool>> setDisplay(bool on, Device device) override
    {
        record(QStringLiteral("display %1 %2").arg(on ? QStringLiteral("on") : QStringLiteral("off"), device.ip));
        co_await gate();
        co_return displayResult ? *displayResult : PeerResult<bool>(on);
    }
    QCoro::Task<void> sendWakeOnLan(FavoriteDevice favorite) override
    {
        record(QStringLiteral("wake ") + favorite.macAddresses.value_or(QStringList()).join(QLatin1Char(',')));
        co_await gate();
        if (!wakeError.isEmpty())
            throw std::runtime_error(wakeError.toStdString());
    }
    QCoro::Task<PeerQueryResult<KeepAwakeStatus>> fetchKeepAwakeStatus(Device) override
    {
        ++keepAwakeQueries;
        co_await gate();
        co_return keepAwakeStatus;
    }
    QCoro::Task<PeerQueryResult<bool>> fetchDisplayStatus(Device) override
    {
        ++displayQueries;
        co_await gate();
        co_return displayStatus;
    }
    QCoro::Task<void> pair(Device device, bool confirm) override
    {
        record(QStringLiteral("pair %1 confirm=%2").arg(device.ip).arg(int(confirm)));
        if (pairing)
            co_await pairing->pair(std::move(device), confirm);
    }
    QCoro::Task<void> sendExitAnnouncement() override
    {
        record(QStringLiteral("exit"));
        co_return;
    }
    QCoro::Task<void> announceAgain() override
    {
        record(QStringLiteral("announce"));
        co_return;
    }

private:
    void record(const QString &call)
    {
        calls << call;
        if (sharedLog)
            *sharedLog << call;
    }
    QCoro::Task<void> gate()
    {
        ++inFlight;
        if (holding_) {
            auto g = gate_;
            co_await *g;
        }
        --inFlight;
    }

    bool holding_ = false;
    std::shared_ptr<OneShot<bool>> gate_ = std::make_shared<OneShot<bool>>();
};

} // namespace vv::test
