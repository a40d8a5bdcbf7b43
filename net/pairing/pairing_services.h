#pragma once
// What pairing needs of the rest of the program, on both sides: the favourites, the own
// self-description, the network log, the HTTPS command client and the user interface. Start-up
// wires the real services; tests put in fakes.
#include "core/models/device.h"
#include "core/models/favorite_device.h"
#include "core/models/register_dto.h"
#include "core/models/states.h"
#include "core/clock.h"
#include "core/providers.h"
#include "net/http/https_client.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vv {

class NetworkLogNotifier;

// The alias, own fingerprint and port of one server start.
struct PairingServerStart {
    QString alias;
    QString fingerprint;
    qint64 port = 0;
    bool operator==(const PairingServerStart &) const = default;
};

class PairingServices {
public:
    virtual ~PairingServices() = default;

    // In the user's order.
    virtual QList<FavoriteDevice> favorites() const = 0;
    // Replaces the favourite with the same fingerprint, else appends; completes once stored.
    virtual QCoro::Task<void> saveFavorite(FavoriteDevice favorite) = 0;
    virtual SettingsState settings() const = 0;
    virtual bool discoverable() const = 0;
    // A fresh pairing key: 32 lower-case hex digits from a cryptographic source.
    virtual QString newPairingKey() = 0;
    // Our self-description for `peerIp` with the given mask. Without `who`: the running server's
    // alias and port, else the configured ones. MAC addresses only when Wake-on-LAN is allowed.
    virtual QCoro::Task<RegisterDto> ownRegisterDto(std::optional<PairingServerStart> who, qint64 allowedPowerActions,
                                                    QString peerIp) = 0;
    virtual NetworkLogNotifier &networkLog() = 0;

    // Server side: bring the window forward for an incoming request (desktop only).
    virtual void showWindow() = 0;

    // Client side: pins the device's certificate at its ip and port for the next 120 s.
    virtual void expectFingerprint(const Device &device) = 0;
    // POST with the command client (no receive limit). Never throws for network trouble.
    virtual QCoro::Task<HttpResult> send(HttpClientRequest request) = 0;
    // Asks the nearby list to check the device again; true when it still answers.
    virtual QCoro::Task<bool> recheckDevice(Device device) = 0;
};

// ---- the user interface, as pairing sees it ----

class PendingPairing;

// The incoming-pairing page: shows the candidate of one request and answers that request through
// it (PendingPairing::approve / decline). Completes when the page has closed; false when no page
// could be shown.
class PairingPrompt {
public:
    virtual ~PairingPrompt() = default;
    virtual QCoro::Task<bool> showPairingRequest(std::shared_ptr<PendingPairing> request) = 0;
};

// The sending side's confirmation sheet and notices.
class PairingUi {
public:
    virtual ~PairingUi() = default;
    // The navigator context is mounted; asked again before each notice.
    virtual bool mounted() const = 0;
    // The one-button confirmation sheet: true only for the confirm button.
    virtual QCoro::Task<bool> confirm(QString title, QString message, QString confirmLabel) = 0;
    virtual void showInfo(const QString &message) = 0;
    virtual void showError(const QString &message) = 0;
};

// Without a window no page can be shown: the request waits for a decision that does not come.
class NoPairingPage final : public PairingPrompt {
public:
    QCoro::Task<bool> showPairingRequest(std::shared_ptr<PendingPairing>) override { co_return false; }
};

// Without a view: pairing asks for no confirmation and its notices go to the log.
class LoggedPairingUi final : public PairingUi {
public:
    bool mounted() const override { return false; }
    QCoro::Task<bool> confirm(QString, QString, QString) override { co_return true; }
    void showInfo(const QString &message) override;
    void showError(const QString &message) override;
};

// Our side of pairing over the stores, the nearby list and the command client.
std::shared_ptr<PairingServices> makeStoredPairingServices(ProviderContainer &c);
inline const Provider<PairingServices> pairingServicesProvider{QStringLiteral("pairingServicesProvider"),
                                                               makeStoredPairingServices};
// The incoming-pairing page the view supplies; none shown without one.
inline const Provider<PairingPrompt> pairingPromptProvider{
    QStringLiteral("pairingPromptProvider"), [](ProviderContainer &) { return std::make_shared<NoPairingPage>(); }};
// The timers of the wait for a decision.
inline const Provider<Timers> pairingTimersProvider{
    QStringLiteral("pairingTimersProvider"),
    [](ProviderContainer &) { return std::shared_ptr<Timers>(std::shared_ptr<void>(), &qtTimers()); }};
// The sending side's sheet and notices the view supplies; without one pairing logs.
inline const Provider<PairingUi> pairingUiProvider{
    QStringLiteral("pairingUiProvider"), [](ProviderContainer &) { return std::make_shared<LoggedPairingUi>(); }};

// ---- shared rules ----

// 32 hexadecimal digits, nothing else.
bool isWellFormedPairingKey(const QString &text);
// Each address normalised to six lower-case pairs joined by ":"; unreadable ones and repeats are
// dropped, and the rest cut to maxMacAddresses; none when nothing usable is left.
std::optional<QStringList> normalizedMacList(const std::optional<QStringList> &macs);
// 32 lower-case hex digits from the system's cryptographic source.
QString randomPairingKey();

} // namespace vv
