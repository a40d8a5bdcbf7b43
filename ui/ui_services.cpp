#include "ui/ui_services.h"

#include "ui/kit_texts.h"
#include "ui/navigator.h"
#include "ui/root_controller.h"
#include "ui/snack_bar.h"
#include "ui/theme_controller.h"

#include <QQmlEngine>

namespace vv::ui {
namespace {
constexpr const char *propertyName = "_vv_ui_services";

template <typename T>
T *forQml(T *object)
{
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}
} // namespace

UiServices::UiServices(Timers &timers, QObject *parent)
    : QObject(parent),
      navigator_(new Navigator(timers, this)),
      snackBars_(new SnackBarController(timers, this)),
      theme_(new ThemeController(this)),
      root_(new RootController(*navigator_, *snackBars_, this)),
      texts_(new KitTexts(this))
{
    auto errorColors = [this] { snackBars_->setErrorColors(theme_->error(), theme_->onError()); };
    connect(theme_, &ThemeController::changed, this, errorColors);
    errorColors();
}

UiServices &UiServices::install(QQmlEngine *engine, Timers &timers)
{
    if (auto *existing = qobject_cast<UiServices *>(engine->property(propertyName).value<QObject *>()))
        return *existing;
    auto *services = new UiServices(timers, engine);
    engine->setProperty(propertyName, QVariant::fromValue(static_cast<QObject *>(services)));
    return *services;
}

UiServices &UiServices::forEngine(QQmlEngine *engine) { return install(engine, qtTimers()); }

Navigator *UiServices::navigatorForQml() { return forQml(navigator_); }
SnackBarController *UiServices::snackBarsForQml() { return forQml(snackBars_); }
ThemeController *UiServices::themeForQml() { return forQml(theme_); }
RootController *UiServices::rootForQml() { return forQml(root_); }
KitTexts *UiServices::textsForQml() { return forQml(texts_); }

} // namespace vv::ui
