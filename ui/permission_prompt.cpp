/*
 * Gives services without a view a way to ask and tell the user something: confirmations become
 * sheets on the navigator, and pairing notices become snack bars. Both adapters hold their targets
 * through QPointer, so a service may keep an adapter longer than the UI lives. It then gets
 * nullopt or false as the answer, and notices are dropped. Services obtain the adapters as shared
 * pointers from the two factory functions at the end.
 */
#include "ui/permission_prompt.h"

#include "ui/dialogs.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/ui_services.h"

#include <QPointer>

namespace vv::ui {

namespace {

class NavigatorPromptContext final : public PermissionPromptContext {
public:
    NavigatorPromptContext(Navigator &navigator, std::function<bool()> alsoMounted)
        : navigator_(&navigator), alsoMounted_(std::move(alsoMounted))
    {}
    // The navigator keeps its routes while the window is in the tray: the sheet shows with it.
    bool mounted() const override { return navigator_ && (!alsoMounted_ || alsoMounted_()); }
    QCoro::Task<std::optional<bool>> showConfirmSheet(QString title, QString message, QString confirmLabel,
                                                      bool destructive) override
    {
        // With the navigator gone no sheet can open; nullopt lets the caller tell that apart from
        // a sheet answered with false.
        if (!navigator_)
            co_return std::nullopt;
        co_return co_await ui::showConfirmSheet(*navigator_, std::move(title), std::move(message),
                                                std::move(confirmLabel), destructive);
    }

private:
    QPointer<Navigator> navigator_;
    std::function<bool()> alsoMounted_;
};

class NavigatorPairingUi final : public PairingUi {
public:
    explicit NavigatorPairingUi(UiServices &ui) : navigator_(&ui.navigator()), snackBars_(&ui.snackBars()) {}
    bool mounted() const override { return navigator_ != nullptr; }
    QCoro::Task<bool> confirm(QString title, QString message, QString confirmLabel) override
    {
        if (!navigator_)
            co_return false;
        const std::optional<bool> answer = co_await ui::showConfirmSheet(
            *navigator_, std::move(title), std::move(message), std::move(confirmLabel), false);
        // A sheet that closes without an answer counts as a refusal, so pairing goes on only after
        // an explicit true.
        co_return answer.value_or(false);
    }
    void showInfo(const QString &message) override
    {
        if (snackBars_)
            snackBars_->showInfo(message);
    }
    void showError(const QString &message) override
    {
        if (snackBars_)
            snackBars_->showError(message);
    }

private:
    QPointer<Navigator> navigator_;
    QPointer<SnackBarController> snackBars_;
};

} // namespace

// The context keeps `alsoMounted` for its whole life and calls it on each mounted() while the
// navigator lives, so the function must stay callable after the page it asks about is gone.
std::shared_ptr<PermissionPromptContext> navigatorPromptContext(Navigator &navigator, std::function<bool()> alsoMounted)
{
    return std::make_shared<NavigatorPromptContext>(navigator, std::move(alsoMounted));
}

std::shared_ptr<PairingUi> navigatorPairingUi(UiServices &ui) { return std::make_shared<NavigatorPairingUi>(ui); }

} // namespace vv::ui
