/*
 * Runs start() a single time once the services are known: classBegin looks them up through the QML
 * engine, or begin() supplies them, and componentComplete starts the page.
 */
#include "ui/page_controller.h"

#include <QQmlEngine>

namespace vv::ui {

PageController::PageController(QObject *parent) : QObject(parent) {}

PageController::~PageController() = default;

void PageController::begin(UiServices &ui)
{
    ui_ = &ui;
    componentComplete();
}

UiServices &PageController::ui() const
{
    if (!ui_)
        throw ProviderError("the page controller has no UI services");
    return *ui_;
}

void PageController::setRoute(Route *route)
{
    if (route_ == route)
        return;
    route_ = route;
    // Stays true after the route is deleted and route_ turns null, so mounted() can tell a closed
    // route from a page that never had one.
    hadRoute_ = hadRoute_ || route;
    Q_EMIT routeChanged();
}

bool PageController::mounted() const
{
    if (!ui_)
        return false;
    // A route that is gone was closed.
    return route_ ? route_->isMounted() : !hadRoute_;
}

void PageController::closeRoute()
{
    if (route_ && route_->isMounted())
        route_->close();
}

void PageController::classBegin()
{
    if (!ui_)
        if (QQmlEngine *engine = qmlEngine(this))
            ui_ = &UiServices::forEngine(engine);
}

void PageController::componentComplete()
{
    if (started_ || !ui_)
        return;
    started_ = true;
    start();
}

} // namespace vv::ui
