// Datagrams from anyone on the LAN reaching the multicast listener: whatever arrives, the
// service hands on only well-formed announcements and exits, never our own, and logs the rest.
#include "../fuzz_support.h"
#include "core/network_log.h"
#include "net/discovery/multicast_service.h"
#include "support/fake_network.h"
#include "support/fake_time.h"

using namespace vv;
using namespace vv::test;

namespace {

const QString own = QStringLiteral("ownfingerprint");

class Sink final : public AnnouncementSink {
public:
    int announcements = 0;
    int exits = 0;
    bool discoverable() const override { return true; }
    QCoro::Task<void> udpAnnouncementReceived(QString ip, int port, QString fingerprint) override
    {
        FUZZ_CHECK(port >= 1 && port <= 65535);
        FUZZ_CHECK(fingerprint != own);
        FUZZ_CHECK(!ip.isEmpty());
        ++announcements;
        co_return;
    }
    bool udpExitReceived(const QString &, const QString &fingerprint) override
    {
        FUZZ_CHECK(fingerprint != own);
        ++exits;
        return exits % 2 == 0;
    }
};

struct Rig : FakeUdpRig {
    Sink sink;
    MulticastService service{MulticastEnvironment{[] { return MulticastSettings{}; },
                                                  [] { return std::optional<int>(41285); }, [] { return own; }},
                             sink,
                             factory,
                             platform,
                             networkLog,
                             clock,
                             timers};

    Rig()
    {
        platform.interfaces = {{QStringLiteral("eth0"), 2, {QStringLiteral("10.0.0.5")}}};
        auto start = service.restartListener();
        Q_UNUSED(start);
    }
    FakeUdpSocket *listener() const { return net.sockets.isEmpty() ? nullptr : net.sockets.last().data(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    static Rig *rig = new Rig; // one listener for the whole run, as in the product
    FakeUdpSocket *socket = rig->listener();
    FUZZ_CHECK(socket != nullptr && rig->service.listening());
    fuzz::Input in(data, size);
    // A few datagrams per input, each from its own sender on the link.
    for (int i = 0; i < 4 && !in.empty(); ++i) {
        const QString from = QStringLiteral("10.0.0.%1").arg(1 + in.byte() % 250);
        socket->deliver(in.piece(), from);
    }
    for (const LogEntry &e : rig->networkLog.state())
        for (QChar c : e.log)
            FUZZ_CHECK(c.category() != QChar::Other_Control); // peer text cannot forge log lines
    return 0;
}
