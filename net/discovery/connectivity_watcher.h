#pragma once
// Connectivity changes of the machine (links coming and going, IPv4 addresses changing).
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace vv {

class ConnectivityWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Begins watching; false (with errorString) when the platform refuses.
    virtual bool start() = 0;
    virtual QString errorString() const { return {}; }
Q_SIGNALS:
    void changed();
};

// Listens on a NETLINK_ROUTE socket for link and IPv4 address events. Works without any
// network manager, unlike QNetworkInformation.
class NetlinkConnectivityWatcher final : public ConnectivityWatcher {
    Q_OBJECT
public:
    using ConnectivityWatcher::ConnectivityWatcher;
    ~NetlinkConnectivityWatcher() override;
    bool start() override;
    QString errorString() const override { return error_; }

private:
    void drain();

    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QString error_;
};

} // namespace vv
