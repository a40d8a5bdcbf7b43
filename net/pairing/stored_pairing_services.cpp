/*
 * Connects pairing to the running program by forwarding each call to the notifier, store or client
 * that owns the data. The container is looked up again on each call and no result is kept here, so
 * a changed setting or a replaced client set takes effect with the next call. The container must
 * therefore outlive this object and its pending coroutines.
 */
#include "net/pairing/stored_pairing_services.h"

#include "core/ids.h"
#include "core/network_log.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/favorite_devices.h"
#include "core/tls/peer_fingerprint_cache.h"
#include "net/access/window_shell_access.h"
#include "net/api/api_clients.h"
#include "net/discovery/nearby_devices.h"
#include "net/server/server_notifier.h"
#include "net/wire/own_register_dto.h"

namespace vv {

QList<FavoriteDevice> StoredPairingServices::favorites() const { return c_.read(favoriteDevicesProvider).state(); }

QCoro::Task<void> StoredPairingServices::saveFavorite(FavoriteDevice favorite)
{
    FavoriteAction change(SaveFavoriteAction{std::move(favorite)});
    co_await c_.read(favoriteDevicesProvider).dispatch(std::move(change));
}

SettingsState StoredPairingServices::settings() const { return c_.read(settingsProvider).state(); }

bool StoredPairingServices::discoverable() const { return c_.read(nearbyDevicesProvider).discoverable(); }

// The namespace qualifier matters: without it the name would find this member again and recurse
// without end.
QString StoredPairingServices::newPairingKey() { return vv::newPairingKey(); }

QCoro::Task<RegisterDto> StoredPairingServices::ownRegisterDto(std::optional<PairingServerStart> who,
                                                               qint64 allowedPowerActions, QString peerIp)
{
    // A given start wins, so the description can match one particular server start even if the
    // current one differs by now.
    const ServerStartInfo start =
        who ? ServerStartInfo{who->alias, who->fingerprint, who->port} : currentOwnDescription(c_);
    co_return co_await buildOwnRegisterDto(c_, start, allowedPowerActions, std::move(peerIp));
}

NetworkLogNotifier &StoredPairingServices::networkLog() { return c_.read(networkLogProvider); }

void StoredPairingServices::showWindow()
{
    // The window shell is optional: where none is registered, an incoming request simply brings no
    // window forward.
    if (c_.has(windowShellProvider))
        c_.read(windowShellProvider).showWindow();
}

void StoredPairingServices::expectFingerprint(const Device &device)
{
    c_.read(peerFingerprintCacheProvider).expectFingerprint(device.fingerprint, device.ip, int(device.port));
}

QCoro::Task<HttpResult> StoredPairingServices::send(HttpClientRequest request)
{
    // The client set is kept for the whole request, even if the identity changes meanwhile.
    const std::shared_ptr<const ApiHttpClients> clients = c_.read(apiHttpClientsProvider).clients();
    // The local shared pointer keeps the command client alive across this suspension.
    co_return co_await clients->commandClient->send(std::move(request));
}

QCoro::Task<bool> StoredPairingServices::recheckDevice(Device device)
{
    co_return co_await c_.read(nearbyDevicesProvider).recheckDevice(std::move(device));
}

std::shared_ptr<PairingServices> makeStoredPairingServices(ProviderContainer &c)
{
    return std::make_shared<StoredPairingServices>(c);
}

} // namespace vv
