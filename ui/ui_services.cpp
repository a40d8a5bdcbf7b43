/*
 * Builds the UI objects of an engine, finds them again through a property on that engine, and ties
 * them to a provider container between attach() and detach(). While attached, settings changes
 * flow into the theme, and theme changes flow on to the snack bars' error colours. Snack bars
 * count as on screen just while the navigator has a view and the window is shown.
 */
#include "ui/ui_services.h"

#include "core/settings/settings_notifier.h"
#include "ui/navigator.h"
#include "ui/root_controller.h"
#include "ui/snack_bar.h"
#include "ui/texts.h"
#include "ui/theme_controller.h"

#include <QQmlEngine>

namespace vv::ui {
namespace {
// Key shared by install() and adopt(); both must use it, or a second set of services would be
// made.
constexpr const char *propertyName = "_vv_ui_services";
} // namespace

UiServices::UiServices(Timers &timers, Clock &clock, QObject *parent)
    : QObject(parent), timers_(timers), clock_(clock), navigator_(new Navigator(timers, this)),
      snackBars_(new SnackBarController(timers, clock, this)), theme_(new ThemeController(this)),
      texts_(new Texts(this)), root_(new RootController(*this, this))
{
    auto errorColors = [this] { snackBars_->setErrorColors(theme_->error(), theme_->onError()); };
    connect(theme_, &ThemeController::changed, this, errorColors);
    // The theme emitted its first changed() inside its own constructor, before this connection, so
    // the colours are passed once by hand.
    errorColors();
    // Closed to the tray there is no view, or a hidden one: a snack bar then waits for the window.
    connect(navigator_, &Navigator::hasViewChanged, this, &UiServices::followScreen);
    followScreen();
}

void UiServices::followScreen() { snackBars_->setOnScreen(navigator_->hasView() && windowShown_); }

void UiServices::setWindowShown(bool shown)
{
    if (shown == windowShown_)
        return;
    windowShown_ = shown;
    followScreen();
}

UiServices::~UiServices() = default;

UiServices &UiServices::install(QQmlEngine *engine, Timers &timers, Clock &clock)
{
    // On a repeated call the existing services win and the given timers and clock are ignored.
    if (auto *existing = qobject_cast<UiServices *>(engine->property(propertyName).value<QObject *>()))
        return *existing;
    auto *services = new UiServices(timers, clock, engine);
    // Stored as QObject * because the lookup above reads it back as that exact type.
    engine->setProperty(propertyName, QVariant::fromValue(static_cast<QObject *>(services)));
    return *services;
}

// Sets no parent, so the caller keeps ownership and must keep the services alive while the engine
// uses them.
void UiServices::adopt(QQmlEngine *engine, UiServices &services)
{
    engine->setProperty(propertyName, QVariant::fromValue(static_cast<QObject *>(&services)));
}

UiServices &UiServices::forEngine(QQmlEngine *engine) { return install(engine, qtTimers(), systemClock()); }

UiServices *UiServices::create(QQmlEngine *qmlEngine, QJSEngine *) { return forQml(&forEngine(qmlEngine)); }

void UiServices::attach(ProviderContainer &container)
{
    if (container_ == &container)
        return;
    // Switching containers lets go of the old one first; with none attached this does nothing.
    detach();
    container_ = &container;
    // The theme follows the settings for as long as the container is attached.
    attachment_ = new QObject(this);
    SettingsNotifier &settings = container.read(settingsProvider);
    auto applyTheme = [this, &settings] {
        const SettingsState &s = settings.state();
        theme_->setThemeMode(s.themeMode);
        theme_->setCustomPrimary(s.primaryColor ? std::optional<QRgb>(QRgb(*s.primaryColor)) : std::nullopt);
    };
    connect(&settings, &SettingsNotifier::changed, attachment_, applyTheme);
    // The signal reports later changes, so the current settings are applied once here.
    applyTheme();
    root_->attach();
    // Comes last, so views that wake on ready find the theme and the root controller set up.
    Q_EMIT readyChanged();
}

void UiServices::detach()
{
    if (!container_)
        return;
    // The views that read services go first, then the controllers let go of the container.
    container_ = nullptr;
    // container_ is already null here, so ready() is false and container() throws for whoever
    // reacts.
    Q_EMIT readyChanged();
    root_->detach();
    // Deleting the context object cuts the settings connection, whose lambda holds a reference
    // into the container. The theme keeps its last values.
    delete attachment_;
    attachment_ = nullptr;
}

ProviderContainer &UiServices::container() const
{
    if (!container_)
        throw ProviderError("the provider container is not attached to the view");
    return *container_;
}

} // namespace vv::ui
