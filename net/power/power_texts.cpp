#include "net/power/power_texts.h"

#include "core/l10n/action_texts.h"
#include "core/l10n/locale_settings.h"

namespace vv {

namespace {
TranslationsPtr current() { return LocaleSettings::instance().currentTranslations(); }
} // namespace

QString TranslatedPowerTexts::actionLabel(PowerAction action) const { return powerActionLabel(action); }

QString TranslatedPowerTexts::receivedNotice(PowerAction action, const QString &name) const
{
    return actionReceivedNotice(action, name);
}

QString TranslatedPowerTexts::failedNotice(PowerAction action, const QString &name, const QString &error) const
{
    return actionFailedNotice(action, name, error);
}

QString TranslatedPowerTexts::reasonText(const QString &code) const
{
    const TranslationsPtr t = current();
    const auto &r = t->history().reason();
    if (code == QLatin1String("malformed")) return r.malformed();
    if (code == QLatin1String("action-mismatch")) return r.actionMismatch();
    if (code == QLatin1String("unpaired")) return r.unpaired();
    if (code == QLatin1String("no-permission")) return r.noPermission();
    if (code == QLatin1String("rate-limit")) return r.rateLimit();
    if (code == QLatin1String("invalid-duration")) return r.invalidDuration();
    if (code == QLatin1String("invalid-state")) return r.invalidState();
    if (code == QLatin1String("invalid-display-state")) return r.invalidDisplayState();
    if (code == QLatin1String("unsupported")) return r.unsupported();
    if (code == QLatin1String("bad-request")) return r.badRequest();
    if (code == QLatin1String("server-error")) return r.serverError();
    if (code == QLatin1String("network-error")) return r.networkError();
    if (code == QLatin1String("request-failed")) return r.requestFailed();
    return code;
}

QString TranslatedPowerTexts::keepAwakeStoppedAutomatically() const
{
    return current()->notice().keepAwakeStoppedAutomatically();
}

QString TranslatedPowerTexts::thisDeviceName() const
{
    return current()->deviceTypes().value(int(DeviceType::thisDevice));
}

PowerTexts::Prompt TranslatedPowerTexts::accessibilityPrompt() const
{
    const TranslationsPtr t = current();
    const auto &g = t->accessibilityAccess();
    return {g.title(), g.body(), g.openSettings()};
}

PowerTexts::Prompt TranslatedPowerTexts::automationPrompt() const
{
    const TranslationsPtr t = current();
    const auto &g = t->automationAccess();
    return {g.title(), g.body(), g.openSettings()};
}

} // namespace vv
