/*
 * Implements the UDP socket interface over QUdpSocket and sets the IPv4 multicast options with
 * setsockopt. Those options need a descriptor, so bind() comes before them. Methods report failure
 * through their return value and leave the text in error_; success does not clear it, so
 * errorString() is meaningful only right after a failure. For input, Qt's readyRead is passed on
 * and the receiver then pulls datagrams with hasPendingDatagrams() and receiveDatagram().
 */
#include "net/discovery/udp_socket.h"

#include "net/http/direct_connections.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vv {

namespace {

// The options go straight to the descriptor: QUdpSocket picks the interface's first address
// itself and reports no failure for the loopback and TTL options.
class QtUdpSocket final : public UdpSocket {
public:
    QtUdpSocket()
    {
        connectDirectly(socket_);
        connect(&socket_, &QUdpSocket::readyRead, this, &UdpSocket::readyRead);
        // The text travels with the signal and is not copied into error_, so errorString() does
        // not reflect these errors.
        connect(&socket_, &QUdpSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError) { Q_EMIT errorOccurred(socket_.errorString()); });
    }

    bool bind(const QHostAddress &address, quint16 port, bool reuseAddress) override
    {
        // Both flags are combined so that other sockets can bind the same port as well; without
        // reuse the platform's default applies.
        const auto mode =
            reuseAddress ? QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint : QUdpSocket::DefaultForPlatform;
        if (socket_.bind(address, port, mode))
            return true;
        error_ = socket_.errorString();
        return false;
    }
    quint16 localPort() const override { return socket_.localPort(); }

    bool setMulticastLoopback(bool on) override
    {
        const unsigned char v = on ? 1 : 0;
        return setOption(IP_MULTICAST_LOOP, &v, sizeof v);
    }
    bool setMulticastTtl(int ttl) override
    {
        // The option is passed as a single byte, so ttl has to lie within 0 to 255; 256 would be
        // cut to 0.
        const unsigned char v = static_cast<unsigned char>(ttl);
        return setOption(IP_MULTICAST_TTL, &v, sizeof v);
    }
    bool setMulticastInterface(const QHostAddress &interfaceAddress, int interfaceIndex) override
    {
        ip_mreqn req{};
        // toIPv4Address() returns host order and the kernel wants network order, hence htonl(). On
        // Linux a nonzero interface index takes precedence over the address.
        req.imr_address.s_addr = htonl(interfaceAddress.toIPv4Address());
        req.imr_ifindex = interfaceIndex;
        return setOption(IP_MULTICAST_IF, &req, sizeof req);
    }
    bool joinMulticastGroup(const QHostAddress &group, const QHostAddress &interfaceAddress,
                            int interfaceIndex) override
    {
        // Checked before the conversion below, since toIPv4Address() gives 0 for a real IPv6
        // address and the kernel's error would not tell which argument was wrong.
        if (group.protocol() != QAbstractSocket::IPv4Protocol || !group.isMulticast()) {
            error_ = QStringLiteral("Not an IPv4 multicast group: ") + group.toString();
            return false;
        }
        if (interfaceAddress.protocol() != QAbstractSocket::IPv4Protocol) {
            error_ = QStringLiteral("Interface has no IPv4 address");
            return false;
        }
        ip_mreqn req{};
        req.imr_multiaddr.s_addr = htonl(group.toIPv4Address());
        req.imr_address.s_addr = htonl(interfaceAddress.toIPv4Address());
        req.imr_ifindex = interfaceIndex;
        return setOption(IP_ADD_MEMBERSHIP, &req, sizeof req);
    }
    qint64 writeDatagram(const QByteArray &data, const QHostAddress &to, quint16 port) override
    {
        const qint64 n = socket_.writeDatagram(data, to, port);
        if (n < 0)
            error_ = socket_.errorString();
        return n;
    }
    bool hasPendingDatagrams() const override { return socket_.hasPendingDatagrams(); }
    std::optional<ReceivedDatagram> receiveDatagram() override
    {
        const QNetworkDatagram d = socket_.receiveDatagram();
        if (!d.isValid()) {
            error_ = socket_.errorString();
            return std::nullopt;
        }
        QHostAddress sender = d.senderAddress();
        bool mapped = false;
        const quint32 v4 = sender.toIPv4Address(&mapped);
        if (mapped)
            sender = QHostAddress(v4);
        return ReceivedDatagram{d.data(), sender, int(d.interfaceIndex())};
    }
    QString errorString() const override { return error_; }
    void close() override { socket_.close(); }

private:
    // Shared by the multicast setters. A descriptor of -1 means the socket has not been created
    // yet or was closed, and is reported without calling the kernel.
    bool setOption(int name, const void *value, socklen_t size)
    {
        const qintptr fd = socket_.socketDescriptor();
        if (fd < 0) {
            error_ = QStringLiteral("Socket is not bound");
            return false;
        }
        if (::setsockopt(int(fd), IPPROTO_IP, name, value, size) == 0)
            return true;
        // errno is read straight after the failed call, before another library call can overwrite
        // it.
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

    QUdpSocket socket_;
    QString error_;
};

} // namespace

std::unique_ptr<UdpSocket> QtUdpSocketFactory::create() { return std::make_unique<QtUdpSocket>(); }

} // namespace vv
