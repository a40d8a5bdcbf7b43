#pragma once
// What the end-to-end programs share: one instance of the product's services wired as the program
// wires them, on a fake native channel (this side's own machine is never acted on), and the
// driver's line protocol: one command per line on standard input, every answer one line
// "E2E <json object>" on standard output.
#include "core/models/device.h"
#include "core/models/favorite_device.h"
#include "core/models/enums.h"
#include "core/providers.h"
#include "core/startup/home_services.h"
#include "app/network_wiring.h"
#include "support/fake_native_channel.h"
#include "support/fake_system_events.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vv::e2e {

void answer(const QJsonObject &reply);
QJsonObject failure(const QString &error);

// One driver command, split into words; answers one object.
using Command = std::function<QCoro::Task<QJsonObject>(QStringList words)>;

// Standard input as the driver writes it.
class DriverInput {
public:
    DriverInput();
    ~DriverInput();
    // The next command line, none at the end of the input.
    QCoro::Task<std::optional<QString>> nextLine();

private:
    struct Reader;
    std::unique_ptr<Reader> reader_;
};

// Made once the application is.
struct Instance {
    DriverInput input;
    test::FakeNativeChannel channel;
    test::FakeSystemEvents events;
    ProviderContainer container;
    std::unique_ptr<HomeServices> home;

    // Opens this process's store (alias: the name of a first start) into the container.
    QCoro::Task<void> openStore(QString alias);
    // Wires the network services on this instance's channel (no system DNS-SD), runs `wired`
    // (what must see the services before they start), starts them as the program does and answers
    // the driver "ready" with the fingerprint and the port served.
    QCoro::Task<void> start(NetworkWiring wiring, std::function<void()> wired = {});
    // {ok, fingerprint, port}: who this instance is.
    QJsonObject info();
    // Runs each command line until "quit" or the end of the input, answering each (a thrown
    // error as a failure), then stops the network services and ends the event loop.
    QCoro::Task<void> serve(Command run);
};

// The favourite's device as the nearby list knows it, else as stored.
Device deviceOf(ProviderContainer &container, const FavoriteDevice &favorite);

// A power request through the peer client (the product's road, with its history and log lines):
// {ok, answer (what a stop or display switch answered), error, ms (send to reply)}.
QCoro::Task<QJsonObject> peerAction(ProviderContainer &container, Device device, PowerAction action,
                                    std::optional<qint64> seconds);

// Gives the process the program's configuration layout (under its XDG_CONFIG_HOME), then runs
// `start` on the event loop until serve() ends it; the home services end with it.
int exec(Instance &instance, const std::function<QCoro::Task<void>()> &start);

} // namespace vv::e2e
