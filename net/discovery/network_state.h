#pragma once
// This machine's private IPv4 addresses in order of preference, refreshed on demand and after
// connectivity changes.
#include "core/clock.h"
#include "core/models/network_state.h"
#include "core/notifier.h"
#include "core/providers.h"
#include "net/discovery/network_interfaces.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace vv {

class ConnectivityWatcher;

// 10/8, 172.16/12 and 192.168/16 in dotted-quad form; nothing else.
bool isPrivateIpv4Address(const QString &text);

// The preferred address first unless it ends in ".1"; addresses ending in ".1" last; otherwise the
// given order.
QStringList orderLocalIps(const QStringList &addresses, const std::optional<QString> &preferred);

struct CollectedAddresses {
    QStringList legacyScan;
    QStringList local;
};

class NetworkStateNotifier final : public StateNotifier<NetworkState> {
    Q_OBJECT
public:
    static constexpr Millis debounce{400};

    NetworkStateNotifier(NetworkPlatform &platform, ConnectivityWatcher &watcher, Timers &timers,
                         QObject *parent = nullptr);
    ~NetworkStateNotifier() override;

    // Starts watching connectivity (once), then refreshes.
    NetworkState refresh();
    const QStringList &legacyScanAddresses() const { return legacyScan_; }

    CollectedAddresses collectNetworkAddresses();
    NetworkState refreshNetworkState(const NetworkState &current);

private:
    void watchConnectivity();
    void onConnectivityChanged();
    void apply(const NetworkState &next);

    NetworkPlatform &platform_;
    ConnectivityWatcher &watcher_;
    Timers &timers_;
    QStringList legacyScan_;
    bool watching_ = false;
    std::unique_ptr<TimerHandle> debounceTimer_;
};

inline const Provider<NetworkPlatform> networkPlatformProvider{
    QStringLiteral("networkPlatformProvider"),
    [](ProviderContainer &) { return std::make_shared<LinuxNetworkPlatform>(); }};

std::shared_ptr<ConnectivityWatcher> makeConnectivityWatcher();
inline const Provider<ConnectivityWatcher> connectivityWatcherProvider{
    QStringLiteral("connectivityWatcherProvider"), [](ProviderContainer &) { return makeConnectivityWatcher(); }};

inline const Provider<NetworkStateNotifier> networkStateProvider{
    QStringLiteral("networkStateProvider"), [](ProviderContainer &c) {
        return std::make_shared<NetworkStateNotifier>(c.read(networkPlatformProvider),
                                                      c.read(connectivityWatcherProvider), qtTimers());
    }};

} // namespace vv
