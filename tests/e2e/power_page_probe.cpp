// An instance that shows the power page: the product's stores, settings, server, discovery and
// nearby list wired as the program wires them, with the power page's view in an offscreen window.
// Each time the page's tiles change it prints one line "E2E {"at": ms, "tiles": [...]}" with the
// title and status label of every tile the view shows; "quit" on standard input (or its end) stops it.
#include "core/coro.h"
#include "core/log.h"
#include "core/settings/persistence_service.h"
#include "core/startup/home_services.h"
#include "core/startup/platform.h"
#include "net/server/server_notifier.h"
#include "app/network_wiring.h"
#include "support/fake_native_channel.h"
#include "support/fake_system_events.h"
#include "ui/navigator.h"
#include "ui/root_view.h"
#include "ui/ui_services.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

using namespace vv;

namespace {

// Flushed after each line so that a driver reading through a pipe sees a change when it happens,
// not when the buffer fills.
void answer(const QJsonObject &reply)
{
    const QByteArray line = "E2E " + QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Searches depth first along the visual children, the root included, and returns the first match
// or null.
QQuickItem *childNamed(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = childNamed(child, name))
            return found;
    return nullptr;
}

void collectTiles(QQuickItem *item, QJsonArray &out)
{
    // `isVisible` also takes hidden ancestors into account, so nothing below a hidden item can be
    // showing and the whole branch is skipped.
    if (!item->isVisible())
        return;
    // The suffix test is case-sensitive: it accepts a name with a prefix before "ThisDeviceTile"
    // but not plain "thisDeviceTile", which therefore has its own test.
    if (item->objectName() == QLatin1String("deviceTile")
        || item->objectName().endsWith(QLatin1String("ThisDeviceTile"))
        || item->objectName() == QLatin1String("thisDeviceTile")) {
        QQuickItem *title = childNamed(item, QStringLiteral("deviceTileTitle"));
        QQuickItem *status = childNamed(item, QStringLiteral("deviceTileStatus"));
        // `childNamed` finds hidden items too, so the status label's visibility is checked here. A
        // hidden or absent status gives an empty string, as does an absent title.
        out.append(QJsonObject{{QStringLiteral("title"), title ? title->property("text").toString() : QString()},
                               {QStringLiteral("status"),
                                status && status->isVisible() ? status->property("text").toString() : QString()}});
        return;
    }
    for (QQuickItem *child : item->childItems())
        collectTiles(child, out);
}

// Shared by the start coroutine, which fills it, the timer, which reads the window, and `main`,
// which takes it apart. The pointers stay null until `start` reaches them, so the other two must
// allow for that.
struct Probe {
    test::FakeNativeChannel channel;
    test::FakeSystemEvents events;
    ProviderContainer container;
    std::unique_ptr<HomeServices> home;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QJsonArray lastTiles;
    bool shown = false;
};

QCoro::Task<void> start(Probe *p)
{
    PersistenceHooks hooks = standardPersistenceHooks();
    hooks.defaultAlias = []() -> QCoro::Task<QString> { co_return QStringLiteral("Probe"); };
    std::shared_ptr<PersistenceService> persistence = co_await loadPersistence(std::move(hooks));
    p->container.override(persistenceProvider, persistence);
    // A fixed description, set before the services are wired, keeps the result independent of the
    // machine the probe runs on.
    p->container.override(deviceRawInfoProvider,
                          std::make_shared<DeviceInfo>(DeviceInfo{DeviceType::linux, QStringLiteral("Probe")}));
    NetworkWiring wiring;
    wiring.channel = &p->channel;
    wiring.useSystemDnssd = false;
    wireNetworkServices(p->container, wiring);
    followNetworkChanges(p->container, QCoreApplication::instance());

    // The page as the shell shows it.
    p->engine = std::make_unique<QQmlEngine>();
    p->engine->addImportPath(QStringLiteral("qrc:/"));
    ui::applyDefaultStyle();
    // The services are installed and attached before the component is created, so the page's
    // bindings find them when first evaluated.
    ui::UiServices &ui = ui::UiServices::install(p->engine.get(), qtTimers(), systemClock());
    ui.navigator().setHasView(true);
    ui.attach(p->container);
    QQmlComponent component(p->engine.get(), ui::Navigator::kitUrl(QStringLiteral("PowerPage.qml")));
    // Null when creation fails or when the root object is not an item. The home services are not
    // created on this path, so `home` stays null.
    auto *page = qobject_cast<QQuickItem *>(component.create());
    if (!page) {
        answer(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), component.errorString()}});
        QCoreApplication::exit(1);
        co_return;
    }
    p->window = std::make_unique<QQuickWindow>();
    p->window->resize(500, 1400);
    // The parent item puts the page into the window's scene; the QObject parent makes the window
    // its owner, so the page is deleted with it.
    page->setParentItem(p->window->contentItem());
    page->setParent(p->window.get());
    page->setSize(QSizeF(500, 1400));
    p->window->show();

    // Started only after the window is shown, so the timer can report tiles that change during
    // startup. Tile lines may therefore come before the ready line.
    p->home = std::make_unique<HomeServices>(networkHomeServiceHooks(p->container, true), p->events);
    co_await p->home->initHomeServices();
    const auto &server = p->container.read(serverProvider).state();
    answer(QJsonObject{{QStringLiteral("ok"), server.has_value()},
                       {QStringLiteral("ready"), true},
                       {QStringLiteral("fingerprint"), persistence->getSecurityContext().certificateHash}});
    p->shown = true;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velvane"));
    Probe probe;
    QByteArray input;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, &app, [&input, &stdinNotifier] {
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0)
            input.append(buffer, qsizetype(n));
        // Input is gathered over reads, so "qu" followed by "it" still counts. The word is found
        // anywhere in the input, not just as a whole line.
        if (n <= 0 || input.contains("quit")) {
            stdinNotifier.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    // The view is read as a user would see it, a few times per frame's worth of time.
    QTimer watch;
    // At 20 ms the view is read about 50 times a second; a state that comes and goes between two
    // reads is not reported.
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, &app, [&probe] {
        if (!probe.window)
            return;
        QJsonArray tiles;
        collectTiles(probe.window->contentItem(), tiles);
        // Compares the whole array, so a changed order counts as well as a changed text.
        // `lastTiles` starts empty, so a page without tiles prints nothing at first.
        if (tiles == probe.lastTiles)
            return;
        probe.lastTiles = tiles;
        answer(
            QJsonObject{{QStringLiteral("at"), QDateTime::currentMSecsSinceEpoch()}, {QStringLiteral("tiles"), tiles}});
    });
    watch.start();
    startDetached(start(&probe), loggers::init(), QStringLiteral("Probe start failed"));
    const int code = QCoreApplication::exec();
    // The order matters: the home services go while the container and events they were given still
    // exist, then the window with its page while the engine is alive, then the engine once its
    // services are detached. The engine may be null if input ended before `start` made it.
    probe.home.reset();
    probe.window.reset();
    if (probe.engine)
        ui::UiServices::forEngine(probe.engine.get()).detach();
    probe.engine.reset();
    return code;
}
