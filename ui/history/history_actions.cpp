#include "ui/history/history_actions.h"

#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/stores/power_history.h"
#include "ui/dialogs.h"
#include "ui/page_controller.h"
#include "ui/snack_bar.h"

namespace vv::ui {

SelectedHistoryFilter &selectedHistoryFilter()
{
    static SelectedHistoryFilter filter;
    return filter;
}

QCoro::Task<void> confirmClearHistory(PageController *page, bool all, std::optional<QString> name,
                                      std::optional<QString> fingerprint)
{
    QPointer<PageController> self(page);
    if (!self || !self->mounted())
        co_return;
    PowerHistoryNotifier &history = self->read(powerHistoryProvider);
    if (history.state().isEmpty())
        co_return;
    const auto texts = LocaleSettings::instance().currentTranslations();
    const QString device = name.value_or(fingerprint.value_or(QString()));
    const QString title = all ? texts->confirm().clearHistory() : texts->confirm().clearHistoryFor(device);
    Navigator &navigator = self->ui().navigator();
    const std::optional<bool> answer = co_await showConfirmDialog(navigator, title, texts->confirm().cannotBeUndone());
    if (answer != true)
        co_return;
    if (all) {
        co_await history.clearHistory();
    } else {
        co_await history.removeHistoryWhere(
            [fingerprint](const PowerHistoryEntry &entry) { return entry.fingerprint == fingerprint; });
    }
    if (!stillMounted(self))
        co_return;
    const auto now = LocaleSettings::instance().currentTranslations();
    self->ui().snackBars().showInfo(all ? now->notice().historyCleared() : now->notice().historyClearedFor(device));
}

} // namespace vv::ui
