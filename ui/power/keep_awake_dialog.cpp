/*
 * Opens the keep-awake dialog as a route and backs its slider. On confirmation the controller
 * closes that route with a plain number of seconds, and showKeepAwakeDurationDialog, which waits
 * on the push, turns the number into a choice or into none. Minutes and hours are held side by
 * side; useHours_ picks the one that value(), maximum() and duration() work from.
 */
#include "ui/power/keep_awake_dialog.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/settings/persistence_service.h"

#include <algorithm>
#include <cmath>

namespace vv::ui {

qint64 roundHalfAway(double value) { return qint64(std::round(value)); }

QCoro::Task<std::optional<KeepAwakeChoice>> showKeepAwakeDurationDialog(Navigator &navigator)
{
    RouteSpec spec{RouteKind::Dialog,
                   Navigator::kitUrl(QStringLiteral("KeepAwakeDurationDialog.qml")),
                   {},
                   PageTransition::Material};
    const std::optional<QVariant> result = co_await navigator.push(std::move(spec));
    // A bool converts to qint64 as well, so true would otherwise pass as a period of one second.
    if (!result || !result->canConvert<qint64>() || result->typeId() == QMetaType::Bool)
        co_return std::nullopt;
    bool ok = false;
    const qint64 seconds = result->toLongLong(&ok);
    if (!ok || seconds <= 0)
        co_return std::nullopt;
    co_return KeepAwakeChoice{std::chrono::seconds(seconds)};
}

void KeepAwakeDurationDialogController::loadLastChoice()
{
    if (initialised_)
        return;
    initialised_ = true;
    const LastKeepAwake last = read(persistenceProvider).getLastKeepAwake();
    // In hours, a stored 5400 s is 1.5 and opens at 2; in minutes, 7200 s is 120 and is held to
    // 60.
    const qint64 seconds = std::clamp<qint64>(last.seconds, 60, 86'400);
    useHours_ = last.hours;
    if (useHours_)
        hours_ = double(std::clamp<qint64>(roundHalfAway(double(seconds) / 3600.0), 1, 24));
    else
        minutes_ = double(std::clamp<qint64>(roundHalfAway(double(seconds) / 60.0), 1, 60));
    Q_EMIT changed();
}

std::chrono::seconds KeepAwakeDurationDialogController::duration() const
{
    return std::chrono::seconds(qint64(value()) * (useHours_ ? 3600 : 60));
}

void KeepAwakeDurationDialogController::selectUnit(bool hours)
{
    if (useHours_ == hours)
        return;
    useHours_ = hours;
    Q_EMIT changed();
}

void KeepAwakeDurationDialogController::setValue(double value)
{
    // 12.5 becomes 13 and anything below 1 becomes 1, so the duration cannot reach zero.
    const double rounded = double(std::clamp<qint64>(roundHalfAway(value), 1, maximum()));
    double &current = useHours_ ? hours_ : minutes_;
    if (current == rounded)
        return;
    current = rounded;
    Q_EMIT changed();
}

void KeepAwakeDurationDialogController::confirm()
{
    startDetached(confirmChoice(), loggers::init(), QStringLiteral("Storing the keep-awake duration failed"));
}

QCoro::Task<void> KeepAwakeDurationDialogController::confirmChoice()
{
    QPointer<KeepAwakeDurationDialogController> self(this);
    const bool hours = useHours_;
    // Taken before the await: the slider can still move while the store runs, and the stored and
    // the returned duration must agree.
    const std::chrono::seconds chosen = duration();
    co_await read(persistenceProvider).setLastKeepAwake(hours, chosen.count());
    if (!stillMounted(self) || !self->route())
        co_return;
    self->route()->close(QVariant::fromValue(qint64(chosen.count())));
}

} // namespace vv::ui
