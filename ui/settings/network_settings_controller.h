#pragma once
// The "Port & Discovery" dialog: OK reads the fields, stores every accepted value through the
// settings notifier in one write, reports what it refused and closes with the port. A write that
// fails stores nothing and leaves the dialog open with its error.
#include "ui/page_controller.h"
#include "ui/settings/settings_input.h"

#include <QCoroTask>
#include <QtQml/qqmlregistration.h>

namespace vv::ui {

class NetworkSettingsController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
public:
    explicit NetworkSettingsController(QObject *parent = nullptr);

    bool saving() const { return saving_; }

    // OK; ignored while a save runs.
    Q_INVOKABLE void save(const QString &port, const QString &multicast, const QString &range, bool multicastScan,
                          bool mdnsScan, bool fullNetScan);
    QCoro::Task<void> saveNetworkSettings(NetworkSettingsForm form);

Q_SIGNALS:
    void savingChanged();

private:
    void setSaving(bool saving);

    bool saving_ = false;
};

} // namespace vv::ui
