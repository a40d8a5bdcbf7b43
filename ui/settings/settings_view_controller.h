#pragma once
// The settings as a view shows them (the quick options sheet uses it as it is, the settings page
// builds on it): every value read from the settings notifier whenever it changes, every switch
// stored at once. Nothing is kept here, so a change made anywhere shows at once.
#include "core/models/states.h"
#include "core/settings/settings_notifier.h"
#include "ui/page_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace vv::ui {

class SettingsViewController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool confirmPowerActions READ confirmPowerActions NOTIFY settingsChanged)
    Q_PROPERTY(bool saveHistory READ saveHistory NOTIFY settingsChanged)
public:
    explicit SettingsViewController(QObject *parent = nullptr);
    ~SettingsViewController() override;

    bool confirmPowerActions() const { return settings().confirmPowerActions; }
    bool saveHistory() const { return settings().saveHistory; }

    Q_INVOKABLE void setConfirmPowerActions(bool on);
    Q_INVOKABLE void setSaveHistory(bool on);

    // The current settings; the defaults until the controller has started.
    const SettingsState &settings() const;

Q_SIGNALS:
    void settingsChanged();

protected:
    void start() override;
    // The services are known: start() has run.
    bool started() const { return notifier_ != nullptr; }
    SettingsNotifier &notifier() const;
    // A setter nobody waits for. A failed write shows its error, and the controls, which show what
    // was asked for, the stored value again.
    void storeDetached(QCoro::Task<void> write);

private:
    QCoro::Task<void> storeShowingFailure(QCoro::Task<void> write);

    QPointer<SettingsNotifier> notifier_;
};

} // namespace vv::ui
