#pragma once
// Our HTTPS server: TLS with our identity, asking for (not requiring) a client certificate, one
// HTTP parser per connection, bounded input, replies in request order.
#include "core/clock.h"
#include "core/tls/security_context.h"
#include "net/http/http_router.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>

namespace vv {

struct HttpsServerLimits {
    qint64 maxBodyBytes = 65536;
    qint64 maxHeaderBytes = 16 * 1024; // request line, header lines and the blank line, as sent
    // From the accept until the first request has fully arrived: the TLS handshake and that
    // request share it, so a connection that asks nothing gives its slot back soon.
    Millis firstRequestTimeout{10'000};
    // From the moment a kept-alive connection waits for its next request until that request has
    // fully arrived; also how long unsent replies may take to drain.
    Millis requestTimeout{10'000};
    // Above this many reply bytes not yet sent, no further request is read from the connection
    // until the client has taken them.
    qint64 maxUnsentBytes = 256 * 1024;
    // A kept-alive connection waiting for its next request; longer than the clients' own 15 s,
    // so that a client never reuses a connection we are just closing.
    Millis idleTimeout{20'000};
    int maxConnections = 128;
    int maxConnectionsPerAddress = 32;
    // Connections the kernel holds for us before we accept them. Far above the cap: a newcomer
    // must reach our eviction rather than be dropped in a queue that connections from many
    // addresses keep full.
    int listenBacklog = 1024;
    // After a refusal, unread bytes are drained for at most this long before the close, so that
    // the refusal reaches a client still sending.
    Millis lingerTimeout{1'000};
};

class HttpsConnection;

class HttpsServer : public QObject {
    Q_OBJECT
public:
    HttpsServer(const TlsIdentity &identity, HttpHandler handler, Timers &timers = qtTimers(),
                HttpsServerLimits limits = {}, QObject *parent = nullptr);
    ~HttpsServer() override;

    // Binds an IPv4 address (AnyIPv4 for the product, loopback in tests); port 0 picks one.
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    bool isListening() const;
    quint16 serverPort() const;
    QHostAddress serverAddress() const;
    // Stops listening and drops every open connection; handlers still running find theirs gone.
    void close();
    int connectionCount() const { return int(connections_.size()); }

Q_SIGNALS:
    // A connection was closed at once because a connection cap was reached.
    void connectionRefused(const QHostAddress &address);

private:
    friend class HttpsConnection;
    class Listener;
    Listener *listener_;
    QSslConfiguration tls_;
    HttpHandler handler_;
    Timers &timers_;
    HttpsServerLimits limits_;
    QList<HttpsConnection *> connections_;
    QHash<QHostAddress, int> perAddress_;
    quint64 sequence_ = 0; // orders connections by when they last completed a request

    void accept(qintptr descriptor);
    void forget(HttpsConnection *connection);
};

} // namespace vv
