/*
 * Keeps the open routes as rows of a list model and delivers each route's result to whoever awaits
 * it. Opening appends a row, and push suspends on the outcome it shares with the route. Closing
 * marks the route closed and resumes the waiters without waiting for the exit animation. With a
 * view attached, the row of an animated route stays until finishClose is called or the fallback
 * timer fires. A row can therefore belong to a closed route: top and depth skip such rows, while
 * rowCount includes them.
 */
#include "ui/navigator.h"

#include "ui/ui_services.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <algorithm>

namespace vv::ui {

// Dialogs and sheets have a fixed duration whatever their transition; only a page's duration
// depends on it. Zero makes closeRoute remove the row at once.
int exitDurationMs(RouteKind kind, PageTransition transition)
{
    switch (kind) {
    case RouteKind::Dialog:
        return 150;
    case RouteKind::Sheet:
        return 200;
    case RouteKind::Page:
        break;
    }
    switch (transition) {
    case PageTransition::Material:
        return 300;
    case PageTransition::Cupertino:
        return 400;
    case PageTransition::None:
        return 0;
    case PageTransition::Fade:
        return 300;
    }
    return 0;
}

Route::Route(Navigator *navigator, RouteSpec routeSpec)
    : QObject(navigator), navigator_(navigator), spec_(std::move(routeSpec))
{}

Route::~Route()
{
    // Whoever awaits a route that vanishes with the navigator gets no result.
    finish(std::nullopt);
}

void Route::close(const QVariant &result)
{
    if (closed_ || !navigator_)
        return;
    // An invalid QVariant means no result, while a valid one holding false is still delivered as a
    // value.
    navigator_->closeRoute(this, result.isValid() ? std::optional<QVariant>(result) : std::nullopt);
}

void Route::finish(std::optional<QVariant> result)
{
    if (outcome_->done)
        return;
    // The local copy keeps the outcome alive should a slot or a resumed coroutine destroy this
    // route. Setting done before the signal makes a nested finish() return at once, so waiters are
    // resumed a single time.
    const auto outcome = outcome_;
    outcome->done = true;
    outcome->result = std::move(result);
    const bool has = outcome->result.has_value();
    Q_EMIT finished(has ? *outcome->result : QVariant(), has);
    const auto waiters = std::move(outcome->waiters);
    outcome->waiters.clear();
    for (auto h : waiters)
        h.resume();
}

Navigator::Navigator(Timers &timers, QObject *parent) : QAbstractListModel(parent), timers_(timers) {}

Navigator::~Navigator()
{
    // The stack is emptied first, so code resumed by a route's destructor finds no rows. Marking
    // each route closed beforehand makes isMounted() false and close() a no-op during the
    // teardown.
    auto entries = std::move(entries_);
    entries_.clear();
    for (auto &e : entries) {
        e.route->closed_ = true;
        delete e.route;
    }
}

Navigator *Navigator::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return forQml(&UiServices::forEngine(qmlEngine).navigator());
}

int Navigator::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

QVariant Navigator::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(entries_.size()))
        return {};
    const Route *r = entries_[std::size_t(index.row())].route;
    switch (role) {
    case RouteRole:
        return QVariant::fromValue(const_cast<Route *>(r));
    case SourceRole:
        return r->routeSpec().source;
    case PropertiesRole:
        return r->routeSpec().properties;
    case KindRole:
        return int(r->kind());
    case TransitionRole:
        return int(r->transition());
    case ClosingRole:
        return !r->isMounted();
    default:
        return {};
    }
}

QHash<int, QByteArray> Navigator::roleNames() const
{
    return {{RouteRole, "route"}, {SourceRole, "source"},         {PropertiesRole, "properties"},
            {KindRole, "kind"},   {TransitionRole, "transition"}, {ClosingRole, "closing"}};
}

Route *Navigator::open(RouteSpec routeSpec)
{
    // The navigator is the route's QObject parent and so owns it; callers get a plain pointer that
    // dies some time after the route closes.
    auto *route = new Route(this, std::move(routeSpec));
    const int row = int(entries_.size());
    beginInsertRows(QModelIndex(), row, row);
    entries_.push_back({route, nullptr});
    endInsertRows();
    Q_EMIT stackChanged();
    return route;
}

QCoro::Task<std::optional<QVariant>> Navigator::push(RouteSpec routeSpec)
{
    // The awaiter holds the shared outcome rather than the route, so the result can still be read
    // after the route is deleted.
    auto awaiter = resultOf(open(std::move(routeSpec)));
    co_return co_await awaiter;
}

