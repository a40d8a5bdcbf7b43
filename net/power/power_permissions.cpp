/*
 * Turns two permission errors of the host into a confirmation sheet that leads to the matching
 * settings page. The error is reduced to a code, handleCode picks the prompt and starts it
 * detached, and showDialog waits for the user's answer before asking the host to open the
 * settings. An accessibility error is first checked against the host's current state. One flag
 * shared by the whole process keeps a second sheet from opening over the first.
 */
#include "net/power/power_permissions.h"

#include "core/coro.h"
#include "core/log.h"

namespace vv {

namespace {
bool showing = false;

// Ties the flag to showDialog's coroutine frame, so it is cleared on a normal end, on an exception
// and when the suspended coroutine is destroyed.
struct ShowingMark {
    ShowingMark() { showing = true; }
    ~ShowingMark() { showing = false; }
};
} // namespace

std::optional<QString> permissionErrorCode(const QString &text)
{
    if (text == native::accessibilityNotPermitted || text == native::automationNotPermitted)
        return text;
    return std::nullopt;
}

std::optional<QString> permissionErrorCode(const PowerActionException &error)
{
    return permissionErrorCode(error.code());
}

bool PowerPermissionHelper::dialogShowing() { return showing; }

bool PowerPermissionHelper::handlePermissionError(std::shared_ptr<PermissionPromptContext> context,
                                                  const QString &error)
{
    return handleCode(std::move(context), permissionErrorCode(error));
}

bool PowerPermissionHelper::handlePermissionError(std::shared_ptr<PermissionPromptContext> context,
                                                  const PowerActionException &error)
{
    return handleCode(std::move(context), permissionErrorCode(error));
}

bool PowerPermissionHelper::handleCode(std::shared_ptr<PermissionPromptContext> context,
                                       const std::optional<QString> &code)
{
    // An empty code equals neither constant and falls through to false.
    if (code == native::accessibilityNotPermitted) {
        // The prompt texts are built now and handed over by value, so the detached coroutine needs
        // nothing from this helper. True means the prompt was started; the sheet may still not
        // appear.
        startDetached(checkAccessibility(channel_, std::move(context), texts_.accessibilityPrompt()),
                      loggers::permissionHelper(), QStringLiteral("Accessibility prompt failed"));
        return true;
    }
    if (code == native::automationNotPermitted) {
        // The host cannot tell whether Automation is allowed: no check comes first.
        startDetached(
            showDialog(channel_, std::move(context), texts_.automationPrompt(), native::openAutomationSettings),
            loggers::permissionHelper(), QStringLiteral("Automation prompt failed"));
        return true;
    }
    return false;
}

QCoro::Task<void> PowerPermissionHelper::checkAccessibility(NativeChannel &channel,
                                                            std::shared_ptr<PermissionPromptContext> context,
                                                            PowerTexts::Prompt prompt)
{
    const NativeReply reply = co_await channel.invokeMethod(native::isAccessibilityTrusted);
    // Without a usable answer the permission's state is unknown, so no sheet is shown.
    if (!reply.isValue()) {
        loggers::permissionHelper().warning(QStringLiteral("Failed to check Accessibility permission"),
                                            reply.isError() ? reply.code() + QStringLiteral(": ") + reply.message()
                                                            : QStringLiteral("not implemented"));
        co_return;
    }
    if (reply.isTrue())
        co_return; // granted meanwhile
    loggers::permissionHelper().info(QStringLiteral("Accessibility permission denied"));
    co_await showDialog(channel, std::move(context), std::move(prompt), native::openAccessibilitySettings);
}

QCoro::Task<void> PowerPermissionHelper::showDialog(NativeChannel &channel,
                                                    std::shared_ptr<PermissionPromptContext> context,
                                                    PowerTexts::Prompt prompt, QString settingsMethod)
{
    // Tested this late because the view may have closed during the host check. Nothing suspends
    // between this test and the mark.
    if (showing || !context || !context->mounted())
        co_return;
    ShowingMark mark;
    const std::optional<bool> confirmed =
        co_await context->showConfirmSheet(prompt.title, prompt.message, prompt.confirmLabel, true);
    // A dismissed sheet gives no value, which differs from true, so settings stay closed. The flag
    // remains set until the host has replied.
    if (confirmed == true)
        co_await channel.invokeMethod(settingsMethod);
}

} // namespace vv
