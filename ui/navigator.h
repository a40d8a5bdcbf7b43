#pragma once
// The application's one route stack: pages, dialogs and bottom sheets above the home shell. Whoever
// opens a route can await the value it is closed with (none when it is dismissed).
#include "core/clock.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <coroutine>
#include <memory>
#include <vector>
#include <optional>

class QQmlEngine;
class QJSEngine;
class QQuickItem;
Q_MOC_INCLUDE(<QQuickItem>)

namespace vv::ui {

namespace RouteKinds {
Q_NAMESPACE
QML_ELEMENT
enum class Kind { Page, Dialog, Sheet };
Q_ENUM_NS(Kind)
enum class Transition { Material, Cupertino, None, Fade };
Q_ENUM_NS(Transition)
} // namespace RouteKinds
using RouteKind = RouteKinds::Kind;
using PageTransition = RouteKinds::Transition;

// How long a route's exit animation lasts, in milliseconds.
int exitDurationMs(RouteKind kind, PageTransition transition);

struct RouteSpec {
    RouteKind kind = RouteKind::Page;
    QUrl source;            // a QML file of the module, relative names resolve against it
    QVariantMap properties; // initial properties of the route's root item
    PageTransition transition = PageTransition::Material;
};

class Navigator;

// The outcome of a route, shared with whoever awaits it so it outlives the route.
struct RouteOutcome {
    bool done = false;
    std::optional<QVariant> result;
    std::vector<std::coroutine_handle<>> waiters;
};

// co_await: the value the route was closed with, none when dismissed or gone.
struct RouteResultAwaiter {
    std::shared_ptr<RouteOutcome> outcome;
    bool await_ready() const noexcept { return !outcome || outcome->done; }
    void await_suspend(std::coroutine_handle<> h) { outcome->waiters.push_back(h); }
    std::optional<QVariant> await_resume() const { return outcome ? outcome->result : std::nullopt; }
};

// One open route. Views reach it as their `route` property and close it with close(result).
class Route : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("opened through the navigator")
    Q_PROPERTY(bool mounted READ isMounted NOTIFY mountedChanged)
    Q_PROPERTY(RouteKinds::Kind kind READ kind CONSTANT)
    Q_PROPERTY(RouteKinds::Transition transition READ transition CONSTANT)
public:
    ~Route() override;
    RouteKind kind() const { return spec_.kind; }
    PageTransition transition() const { return spec_.transition; }
    const RouteSpec &routeSpec() const { return spec_; }
    // Open and not yet closed: handlers check it after every await.
    bool isMounted() const { return !closed_; }
    // Closes this route; an undefined or invalid value closes it without a result.
    Q_INVOKABLE void close(const QVariant &result = QVariant());

Q_SIGNALS:
    void mountedChanged();
    void finished(const QVariant &result, bool hasResult);

private:
    friend class Navigator;
    Route(Navigator *navigator, RouteSpec routeSpec);
    void finish(std::optional<QVariant> result);

    QPointer<Navigator> navigator_;
    RouteSpec spec_;
    bool closed_ = false;
    std::shared_ptr<RouteOutcome> outcome_ = std::make_shared<RouteOutcome>();
};

// True while the route is open; a handler keeps one across its awaits.
class MountedGuard {
public:
    explicit MountedGuard(Route *route) : route_(route) {}
    bool operator()() const { return route_ && route_->isMounted(); }

private:
    QPointer<Route> route_;
};

class Navigator : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool canPop READ canPop NOTIFY stackChanged)
    Q_PROPERTY(int depth READ depth NOTIFY stackChanged)
    // Rows of the view, closing routes included.
    Q_PROPERTY(int count READ count NOTIFY stackChanged)
    // The topmost open route; null while none is open.
    Q_PROPERTY(vv::ui::Route *top READ top NOTIFY stackChanged)
    Q_PROPERTY(bool hasView READ hasView NOTIFY hasViewChanged)
public:
    enum Role { RouteRole = Qt::UserRole + 1, SourceRole, PropertiesRole, KindRole, TransitionRole, ClosingRole };

    explicit Navigator(Timers &timers, QObject *parent = nullptr);
    ~Navigator() override;
    static Navigator *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Opens the route and waits until it is closed: its value, or none when dismissed.
    QCoro::Task<std::optional<QVariant>> push(RouteSpec routeSpec);
    // The value an open route is closed with.
    static RouteResultAwaiter resultOf(Route *route);
    Route *open(RouteSpec routeSpec);

    // transition: a RouteKinds.Transition value.
    Q_INVOKABLE vv::ui::Route *pushPage(const QUrl &source, const QVariantMap &properties = {}, int transition = 0);
    Q_INVOKABLE vv::ui::Route *pushBottomSheet(const QUrl &source, const QVariantMap &properties = {});
    Q_INVOKABLE vv::ui::Route *showDialog(const QUrl &source, const QVariantMap &properties = {});

    bool canPop() const;
    int depth() const;
    int count() const { return int(entries_.size()); }
    Route *top() const;
    // The route whose view holds the item; null for the home shell below every route.
    Q_INVOKABLE vv::ui::Route *routeOf(QQuickItem *item) const;
    // Closes the topmost open route without a result, when there is one.
    Q_INVOKABLE bool maybePop();

    // The navigator's view context: present once the root view has mounted it.
    bool hasView() const { return hasView_; }
    Q_INVOKABLE void setHasView(bool attached);
    // The view calls it when the route's exit animation is over.
    Q_INVOKABLE void finishClose(vv::ui::Route *route);

    // Module URL of a QML file of the kit ("ConfirmDialog.qml").
    static QUrl kitUrl(const QString &file);

Q_SIGNALS:
    void stackChanged();
    void hasViewChanged();

private:
    friend class Route;
    void closeRoute(Route *route, std::optional<QVariant> result);
    void removeRoute(Route *route);
    int rowOf(const Route *route) const;

    Timers &timers_;
    struct Entry {
        Route *route;
        std::unique_ptr<TimerHandle> removal;
    };
    std::vector<Entry> entries_;
    bool hasView_ = false;
};

} // namespace vv::ui
