#include "ui/permission_prompt.h"

#include "ui/dialogs.h"
#include "ui/navigator.h"

#include <QPointer>

namespace vv::ui {

namespace {

class NavigatorPromptContext final : public PermissionPromptContext {
public:
    NavigatorPromptContext(Navigator &navigator, std::function<bool()> alsoMounted)
        : navigator_(&navigator), alsoMounted_(std::move(alsoMounted))
    {
    }
    bool mounted() const override { return navigator_ && navigator_->hasView() && (!alsoMounted_ || alsoMounted_()); }
    QCoro::Task<std::optional<bool>> showConfirmSheet(QString title, QString message, QString confirmLabel,
                                                      bool destructive) override
    {
        if (!navigator_)
            co_return std::nullopt;
        co_return co_await ui::showConfirmSheet(*navigator_, std::move(title), std::move(message),
                                                std::move(confirmLabel), destructive);
    }

private:
    QPointer<Navigator> navigator_;
    std::function<bool()> alsoMounted_;
};

} // namespace

std::shared_ptr<PermissionPromptContext> navigatorPromptContext(Navigator &navigator, std::function<bool()> alsoMounted)
{
    return std::make_shared<NavigatorPromptContext>(navigator, std::move(alsoMounted));
}

} // namespace vv::ui
