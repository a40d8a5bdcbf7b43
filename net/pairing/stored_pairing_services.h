#pragma once
// Pairing's view of the real services: the favourite store, the settings, the nearby list, the
// command client and the window, read from the container at each call.
#include "core/providers.h"
#include "net/pairing/pairing_services.h"

namespace vv {

class StoredPairingServices final : public PairingServices {
public:
    explicit StoredPairingServices(ProviderContainer &c) : c_(c) {}

    QList<FavoriteDevice> favorites() const override;
    QCoro::Task<void> saveFavorite(FavoriteDevice favorite) override;
    SettingsState settings() const override;
    bool discoverable() const override;
    QString newPairingKey() override;
    QCoro::Task<RegisterDto> ownRegisterDto(std::optional<PairingServerStart> who, qint64 allowedPowerActions,
                                            QString peerIp) override;
    NetworkLogNotifier &networkLog() override;
    void showWindow() override;
    void expectFingerprint(const Device &device) override;
    QCoro::Task<HttpResult> send(HttpClientRequest request) override;
    QCoro::Task<bool> recheckDevice(Device device) override;

private:
    ProviderContainer &c_;
};

} // namespace vv
