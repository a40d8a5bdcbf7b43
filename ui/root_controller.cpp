#include "ui/root_controller.h"

#include "core/coro.h"
#include "core/log.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/ui_services.h"

#include <QCoreApplication>
#include <QPointer>

namespace vv::ui {

bool isPermissionNoticeCode(const QString &code)
{
    return code == QLatin1String("accessibilityNotPermitted") || code == QLatin1String("automationNotPermitted");
}

RootController::RootController(Navigator &navigator, SnackBarController &snackBars, QObject *parent)
    : QObject(parent), navigator_(navigator), snackBars_(snackBars)
{
}

RootController *RootController::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return UiServices::forEngine(qmlEngine).rootForQml();
}

void RootController::setWelcomeCompleted(bool completed)
{
    // Once per process: a later change of the stored flag never brings the welcome pages back.
    if (welcomeRead_)
        return;
    welcomeRead_ = true;
    if (showWelcome_ != !completed) {
        showWelcome_ = !completed;
        Q_EMIT showWelcomeChanged();
    }
}

QCoro::Task<void> RootController::onWelcomeCompleted()
{
    QPointer<RootController> self(this);
    if (welcomeStore_)
        co_await welcomeStore_();
    if (!self)
        co_return;
    welcomeRead_ = true;
    if (showWelcome_) {
        showWelcome_ = false;
        Q_EMIT showWelcomeChanged();
    }
}

void RootController::completeWelcome()
{
    startDetached(onWelcomeCompleted(), loggers::init(), QStringLiteral("Storing the welcome completion failed"));
}

void RootController::showNotice(const std::optional<NoticeView> &previous, const std::optional<NoticeView> &next)
{
    if (!next || (previous && previous->id == next->id))
        return;
    // No navigator context yet (or any more): the notice is dropped.
    if (!navigator_.hasView())
        return;
    if (isPermissionNoticeCode(next->code)) {
        if (permission_)
            permission_(next->code);
        return;
    }
    if (next->isError)
        snackBars_.showError(next->message);
    else
        snackBars_.showInfo(next->message);
}

void RootController::networkStateChanged()
{
    if (restartDiscovery_)
        restartDiscovery_();
}

void RootController::setLocale(AppLocale locale)
{
    if (locale_ == locale)
        return;
    locale_ = locale;
    Q_EMIT localeChanged();
}

QString RootController::localeTag() const { return vv::localeTag(locale_); }

bool RootController::rightToLeft() const { return locale_ == AppLocale::ar; }

bool RootController::exitShortcutEnabled() const
{
#if defined(Q_OS_LINUX)
    return true;
#else
    return false;
#endif
}

void RootController::exitApp()
{
    if (exitApp_)
        exitApp_();
    else
        QCoreApplication::quit();
}

} // namespace vv::ui
