#pragma once
// The home shell's view of the network, scripted: a server that runs or not, a restart that
// starts it or throws, and a record of the calls.
#include "ui/home/home_network.h"

#include <QStringList>
#include <stdexcept>

namespace vv::test {

class FakeHomeNetwork final : public ui::HomeNetwork {
public:
    bool running = true;
    // Empty: a restart starts the server; otherwise it throws this text and leaves it stopped.
    QString restartError;
    QStringList calls;

    void setRunning(bool value)
    {
        running = value;
        Q_EMIT serverChanged();
    }

    bool serverRunning() const override { return running; }
    QCoro::Task<void> restartFromSettings() override
    {
        calls << QStringLiteral("restart");
        setRunning(false);
        if (!restartError.isEmpty())
            throw std::runtime_error(restartError.toStdString());
        setRunning(true);
        co_return;
    }
    QCoro::Task<void> quickScan() override
    {
        calls << QStringLiteral("quickScan");
        co_return;
    }
};

} // namespace vv::test
