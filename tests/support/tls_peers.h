#pragma once
// TLS peers for transport tests on loopback: identities made once per process, a bare TLS
// server that records every byte it gets, and a bare TLS client that sends raw bytes.
#include "core/tls/security_context.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpServer>
#include <memory>

namespace vv::test {

// Four distinct identities, generated on first use and kept for the process.
const StoredSecurityContext &storedIdentity(int which);
TlsIdentity tlsIdentity(int which);

// Accepts TLS with the given identity on 127.0.0.1, port 0. Each connection's bytes after the
// handshake are recorded; once a request head has arrived it answers with `reply`.
class RecordingTlsServer : public QTcpServer {
public:
    explicit RecordingTlsServer(const TlsIdentity &identity, QByteArray reply = defaultReply());
    struct Connection {
        QSslSocket *socket = nullptr;
        bool encrypted = false;
        QByteArray received;
    };
    const QList<std::shared_ptr<Connection>> &connections() const { return connections_; }
    int encryptedCount() const;
    qint64 receivedBytes() const;
    // Stops answering and reading: for send timeouts.
    bool silentAfterHandshake = false;
    // What it speaks: by default whatever the TLS library allows.
    QSsl::SslProtocol protocol = QSsl::SecureProtocols;
    QList<QSslCipher> ciphers;
    static QByteArray defaultReply() { return "HTTP/1.1 200 OK\r\ncontent-length: 2\r\nconnection: close\r\n\r\n{}"; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    TlsIdentity identity_;
    QByteArray reply_;
    QList<std::shared_ptr<Connection>> connections_;
};

// A TLS client that trusts anything and writes raw bytes; waits run the event loop.
class RawTlsClient {
public:
    explicit RawTlsClient(quint16 port, const std::optional<TlsIdentity> &identity = std::nullopt);
    bool waitEncrypted(int ms = 5000);
    void write(const QByteArray &bytes) { socket.write(bytes); }
    // Reads until a whole reply head arrived; its status, or 0.
    int waitStatus(int ms = 5000);
    bool waitClosed(int ms = 5000);
    QByteArray received;
    QSslSocket socket;
};

} // namespace vv::test
