#pragma once
// The texts the power routes and the keep-awake period show or record, in the current UI language.
#include "core/models/enums.h"
#include "core/providers.h"

#include <QString>

namespace vv {

class PowerTexts {
public:
    virtual ~PowerTexts() = default;
    virtual QString actionLabel(PowerAction action) const = 0;
    virtual QString receivedNotice(PowerAction action, const QString &name) const = 0;
    virtual QString failedNotice(PowerAction action, const QString &name, const QString &error) const = 0;
    // The history's text for a power error code; the code itself when it has none.
    virtual QString reasonText(const QString &code) const = 0;
    virtual QString keepAwakeStoppedAutomatically() const = 0;
    virtual QString thisDeviceName() const = 0;

    struct Prompt {
        QString title;
        QString message;
        QString confirmLabel;
    };
    virtual Prompt accessibilityPrompt() const = 0;
    virtual Prompt automationPrompt() const = 0;
};

// The texts of the current UI language, read at each call.
class TranslatedPowerTexts final : public PowerTexts {
public:
    QString actionLabel(PowerAction action) const override;
    QString receivedNotice(PowerAction action, const QString &name) const override;
    QString failedNotice(PowerAction action, const QString &name, const QString &error) const override;
    QString reasonText(const QString &code) const override;
    QString keepAwakeStoppedAutomatically() const override;
    QString thisDeviceName() const override;
    Prompt accessibilityPrompt() const override;
    Prompt automationPrompt() const override;
};

inline const Provider<PowerTexts> powerTextsProvider{
    QStringLiteral("powerTextsProvider"), [](ProviderContainer &) { return std::make_shared<TranslatedPowerTexts>(); }};

} // namespace vv
