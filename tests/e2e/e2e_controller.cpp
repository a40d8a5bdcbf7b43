// The controlling instance of the end-to-end run: the product's own stores, settings, server,
// multicast discovery, nearby list, peer requests and Wake-on-LAN, wired as the program wires them,
// without a window. Without a window no incoming pairing page can be shown: a pairing request waits
// out its decision time on timers that only the driver's "expire-pairing" moves.
#include "core/coro.h"
#include "core/log.h"
#include "core/network_log.h"
#include "core/settings/persistence_service.h"
#include "core/stores/favorite_devices.h"
#include "core/stores/power_history.h"
#include "e2e/e2e_program.h"
#include "net/api/api_clients.h"
#include "net/api/peer_client.h"
#include "net/discovery/nearby_devices.h"
#include "net/discovery/network_state.h"
#include "net/pairing/pairing_route.h"
#include "support/fake_time.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

using namespace vv;
using e2e::failure;

namespace {

// Turns text commands from a driver into actions on a windowless instance and answers each one as
// a JSON object. The start coroutine opens the store, starts the network with fake pairing timers
// and then hands every command's words to run. Waiting commands poll through waitFor, which looks
// at the stores and at the times Controller records when the nearby list changes. Power requests
// go either through e2e::peerAction or, when the raw reply matters, through powerRequestTo and
// sendRequest.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Text becomes a JSON string. The final std::get throws std::bad_variant_access if the body holds
// anything but a QString, so a further body kind needs its own branch before it.
QJsonValue bodyJson(const HttpBody &body)
{
    if (const auto *object = std::get_if<QJsonObject>(&body))
        return *object;
    if (const auto *value = std::get_if<QJsonValue>(&body))
        return *value;
    return std::get<QString>(body);
}

// A device with no MAC list and one with an empty list both give an empty array, so the driver
// cannot tell them apart.
QJsonObject deviceJson(const Device &d)
{
    QJsonArray macs;
    for (const QString &mac : d.macAddresses.value_or(QStringList()))
        macs.append(mac);
    return QJsonObject{{QStringLiteral("ip"), d.ip},
                       {QStringLiteral("port"), d.port},
                       {QStringLiteral("fingerprint"), d.fingerprint},
                       {QStringLiteral("alias"), d.alias},
                       {QStringLiteral("macAddresses"), macs},
                       {QStringLiteral("allowedPowerActions"), d.allowedPowerActions},
                       {QStringLiteral("allowWakeOnLan"), d.allowWakeOnLan}};
}

// Holds what must outlast a single command. The coroutines below keep a plain pointer to it, so it
// has to live until the last of them is done.
struct Controller : e2e::Instance {
    test::FakeClock pairingClock;
    // Must stay declared after pairingClock: members are initialised in declaration order and this
    // one is built from that clock.
    test::FakeTimers pairingTimers{pairingClock};
    // Read with value(), so a fingerprint that was never recorded gives 0.
    QHash<QString, qint64> listedAt;  // fingerprint -> first time in the nearby list (ms since epoch)
    QHash<QString, qint64> droppedAt; // fingerprint -> the last time it left the list
    // The snapshot from the previous change, needed to find out which devices have gone.
    QSet<QString> listed;             // in the list now
    QByteArray input;
    bool inputClosed = false;

    // The paired target: the one favourite this side holds.
    std::optional<FavoriteDevice> target()
    {
        const QList<FavoriteDevice> favorites = container.read(favoriteDevicesProvider).state();
        if (favorites.isEmpty())
            return std::nullopt;
        return favorites.first();
    }
    // Only called once target() has one.
    FavoriteDevice targetFavorite() { return container.read(favoriteDevicesProvider).state().first(); }
    // Has the same precondition as targetFavorite(): first() on an empty list is not allowed,
    // which is why run checks target() before any command that gets here.
    Device targetDevice() { return e2e::deviceOf(container, targetFavorite()); }

