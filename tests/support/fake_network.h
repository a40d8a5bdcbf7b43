#pragma once
// Stand-ins for the network: interface listing, connectivity events and UDP sockets that record
// what they were asked to do and receive what the test hands them.
#include "core/clock.h"
#include "core/network_log.h"
#include "net/discovery/connectivity_watcher.h"
#include "net/discovery/network_interfaces.h"
#include "net/discovery/udp_socket.h"
#include "support/fake_time.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <stdexcept>

namespace vv::test {

class FakeNetworkPlatform final : public NetworkPlatform {
public:
    QList<NetworkInterfaceInfo> interfaces;
    std::optional<QString> wifi;
    bool failListing = false;
    bool failWifi = false;
    int listings = 0;

    QList<NetworkInterfaceInfo> listNetworkInterfaces() override
    {
        ++listings;
        if (failListing)
            throw std::runtime_error("interface listing refused");
        return interfaces;
    }
    std::optional<QString> wifiIpv4Address() override
    {
        if (failWifi)
            throw std::runtime_error("no wifi service");
        return wifi;
    }
};

class FakeConnectivityWatcher final : public ConnectivityWatcher {
    Q_OBJECT
public:
    int starts = 0;
    bool start() override
    {
        ++starts;
        return true;
    }
    void fire() { Q_EMIT changed(); }
};

// One datagram a fake socket accepted.
struct SentDatagram {
    QByteArray data;
    QHostAddress to;
    quint16 port = 0;
    QString viaAddress; // the selected multicast interface address, empty when none was set
    qint64 atMs = 0;    // monotonic time of the send
    int ttl = -1;
    bool loopback = true;
};

class FakeUdpSocket;

// Shared record of every socket made and every datagram sent; failures are set per interface.
struct FakeUdpNet {
    explicit FakeUdpNet(Clock &c) : clock(c) {}
    Clock &clock;
    QList<SentDatagram> sent;
    QSet<QString> failingInterfaces; // sends with this interface selected are refused
    bool failUnselectedSend = false; // a send without a selected interface is refused
    bool failBind = false;
    qint64 acceptAtMost = -1;               // >= 0: a send takes no more bytes than this (nothing is recorded)
    QSet<QString> refusedJoins;             // interface addresses whose join is refused
    QList<QPointer<FakeUdpSocket>> sockets; // null once destroyed
    int closes = 0;
};

class FakeUdpSocket final : public UdpSocket {
    Q_OBJECT
public:
    explicit FakeUdpSocket(FakeUdpNet &net) : net_(net) {}

    bool bind(const QHostAddress &, quint16 port, bool reuse) override;
    quint16 localPort() const override { return port_; }
    bool setMulticastLoopback(bool on) override
    {
        loopback = on;
        return true;
    }
    bool setMulticastTtl(int t) override
    {
        ttl = t;
        return true;
    }
    bool setMulticastInterface(const QHostAddress &address, int) override
    {
        selected_ = address.toString();
        return true;
    }
    bool joinMulticastGroup(const QHostAddress &group, const QHostAddress &address, int) override;
    qint64 writeDatagram(const QByteArray &data, const QHostAddress &to, quint16 port) override;
    bool hasPendingDatagrams() const override { return !inbox_.isEmpty(); }
    std::optional<ReceivedDatagram> receiveDatagram() override;
    QString errorString() const override { return error_; }
    void close() override
    {
        closed = true;
        ++net_.closes;
    }

    // Queues a datagram and signals it, as the kernel would; it came in on the interface with
    // this index (the rigs' eth0 is 2).
    void deliver(const QByteArray &data, const QString &from, int interfaceIndex = 2);
    void failNextReceive() { failReceive_ = true; }

    bool bound = false;
    bool reuse = false;
    bool closed = false;
    bool loopback = true;
    int ttl = -1;
    QStringList joined; // interface addresses

private:
    FakeUdpNet &net_;
    quint16 port_ = 0;
    QString selected_;
    QString error_;
    QList<ReceivedDatagram> inbox_;
    bool failReceive_ = false;
};

class FakeUdpSocketFactory final : public UdpSocketFactory {
public:
    explicit FakeUdpSocketFactory(FakeUdpNet &net) : net_(net) {}
    std::unique_ptr<UdpSocket> create() override;

private:
    FakeUdpNet &net_;
};

// What a UDP service runs on in a test: fake time, the interface listing, sockets on one fake
// link and the network log.
struct FakeUdpRig {
    FakeClock clock;
    FakeTimers timers{clock};
    FakeNetworkPlatform platform;
    FakeUdpNet net{clock};
    FakeUdpSocketFactory factory{net};
    NetworkLogNotifier networkLog;
};

} // namespace vv::test
