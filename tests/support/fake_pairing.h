#pragma once
// Pairing's outside world for tests: in-memory favourites and settings, a real HTTPS client on
// loopback, a scripted incoming-pairing page and a scripted confirmation sheet with notices.
#include "core/network_log.h"
#include "core/oneshot.h"
#include "net/pairing/pairing_route.h"
#include "net/pairing/pairing_services.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <memory>

namespace vv::test {

class FakePairingServices final : public PairingServices {
public:
    // Requests go out with `identity` as client certificate, without any receive limit.
    explicit FakePairingServices(std::optional<TlsIdentity> identity = std::nullopt);

    QList<FavoriteDevice> favorites() const override { return favorites_; }
    QCoro::Task<void> saveFavorite(FavoriteDevice favorite) override;
    SettingsState settings() const override { return settings_; }
    bool discoverable() const override { return discoverable_; }
    QString newPairingKey() override;
    QCoro::Task<RegisterDto> ownRegisterDto(std::optional<PairingServerStart> who, qint64 allowedPowerActions,
                                            QString peerIp) override;
    NetworkLogNotifier &networkLog() override { return log_; }
    void showWindow() override { ++windowShown; }
    void expectFingerprint(const Device &device) override { pinned.append(device); }
    QCoro::Task<HttpResult> send(HttpClientRequest request) override;
    QCoro::Task<bool> recheckDevice(Device device) override;

    QStringList logLines() const;

    QList<FavoriteDevice> favorites_;
    SettingsState settings_{.deviceName = QStringLiteral("Configured"), .port = 41285};
    bool discoverable_ = true;
    bool failSave = false;
    int saves = 0;
    // The running server's alias and port; none: stopped (the settings' are used).
    std::optional<PairingServerStart> running;
    QString fingerprint; // ours
    QStringList localMacs;
    QStringList askedMacsFor;
    int windowShown = 0;
    QList<Device> pinned;
    QList<HttpClientRequest> sent;
    bool recheckAnswers = true;
    QList<Device> rechecked;
    QStringList keys; // handed out first, then generated ones
    QStringList issuedKeys;

private:
    std::optional<TlsIdentity> identity_;
    NetworkLogNotifier log_;
};

// The incoming-pairing page, scripted: what it does with each request it is shown.
class ScriptedPairingPrompt final : public PairingPrompt {
public:
    enum class Script {
        approve,  // approve (after `edit`), then close
        decline,  // decline, then close
        close,    // close without an answer
        noPage,   // no page can be shown
        holdOpen, // stay open until release()
    };
    Script script = Script::approve;
    std::function<FavoriteDevice(FavoriteDevice)> edit;

    QCoro::Task<bool> showPairingRequest(std::shared_ptr<PendingPairing> request) override;
    // Closes a held page.
    void release();

    QList<FavoriteDevice> shown;
    QList<PendingPairing::Answer> answers;
    std::shared_ptr<PendingPairing> current;

private:
    std::shared_ptr<OneShot<bool>> open_;
};

class ScriptedPairingUi final : public PairingUi {
public:
    bool isMounted = true;
    bool confirmAnswer = true;
    struct Sheet {
        QString title, message, confirmLabel;
    };
    QList<Sheet> sheets;
    QStringList infos;
    QStringList errors;

    bool mounted() const override { return isMounted; }
    QCoro::Task<bool> confirm(QString title, QString message, QString confirmLabel) override;
    void showInfo(const QString &message) override { infos.append(message); }
    void showError(const QString &message) override { errors.append(message); }
};

} // namespace vv::test
