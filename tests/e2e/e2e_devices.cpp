// The requesting instance of the pairing run: the product's stores, settings, server, discovery
// and pairing client wired as the program wires them, with the devices page in a window of its own
// (navigator routes and snack bars above it, as in the root view), so that a driver pairs through
// the page's own dialogs by clicking through the accessibility tree. The driver sends one command
// per line on standard input; every answer is one line "E2E <json object>" on standard output.
#include "core/coro.h"
#include "core/stores/favorite_devices.h"
#include "e2e/e2e_program.h"
#include "net/api/peer_client.h"
#include "net/discovery/nearby_devices.h"
#include "support/ui_fixture.h"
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
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStyleHints>

using namespace vv;
using e2e::failure;

namespace {

// The confirmation sheet and notices of the sending side, over the window's navigator and snack
// bars, as the program has them.
class WindowPairingUi final : public PairingUi {
public:
    explicit WindowPairingUi(ui::UiServices &services) : ui_(&services) {}
    bool mounted() const override { return ui_->navigator().hasView(); }
    QCoro::Task<bool> confirm(QString title, QString message, QString confirmLabel) override
    {
        const std::optional<bool> accepted = co_await ui::showConfirmSheet(
            ui_->navigator(), std::move(title), std::move(message), std::move(confirmLabel), false);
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

struct Requester : e2e::Instance {
    std::unique_ptr<QQmlEngine> engine;
    ui::UiServices *ui = nullptr;
    std::shared_ptr<WindowPairingUi> pairingUi;
    test::ViewWindow window;
};

QJsonObject favoriteJson(const FavoriteDevice &f) { return QJsonDocument::fromJson(f.toJson().toUtf8()).object(); }

// The devices page as the home shell shows it, with the routes and snack bars above it.
void showDevicesPage(Requester *r)
{
    r->window = test::showView(*r->engine, QStringLiteral("DevicesPage.qml"), {}, QSize(900, 700));
    r->window.window->setTitle(QStringLiteral("Velvane"));
}

QCoro::Task<QJsonObject> run(Requester *r, QStringList words)
{
    const QString command = words.value(0);
    if (command == QLatin1String("info"))
        co_return r->info();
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
        ui::RouteSpec dialog{ui::RouteKind::Dialog,
                             ui::Navigator::kitUrl(QStringLiteral("AddDeviceDialog.qml")),
                             {},
                             ui::PageTransition::Material};
        r->ui->navigator().open(std::move(dialog));
        co_return QJsonObject{{QStringLiteral("ok"), true}};
    }
    // The window as it looks now, for looking at the dialogs over real peers.
    if (command == QLatin1String("shot")) {
        const bool saved = r->window.window->grabWindow().save(words.value(1));
        co_return QJsonObject{{QStringLiteral("ok"), saved}};
    }
    if (command == QLatin1String("power")) {
        const std::optional<PowerAction> action = powerActionFromWireName(words.value(1));
        if (!action)
            co_return failure(QStringLiteral("unknown action"));
        const QList<FavoriteDevice> favorites = r->container.read(favoriteDevicesProvider).state();
        if (favorites.isEmpty())
            co_return failure(QStringLiteral("no favourite"));
        auto task =
            e2e::peerAction(r->container, e2e::deviceOf(r->container, favorites.first()), *action, std::nullopt);
        co_return co_await std::move(task);
    }
    co_return failure(QStringLiteral("unknown command ") + command);
}

QCoro::Task<void> start(Requester *r)
{
    co_await r->openStore(QStringLiteral("Requester"));
    r->engine = std::make_unique<QQmlEngine>();
    r->engine->addImportPath(QStringLiteral("qrc:/"));
    r->ui = &ui::UiServices::install(r->engine.get(), qtTimers(), systemClock());
    r->pairingUi = std::make_shared<WindowPairingUi>(*r->ui);

    NetworkWiring wiring;
    wiring.pairingUi = r->pairingUi;
    wiring.pairingPrompt = std::make_shared<ui::ViewPairingPrompt>(r->ui->navigator());
    co_await r->start(std::move(wiring), [r] {
        r->ui->attach(r->container);
        r->ui->navigator().setHasView(true);
        showDevicesPage(r);
    });
    co_await r->serve([r](QStringList words) { return run(r, std::move(words)); });
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // What a driver needs to act as a person on this display: clicks farther apart than this.
    if (QCoreApplication::arguments().contains(QStringLiteral("--style-hints"))) {
        e2e::answer(
            QJsonObject{{QStringLiteral("ok"), true},
                        {QStringLiteral("doubleClickMs"), QGuiApplication::styleHints()->mouseDoubleClickInterval()}});
        return 0;
    }
    Requester requester;
    const int code = e2e::exec(requester, [&] { return start(&requester); });
    requester.window = {};
    if (requester.ui)
        requester.ui->detach();
    requester.engine.reset();
    return code;
}
