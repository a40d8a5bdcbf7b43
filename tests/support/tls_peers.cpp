/*
 * Provides both ends of a TLS connection on loopback, with generated identities to give them. The
 * server configures a socket for each accepted descriptor, starts the handshake, and from then on
 * works only through signal handlers that fill the Connection records. The client starts
 * connecting in its constructor, and its wait methods run until a condition holds or the time is
 * up. The server's public settings are read as a connection comes in, so set them before a client
 * connects.
 */
#include "support/tls_peers.h"

#include "support/run_task.h"

#include <QSslConfiguration>
#include <stdexcept>

namespace vv::test {

const StoredSecurityContext &storedIdentity(int which)
{
    static StoredSecurityContext ids[4];
    if (which < 0 || which > 3)
        throw std::out_of_range("identity");
    // An empty certificate marks a slot not generated yet, so a test pays only for the identities
    // it uses. The reference stays valid because the array is static.
    if (ids[which].certificate.isEmpty())
        ids[which] = generateSecurityContext();
    return ids[which];
}

TlsIdentity tlsIdentity(int which)
{
    auto id = loadSecurityContext(storedIdentity(which));
    if (!id)
        throw std::runtime_error("generated identity does not load");
    return *id;
}

RecordingTlsServer::RecordingTlsServer(const TlsIdentity &identity, QByteArray reply)
    : identity_(identity), reply_(std::move(reply))
{
    // Port 0 lets the system pick a free one; clients get it from serverPort().
    listen(QHostAddress::LocalHost, 0);
}

void RecordingTlsServer::incomingConnection(qintptr descriptor)
{
    auto c = std::make_shared<Connection>();
    c->socket = new QSslSocket(this);
    c->socket->setSocketDescriptor(descriptor);
    if (silentAfterHandshake)
        c->socket->setReadBufferSize(16 * 1024); // so the client's bytes back up to its side
    // Everything is configured before startServerEncryption(), since the handshake uses the
    // settings in force at that point.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity_.certificate);
    tls.setPrivateKey(identity_.privateKey);
    // QueryPeer asks the client for a certificate but lets the handshake go on without one, so
    // clients with and without an identity can both connect.
    tls.setPeerVerifyMode(QSslSocket::QueryPeer);
    tls.setProtocol(protocol);
    if (!ciphers.isEmpty())
        tls.setCiphers(ciphers);
    c->socket->setSslConfiguration(tls);
    // The handlers hold the record weakly, so the list alone keeps it alive and a late signal
    // finds nothing instead of a destroyed record.
    std::weak_ptr<Connection> weak = c;
    connect(c->socket, &QSslSocket::encrypted, this, [weak] {
        if (auto conn = weak.lock())
            conn->encrypted = true;
    });
    connect(c->socket, &QIODevice::readyRead, this, [this, weak] {
        auto conn = weak.lock();
        if (!conn || silentAfterHandshake)
            return;
        conn->received += conn->socket->readAll();
        // The head may come in several pieces, so the search runs over everything received so far.
        // An empty reply keeps the connection open and just records.
        if (conn->received.contains("\r\n\r\n") && !reply_.isEmpty()) {
            conn->socket->write(reply_);
            conn->socket->disconnectFromHost();
        }
    });
    connections_.append(c);
    c->socket->startServerEncryption();
}

int RecordingTlsServer::encryptedCount() const
{
    int n = 0;
    for (const auto &c : connections_)
        n += c->encrypted ? 1 : 0;
    return n;
}

qint64 RecordingTlsServer::receivedBytes() const
{
    qint64 n = 0;
    for (const auto &c : connections_)
        n += c->received.size();
    return n;
}

RawTlsClient::RawTlsClient(quint16 port, const std::optional<TlsIdentity> &identity)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (identity) {
        tls.setLocalCertificate(identity->certificate);
        tls.setPrivateKey(identity->privateKey);
    }
    socket.setSslConfiguration(tls);
    QObject::connect(&socket, &QIODevice::readyRead, &socket, [this] { received += socket.readAll(); });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
}

bool RawTlsClient::waitEncrypted(int ms)
{
    return waitUntil([this] { return socket.isEncrypted(); }, ms);
}

int RawTlsClient::waitStatus(int ms)
{
    // A closed socket ends the wait too, so a refused connection returns early instead of using up
    // the whole time.
    if (!waitUntil(
            [this] { return received.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState; },
            ms))
        return 0;
    if (!received.startsWith("HTTP/1.1 "))
        return 0;
    // In "HTTP/1.1 200 OK" the prefix takes nine characters, so the three from index 9 are "200".
    return received.mid(9, 3).toInt();
}

bool RawTlsClient::waitClosed(int ms)
{
    return waitUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; }, ms);
}

} // namespace vv::test
