#pragma once
// A UDP socket with the multicast options discovery needs, behind an interface so tests can
// stand in for the network.
#include "core/providers.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace vv {

struct ReceivedDatagram {
    QByteArray data;
    QHostAddress sender;
    int interfaceIndex = 0; // the interface it arrived on; 0 when unknown
};

class UdpSocket : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Every call that returns false leaves the reason in errorString().
    virtual bool bind(const QHostAddress &address, quint16 port, bool reuseAddress) = 0;
    virtual quint16 localPort() const = 0;
    virtual bool setMulticastLoopback(bool on) = 0;
    virtual bool setMulticastTtl(int ttl) = 0;
    // Selects the interface (by its IPv4 address and index) later multicast sends leave through.
    virtual bool setMulticastInterface(const QHostAddress &interfaceAddress, int interfaceIndex) = 0;
    virtual bool joinMulticastGroup(const QHostAddress &group, const QHostAddress &interfaceAddress,
                                    int interfaceIndex) = 0;
    // Bytes accepted, or -1.
    virtual qint64 writeDatagram(const QByteArray &data, const QHostAddress &to, quint16 port) = 0;
    virtual bool hasPendingDatagrams() const = 0;
    virtual std::optional<ReceivedDatagram> receiveDatagram() = 0;
    virtual QString errorString() const = 0;
    virtual void close() = 0;
Q_SIGNALS:
    void readyRead();
    void errorOccurred(const QString &error);
};

class UdpSocketFactory {
public:
    virtual ~UdpSocketFactory() = default;
    virtual std::unique_ptr<UdpSocket> create() = 0;
};

class QtUdpSocketFactory final : public UdpSocketFactory {
public:
    std::unique_ptr<UdpSocket> create() override;
};

inline const Provider<UdpSocketFactory> udpSocketFactoryProvider{
    QStringLiteral("udpSocketFactoryProvider"),
    [](ProviderContainer &) -> std::shared_ptr<UdpSocketFactory> { return std::make_shared<QtUdpSocketFactory>(); }};

} // namespace vv
