#pragma once
// Our HTTPS server: TLS with our identity, asking for (not requiring) a client certificate, one
// HTTP parser per connection, bounded input, replies in request order.
#include "core/clock.h"
#include "core/tls/security_context.h"
#include "net/http/admission_policy.h"
#include "net/http/http_router.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <functional>
#include <optional>

namespace vv {

class HttpsConnection;

class HttpsServer : public QObject {
    Q_OBJECT
public:
    HttpsServer(const TlsIdentity &identity, HttpHandler handler, Timers &timers = qtTimers(),
                HttpsServerLimits limits = {}, const Clock &clock = systemClock(), QObject *parent = nullptr);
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
    // Addresses the rest of the program vouches for (a favourite's, a checked nearby device's):
    // known peers whatever they asked. Asked at every accept, so it must be cheap.
    void setVouchedPeers(std::function<bool(const QHostAddress &)> vouched) { policy_.setVouched(std::move(vouched)); }
    // Paired devices' addresses among them: the places kept for paired devices are theirs.
    void setPairedPeers(std::function<bool(const QHostAddress &)> paired) { policy_.setPaired(std::move(paired)); }

Q_SIGNALS:
    // A connection was closed before TLS: a connection cap or a handshake budget was reached, or
    // its wait for them ran out.
    void connectionRefused(const QHostAddress &address);

private:
    friend class HttpsConnection;
    class Listener;
    Listener *listener_;
    QSslConfiguration tls_;
    HttpHandler handler_;
    Timers &timers_;
    const Clock &clock_;
    HttpsServerLimits limits_;
    AdmissionPolicy policy_;
    QHash<AdmissionPolicy::Id, HttpsConnection *> connections_;
    AdmissionPolicy::Id nextId_ = 0;
    AdmissionPolicy::MidExchange midExchange_;
    std::unique_ptr<TimerHandle> waitTick_;
    bool admitting_ = false;

    void accept(qintptr descriptor);
    // False when there is no place for it now.
    bool place(qintptr descriptor, const QHostAddress &address);
    void admitWaiting();
    void closeWaiter(const AdmissionPolicy::Waiter &waiter, const QString &why);
    void forget(HttpsConnection *connection);
};

} // namespace vv
