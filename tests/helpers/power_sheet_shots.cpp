// Screenshots of the device power sheet, the keep-awake duration dialog and the keep-awake banner,
// for looking at them by hand under an X server (not offscreen: it drops Material's shadows):
//
//   xvfb-run -a -s "-screen 0 1280x800x24" power_sheet_shots OUTDIR [dark] [LOCALE] [WIDTH] [HEIGHT]
//
// LOCALE is a language tag ("ar", "de", "fi"); the images are OUTDIR/<state>.png. Texts shown cut
// (elided, or one line past its box) are printed as "<state>: cut: ...".
#include "core/l10n/locale_settings.h"
#include "support/power_sheet_fixture.h"
#include "support/shot_options.h"
#include "support/view_checks.h"
#include "ui/power/keep_awake_dialog.h"
#include "ui/theme_controller.h"

#include <QDir>
#include <QApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>

using namespace vv;
using namespace vv::test;

namespace {

void shoot(PowerSheetFixture &s, const QString &dir, const QString &name)
{
    QTest::qWait(700); // enter animations
    for (const QString &cut : cutTexts(s.f.window()->contentItem()))
        std::printf("%s: cut: %s\n", qPrintable(name), qPrintable(cut));
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    if (!s.f.window()->grabWindow().save(path))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

void closeAll(PowerSheetFixture &s)
{
    while (ui::Route *top = s.f.ui->navigator().top())
        top->close();
    QTest::qWait(400);
}

} // namespace

int main(int argc, char **argv)
{
    // QTest's mouse clicks take the application for a widgets one when Qt Widgets is linked.
    QApplication app(argc, argv);
    const auto options = test::shotOptions(app.arguments().mid(1), QSize(1280, 800));
    if (!options) {
        std::fprintf(stderr, "usage: power_sheet_shots OUTDIR [dark] [LOCALE] [WIDTH] [HEIGHT]\n");
        return 2;
    }
    const QString dir = options->dir;
    const bool dark = options->dark;
    const QString locale = options->locale;
    const QSize window = options->window;
    if (!locale.isEmpty())
        runTask(LocaleSettings::instance().selectLocaleByTag(locale));

    PowerSheetFixture s;
    s.f.ui->theme().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    s.f.clock.setWallMicros(QDateTime::currentMSecsSinceEpoch() * 1000);
    s.store(office());
    s.goOnline(officeDevice());
    s.f.loadView(QStringLiteral("KeepAwakeBanner.qml"), {}, window);
    s.f.window()->setColor(s.f.ui->theme().surface());
    if (!QTest::qWaitForWindowExposed(s.f.window()))
        return 1;
    ui::Navigator &nav = s.f.ui->navigator();
    shoot(s, dir, QStringLiteral("banner-idle"));

    // Online, the peer keeping itself awake for another 29:59 and its display off.
    s.network->keepAwakeStatus = {
        KeepAwakeStatus{true, DateTime::fromMicros(s.f.clock.nowMicros() + 1'799'000'000, false)}, true};
    s.network->displayStatus = {false, true};
    nav.open(devicePowerSheetRoute(office(), officeDevice(), false));
    shoot(s, dir, QStringLiteral("sheet-online"));
    s.network->hold();
    if (QQuickItem *sheet = s.f.findItem(QStringLiteral("devicePowerSheet")))
        if (auto *controller = sheet->findChild<ui::DevicePowerSheetController *>())
            controller->tap(int(PowerAction::displayOff));
    shoot(s, dir, QStringLiteral("sheet-busy"));
    s.network->release();
    closeAll(s);

    // A peer that allows only sleep and lock.
    s.store(office(actionBit(PowerAction::sleep) | actionBit(PowerAction::lock)));
    nav.open(devicePowerSheetRoute(office(), officeDevice(), false));
    shoot(s, dir, QStringLiteral("sheet-restricted"));
    closeAll(s);
    s.store(office());

    // Offline: the wake panel, with and without a MAC address.
    s.peers.online.clear();
    s.nearby->removeDevice(officeIp);
    nav.open(devicePowerSheetRoute(office(), std::nullopt, false));
    shoot(s, dir, QStringLiteral("sheet-offline"));
    closeAll(s);
    s.store(office(defaultAllowedPowerActions, std::nullopt));
    nav.open(devicePowerSheetRoute(office(), std::nullopt, false));
    shoot(s, dir, QStringLiteral("sheet-offline-no-mac"));
    closeAll(s);

    // This computer, kept awake for 25 minutes: the banner counts down behind the sheet.
    runTask(s.keepAwake->startKeepAwake(std::chrono::seconds(1500)));
    s.f.timers.advance(Millis(300'000));
    nav.open(devicePowerSheetRoute(thisDeviceSheetFavorite(ownDevice()), ownDevice(), true));
    shoot(s, dir, QStringLiteral("sheet-this-device"));
    closeAll(s);
    shoot(s, dir, QStringLiteral("banner-active"));

    // The duration dialog, as the keep-awake tile opens it over the sheet.
    nav.open(devicePowerSheetRoute(office(), officeDevice(), false));
    QTest::qWait(300);
    auto dialog = [](ui::Navigator *n) -> QCoro::Task<void> { co_await ui::showKeepAwakeDurationDialog(*n); }(&nav);
    shoot(s, dir, QStringLiteral("duration-dialog"));
    closeAll(s);
    return 0;
}
