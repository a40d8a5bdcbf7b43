/*
 * Builds a peer's power service that a test can reach over real HTTPS. The constructor wires the
 * controller to the fakes held beside it, registers the power routes on a router and puts an HTTPS
 * server in front of them. A request thus passes from the server through the router to the
 * controller.
 */
#include "support/power_routes_host.h"

#include "net/http/http_router.h"
#include "net/server/route_handlers.h"
#include "support/tls_peers.h"

#include <QPointer>

namespace vv::test {

namespace {

QCoro::Task<void> nothing() { co_return; }

} // namespace

PowerRoutesHost::PowerRoutesHost(std::function<QCoro::Task<void>()> sendExitAnnouncement)
    : controller(PowerControllerServices{.favorites = favorites,
                                         .history = history,
                                         .networkLog = networkLog,
                                         .notices = notices,
                                         .keepAwake = keepAwake,
                                         .channel = channel,
                                         .texts = texts,
                                         .sendExitAnnouncement = sendExitAnnouncement ? std::move(sendExitAnnouncement)
                                                                                      : std::function(nothing),
                                         .clock = clock})
{
    channel.responder = [](const QString &, const QVariant &) { return NativeReply::withValue(true); };
    HttpRouter router;
    // The controller is looked up through a QPointer, so the lookup gives null rather than a
    // dangling pointer once the controller is destroyed.
    registerPowerRoutes(router,
                        [c = QPointer<PowerController>(&controller)]() -> PowerRouteHandler * { return c.data(); });
    server = std::make_unique<HttpsServer>(tlsIdentity(0), router.handler());
    // Port 0 lets the system pick a free port, which port() then reports.
    server->listen(QHostAddress::LocalHost, 0);
}

} // namespace vv::test
