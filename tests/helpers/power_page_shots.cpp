// Screenshots of the power page, for looking at it by hand under an X server (not offscreen: it
// drops Material's shadows):
//
//   xvfb-run -a -s "-screen 0 1280x800x24" power_page_shots OUTDIR [dark] [LOCALE] [WIDTH] [HEIGHT]
//
// LOCALE is a language tag ("ar", "de", "fi"); the images are OUTDIR/<state>.png: the list with a
// scan running, the list, the keyboard focus on a tile and in its sheet, the hidden section open,
// the filter menu, and the empty page.
#include "core/l10n/locale_settings.h"
#include "core/settings/persistence_service.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/favorite_devices.h"
#include "net/discovery/this_device.h"
#include "support/fake_device_network.h"
#include "support/run_task.h"
#include "support/shot_options.h"
#include "support/ui_fixture.h"
#include "support/view_checks.h"
#include "ui/power/power_page_controller.h"
#include "ui/theme_controller.h"

#include <QDir>
#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>

using namespace vv;

namespace {

// Only the first letter of `fp` is used, for both the fingerprint and the address, so each
// favourite needs a different one. With "a" (97) the fingerprint is forty times "a" and the
// address ends in 97 - 80 = 17; "b" gives 18.
FavoriteDevice favorite(const char *id, const char *fp, const char *alias, DeviceType type, bool hide = false)
{
    return FavoriteDevice{.id = QString::fromLatin1(id),
                          .fingerprint = QString(40, QLatin1Char(fp[0])),
                          .ip = QStringLiteral("192.168.1.%1").arg(int(fp[0]) - 80),
                          .port = 41285,
                          .alias = QString::fromUtf8(alias),
                          .deviceType = type,
                          .pairId = QStringLiteral("pair-") + QString::fromLatin1(id),
                          .hideDevice = hide};
}

// Takes over the favourite's fingerprint and address, so a nearby entry made from a stored
// favourite stands for the same device. A null model becomes an absent one, not an empty text.
Device device(const FavoriteDevice &f, const char *model)
{
    return Device{.ip = f.ip,
                  .port = f.port,
                  .fingerprint = f.fingerprint,
                  .alias = f.alias,
                  .deviceModel = model ? std::optional(QString::fromUtf8(model)) : std::nullopt,
                  .deviceType = f.deviceType};
}

void shoot(test::UiFixture &f, const QString &dir, const QString &name)
{
    QTest::qWait(900); // animations
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    // A picture that cannot be written is reported on stderr and the run goes on with the next
    // state.
    if (!f.window()->grabWindow().save(path))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

} // namespace

int main(int argc, char **argv)
{
    // QTest's mouse clicks take the application for a widgets one when Qt Widgets is linked.
    QApplication app(argc, argv);
    // The size passed here is the default for a run that names no width and height.
    const auto options = test::shotOptions(app.arguments().mid(1), QSize(1000, 800));
    if (!options) {
        std::fprintf(stderr, "usage: power_page_shots OUTDIR [dark] [LOCALE] [WIDTH] [HEIGHT]\n");
        return 2;
    }
    const QString dir = options->dir;
    const bool dark = options->dark;
    const QString locale = options->locale;
    const QSize window = options->window;
    // The language is chosen before the fixture and the view exist, so the page is built with its
    // texts from the start.
    if (!locale.isEmpty())
        test::runTask(LocaleSettings::instance().selectLocaleByTag(locale));

    const FavoriteDevice office = favorite("k1", "a", "Office iMac", DeviceType::mac);
    const FavoriteDevice studio = favorite("k2", "b", "Studio workstation with a very long name", DeviceType::windows);
    // The only favourite stored as hidden; it gives the hidden section something to show.
    const FavoriteDevice attic = favorite("k3", "c", "Attic", DeviceType::mac, true);
    QStringList stored;
    for (const FavoriteDevice &f : {office, studio, attic})
        stored << f.toJson();
    // The favourites are in the preferences from the moment the fixture is made, one JSON string
    // for each.
    test::UiFixture f({{prefkey::devices, stored}});
    auto network = std::make_shared<test::FakeDeviceNetwork>();
    // The page gets the network through its interface, while `network` keeps the concrete type so
    // that the lines below can change the scan flag and the nearby list.
    f.container.override(ui::deviceNetworkProvider, std::shared_ptr<ui::DeviceNetwork>(network));
    const NetworkState own{.localIps = {QStringLiteral("192.168.1.20")}, .initialized = true};
    const ServerState server{.alias = QStringLiteral("Desk"), .port = 41285};
    // Fixed inputs stand in for the running services, so this computer looks the same in every
    // run.
    ThisDeviceNotifier::Inputs inputs{.network = [own] { return own; },
                                      .server = [&server]() -> const ServerState * { return &server; },
                                      .fingerprint = [] { return QStringLiteral("ownfp"); },
                                      .deviceModel = QStringLiteral("MacBookPro18,3")};
    f.container.override(thisDeviceProvider,
                         std::make_shared<ThisDeviceNotifier>(std::move(inputs), QList<Notifier *>{}));
    // Attached only after the overrides, so the page works with the fake network and the fixed own
    // device.
    f.attach();
    f.ui->theme().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);

