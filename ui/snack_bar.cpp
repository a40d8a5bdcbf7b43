#include "ui/snack_bar.h"

#include "core/log.h"
#include "ui/ui_services.h"

namespace vv::ui {

SnackBarController::SnackBarController(Timers &timers, Clock &clock, QObject *parent)
    : QObject(parent), timers_(timers), clock_(clock)
{}

SnackBarController *SnackBarController::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return forQml(&UiServices::forEngine(qmlEngine).snackBars());
}

void SnackBarController::show(const QString &message, const QString &icon, QColor background, QColor foreground,
                              Millis duration)
{
    timer_.reset();
    ++serial_;
    visible_ = true;
    message_ = message;
    icon_ = icon;
    background_ = background;
    foreground_ = foreground;
    duration_ = duration;
    errorShown_ = false;
    if (onScreen_)
        startCountdown();
    Q_EMIT changed();
    // On the monotonic clock, to be set against the tap that led to it.
    loggers::init().fine(QStringLiteral("Snack bar shown at %1 ms (%2)").arg(clock_.monotonicMs()).arg(icon));
}

void SnackBarController::startCountdown()
{
    const int mine = serial_;
    timer_ = timers_.singleShot(duration_, [this, mine] { dismiss(mine); });
}

void SnackBarController::setOnScreen(bool onScreen)
{
    onScreen_ = onScreen;
    // A bar that came while no window showed it gets its whole time once one does; one already
    // counting keeps its time.
    if (onScreen_ && visible_ && !timer_)
        startCountdown();
}

void SnackBarController::showInfo(const QString &message)
{
    show(message, QStringLiteral("info"), {}, {}, infoSnackBarDuration);
}

void SnackBarController::showError(const QString &message)
{
    show(message, QStringLiteral("error"), errorBackground_, errorForeground_, errorSnackBarDuration);
    errorShown_ = true;
}

void SnackBarController::dismiss(int serial)
{
    if (serial != serial_ || !visible_)
        return;
    visible_ = false;
    Q_EMIT changed();
    // The handle may be the one calling us: let it go after it returns.
    if (timer_) {
        timer_->cancel();
        auto *h = timer_.release();
        QMetaObject::invokeMethod(
            this, [h] { delete h; }, Qt::QueuedConnection);
    }
}

void SnackBarController::setErrorColors(QColor background, QColor foreground)
{
    errorBackground_ = background;
    errorForeground_ = foreground;
    if (visible_ && errorShown_) {
        background_ = background;
        foreground_ = foreground;
        Q_EMIT changed();
    }
}

} // namespace vv::ui
