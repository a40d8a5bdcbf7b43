#include "ui/settings/settings_view_controller.h"

#include "core/coro.h"
#include "core/settings/settings_notifier.h"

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
    static const SettingsState none;
    return notifier_ ? notifier_->state() : none;
}

SettingsNotifier &SettingsViewController::notifier() const { return read(settingsProvider); }

void SettingsViewController::storeDetached(QCoro::Task<void> write)
{
    startDetached(std::move(write), loggers::init(), QStringLiteral("Storing a setting failed"));
}

void SettingsViewController::setConfirmPowerActions(bool on) { storeDetached(notifier().setConfirmPowerActions(on)); }

void SettingsViewController::setSaveHistory(bool on) { storeDetached(notifier().setSaveHistory(on)); }

} // namespace vv::ui
