#pragma once
// SIGTERM and SIGINT reach the event loop through a self-pipe: the handler only writes a byte.
#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace vv::host {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    // One per process: installs the handlers, restores the previous ones when destroyed.
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;
    bool active() const { return notifier_ != nullptr; }

Q_SIGNALS:
    void terminationRequested(int signal);

private:
    void drain();
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace vv::host
