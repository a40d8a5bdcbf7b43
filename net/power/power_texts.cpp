/*
 * Supplies the wording of power notices, error reasons and permission prompts by forwarding to the
 * translations. No text is kept here, so a language change shows at the next call, while strings
 * already returned keep the old language.
 */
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

QString TranslatedPowerTexts::reasonText(const QString &code) const { return powerErrorText(*current(), code); }

QString TranslatedPowerTexts::keepAwakeStoppedAutomatically() const
{
    return current()->notice().keepAwakeStoppedAutomatically();
}

QString TranslatedPowerTexts::thisDeviceName() const
{
    // The lookup takes the enum's integer value, hence the cast.
    return current()->deviceTypes().value(int(DeviceType::thisDevice));
}

PowerTexts::Prompt TranslatedPowerTexts::accessibilityPrompt() const
{
    // One fetch serves all three strings, so title, body and button share a language.
    const TranslationsPtr t = current();
    const auto &g = t->accessibilityAccess();
    return {g.title(), g.body(), g.openSettings()};
}

PowerTexts::Prompt TranslatedPowerTexts::automationPrompt() const
{
    // Fetched once, as in accessibilityPrompt.
    const TranslationsPtr t = current();
    const auto &g = t->automationAccess();
    return {g.title(), g.body(), g.openSettings()};
}

} // namespace vv
