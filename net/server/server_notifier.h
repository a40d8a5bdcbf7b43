#pragma once
// The one HTTPS server of this instance: start with an alias and a port, prove that it answers,
// publish it, stop and restart it.
#include "core/clock.h"
#include "core/models/states.h"
#include "core/notifier.h"
#include "core/providers.h"
#include "net/http/https_server.h"
#include "net/server/pairing_controller.h"
#include "net/server/server_context.h"

#include <QCoroTask>
#include <QHostAddress>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vv {

// A start that failed: the bind, or the readiness probe (then with the probed URL).
class ServerStartError : public std::runtime_error {
public:
    ServerStartError(const QString &message, QString url = QString())
        : std::runtime_error(message.toStdString()), url_(std::move(url))
    {}
    const QString &url() const { return url_; }
    QString message() const { return QString::fromStdString(what()); }

private:
    QString url_;
};

struct ServerOptions {
    // The product binds every IPv4 address; tests bind a loopback address of their own.
    QHostAddress bindAddress = QHostAddress::AnyIPv4;
    // Where a port outside 1 to 65535 goes.
    qint64 fallbackPort = 41285;
    int readinessAttempts = 20;
    Millis readinessConnectTimeout{500};
    Millis readinessPause{50};
    HttpsServerLimits limits{};
};

class ServerNotifier : public StateNotifier<std::optional<ServerState>> {
    Q_OBJECT
public:
    ServerNotifier(ProviderContainer &container, const Clock &clock = systemClock(), Timers &timers = qtTimers(),
                   ServerOptions options = {});
    ~ServerNotifier() override;

    // None when a server already runs; throws ServerStartError (or the identity's error) when
    // the start fails, leaving the state none.
    QCoro::Task<std::optional<ServerState>> startServer(QString alias, qint64 port);
    QCoro::Task<std::optional<ServerState>> startFromSettings();
    QCoro::Task<std::optional<ServerState>> restartFromSettings();
    QCoro::Task<std::optional<ServerState>> restartServer(QString alias, qint64 port);
    // Harmless when none runs; always stops DNS-SD.
    QCoro::Task<void> stopServer();
    // True exactly when our own server answers on that port of 127.0.0.1. Never throws.
    QCoro::Task<bool> checkLocalServer(qint64 port);

    ServerContext &context() { return context_; }
    PairingController &pairingController() { return pairing_; }
    // The host the readiness probe and self-check ask.
    QString localHost() const;

private:
    friend class ServerContext;
    void publish(std::optional<ServerState> next) { setState(std::move(next)); }
    QCoro::Task<void> probeReadiness(quint16 port, QString fingerprint);

    ProviderContainer &container_;
    Timers &timers_;
    ServerOptions options_;
    ServerContext context_;
    PairingController pairing_;
    // The server of a start still waiting for its readiness probe: its routes lead here.
    std::weak_ptr<HttpsServer> starting_;
};

// Addresses the program has checked itself: 127.0.0.1 (this machine), a favourite's, a listed
// nearby device's (listed only once a request proved its identity). The server counts them as
// known peers.
class VouchedPeerAddresses {
public:
    virtual ~VouchedPeerAddresses() = default;
    // Asked at every accept: cheap, and it builds no service.
    virtual bool vouchesFor(const QHostAddress &address) const = 0;
    // This machine, or a paired device's address as the favourites hold it: the server keeps a few
    // places for these.
    virtual bool pairedAt(const QHostAddress &address) const = 0;
};

// Over the favourites and the nearby list of the container, those already built.
std::shared_ptr<VouchedPeerAddresses> makeVouchedPeerAddresses(ProviderContainer &container);
inline const Provider<VouchedPeerAddresses> vouchedPeerAddressesProvider{QStringLiteral("vouchedPeerAddressesProvider"),
                                                                         makeVouchedPeerAddresses};

std::shared_ptr<ServerNotifier> createServerNotifier(ProviderContainer &container);

// The running server's alias and port, else the settings'; the fingerprint of our identity.
ServerStartInfo currentOwnDescription(ProviderContainer &container);

inline const Provider<ServerNotifier> serverProvider{QStringLiteral("serverProvider"), createServerNotifier};

} // namespace vv
