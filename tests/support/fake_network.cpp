/*
 * Simulates UDP sockets whose successes and failures are steered by a network object they share.
 * Accepted sends from every socket go into one list there, stamped with the selected interface and
 * the clock's time. Incoming datagrams wait in the receiving socket's own inbox until they are
 * read.
 */
#include "support/fake_network.h"

namespace vv::test {

bool FakeUdpSocket::bind(const QHostAddress &, quint16 port, bool reuseAddress)
{
    if (net_.failBind) {
        error_ = QStringLiteral("Address already in use");
        return false;
    }
    bound = true;
    reuse = reuseAddress;
    // Port 0 leaves the choice to the system, which here always means 50000.
    port_ = port ? port : 50000;
    return true;
}

bool FakeUdpSocket::joinMulticastGroup(const QHostAddress &, const QHostAddress &address, int)
{
    if (net_.refusedJoins.contains(address.toString())) {
        error_ = QStringLiteral("No such device");
        return false;
    }
    joined.append(address.toString());
    return true;
}

qint64 FakeUdpSocket::writeDatagram(const QByteArray &data, const QHostAddress &to, quint16 port)
{
    // Without a selected interface a single flag decides; otherwise only the interfaces listed as
    // failing refuse.
    const bool refused = selected_.isEmpty() ? net_.failUnselectedSend : net_.failingInterfaces.contains(selected_);
    if (refused) {
        error_ = QStringLiteral("Network is unreachable");
        return -1;
    }
    // A short write is not recorded: with a limit of 100, sending 150 bytes returns 100 and leaves
    // the list unchanged. A negative limit turns this off.
    if (net_.acceptAtMost >= 0 && net_.acceptAtMost < data.size())
        return net_.acceptAtMost;
    net_.sent.append(SentDatagram{data, to, port, selected_, net_.clock.monotonicMs(), ttl, loopback});
    return data.size();
}

std::optional<ReceivedDatagram> FakeUdpSocket::receiveDatagram()
{
    // The failure is reported once and ahead of the inbox, so waiting datagrams remain for the
    // next call.
    if (failReceive_) {
        failReceive_ = false;
        error_ = QStringLiteral("Connection refused");
        return std::nullopt;
    }
    if (inbox_.isEmpty())
        return std::nullopt;
    return inbox_.takeFirst();
}

void FakeUdpSocket::deliver(const QByteArray &data, const QString &from, int interfaceIndex)
{
    // Queued before the signal so that a slot can read it at once.
    inbox_.append(ReceivedDatagram{data, QHostAddress(from), interfaceIndex});
    Q_EMIT readyRead();
}

std::unique_ptr<UdpSocket> FakeUdpSocketFactory::create()
{
    auto socket = std::make_unique<FakeUdpSocket>(net_);
    // The list keeps a plain pointer; the caller owns the socket.
    net_.sockets.append(socket.get());
    return socket;
}

} // namespace vv::test
