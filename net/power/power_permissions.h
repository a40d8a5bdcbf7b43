#pragma once
// Explains a missing macOS privacy permission and offers to open its settings page.
#include "net/power/power_channel.h"
#include "net/power/power_texts.h"

#include <QCoroTask>
#include <memory>
#include <optional>

namespace vv {

// The view a prompt belongs to; the user interface implements it.
class PermissionPromptContext {
public:
    virtual ~PermissionPromptContext() = default;
    virtual bool mounted() const = 0;
    // The confirmation sheet as a modal bottom sheet: true, false, or none when dismissed.
    virtual QCoro::Task<std::optional<bool>> showConfirmSheet(QString title, QString message, QString confirmLabel,
                                                              bool destructive) = 0;
};

// "accessibilityNotPermitted" or "automationNotPermitted" when the text (or the code) is exactly one of them.
std::optional<QString> permissionErrorCode(const QString &text);
std::optional<QString> permissionErrorCode(const PowerActionException &error);

class PowerPermissionHelper {
public:
    PowerPermissionHelper(NativeChannel &channel, const PowerTexts &texts) : channel_(channel), texts_(texts) {}

    // Starts the prompt of a permission error and answers true; false (and nothing happens) for
    // any other error. At most one prompt shows at a time in the whole process.
    bool handlePermissionError(std::shared_ptr<PermissionPromptContext> context, const QString &error);
    bool handlePermissionError(std::shared_ptr<PermissionPromptContext> context, const PowerActionException &error);

    static bool dialogShowing();

private:
    bool handleCode(std::shared_ptr<PermissionPromptContext> context, const std::optional<QString> &code);
    // Static: the channel lives as long as the process, this helper maybe not.
    static QCoro::Task<void> checkAccessibility(NativeChannel &channel,
                                                std::shared_ptr<PermissionPromptContext> context,
                                                PowerTexts::Prompt prompt);
    static QCoro::Task<void> showDialog(NativeChannel &channel, std::shared_ptr<PermissionPromptContext> context,
                                        PowerTexts::Prompt prompt, QString settingsMethod);

    NativeChannel &channel_;
    const PowerTexts &texts_;
};

} // namespace vv
