#pragma once
// Adding a device: the dialog of the nearby devices that are no favourite yet, and the dialog
// that looks a device up by its address.
#include "core/models/device.h"
#include "ui/page_controller.h"

#include <QCoroTask>
#include <QVariantList>

namespace vv::ui {

class AddDeviceDialogController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    // The nearby devices no favourite has, in the list's order: fingerprint, alias, deviceType.
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY candidatesChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY candidatesChanged)
public:
    explicit AddDeviceDialogController(QObject *parent = nullptr);

    QVariantList candidates() const;
    bool scanning() const;

    // Closes the dialog, then pairs; the tap counts as the confirmation.
    QCoro::Task<void> pairNearbyDevice(Device device);
    // Closes the dialog, then shows the look-up by address.
    QCoro::Task<void> openManualAddDialog();

    Q_INVOKABLE void pair(const QString &fingerprint);
    Q_INVOKABLE void lookUpAddress();
    Q_INVOKABLE void scan();

Q_SIGNALS:
    void candidatesChanged();

protected:
    // A smart scan once the dialog is up.
    void start() override;

private:
    QList<Device> candidateDevices() const;
    std::unique_ptr<TimerHandle> scanSoon_;
};

class ManualAddDeviceController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Once a look-up found nothing; stays for the rest of the dialog's life.
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    // The text under the field: why the address is not usable, else "Failed to connect" once a
    // look-up failed, else empty.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // "Port is optional, default is <port>."
    Q_PROPERTY(QString portHint READ portHint NOTIFY changed)
public:
    explicit ManualAddDeviceController(QObject *parent = nullptr);

    bool busy() const { return busy_; }
    bool failed() const { return failed_; }
    QString errorText() const;
    QString portHint() const;

    // Nothing for an empty text or while a look-up runs; an unusable address is reported in the
    // dialog; a device found there closes the dialog and is paired after the confirmation sheet.
    QCoro::Task<void> lookUpAddress(QString text);
    Q_INVOKABLE void submit(const QString &text);

Q_SIGNALS:
    void changed();

protected:
    void start() override;

private:
    bool busy_ = false;
    bool failed_ = false;
    QString invalid_;
};

} // namespace vv::ui
