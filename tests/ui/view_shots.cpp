// Takes a screenshot of one view of the module over the test fixture's services, for looking at a
// page in a theme, a language and a size. Run it under an X server (Xvfb): the offscreen platform
// drops Material's elevated backgrounds.
//
//   view_shots OUT.png VIEW.qml [--size WxH] [--dark] [--locale TAG] [--prop NAME=VALUE]...
//              [--log N] [--click OBJECTNAME]... [--focus OBJECTNAME] [--key SEQUENCE]... [--wait MS]
//              [--server-failed] [--favorites]
//
// --log adds N lines to the network log; each --click presses the named item with the mouse and
// lets a second pass on the fake timers and the screen; --focus gives the named item the keyboard
// focus, as Tab would (after the clicks); each --key then types a key sequence ("Tab",
// "Ctrl+Down") the same way; --favorites stores three paired devices first; values of --prop are true, false, a whole
// number or text. Every text that the shot shows cut (elided, or one line running past its box)
// is printed, one a line, so the eye knows where to look.
#include "core/l10n/locale_settings.h"
#include "core/models/enums.h"
#include "core/models/favorite_device.h"
#include "core/network_log.h"
#include "core/settings/persistence_service.h"
#include "support/page_services.h"
#include "support/run_task.h"
#include "support/ui_fixture.h"
#include "support/view_checks.h"
#include "ui/home/home_shell_controller.h"
#include "ui/theme_controller.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cstdio>

using namespace vv;

namespace {

void pause(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QVariant propertyValue(const QString &text)
{
    if (text == QLatin1String("true") || text == QLatin1String("false"))
        return text == QLatin1String("true");
    bool whole = false;
    const int n = text.toInt(&whole);
    return whole ? QVariant(n) : QVariant(text);
}

const char *const sampleLines[] = {
    "[UDP] Announcement to 224.0.0.192:41285; TCP endpoint 41285 via 192.168.1.10",
    "[mDNS] Resolved Office-Mac at 192.168.1.23:41285",
    "[TCP] POST /ostrel/remote/hello from 192.168.1.23: 200",
    "[Scan] 192.168.1.1-254: 2 devices answered",
    "[POWER] Keep awake requested by Office-Mac for 3600 s: performed",
    "[TCP] GET /ostrel/remote/info from 192.168.1.40: 412 Self-discovered",
};

} // namespace

int main(int argc, char **argv)
{
    // QTest's mouse clicks take the application for a widgets one when Qt Widgets is linked.
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: view_shots OUT.png VIEW.qml [options]\n");
        return 2;
    }
    const QString out = args[1];
    const QString view = args[2];
    QSize size(1280, 800);
    bool dark = false;
    bool serverFailed = false;
    QString locale;
    QVariantMap properties;
    QStringList clicks;
    QString focus;
    QStringList keys;
    bool favorites = false;
    int logLines = 0;
    int waitMs = 600;
    for (int i = 3; i < args.size(); ++i) {
        const QString a = args[i];
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == QLatin1String("--dark")) {
            dark = true;
            continue;
        }
        if (a == QLatin1String("--server-failed")) {
            serverFailed = true;
            continue;
        }
        if (a == QLatin1String("--favorites")) {
            favorites = true;
            continue;
        }
        ++i;
        if (a == QLatin1String("--size"))
            size = QSize(next.section(QLatin1Char('x'), 0, 0).toInt(), next.section(QLatin1Char('x'), 1, 1).toInt());
        else if (a == QLatin1String("--locale"))
            locale = next;
        else if (a == QLatin1String("--prop"))
            properties.insert(next.section(QLatin1Char('='), 0, 0), propertyValue(next.section(QLatin1Char('='), 1)));
        else if (a == QLatin1String("--click"))
            clicks << next;
        else if (a == QLatin1String("--focus"))
            focus = next;
        else if (a == QLatin1String("--key"))
            keys << next;
        else if (a == QLatin1String("--log"))
            logLines = next.toInt();
        else if (a == QLatin1String("--wait"))
            waitMs = next.toInt();
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(a));
            return 2;
        }
    }

    PrefMap prefs{{prefkey::alias, PrefValue(QStringLiteral("Office-PC"))}};
    if (favorites) {
        QStringList stored;
        const char *names[] = {"Büro", "Küche", "Labor"};
        for (int i = 0; i < 3; ++i)
            stored << FavoriteDevice{.id = QStringLiteral("key-%1").arg(i),
                                     .fingerprint = QString(40, QChar(u'a' + i)),
                                     .ip = QStringLiteral("192.168.1.%1").arg(10 + i),
                                     .port = 41285,
                                     .alias = QString::fromUtf8(names[i]),
                                     .deviceType = i == 1 ? DeviceType::windows : DeviceType::mac,
                                     .pairId = QStringLiteral("pair-%1").arg(i)}
                          .toJson();
        prefs.insert(prefkey::devices, PrefValue(stored));
    }
    test::UiFixture f(prefs);
    const auto world = test::supplyPageServices(f.container, *f.network, f.clock, f.timers);
    f.attach();
    // The start attempt is over and no server runs: the home shell shows its failure entry.
    if (serverFailed)
        f.container.read(ui::serverStartDoneProvider).markServerStartDone();
    f.ui->theme().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    if (!locale.isEmpty())
        test::runTask(LocaleSettings::instance().selectLocaleByTag(locale));
    NetworkLogNotifier &log = f.container.read(networkLogProvider);
    for (int i = 0; i < logLines; ++i)
        log.addLog(QString::fromLatin1(sampleLines[i % std::size(sampleLines)]));

    f.loadView(view, properties, size);
    f.window()->setColor(f.ui->theme().surface());
    pause(waitMs);
    for (const QString &name : clicks) {
        QQuickItem *item = f.findItem(name);
        if (!item) {
            std::fprintf(stderr, "no item %s\n", qPrintable(name));
            return 1;
        }
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(f.window(), Qt::LeftButton, {}, centre.toPoint());
        f.timers.advance(Millis(1000));
        pause(waitMs + 300);
    }
    if (!focus.isEmpty()) {
        QQuickItem *item = f.findItem(focus);
        if (!item) {
            std::fprintf(stderr, "no item %s\n", qPrintable(focus));
            return 1;
        }
        item->forceActiveFocus(Qt::TabFocusReason);
        pause(waitMs);
    }
    if (!keys.isEmpty()) {
        // Keys reach only an active window.
        f.window()->requestActivate();
        if (!QTest::qWaitForWindowActive(f.window(), 2000))
            std::fprintf(stderr, "the window is not active: keys may go nowhere\n");
        if (!f.window()->activeFocusItem())
            f.window()->contentItem()->forceActiveFocus();
    }
    for (const QString &key : keys) {
        // Sent as the window would get it: QTest's key helpers want a QApplication.
        const QKeyCombination combo = QKeySequence(key)[0];
        QKeyEvent press(QEvent::KeyPress, combo.key(), combo.keyboardModifiers());
        QKeyEvent release(QEvent::KeyRelease, combo.key(), combo.keyboardModifiers());
        QCoreApplication::sendEvent(f.window(), &press);
        QCoreApplication::sendEvent(f.window(), &release);
        f.timers.advance(Millis(1000));
        pause(waitMs + 300);
    }
    for (const QString &cut : test::cutTexts(f.window()->contentItem()))
        std::printf("cut: %s\n", qPrintable(cut));
    if (!f.window()->grabWindow().save(out)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
