// The requesting instance of the pairing run: the product's stores, settings, server, discovery
// and pairing client wired as the program wires them, with the devices page in a window of its own
// (navigator routes and snack bars above it, as in the root view), so that a driver pairs through
// the page's own dialogs by clicking through the accessibility tree. The driver sends one command
// per line on standard input; every answer is one line "E2E <json object>" on standard output.
#include "core/coro.h"
#include "core/log.h"
#include "core/settings/persistence_service.h"
#include "core/startup/home_services.h"
#include "core/stores/favorite_devices.h"
#include "net/api/peer_client.h"
#include "net/discovery/nearby_devices.h"
#include "net/server/server_notifier.h"
#include "net/wiring/network_wiring.h"
#include "support/fake_native_channel.h"
#include "support/fake_system_events.h"
#include "ui/devices/pairing_request_page.h"
#include "ui/dialogs.h"
#include "ui/navigator.h"
#include "ui/root_view.h"
#include "ui/snack_bar.h"
#include "ui/ui_services.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

using namespace vv;

namespace {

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

// The confirmation sheet and notices of the sending side, over the window's navigator and snack
// bars, as the program has them.
class WindowPairingUi final : public PairingUi {
public:
    explicit WindowPairingUi(ui::UiServices &services) : ui_(&services) {}
    bool mounted() const override { return ui_->navigator().hasView(); }
    QCoro::Task<bool> confirm(QString title, QString message, QString confirmLabel) override
    {
        const std::optional<bool> accepted = co_await ui::showConfirmSheet(ui_->navigator(), std::move(title),
                                                                         std::move(message), std::move(confirmLabel), false);
        co_return accepted.value_or(false);
    }
    void showInfo(const QString &message) override
    {
        notices.append(message);
        ui_->snackBars().showInfo(message);
    }
    void showError(const QString &message) override
    {
        notices.append(message);
        ui_->snackBars().showError(message);
    }

    QStringList notices; // every notice, in order; the driver reads them

private:
    ui::UiServices *ui_;
};

struct Requester {
    test::FakeNativeChannel channel; // this side's own machine is never acted on
    test::FakeSystemEvents events;
    ProviderContainer container;
    std::unique_ptr<QQmlEngine> engine;
    ui::UiServices *ui = nullptr;
    std::shared_ptr<WindowPairingUi> pairingUi;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<HomeServices> home;
    QByteArray input;
    bool inputClosed = false;
};

QJsonObject favoriteJson(const FavoriteDevice &f)
{
    return QJsonDocument::fromJson(f.toJson().toUtf8()).object();
}

// The devices page as the home shell shows it, with the routes and snack bars above it.
void showDevicesPage(Requester *r)
{
    ui::applyDefaultStyle();
    QQmlComponent frame(r->engine.get());
    frame.setData(QByteArrayLiteral(R"(
import QtQuick
import QtQuick.Controls.Material
import Velvane
Item {
    LayoutMirroring.enabled: Tr.rightToLeft
    LayoutMirroring.childrenInherit: true
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface
    PageBackground { anchors.fill: parent }
    DevicesPage { anchors.fill: parent }
    NavigatorView { anchors.fill: parent }
    SnackBarHost { anchors.fill: parent }
}
)"),
                  QUrl(QStringLiteral("qrc:/VelvaneE2E/Frame.qml")));
    auto *root = qobject_cast<QQuickItem *>(frame.create());
    if (!root)
        throw std::runtime_error((QStringLiteral("the devices page did not load: ") + frame.errorString()).toStdString());
    r->window = std::make_unique<QQuickWindow>();
    r->window->setTitle(QStringLiteral("Velvane"));
    r->window->resize(900, 700);
    root->setParentItem(r->window->contentItem());
    root->setParent(r->window.get());
    root->setSize(QSizeF(900, 700));
    QObject::connect(r->window.get(), &QQuickWindow::widthChanged, root, [root](int w) { root->setWidth(w); });
    QObject::connect(r->window.get(), &QQuickWindow::heightChanged, root, [root](int h) { root->setHeight(h); });
    r->window->show();
}

QCoro::Task<QJsonObject> powerAction(Requester *r, PowerAction action)
{
    const QList<FavoriteDevice> favorites = r->container.read(favoriteDevicesProvider).state();
    if (favorites.isEmpty())
        co_return failure(QStringLiteral("no favourite"));
    const FavoriteDevice f = favorites.first();
    Device device = r->container.read(nearbyDevicesProvider).deviceByFingerprint(f.fingerprint).value_or(Device{});
    if (device.fingerprint.isEmpty()) {
        device.ip = f.ip;
        device.port = f.port;
        device.fingerprint = f.fingerprint;
        device.alias = f.alias;
        device.deviceType = f.deviceType;
    }
    auto task = r->container.read(peerClientProvider).sendPowerAction(action, device, false, std::nullopt);
    const PeerResult<Done> result = co_await std::move(task);
    if (const auto *unpaired = std::get_if<PeerUnpaired>(&result))
        co_return failure(QStringLiteral("unpaired: ") + unpaired->device.alias);
    if (const auto *failed = std::get_if<PeerRequestFailure>(&result))
        co_return failure(failed->message);
    co_return QJsonObject{{QStringLiteral("ok"), true}};
}

QCoro::Task<QJsonObject> run(Requester *r, QStringList words)
{
    const QString command = words.value(0);
    if (command == QLatin1String("info")) {
        const auto &server = r->container.read(serverProvider).state();
        co_return QJsonObject{
            {QStringLiteral("ok"), true},
            {QStringLiteral("fingerprint"), r->container.read(persistenceProvider).getSecurityContext().certificateHash},
            {QStringLiteral("port"), server ? qint64(server->port) : 0}};
    }
    if (command == QLatin1String("favorites")) {
        QJsonArray list;
        for (const FavoriteDevice &f : r->container.read(favoriteDevicesProvider).state())
            list.append(favoriteJson(f));
        co_return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("favorites"), list}};
    }
    if (command == QLatin1String("notices"))
        co_return QJsonObject{{QStringLiteral("ok"), true},
                              {QStringLiteral("notices"), QJsonArray::fromStringList(r->pairingUi->notices)}};
    // What the home shell's "Add" button of the devices tab does.
    if (command == QLatin1String("open-add")) {
        ui::RouteSpec dialog{ui::RouteKind::Dialog, ui::Navigator::kitUrl(QStringLiteral("AddDeviceDialog.qml")), {},
                           ui::PageTransition::Material};
        r->ui->navigator().open(std::move(dialog));
        co_return QJsonObject{{QStringLiteral("ok"), true}};
    }
    // The window as it looks now, for looking at the dialogs over real peers.
    if (command == QLatin1String("shot")) {
        const bool saved = r->window->grabWindow().save(words.value(1));
        co_return QJsonObject{{QStringLiteral("ok"), saved}};
    }
    if (command == QLatin1String("power")) {
        const std::optional<PowerAction> action = powerActionFromWireName(words.value(1));
        if (!action)
            co_return failure(QStringLiteral("unknown action"));
        auto task = powerAction(r, *action);
        co_return co_await std::move(task);
    }
    co_return failure(QStringLiteral("unknown command ") + command);
}

