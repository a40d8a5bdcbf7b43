#pragma once
// What the pages read beyond the UI fixture's fakes: a real nearby list over peers from a table and
// a fake UDP network, and this computer, so that the keep-awake banner, the power sheet and the
// lists work without the network wiring.
#include "core/network_log.h"
#include "core/providers.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/peer_info_requests.h"
#include "support/fake_network.h"

#include <QHash>
#include <memory>

namespace vv::test {

// Peers that answer their info request from a table, as the nearby list's re-checks ask them.
class TablePeers final : public PeerInfoRequests {
public:
    QHash<QString, Device> online;
    int infoRequests = 0;
    QCoro::Task<std::optional<Device>> fetchInfo(bool, QString ip, qint64, std::optional<QString> fp) override
    {
        ++infoRequests;
        co_return answer(ip, fp);
    }
    QCoro::Task<std::optional<Device>> sendHello(std::optional<QString> fp, QString ip, qint64) override
    {
        co_return answer(ip, fp);
    }

private:
    std::optional<Device> answer(const QString &ip, const std::optional<QString> &fp) const
    {
        const auto it = online.constFind(ip);
        if (it == online.cend() || (fp && it->fingerprint.compare(*fp, Qt::CaseInsensitive) != 0))
            return std::nullopt;
        return *it;
    }
};

// The nearby list and what it runs on, destroyed together (the list first) with the container's
// last reference.
struct NearbyWorld {
    TablePeers peers;
    FakeClock udpClock;
    FakeUdpNet udp{udpClock};
    FakeUdpSocketFactory sockets{udp};
    NetworkLogNotifier networkLog;
    std::unique_ptr<NearbyDevicesNotifier> nearby;
};

// Supplies the nearby list (with no heartbeat of its own) and, unless given, the raw device
// information and this computer (a Mac at 10.0.0.200) to the container;
// the platform, clock and timers must outlive it. The world is returned for tests that script
// peers or add devices.
std::shared_ptr<NearbyWorld> supplyPageServices(ProviderContainer &container, NetworkPlatform &platform, Clock &clock,
                                                Timers &timers);

} // namespace vv::test