    // Compares the list with the previous snapshot at every change. With {A, B} before and {B, C}
    // now, C gets a listed time, A gets a dropped time and the snapshot becomes {B, C}. Devices
    // already in the list when this connects are recorded only at the next change.
    void followNearbyList()
    {
        NearbyDevicesNotifier &nearby = container.read(nearbyDevicesProvider);
        QObject::connect(&nearby, &NearbyDevicesNotifier::changed, QCoreApplication::instance(), [this, &nearby] {
            QSet<QString> present;
            for (const Device &d : nearby.state().devices.values())
                present.insert(d.fingerprint);
            // An existing entry is left alone, so a device that drops and returns keeps its first
            // time.
            for (const QString &fp : present)
                if (!listedAt.contains(fp))
                    listedAt.insert(fp, nowMs());
            // Has to run before the snapshot is replaced below, or no device would ever be seen to
            // leave. Here insert overwrites, so a second drop moves the time forward, which
            // wait-dropped relies on.
            for (const QString &fp : std::as_const(listed))
                if (!present.contains(fp))
                    droppedAt.insert(fp, nowMs());
            listed = present;
        });
    }
};

// ---- every power request of this side goes through here ----

// A raw reply of the target, for the wire form of the replies.
struct WireResult {
    // Stays 0 when no HTTP reply came at all, which tells a failed connection from a refusal by
    // the target.
    int status = 0;
    QJsonValue body;
    QString error;
};

// Success is derived from the error text alone. A 403 reply gives ok false, status 403, error
// "status 403" and still the body the target sent.
QJsonObject wireJson(const WireResult &r)
{
    return QJsonObject{{QStringLiteral("ok"), r.error.isEmpty()},
                       {QStringLiteral("status"), r.status},
                       {QStringLiteral("body"), r.body},
                       {QStringLiteral("error"), r.error}};
}

// Both parameters are taken by value because the coroutine suspends: the shared pointer keeps the
// client alive until the reply is in, even if the caller holds no other reference.
QCoro::Task<WireResult> sendRequest(std::shared_ptr<const HttpsClient> client, HttpClientRequest request)
{
    const HttpResult result = co_await client->send(std::move(request));
    WireResult out;
    if (const auto *reply = std::get_if<HttpReply>(&result)) {
        out.status = reply->status;
        out.body = bodyJson(reply->body);
        if (!reply->isSuccess())
            out.error = QStringLiteral("status %1").arg(reply->status);
    } else {
        out.error = std::get<HttpFailure>(result).message;
    }
    co_return out;
}

HttpClientRequest powerRequestTo(const Device &device, PowerAction action, const QString &pairId)
{
    // The time is taken as the request is built, so each call carries its own.
    const PowerActionDto dto{.pairId = pairId, .action = action, .ts = nowMs()};
    HttpClientRequest request;
    request.method = "POST";
    // The action appears in the address as well as in the body; both come from the same argument
    // so that they cannot disagree.
    request.url = QUrl(apiUrlWithSuffix(ApiRoute::power, device, wireName(action)));
    request.body = dto.toJson().toUtf8();
    request.headers.set("Content-Type", "application/json");
    request.expectedFingerprint = device.fingerprint;
    return request;
}

// The request as the peer client would build it, sent on its command client, answered raw. No
// history on this side: the driver counts these apart.
QCoro::Task<WireResult> wireRequest(Controller *c, PowerAction action)
{
    // A favourite without a pair ID sends an empty one instead of failing here, so the driver gets
    // the target's own answer to it.
    const HttpClientRequest request =
        powerRequestTo(c->targetDevice(), action, c->targetFavorite().pairId.value_or(QString()));
    const auto clients = c->container.read(apiHttpClientsProvider).clients();
    auto task = sendRequest(clients->commandClient, request);
    co_return co_await std::move(task);
}

// A third installation that never paired with the target: its own identity, a key nobody issued.
QCoro::Task<WireResult> strangerRequest(Controller *c, PowerAction action)
{
    const StoredSecurityContext stranger = generateSecurityContext();
    const std::optional<TlsIdentity> identity = loadSecurityContext(stranger);
    // Address and expected fingerprint are the real target's; only the sender's identity and the
    // pair ID are made up. Id128 writes the UUID as 32 hex digits without braces or hyphens.
    const HttpClientRequest request =
        powerRequestTo(c->targetDevice(), action, QUuid::createUuid().toString(QUuid::Id128));
    auto task = sendRequest(createApiHttpClient(Millis(5000), *identity, nullptr), request);
    co_return co_await std::move(task);
}

// Here ok means only that the query was carried out; whether the target answered is in reachable.
QCoro::Task<QJsonObject> keepAwakeStatus(Controller *c)
{
    auto task = c->container.read(peerClientProvider).fetchKeepAwakeStatus(c->targetDevice());
    const PeerQueryResult<KeepAwakeStatus> result = co_await std::move(task);
    QJsonObject out{{QStringLiteral("ok"), true}, {QStringLiteral("reachable"), result.reachable}};
    // Three cases reach the driver: no value leaves out both keys, a value without an end gives
    // until as null, and a value with an end gives it in ms since the epoch.
    if (result.value) {
        out.insert(QStringLiteral("active"), result.value->active);
        out.insert(QStringLiteral("until"),
                   result.value->until ? QJsonValue(result.value->until->msSinceEpoch()) : QJsonValue());
    }
    co_return out;
}

// Unlike the keep-awake answer, the displayOn key is always there and is null when no value came
// back.
QCoro::Task<QJsonObject> displayStatus(Controller *c)
{
    auto task = c->container.read(peerClientProvider).fetchDisplayStatus(c->targetDevice());
    const PeerQueryResult<bool> result = co_await std::move(task);
    co_return QJsonObject{{QStringLiteral("ok"), true},
                          {QStringLiteral("reachable"), result.reachable},
                          {QStringLiteral("displayOn"), result.value ? QJsonValue(*result.value) : QJsonValue()}};
}

// An exception from the send becomes a failure answer instead of leaving run. A true ok says that
// the call finished without throwing, not that the target woke up.
QCoro::Task<QJsonObject> wakeTarget(Controller *c)
{
    std::exception_ptr error;
    try {
        auto task = c->container.read(peerClientProvider).sendWakeOnLan(c->targetFavorite());
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        co_return failure(log::describe(error));
    co_return QJsonObject{{QStringLiteral("ok"), true}};
}

// ---- commands ----

QCoro::Task<QJsonObject> waitFor(Controller *, std::function<std::optional<QJsonObject>()> done, qint64 boundMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        // The condition is tested before the time, so one that already holds succeeds even with a
        // bound of 0. With a bound of 50 the tries come at about 0, 20, 40 and 60 ms, and the last
        // one is still made before giving up.
        if (auto reply = done())
            co_return *reply;
        if (elapsed.elapsed() > boundMs)
            co_return failure(QStringLiteral("timed out"));
        // Uses the real timers, as the fake pairing timers would not move by themselves.
        // Suspending here also lets the event loop run, without which the awaited state could not
        // change.
        co_await qtTimers().sleep(Millis(20));
    }
}

// Each entry's own JSON text is parsed again so that it nests as an object and not as a quoted
// string.
QJsonArray historyJson(Controller *c)
{
    QJsonArray entries;
    for (const PowerHistoryEntry &e : c->container.read(powerHistoryProvider).state())
        entries.append(QJsonDocument::fromJson(e.toJson().toUtf8()).object());
    return entries;
}

// Commands are tried in order. Those above the favourite check work on an unpaired instance;
// everything below needs a target, so even an unknown command is answered with "no favourite"
// until there is one.
QCoro::Task<QJsonObject> run(Controller *c, QStringList words)
{
    const QString command = words.value(0);
    if (command == QLatin1String("info"))
        co_return c->info();
    if (command == QLatin1String("history"))
        co_return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("entries"), historyJson(c)}};
    if (command == QLatin1String("wait-any")) {
        // A missing or non-numeric bound reads as 0, which makes the wait give up almost at once.
        const qint64 bound = words.value(1).toLongLong();
        {
            auto task = waitFor(
                c,
                [c]() -> std::optional<QJsonObject> {
                    const auto &devices = c->container.read(nearbyDevicesProvider).state().devices;
                    if (devices.isEmpty())
                        return std::nullopt;
                    // With several devices listed, only the first in the container's order is
                    // reported.
                    const Device device = devices.values().first();
                    // Whether the target's own datagram came before it was listed.
                    const QString heard = QStringLiteral("[UDP] Announcement from ") + device.ip + QLatin1Char(';');
                    bool udp = false;
                    // Only entries logged by the time of this poll count. The semicolon ending the
                    // prefix keeps an address ending in .1 from matching one ending in .10.
                    for (const LogEntry &entry : c->container.read(networkLogProvider).state())
                        udp = udp || entry.log.startsWith(heard);
                    return QJsonObject{{QStringLiteral("ok"), true},
                                       {QStringLiteral("device"), deviceJson(device)},
                                       {QStringLiteral("at"), c->listedAt.value(device.fingerprint)},
                                       {QStringLiteral("udp"), udp}};
                },
                bound);
            co_return co_await std::move(task);
        }
    }
    // A pairing request has come and waits for a decision.
    if (command == QLatin1String("wait-pairing")) {
        auto task = waitFor(
            c,
            [c]() -> std::optional<QJsonObject> {
                // These timers are handed to the wiring for pairing only, so a pending one stands
                // for a waiting request.
                if (c->pairingTimers.pending() == 0)
                    return std::nullopt;
                return QJsonObject{{QStringLiteral("ok"), true}};
            },
            words.value(1).toLongLong());
        co_return co_await std::move(task);
    }
    // A pending pairing request's decision time runs out: nobody here can answer it.
    if (command == QLatin1String("expire-pairing")) {
        auto task = waitFor(
            c,
            [c]() -> std::optional<QJsonObject> {
                if (c->pairingTimers.pending() == 0)
                    return std::nullopt;
                // Runs on the poll that finds a pending timer, and the answer ends the wait, so
                // the clock moves once per command. Polls that find nothing leave it alone.
                c->pairingTimers.advance(PairingRoute::decisionTimeout);
                return QJsonObject{{QStringLiteral("ok"), true}};
            },
            words.value(1).toLongLong());
        co_return co_await std::move(task);
    }
    // Guards every targetFavorite() and targetDevice() call below.
    if (!c->target().has_value())
        co_return failure(QStringLiteral("no favourite"));
    const QString fp = c->targetFavorite().fingerprint;
    // For the action commands the second word is an action name; this then reads as 0 and is not
    // used.
    const qint64 bound = words.value(1).toLongLong();
    if (command == QLatin1String("wait-listed")) {
        {
            auto task = waitFor(
                c,
                [c, fp]() -> std::optional<QJsonObject> {
                    // Looked up by fingerprint, so a target that comes back under another address
                    // still matches.
                    const auto device = c->container.read(nearbyDevicesProvider).deviceByFingerprint(fp);
                    if (!device)
                        return std::nullopt;
                    return QJsonObject{{QStringLiteral("ok"), true},
                                       {QStringLiteral("device"), deviceJson(*device)},
                                       {QStringLiteral("at"), c->listedAt.value(fp)}};
                },
                bound);
            co_return co_await std::move(task);
        }
    }
    if (command == QLatin1String("wait-dropped")) {
        // A drop at or after the time given (ms since the epoch; else now): one from before the
        // step that should cause it, or a target never listed, is no answer.
        const qint64 since = words.size() > 2 ? words.value(2).toLongLong() : nowMs();
        // Fails early when there is no drop to wait for. With 1000 given and the target unlisted,
        // a drop at 1200 passes and is answered on the first poll, one at 900 fails, and a target
        // that never dropped reads as 0 and fails too.
        if (!c->container.read(nearbyDevicesProvider).deviceByFingerprint(fp) && c->droppedAt.value(fp) < since)
            co_return failure(QStringLiteral("not listed since the time given"));
        {
            auto task = waitFor(
                c,
                [c, fp, since]() -> std::optional<QJsonObject> {
                    // A target that dropped and is listed again does not count; the wait goes on
                    // until a poll finds it gone.
                    if (c->container.read(nearbyDevicesProvider).deviceByFingerprint(fp)
                        || c->droppedAt.value(fp) < since)
                        return std::nullopt;
                    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("at"), c->droppedAt.value(fp)}};
                },
                bound);
            co_return co_await std::move(task);
        }
    }
    if (command == QLatin1String("wait-mac")) {
        {
            auto task = waitFor(
                c,
                [c]() -> std::optional<QJsonObject> {
                    // Read afresh on each poll, since the stored favourite is what is expected to
                    // change.
                    const FavoriteDevice f = c->targetFavorite();
                    if (!f.macAddresses || f.macAddresses->isEmpty())
                        return std::nullopt;
                    return QJsonObject{{QStringLiteral("ok"), true},
                                       {QStringLiteral("macAddresses"), QJsonArray::fromStringList(*f.macAddresses)}};
                },
                bound);
            co_return co_await std::move(task);
        }
    }
    // An unknown action name gives no value, so power, wire and stranger then fall through to the
    // "unknown command" answer at the end.
    const std::optional<PowerAction> action = powerActionFromWireName(words.value(1));
    if (command == QLatin1String("power") && action) {
        std::optional<qint64> seconds;
        // Without a third word the duration stays unset, which is different from 0; a third word
        // that is not a number does become 0.
        if (words.size() > 2)
            seconds = words.value(2).toLongLong();
        auto task = e2e::peerAction(c->container, c->targetDevice(), *action, seconds);
        co_return co_await std::move(task);
    }
    if (command == QLatin1String("wire") && action) {
        auto task = wireRequest(c, *action);
        const WireResult result = co_await std::move(task);
        co_return wireJson(result);
    }
    if (command == QLatin1String("stranger") && action) {
        auto task = strangerRequest(c, *action);
        const WireResult result = co_await std::move(task);
        co_return wireJson(result);
    }
    if (command == QLatin1String("keep-awake-status")) {
        auto task = keepAwakeStatus(c);
        co_return co_await std::move(task);
    }
    if (command == QLatin1String("display-status")) {
        auto task = displayStatus(c);
        co_return co_await std::move(task);
    }
    if (command == QLatin1String("wake")) {
        auto task = wakeTarget(c);
        co_return co_await std::move(task);
    }
    co_return failure(QStringLiteral("unknown command ") + command);
}

// The order matters: the store is opened before the network starts, and commands are served only
// after that start has finished.
QCoro::Task<void> start(Controller *c)
{
    co_await c->openStore(QStringLiteral("Controller"));
    NetworkWiring wiring;
    // A plain pointer into the controller, which therefore has to outlive the network that uses
    // it.
    wiring.pairingTimers = &c->pairingTimers;
    co_await c->start(std::move(wiring), [c] { c->followNearbyList(); });
    co_await c->serve([c](QStringList words) { return run(c, std::move(words)); });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Created after the application object, which followNearbyList needs as the context of its
    // connection, and so destroyed before it.
    Controller controller;
    return e2e::exec(controller, [&] { return start(&controller); });
}
