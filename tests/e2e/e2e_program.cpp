/*
 * Runs one instance of the services under the driver's line protocol. `exec` calls the caller's
 * start coroutine and then enters the event loop. That coroutine has to open the store before it
 * starts the services, because the ready answer reads the certificate hash from the store. From
 * then on `serve` takes one buffered input line at a time and writes its reply before it asks for
 * the next. Leaving `serve` stops the network services and ends the loop, after which `exec`
 * destroys the home services.
 */
#include "e2e/e2e_program.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/settings/persistence_service.h"
#include "net/api/peer_client.h"
#include "net/discovery/nearby_devices.h"
#include "net/server/server_notifier.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <cstdio>
#include <unistd.h>

namespace vv::e2e {

// Compact JSON holds no raw line break, since those inside strings are escaped, so a reply always
// stays on one line. The flush is needed because stdout is block-buffered on a pipe and the driver
// would otherwise wait for a reply still in the buffer.
void answer(const QJsonObject &reply)
{
    const QByteArray line = "E2E " + QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QJsonObject failure(const QString &error)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

Device deviceOf(ProviderContainer &container, const FavoriteDevice &f)
{
    if (auto listed = container.read(nearbyDevicesProvider).deviceByFingerprint(f.fingerprint))
        return *listed;
    return Device{.ip = f.ip,
                  .port = f.port,
                  .fingerprint = f.fingerprint,
                  .alias = f.alias,
                  .deviceModel = f.deviceModel,
                  .deviceType = f.deviceType,
                  .macAddresses = f.macAddresses};
}

namespace {

// The text of a failure the peer client answered with; empty for a success.
template <typename T> QString failureText(const PeerResult<T> &result)
{
    if (const auto *unpaired = std::get_if<PeerUnpaired>(&result))
        return QStringLiteral("unpaired: ") + unpaired->device.alias;
    if (const auto *failure = std::get_if<PeerRequestFailure>(&result))
        return failure->message;
    return QString();
}

} // namespace

// The device is taken by value because the coroutine suspends while the request is under way; the
// container is only referenced and must outlive the task.
QCoro::Task<QJsonObject> peerAction(ProviderContainer &container, Device device, PowerAction action,
                                    std::optional<qint64> seconds)
{
    PeerClient &peers = container.read(peerClientProvider);
    QElapsedTimer elapsed;
    elapsed.start();
    QString error;
    QJsonValue answer;
    // These three actions have calls of their own that answer a bool. Every other action goes
    // through `sendPowerAction`, the only branch that uses `seconds`.
    if (action == PowerAction::keepAwakeStop || action == PowerAction::displayOn || action == PowerAction::displayOff) {
        auto task = action == PowerAction::keepAwakeStop ? peers.stopKeepAwake(device)
                                                         : peers.setDisplay(action == PowerAction::displayOn, device);
        const PeerResult<bool> result = co_await std::move(task);
        error = failureText(result);
        // Without a bool, `answer` stays a JSON null, so the key is present in every reply.
        if (const bool *value = std::get_if<bool>(&result))
            answer = *value;
    } else {
        auto task = peers.sendPowerAction(action, device, false, seconds);
        error = failureText(co_await std::move(task));
    }
    co_return QJsonObject{{QStringLiteral("ok"), error.isEmpty()},
                          {QStringLiteral("answer"), answer},
                          {QStringLiteral("error"), error},
                          {QStringLiteral("ms"), elapsed.elapsed()}};
}

QCoro::Task<void> Instance::openStore(QString alias)
{
    PersistenceHooks hooks = standardPersistenceHooks();
    // The coroutine reads the alias through the closure, so the closure has to stay alive while it
    // runs.
    hooks.defaultAlias = [alias]() -> QCoro::Task<QString> { co_return alias; };
    std::shared_ptr<PersistenceService> persistence = co_await loadPersistence(std::move(hooks));
    container.override(persistenceProvider, persistence);
}

QJsonObject Instance::info()
{
    // With no server running this gives ok false and port 0, while the fingerprint is still filled
    // in from the store.
    const auto &server = container.read(serverProvider).state();
    return QJsonObject{
        {QStringLiteral("ok"), server.has_value()},
        {QStringLiteral("fingerprint"), container.read(persistenceProvider).getSecurityContext().certificateHash},
        {QStringLiteral("port"), server ? qint64(server->port) : 0}};
}

QCoro::Task<void> Instance::start(NetworkWiring wiring, std::function<void()> wired)
{
    // Both fields are overwritten whatever the caller put in them.
    wiring.channel = &channel;
    wiring.useSystemDnssd = false;
    wireNetworkServices(container, wiring);
    if (wired)
        wired();
    followNetworkChanges(container, QCoreApplication::instance());
    home = std::make_unique<HomeServices>(networkHomeServiceHooks(container, true), events);
    co_await home->initHomeServices();
    QJsonObject ready = info();
    ready.insert(QStringLiteral("ready"), true);
    answer(ready);
}

struct DriverInput::Reader {
    QSocketNotifier notifier{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray input;
    bool closed = false;
};

DriverInput::DriverInput() : reader_(std::make_unique<Reader>())
{
    Reader *r = reader_.get();
    // With the notifier as context object the connection ends together with it, so the raw pointer
    // is not used after the reader is gone.
    QObject::connect(&r->notifier, &QSocketNotifier::activated, &r->notifier, [r] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero is the end of input and a negative count an error; both close the reader. The
        // notifier is switched off because a descriptor at its end stays readable and would fire
        // without pause.
        if (n <= 0) {
            r->closed = true;
            r->notifier.setEnabled(false);
            return;
        }
        r->input.append(buffer, qsizetype(n));
    });
}

// Defaulted here because `unique_ptr` needs the complete `Reader` to delete it.
DriverInput::~DriverInput() = default;

QCoro::Task<std::optional<QString>> DriverInput::nextLine()
{
    Reader *r = reader_.get();
    for (;;) {
        // Buffered lines are handed out before `closed` is looked at, so commands that arrived
        // together with the end of input still run. For example, "a\nquit\n" in one read gives "a"
        // now and "quit" on the next call.
        const qsizetype end = r->input.indexOf('\n');
        if (end >= 0) {
            const QString line = QString::fromUtf8(r->input.left(end)).trimmed();
            r->input.remove(0, end + 1);
            co_return line;
        }
        if (r->closed)
            co_return std::nullopt;
        // The sleep gives control back to the event loop, which is what lets the notifier add more
        // input.
        co_await qtTimers().sleep(Millis(10));
    }
}

QCoro::Task<void> Instance::serve(Command run)
{
    for (;;) {
        const std::optional<QString> line = co_await input.nextLine();
        if (!line || *line == QLatin1String("quit"))
            break;
        if (line->isEmpty())
            continue;
        std::exception_ptr error;
        QJsonObject reply;
        try {
            // The line is trimmed and not empty, so the command gets at least one word; doubled
            // spaces add no empty ones.
            auto task = run(line->split(QLatin1Char(' '), Qt::SkipEmptyParts));
            reply = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        answer(error ? failure(log::describe(error)) : reply);
    }
    // The services are stopped while the event loop still runs, and "stopped" is answered only
    // once that is done.
    co_await stopNetworkServices(container);
    answer(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("stopped"), true}});
    QCoreApplication::exit(0);
}

int exec(Instance &instance, const std::function<QCoro::Task<void>()> &start)
{
    QCoreApplication::setApplicationName(QStringLiteral("Velvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velvane"));
    // A QCoro task begins to run when it is called, not when the loop starts, so the application
    // names must be set before this.
    startDetached(start(), loggers::init(), QStringLiteral("Start failed"));
    const int code = QCoreApplication::exec();
    instance.home.reset();
    return code;
}

} // namespace vv::e2e
