#pragma once
// The base of every page, sheet and dialog controller. QML creates it inside its view, and it
// finds the engine's UiServices there; a test hands it a UiServices over a container of fakes.
// Handlers check mounted() after every co_await: the view may have closed meanwhile.
#include "ui/navigator.h"
#include "ui/ui_services.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>

namespace vv::ui {

class PageController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    // The route the view was opened as, when it was; the page is mounted while that route is open.
    Q_PROPERTY(vv::ui::Route *route READ route WRITE setRoute NOTIFY routeChanged)
public:
    explicit PageController(QObject *parent = nullptr);
    ~PageController() override;

    // Tests: gives the services and runs start(), as the view's completion does.
    void begin(UiServices &ui);

    UiServices &ui() const;
    template <typename T> T &read(const Provider<T> &provider) const { return ui().read(provider); }

    Route *route() const { return route_; }
    void setRoute(Route *route);
    // Open: not being destroyed, and its route (if any) not closed.
    bool mounted() const;
    // Closes the controller's route without a result, while it is open.
    void closeRoute();

    // The page's state that outlives its view: a page of the home shell shares it with the page
    // built again after the tray; a page opened as a route keeps its own.
    template <typename T> T &kept(T &own) { return hadRoute_ ? own : ui().keptStates().get<T>(); }

    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void routeChanged();

protected:
    // Runs once the services are known and the view's properties are set.
    virtual void start() {}

private:
    QPointer<UiServices> ui_;
    QPointer<Route> route_;
    bool hadRoute_ = false;
    bool started_ = false;
};

// After a co_await: true while the controller exists and is mounted.
template <typename T> bool stillMounted(const QPointer<T> &controller) { return controller && controller->mounted(); }

} // namespace vv::ui