QCoro::Task<void> serve(Requester *r)
{
    for (;;) {
        const qsizetype end = r->input.indexOf('\n');
        if (end < 0) {
            if (r->inputClosed)
                break;
            co_await qtTimers().sleep(Millis(10));
            continue;
        }
        const QString line = QString::fromUtf8(r->input.left(end)).trimmed();
        r->input.remove(0, end + 1);
        if (line.isEmpty())
            continue;
        if (line == QLatin1String("quit"))
            break;
        std::exception_ptr error;
        QJsonObject reply;
        try {
            auto task = run(r, line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
            reply = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        answer(error ? failure(vv::log::describe(error)) : reply);
    }
    co_await stopNetworkServices(r->container);
    answer(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("stopped"), true}});
    QCoreApplication::exit(0);
}

QCoro::Task<void> start(Requester *r)
{
    PersistenceHooks hooks = standardPersistenceHooks();
    hooks.defaultAlias = []() -> QCoro::Task<QString> { co_return QStringLiteral("Requester"); };
    std::shared_ptr<PersistenceService> persistence = co_await loadPersistence(std::move(hooks));
    r->container.override(persistenceProvider, persistence);

    r->engine = std::make_unique<QQmlEngine>();
    r->engine->addImportPath(QStringLiteral("qrc:/"));
    r->ui = &ui::UiServices::install(r->engine.get(), qtTimers(), systemClock());
    r->pairingUi = std::make_shared<WindowPairingUi>(*r->ui);

    NetworkWiring wiring;
    wiring.channel = &r->channel;
    wiring.useSystemDnssd = false;
    wiring.pairingUi = r->pairingUi;
    wiring.pairingPrompt = std::make_shared<ui::ViewPairingPrompt>(r->ui->navigator());
    wireNetworkServices(r->container, wiring);
    followNetworkChanges(r->container, QCoreApplication::instance());
    r->ui->attach(r->container);
    r->ui->navigator().setHasView(true);
    showDevicesPage(r);

    r->home = std::make_unique<HomeServices>(networkHomeServiceHooks(r->container, true), r->events);
    co_await r->home->initHomeServices();
    const auto &server = r->container.read(serverProvider).state();
    answer(QJsonObject{{QStringLiteral("ok"), server.has_value()},
                       {QStringLiteral("ready"), true},
                       {QStringLiteral("fingerprint"), persistence->getSecurityContext().certificateHash},
                       {QStringLiteral("port"), server ? qint64(server->port) : 0}});
    co_await serve(r);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // The same configuration layout as the program, under this process's XDG_CONFIG_HOME.
    QCoreApplication::setApplicationName(QStringLiteral("Velvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velvane"));
    Requester requester;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, &app, [&requester, &stdinNotifier] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            requester.inputClosed = true;
            stdinNotifier.setEnabled(false);
            return;
        }
        requester.input.append(buffer, qsizetype(n));
    });
    startDetached(start(&requester), loggers::init(), QStringLiteral("Requester start failed"));
    const int code = QCoreApplication::exec();
    requester.home.reset();
    requester.window.reset();
    if (requester.ui)
        requester.ui->detach();
    requester.engine.reset();
    return code;
}
