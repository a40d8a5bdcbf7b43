/*
 * Turns the stored settings, the power history and the Wake-on-LAN check into the values, texts
 * and colours a QML page binds to, and carries out what its tiles ask for. start() hooks up the
 * sources and begins the first check; from then on the change signals make the page read the
 * getters again. Simple switches hand their write to storeDetached(), while longer work such as
 * dialogs runs as a coroutine through runDetached(). A coroutine may outlive the controller, so
 * those that touch it after a suspension hold a QPointer and test it first.
 */
#include "ui/settings/settings_page_controller.h"

#include "core/coro.h"
#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/startup/platform.h"
#include "core/stores/power_history.h"
#include "net/server/server_notifier.h"
#include "net/wol/wake_sender.h"
#include "ui/current_texts.h"
#include "ui/dialogs.h"
#include "ui/history/history_actions.h"
#include "ui/links.h"
#include "ui/settings/accent_colors.h"
#include "ui/settings/settings_actions.h"
#include "ui/settings/settings_input.h"

#include <algorithm>
#include <iterator>

namespace vv::ui {

namespace {

bool isChecking(const std::optional<WakeOnLanCheckResult> &result) { return !result; }

// The state's key, icon and tone of the Wake-on-LAN tile; each state has an icon of its own.
struct StatusLook {
    const char *key;
    const char *icon;
    const char *tone;
};

// The empty result has to be handled before the switch, which dereferences it. The unknown status
// leaves the switch for the last return, which also takes any value outside the enum.
StatusLook lookOf(const std::optional<WakeOnLanCheckResult> &result)
{
    if (isChecking(result))
        return {"checking", "wifi_find", "subtle"};
    switch (result->status) {
    case WakeOnLanStatus::enabled:
        return {"enabled", "check_circle", "good"};
    case WakeOnLanStatus::disabled:
        return {"disabled", "cancel", "error"};
    case WakeOnLanStatus::unsupported:
        return {"unsupported", "block", "error"};
    case WakeOnLanStatus::unknown:
        break;
    }
    return {"unknown", "help_outline", "error"};
}
} // namespace

SettingsPageController::SettingsPageController(QObject *parent) : SettingsViewController(parent) {}

SettingsPageController::~SettingsPageController() = default;

void SettingsPageController::start()
{
    // The base goes first: it sets the notifier, and until then settings() gives only defaults.
    SettingsViewController::start();
    LocaleSettings &locale = LocaleSettings::instance();
    // Both signals are needed, because the Wake-on-LAN title and message are announced apart from
    // the other texts but follow the language too.
    auto retext = [this] {
        Q_EMIT textsChanged();
        Q_EMIT wakeOnLanTextsChanged();
    };
    connect(&locale, &LocaleSettings::translationsChanged, this, retext);
    // A language's own name is there once it is loaded.
    connect(&locale, &LocaleSettings::localeLoaded, this, &SettingsPageController::textsChanged);
    // The language, theme and accent labels are computed from settings but announced by
    // textsChanged, so a changed setting has to raise that signal as well.
    connect(this, &SettingsViewController::settingsChanged, this, &SettingsPageController::textsChanged);
    PowerHistoryNotifier &history = read(powerHistoryProvider);
    auto followHistory = [this, &history] {
        // Only the step between empty and not empty matters to the page: going from 3 entries to 4
        // leaves the flag false and signals nothing.
        const bool empty = history.state().isEmpty();
        if (empty == historyEmpty_)
            return;
        historyEmpty_ = empty;
        Q_EMIT historyChanged();
    };
    connect(&history, &PowerHistoryNotifier::changed, this, followHistory);
    // Takes the present state by hand, since followHistory runs only on the next change.
    historyEmpty_ = history.state().isEmpty();
    Q_EMIT historyChanged();
    // The base has already emitted settingsChanged, before it was connected to textsChanged above,
    // so the first reading of the texts has to be asked for here.
    Q_EMIT textsChanged();
    runDetached(checkWakeOnLan(), QStringLiteral("The Wake-on-LAN check failed"));
}

void SettingsPageController::runDetached(QCoro::Task<void> task, const QString &what)
{
    startDetached(std::move(task), loggers::init(), what);
}

bool SettingsPageController::desktop() const { return isDesktop(); }

bool SettingsPageController::historyEmpty() const { return historyEmpty_; }

QString SettingsPageController::languageSubtitle() const
{
    // No stored locale means that the system's language is followed, and the subtitle then shows
    // the label of that option.
    const std::optional<AppLocale> stored = settings().locale;
    return stored ? LocaleSettings::instance().languageNameOf(*stored) : texts()->settings().languageOption().system();
}

QString SettingsPageController::themeModeLabel() const
{
    const auto &labels = texts()->settings().themeMode();
    switch (settings().themeMode) {
    case ThemeMode::light:
        return labels.light();
    case ThemeMode::dark:
        return labels.dark();
    case ThemeMode::system:
        break;
    }
    return labels.system();
}

QString SettingsPageController::accentSubtitle() const
{
    const auto &labels = texts()->settings().accentColor();
    // The kind is derived from the stored colour, which may be absent; whatever is neither dynamic
    // nor standard is labelled custom.
    switch (accentKindOf(settings().primaryColor)) {
    case AccentKind::dynamic:
        return labels.dynamic();
    case AccentKind::standard:
        return labels.standard();
    case AccentKind::custom:
        break;
    }
    return labels.custom();
}

std::optional<quint32> SettingsPageController::dynamicPrimary() const
{
    // The order counts: the container is asked only once the controller has started, and the
    // provider is read only if the container has it. Callers get no value in either case, nor when
    // the colours themselves are absent.
    if (!started() || !ui().container().has(dynamicColorsProvider))
        return std::nullopt;
    const OptionalDynamicColors &colors = ui().container().read(dynamicColorsProvider);
    return colors ? std::optional<quint32>(colors->primaryArgb) : std::nullopt;
}

QColor SettingsPageController::accentColor() const
{
    // fromRgba() keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
    return QColor::fromRgba(shownAccentColor(settings().primaryColor, dynamicPrimary()));
}

QString SettingsPageController::wakeOnLanState() const { return QString::fromLatin1(lookOf(wakeOnLan_).key); }

// Follows the status alone, unlike wakeOnLanMessage(). The text groups are named differently from
// the state keys: disabled reads off(), unknown reads notReported().
QString SettingsPageController::wakeOnLanTitle() const
{
    const auto &t = texts()->settings().wakeOnLan();
    if (isChecking(wakeOnLan_))
        return t.checking().title();
    switch (wakeOnLan_->status) {
    case WakeOnLanStatus::enabled:
        return t.enabled().title();
    case WakeOnLanStatus::disabled:
        return t.off().title();
    case WakeOnLanStatus::unsupported:
        return t.unsupported().title();
    case WakeOnLanStatus::unknown:
        break;
    }
    return t.notReported().title();
}

QString SettingsPageController::wakeOnLanMessage() const
{
    const auto &t = texts()->settings().wakeOnLan();
    if (isChecking(wakeOnLan_))
        return t.checking().body();
    // The check names no message kind of its own for an unsupported system.
    if (wakeOnLan_->status == WakeOnLanStatus::unsupported)
        return t.unsupported().body();
    // From here the message kind decides, not the status. A disabled result with the kind
    // disabledMac gets bodyMac(), while a disabled result with the kind unknown keeps the title of
    // off() but gets the body of notReported().
    switch (wakeOnLan_->message) {
    case WakeOnLanStatusMessage::enabled:
        return t.enabled().body();
    case WakeOnLanStatusMessage::disabledMac:
        return t.off().bodyMac();
    case WakeOnLanStatusMessage::unknown:
        break;
    }
    return t.notReported().body();
}

QString SettingsPageController::wakeOnLanIcon() const { return QString::fromLatin1(lookOf(wakeOnLan_).icon); }

QString SettingsPageController::wakeOnLanTone() const { return QString::fromLatin1(lookOf(wakeOnLan_).tone); }

QCoro::Task<void> SettingsPageController::checkWakeOnLan()
{
    QPointer<SettingsPageController> self(this);
    // Numbers the checks so that only the latest may store its result. If check 1 is still waiting
    // when check 2 starts, the counter stands at 2; check 1 then compares 1 with 2 and drops what
    // it found.
    const quint64 run = ++wakeOnLanRun_;
    // Cleared before the signals go out, so that the getters they trigger already answer
    // "checking".
    wakeOnLan_.reset();
    Q_EMIT wakeOnLanChanged();
    Q_EMIT wakeOnLanTextsChanged();
    // A check that cannot read the setting reports it as unknown.
    WakeOnLanCheckResult result{WakeOnLanStatus::unknown, WakeOnLanStatusMessage::unknown};
    // Whatever is thrown here ends in the log, and the unknown result set above stays. Without the
    // catch, wakeOnLan_ would remain empty and the tile would show a running check for good.
    try {
        result = co_await checkWakeOnLanStatus(read(wakePlatformProvider), ui().clock(), ui().timers());
    } catch (...) {
        loggers::init().warning(QStringLiteral("Reading the Wake-on-LAN setting failed"),
                                log::describe(std::current_exception()));
    }
    // The controller is tested before its counter is read through the pointer; past this line its
    // members can be used directly again.
    if (!stillMounted(self) || run != self->wakeOnLanRun_)
        co_return;
    wakeOnLan_ = result;
    Q_EMIT wakeOnLanChanged();
    Q_EMIT wakeOnLanTextsChanged();
}

void SettingsPageController::recheckWakeOnLan()
{
    // The button is disabled while a check runs.
    if (isChecking(wakeOnLan_))
        return;
    // The task runs up to its first suspension at once, so the result is already cleared when this
    // returns and a second click is turned away by the test above.
    runDetached(checkWakeOnLan(), QStringLiteral("The Wake-on-LAN check failed"));
}

void SettingsPageController::setAllowWakeOnLan(bool on)
{
    // This write goes through the Wake-on-LAN setting's own service and not straight to the
    // notifier; a failure is still shown by storeDetached().
    storeDetached(read(wakeOnLanSettingServiceProvider).setAllowWakeOnLan(on));
}

void SettingsPageController::setHideUnpaired(bool on) { storeDetached(notifier().setHideUnpaired(on)); }

void SettingsPageController::setBlockUnpaired(bool on) { storeDetached(notifier().setBlockUnpaired(on)); }

void SettingsPageController::setAutostart(bool on) { storeDetached(onAutoStartToggled(this, on)); }

void SettingsPageController::setCloseToTray(bool on) { storeDetached(notifier().setCloseToTray(on)); }

void SettingsPageController::setThemeMode(int mode)
{
    // QML passes a plain int, so anything outside the enum's range is dropped before the cast. The
    // test relies on system being the lowest and dark the highest ThemeMode value.
    if (mode < int(ThemeMode::system) || mode > int(ThemeMode::dark))
        return;
    storeDetached(changeThemeMode(this, ThemeMode(mode)));
}

void SettingsPageController::cycleThemeMode()
{
    // The position in themeOrder gives the next mode: light at 0 leads to system at 1, and dark at
    // 2 has nothing after it and wraps to light. The not-found case is tested first, so the
    // pointer is not moved past the end.
    const auto *current = std::find(std::begin(themeOrder), std::end(themeOrder), settings().themeMode);
    // A mode outside the list counts as the one before the first.
    const auto *next =
        current == std::end(themeOrder) || current + 1 == std::end(themeOrder) ? std::begin(themeOrder) : current + 1;
    storeDetached(changeThemeMode(this, *next));
}

QCoro::Task<void> SettingsPageController::editHistoryDepth()
{
    QPointer<SettingsPageController> self(this);
    const std::optional<QString> entered =
        co_await showTextInputDialog(ui().navigator(), texts()->settings().historyDepth(), historyDepthText(), true);
    // Nothing is stored when the controller has gone or the dialog gave no text.
    if (!self || !entered)
        co_return;
    // Text that does not parse as a depth is dropped silently and the old value stays. A failed
    // write leaves as an exception to whoever awaits this, not through storeDetached().
    if (const std::optional<qint64> depth = parseHistoryDepth(*entered))
        co_await self->notifier().setHistoryDepth(*depth);
}

QCoro::Task<void> SettingsPageController::editDeviceName()
{
    QPointer<SettingsPageController> self(this);
    const std::optional<QString> entered =
        co_await showTextInputDialog(ui().navigator(), texts()->settings().deviceName(), deviceName(), false);
    if (!self || !entered || entered->isEmpty())
        co_return;
    // An unchanged name ends here only while the server runs. With the server stopped, confirming
    // the same name still goes on to restartServerWith().
    const bool serverRunning = self->read(serverProvider).state().has_value();
    if (*entered == self->deviceName() && serverRunning)
        co_return;
    co_await self->notifier().setDeviceName(*entered);
    // Storing the name was another suspension, so the pointer has to be tested again before the
    // controller is passed on.
    if (self)
        co_await restartServerWith(self, std::nullopt, *entered);
}

QCoro::Task<void> SettingsPageController::openNetworkSettings()
{
    QPointer<SettingsPageController> self(this);
    // This reference is read only before the push suspends; the values the dialog needs are copied
    // into the route.
    const SettingsState &s = settings();
    QString multicast = s.multicastGroup;
    // The dialog takes group and port as one text: group "g" with port 5000 becomes "g:5000", and
    // without a port just "g".
    if (s.multicastPort)
        multicast += QLatin1Char(':') + QString::number(*s.multicastPort);
    RouteSpec dialog{RouteKind::Dialog,
                     Navigator::kitUrl(QStringLiteral("NetworkSettingsDialog.qml")),
                     {{QStringLiteral("port"), s.port},
                      {QStringLiteral("multicastAddress"), multicast},
                      {QStringLiteral("scanIpRange"), s.scanIpRange.value_or(QString())},
                      {QStringLiteral("multicastScan"), s.multicastScan},
                      {QStringLiteral("mdnsScan"), s.mdnsScan},
                      {QStringLiteral("fullNetScan"), s.fullNetScan}},
                     PageTransition::Material};
    const std::optional<QVariant> result = co_await ui().navigator().push(std::move(dialog));
    // Only a result that converts to a number counts as a port. A dialog closed without a result,
    // or with something else, leaves isPort false and the server alone.
    bool isPort = false;
    const qint64 port = result ? result->toLongLong(&isPort) : 0;
    if (self && isPort)
        co_await restartServerWith(self, port);
}

QCoro::Task<void> SettingsPageController::showWelcomeAgain()
{
    // No QPointer is needed, as nothing of the controller is used after the push.
    RouteSpec welcome{RouteKind::Page, Navigator::kitUrl(QStringLiteral("WelcomePage.qml")), {}, PageTransition::Fade};
    co_await ui().navigator().push(std::move(welcome));
}

void SettingsPageController::openHistoryDepth()
{
    runDetached(editHistoryDepth(), QStringLiteral("Editing the history depth failed"));
}

void SettingsPageController::clearHistory()
{
    // With an empty history there is nothing to confirm, so no dialog opens.
    if (!historyEmpty_)
        runDetached(confirmClearHistory(this), QStringLiteral("Clearing the history failed"));
}

void SettingsPageController::openDeviceName()
{
    runDetached(editDeviceName(), QStringLiteral("Renaming the device failed"));
}

void SettingsPageController::openPortAndDiscovery()
{
    runDetached(openNetworkSettings(), QStringLiteral("Changing the network settings failed"));
}

void SettingsPageController::openNetworkLog()
{
    ui().navigator().pushPage(Navigator::kitUrl(QStringLiteral("NetworkLogPage.qml")));
}

void SettingsPageController::openLanguageDialog()
{
    ui().navigator().showDialog(Navigator::kitUrl(QStringLiteral("LanguageDialog.qml")));
}

void SettingsPageController::openAccentColorDialog()
{
    // Without a stored colour the dialog gets an invalid QVariant, which differs from the colour
    // 0. The widening to 64 bits keeps large values positive: 0xFF000000 is 4278190080, too big
    // for a signed 32-bit int.
    const std::optional<quint32> stored = settings().primaryColor;
    ui().navigator().showDialog(Navigator::kitUrl(QStringLiteral("AccentColorDialog.qml")),
                                {{QStringLiteral("initialColor"), stored ? QVariant(qint64(*stored)) : QVariant()}});
}

void SettingsPageController::openWelcome()
{
    runDetached(showWelcomeAgain(), QStringLiteral("Showing the welcome pages failed"));
}

void SettingsPageController::openFeedback() { openLink(Link::feedback); }

void SettingsPageController::openHomepage() { openLink(Link::website); }

} // namespace vv::ui
