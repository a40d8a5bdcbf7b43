/*
 * Decides whether the welcome pages show, follows the power notices and passes exit and theme
 * requests to callbacks set from outside. attach() reads the stored welcome flag and connects to
 * the notice notifier; each change then arrives in showNotice(), which skips a repeat of the
 * previous id and picks the permission prompt or a snack bar. detach() cuts the connection but
 * keeps the welcome state and the last notice, so attaching again neither reads the flag anew nor
 * forgets which notice was shown.
 */
#include "ui/root_controller.h"

#include "core/coro.h"
#include "core/log.h"
#include "core/settings/persistence_service.h"
#include "net/power/power_notices.h"
#include "net/power/power_permissions.h"
#include "ui/navigator.h"
#include "ui/permission_prompt.h"
#include "ui/snack_bar.h"
#include "ui/ui_services.h"

#include <QCoreApplication>
#include <QPointer>

namespace vv::ui {

bool isPermissionNoticeCode(const QString &code)
{
    return code == QLatin1String("accessibilityNotPermitted") || code == QLatin1String("automationNotPermitted");
}

RootController::RootController(UiServices &ui, QObject *parent) : QObject(parent), ui_(ui) {}

RootController::~RootController() { detach(); }

RootController *RootController::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    // QML receives the root object of this engine's services instead of a new one, so both sides
    // work on the same state.
    return forQml(&UiServices::forEngine(qmlEngine).root());
}

void RootController::attach()
{
    // Without this, a second attach would leave the earlier connection in place and notices would
    // arrive twice.
    detach();
    ProviderContainer &c = ui_.container();
    // Once per process: a later change of the stored flag never brings the welcome pages back.
    if (!welcomeRead_) {
        welcomeRead_ = true;
        const bool show = !c.read(persistenceProvider).isWelcomeCompleted();
        // showWelcome_ starts as false, so a welcome completed in an earlier run emits nothing.
        if (show != showWelcome_) {
            showWelcome_ = show;
            Q_EMIT showWelcomeChanged();
        }
    }
    PowerNoticeNotifier &notices = c.read(powerNoticeProvider);
    // The notifier is captured by reference; as it is also the sender, Qt drops the connection
    // when it is destroyed. A cleared notice is passed on as an empty optional.
    connections_.push_back(connect(&notices, &PowerNoticeNotifier::changed, this, [this, &notices] {
        const auto &n = notices.state();
        showNotice(n ? std::optional<NoticeView>(NoticeView{n->id, n->message, n->isError, n->code.value_or(QString())})
                     : std::nullopt);
    }));
}

void RootController::detach()
{
    for (const auto &connection : connections_)
        disconnect(connection);
    connections_.clear();
}

QCoro::Task<void> RootController::onWelcomeCompleted()
{
    QPointer<RootController> self(this);
    co_await ui_.read(persistenceProvider).setWelcomeCompleted();
    // The controller may be destroyed while the flag is being stored, so self is checked before
    // any member is used.
    if (!self)
        co_return;
    if (showWelcome_) {
        showWelcome_ = false;
        Q_EMIT showWelcomeChanged();
    }
}

void RootController::completeWelcome()
{
    startDetached(onWelcomeCompleted(), loggers::init(), QStringLiteral("Storing the welcome completion failed"));
}

void RootController::showNotice(const std::optional<NoticeView> &next)
{
    // The last notice is replaced even by an empty one, which forgets its id: the ids 5, 5 show
    // once, while 5, none, 5 show twice.
    const std::optional<NoticeView> previous = std::exchange(lastNotice_, next);
    if (!next || (previous && previous->id == next->id))
        return;
    // Shown or in the tray, the notice is the user's: without a window the snack bar and the
    // permission prompt wait for the next show.
    if (isPermissionNoticeCode(next->code)) {
        ProviderContainer &c = ui_.container();
        PowerPermissionHelper helper(c.read(nativeChannelProvider), c.read(powerTextsProvider));
        helper.handlePermissionError(navigatorPromptContext(ui_.navigator()), next->code);
        // Returning here keeps a permission code out of the snack bars, even when it is marked as
        // an error.
        return;
    }
    if (next->isError)
        ui_.snackBars().showError(next->message);
    else
        ui_.snackBars().showInfo(next->message);
}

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

void RootController::applyThemeBrightness()
{
    if (applyThemeBrightness_)
        applyThemeBrightness_();
}

} // namespace vv::ui
