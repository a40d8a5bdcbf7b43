/*
 * Connects a view to the settings notifier: start() finds it and passes its change signal on,
 * settings() reads its state, and the setters hand their writes to storeDetached(), which reports
 * a failure in the snack bar.
 */
#include "ui/settings/settings_view_controller.h"

#include "core/coro.h"
#include "core/settings/settings_notifier.h"
#include "ui/snack_bar.h"

namespace vv::ui {

SettingsViewController::SettingsViewController(QObject *parent) : PageController(parent) {}

SettingsViewController::~SettingsViewController() = default;

void SettingsViewController::start()
{
    notifier_ = &read(settingsProvider);
    connect(notifier_, &SettingsNotifier::changed, this, &SettingsViewController::settingsChanged);
    Q_EMIT settingsChanged();
}

const SettingsState &SettingsViewController::settings() const
{
    // Bindings may read before start(), and the QPointer turns null if the notifier is deleted;
    // both get these defaults.
    static const SettingsState none;
    return notifier_ ? notifier_->state() : none;
}

SettingsNotifier &SettingsViewController::notifier() const { return read(settingsProvider); }

void SettingsViewController::storeDetached(QCoro::Task<void> write)
{
    startDetached(storeShowingFailure(std::move(write)), loggers::init(), QStringLiteral("Storing a setting failed"));
}

QCoro::Task<void> SettingsViewController::storeShowingFailure(QCoro::Task<void> write)
{
    QPointer<SettingsViewController> self(this);
    // Also once the view has closed (a cancelled colour dialog stores as it closes): the setting
    // belongs to the whole program.
    QPointer<SnackBarController> snackBars(&ui().snackBars());
    const auto stored = co_await captured(std::move(write));
    // Index 0 is success; index 1 holds the exception shown below.
    if (stored.index() == 0)
        co_return;
    if (self)
        Q_EMIT self->settingsChanged();
    if (snackBars)
        snackBars->showError(log::describe(std::get<1>(stored)));
}

void SettingsViewController::setConfirmPowerActions(bool on) { storeDetached(notifier().setConfirmPowerActions(on)); }

void SettingsViewController::setSaveHistory(bool on) { storeDetached(notifier().setSaveHistory(on)); }

} // namespace vv::ui
