#include "net/power/power_texts.h"

#include <QHash>

namespace vv {

namespace {
// The subject of the received and failed notices.
QString commandSubject(PowerAction action)
{
    switch (action) {
    case PowerAction::wake: return QStringLiteral("Wake signal");
    case PowerAction::keepAwakeStop: return QStringLiteral("Stop keep awake command");
    default: {
        EnglishPowerTexts texts;
        return texts.actionLabel(action) + QStringLiteral(" command");
    }
    }
}
} // namespace

QString EnglishPowerTexts::actionLabel(PowerAction action) const
{
    switch (action) {
    case PowerAction::wake: return QStringLiteral("Wake");
    case PowerAction::sleep: return QStringLiteral("Sleep");
    case PowerAction::lock: return QStringLiteral("Lock");
    case PowerAction::displayOn: return QStringLiteral("Display on");
    case PowerAction::displayOff: return QStringLiteral("Display off");
    case PowerAction::restart: return QStringLiteral("Restart");
    case PowerAction::shutdown: return QStringLiteral("Shut down");
    case PowerAction::logout: return QStringLiteral("Log out");
    case PowerAction::keepAwake: return QStringLiteral("Keep awake");
    case PowerAction::keepAwakeStop: return QStringLiteral("Keep awake off");
    }
    return {};
}

QString EnglishPowerTexts::receivedNotice(PowerAction action, const QString &name) const
{
    return commandSubject(action) + QStringLiteral(" received from ") + name;
}

QString EnglishPowerTexts::failedNotice(PowerAction action, const QString &name, const QString &error) const
{
    return commandSubject(action) + QStringLiteral(" from ") + name + QStringLiteral(" failed: ") + error;
}

QString EnglishPowerTexts::reasonText(const QString &code) const
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("malformed"), QStringLiteral("Request was malformed")},
        {QStringLiteral("action-mismatch"), QStringLiteral("Request did not match the action")},
        {QStringLiteral("unpaired"), QStringLiteral("Devices are not paired")},
        {QStringLiteral("no-permission"), QStringLiteral("No permission")},
        {QStringLiteral("rate-limit"), QStringLiteral("Too many requests")},
        {QStringLiteral("invalid-duration"), QStringLiteral("Invalid duration")},
        {QStringLiteral("invalid-state"), QStringLiteral("Invalid state")},
        {QStringLiteral("invalid-display-state"), QStringLiteral("Invalid display state")},
        {QStringLiteral("unsupported"), QStringLiteral("Unsupported on this device")},
        {QStringLiteral("bad-request"), QStringLiteral("Invalid request")},
        {QStringLiteral("server-error"), QStringLiteral("Action failed")},
        {QStringLiteral("network-error"), QStringLiteral("Device could not be reached")},
        {QStringLiteral("request-failed"), QStringLiteral("Request failed")},
    };
    return texts.value(code, code);
}

QString EnglishPowerTexts::keepAwakeStoppedAutomatically() const { return QStringLiteral("Keep awake stopped automatically"); }

QString EnglishPowerTexts::thisDeviceName() const { return QStringLiteral("This Device"); }

PowerTexts::Prompt EnglishPowerTexts::accessibilityPrompt() const
{
    return {QStringLiteral("Accessibility Access"),
            QStringLiteral("Grant Accessibility permission so Velvane can lock this Mac from local and paired remote devices."),
            QStringLiteral("Open Settings")};
}

PowerTexts::Prompt EnglishPowerTexts::automationPrompt() const
{
    return {QStringLiteral("Automation Access"),
            QStringLiteral("Grant Automation permission so Velvane can restart, shut down, and log out this Mac through System Events."),
            QStringLiteral("Open Settings")};
}

} // namespace vv