    // Never stored, so it appears only as a nearby device. Its id goes unused because `device`
    // does not copy it.
    const FavoriteDevice guest = favorite("unused", "d", "Guest PC", DeviceType::windows);
    network->isScanning = true;
    // The office favourite is both stored and nearby, the studio one only stored, so the list
    // shows an online and an offline favourite side by side.
    network->setNearby({device(office, "iMac21,1"), device(guest, nullptr)});
    QQuickItem *view = f.loadView(QStringLiteral("PowerPage.qml"), {}, window);
    f.window()->setColor(f.ui->theme().surface());
    // A window that is not yet exposed may have nothing drawn to grab.
    if (!QTest::qWaitForWindowExposed(f.window()))
        return 1;
    shoot(f, dir, QStringLiteral("scanning"));
    network->isScanning = false;
    // Setting the flag is a plain assignment, so the unchanged list is handed over again for the
    // page to take up the end of the scan.
    network->setNearby(network->nearby);
    shoot(f, dir, QStringLiteral("list"));

    // The keyboard's view: the focus on the first tile (an online one), then its sheet opened with
    // Enter and the focus moved on with Tab.
    for (QQuickItem *item = f.window()->contentItem()->nextItemInFocusChain(); item;
         item = item->nextItemInFocusChain()) {
        // Items without this property give an invalid value, which reads as false, so they are
        // passed over.
        if (item->property("isDeviceTile").toBool()) {
            // The Tab reason matters: Qt Quick Controls show their keyboard focus mark for focus
            // gained by key, not for focus gained otherwise.
            item->forceActiveFocus(Qt::TabFocusReason);
            break;
        }
    }
    shoot(f, dir, QStringLiteral("focused-tile"));
    QTest::keyClick(f.window(), Qt::Key_Return);
    shoot(f, dir, QStringLiteral("focused-sheet"));
    QTest::keyClick(f.window(), Qt::Key_Tab);
    shoot(f, dir, QStringLiteral("focused-sheet-next"));
    // Closes the sheet, and the wait lets it leave the screen before the next picture.
    QTest::keyClick(f.window(), Qt::Key_Escape);
    QTest::qWait(400);

    auto *page = test::findObject<ui::PowerPageController>(view);
    page->toggleShowHidden();
    // The fixture's timers are moved on by hand; the real waiting in `shoot` serves the
    // animations.
    f.timers.advance(Millis(300));
    shoot(f, dir, QStringLiteral("hidden-open"));
    // Closes the hidden section again so that the filter menu is shown over the ordinary list.
    page->toggleShowHidden();
    QTest::qWait(600);

    test::clickItem(f.window(), f.findItem(QStringLiteral("deviceFilterButton")));
    shoot(f, dir, QStringLiteral("filter-menu"));
    QTest::keyClick(f.window(), Qt::Key_Escape);

    // An empty page needs every source of tiles gone: this computer is filtered out by type, the
    // nearby list is cleared, and all three favourites are removed, the hidden one included.
    test::runTask(f.container.read(settingsProvider).setHideDeviceTypes({DeviceType::thisDevice}));
    network->setNearby({});
    for (const FavoriteDevice &gone : {office, studio, attic})
        test::runTask(
            f.container.read(favoriteDevicesProvider).dispatch(FavoriteAction(RemoveFavoriteAction{gone.fingerprint})));
    shoot(f, dir, QStringLiteral("empty"));
    return 0;
}