RouteResultAwaiter Navigator::resultOf(Route *route) { return {route ? route->outcome_ : nullptr}; }

Route *Navigator::pushPage(const QUrl &source, const QVariantMap &properties, int transition)
{
    // QML passes a plain int, so it is forced into the enum's range: -1 becomes Material and 7
    // becomes Fade.
    const auto t = std::clamp(transition, int(PageTransition::Material), int(PageTransition::Fade));
    return open({RouteKind::Page, source, properties, PageTransition(t)});
}

Route *Navigator::pushBottomSheet(const QUrl &source, const QVariantMap &properties)
{
    return open({RouteKind::Sheet, source, properties, PageTransition::Material});
}

Route *Navigator::showDialog(const QUrl &source, const QVariantMap &properties)
{
    return open({RouteKind::Dialog, source, properties, PageTransition::Material});
}

Route *Navigator::top() const
{
    // Searches from the newest row down and passes over closing ones: with an open page in row 0
    // and a closing dialog in row 1, the page is the top.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->route->isMounted())
            return it->route;
    return nullptr;
}

// Tests the item itself first and then its parents, so the nearest enclosing route wins.
Route *Navigator::routeOf(QQuickItem *item) const
{
    // Route views and their hosts carry the route they show.
    for (QQuickItem *p = item; p; p = p->parentItem())
        if (auto *route = qvariant_cast<Route *>(p->property("route")))
            return route;
    return nullptr;
}

bool Navigator::canPop() const { return top() != nullptr; }

int Navigator::depth() const
{
    return int(std::count_if(entries_.begin(), entries_.end(), [](const Entry &e) { return e.route->isMounted(); }));
}

bool Navigator::maybePop()
{
    Route *r = top();
    if (!r)
        return false;
    r->close();
    return true;
}

void Navigator::setHasView(bool attached)
{
    if (hasView_ == attached)
        return;
    hasView_ = attached;
    Q_EMIT hasViewChanged();
}

int Navigator::rowOf(const Route *route) const
{
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].route == route)
            return int(i);
    return -1;
}

void Navigator::closeRoute(Route *route, std::optional<QVariant> result)
{
    const int row = rowOf(route);
    // A second close of the same route ends here, so the first result stands.
    if (row < 0 || route->closed_)
        return;
    route->closed_ = true;
    const int exitMs = exitDurationMs(route->kind(), route->transition());
    if (hasView_ && exitMs > 0) {
        // The view plays the exit animation and then calls finishClose; the timer covers a view
        // that never does.
        const QModelIndex idx = index(row);
        // The row is still in the model, so the view learns of the close through ClosingRole and
        // can animate it.
        Q_EMIT dataChanged(idx, idx, {ClosingRole});
        QPointer<Route> guard(route);
        // A sheet, for example, gets 200 + 500 = 700 ms. The guarded pointer turns null if the
        // route is deleted before the timer fires.
        entries_[std::size_t(row)].removal = timers_.singleShot(Millis(exitMs + 500), [this, guard] {
            if (guard)
                removeRoute(guard);
        });
    } else {
        removeRoute(route);
    }
    Q_EMIT route->mountedChanged();
    Q_EMIT stackChanged();
    // Last: an awaiting coroutine resumes here and may open the next route at once.
    route->finish(std::move(result));
}

void Navigator::finishClose(Route *route)
{
    // A route that is still open is ignored, so the view cannot drop a row that was never closed.
    if (route && !route->isMounted())
        removeRoute(route);
}

void Navigator::removeRoute(Route *route)
{
    // Both finishClose and the timer may end up here; the later one finds no row and does nothing.
    const int row = rowOf(route);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    // Moved out before the erase, which would otherwise destroy the timer handle together with the
    // row.
    auto entry = std::move(entries_[std::size_t(row)]);
    entries_.erase(entries_.begin() + row);
    endRemoveRows();
    // Deferred because closeRoute still emits the route's signal and calls its finish() after this
    // returns.
    route->deleteLater();
    // count includes closing rows, so it drops only now, while depth already dropped at the close.
    Q_EMIT stackChanged();
    // Destroying the handle from inside its own callback is fine: FakeTimers and QtTimers copy the
    // function out first. Defer it anyway.
    if (entry.removal) {
        entry.removal->cancel();
        auto *h = entry.removal.release();
        QMetaObject::invokeMethod(
            this, [h] { delete h; }, Qt::QueuedConnection);
    }
}

QUrl Navigator::kitUrl(const QString &file) { return QUrl(QStringLiteral("qrc:/Velvane/") + file); }

} // namespace vv::ui
