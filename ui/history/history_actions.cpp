#include "ui/history/history_actions.h"

#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"
#include "core/stores/power_history.h"
#include "ui/dialogs.h"
#include "ui/history/history_filters.h"
#include "ui/history/history_presentation.h"
#include "ui/icons.h"
#include "ui/page_controller.h"
#include "ui/snack_bar.h"

#include <QVariantList>

namespace vv::ui {

namespace {
TranslationsPtr texts() { return LocaleSettings::instance().currentTranslations(); }
} // namespace

SelectedHistoryFilter &selectedHistoryFilter()
{
    static SelectedHistoryFilter filter;
    return filter;
}

QCoro::Task<void> confirmClearHistory(PageController *page, bool all, std::optional<QString> name,
                                      std::optional<QString> fingerprint, std::optional<QString> address)
{
    QPointer<PageController> self(page);
    if (!self || !self->mounted())
        co_return;
    PowerHistoryNotifier &history = self->read(powerHistoryProvider);
    if (history.state().isEmpty())
        co_return;
    const QString device = name.value_or(fingerprint.value_or(QString()));
    const QString title = all ? texts()->confirm().clearHistory() : texts()->confirm().clearHistoryFor(device);
    // Tasks are made before their co_await: g++ 12 destroys the temporaries of a call inside one twice.
    QCoro::Task<std::optional<bool>> asking =
        showConfirmDialog(self->ui().navigator(), title, texts()->confirm().cannotBeUndone());
    if (co_await std::move(asking) != true)
        co_return;
    if (all) {
        co_await history.clearHistory();
    } else {
        const HistoryDeviceKey key{fingerprint, fingerprint ? std::nullopt : address};
        QCoro::Task<void> removing =
            history.removeHistoryWhere([key](const PowerHistoryEntry &entry) { return belongsTo(entry, key); });
        co_await std::move(removing);
    }
    if (!stillMounted(self))
        co_return;
    self->ui().snackBars().showInfo(all ? texts()->notice().historyCleared() : texts()->notice().historyClearedFor(device));
}

QCoro::Task<void> confirmClearHistory(PageController *page, SelectedHistoryFilter filter)
{
    return confirmClearHistory(page, filter.index == -1, filter.name, filter.fingerprint, filter.address);
}

QCoro::Task<bool> deleteSelectedHistory(PageController *page, QSet<QString> ids)
{
    QPointer<PageController> self(page);
    if (ids.isEmpty() || !self)
        co_return false;
    PowerHistoryNotifier &history = self->read(powerHistoryProvider);
    QCoro::Task<std::optional<bool>> asking =
        showConfirmDialog(self->ui().navigator(), texts()->confirm().deleteSelected(), texts()->confirm().cannotBeUndone());
    if (co_await std::move(asking) != true)
        co_return false;
    QCoro::Task<void> removing =
        history.removeHistoryWhere([ids](const PowerHistoryEntry &entry) { return ids.contains(entry.id); });
    co_await std::move(removing);
    if (stillMounted(self)) {
        const auto t = texts();
        self->ui().snackBars().showInfo(ids.size() == 1 ? t->notice().deleted() : t->notice().deletedCount(ids.size()));
    }
    co_return true;
}

bool canRepeatHistoryEntry(const PowerHistoryEntry &entry) { return !historyDeviceKey(entry).address; }

QCoro::Task<bool> showHistoryEntrySheet(PageController *page, HistoryItem item)
{
    QPointer<PageController> self(page);
    if (!self)
        co_return false;
    const HistoryEntryView view = makeHistoryEntryView(*texts(), item.entry, item.deviceName);
    const bool failed = view.result != PowerHistoryResult::performed;
    QVariantList details;
    for (const HistoryDetail &detail : view.details) {
        details.append(QVariantMap{
            {QStringLiteral("text"), detail.text},
            {QStringLiteral("icon"), historyDetailIconName(detail, view)},
            {QStringLiteral("error"), failed && detail.kind == HistoryDetailKind::status},
        });
    }
    RouteSpec sheet{RouteKind::Sheet,
                    Navigator::kitUrl(QStringLiteral("HistoryEntrySheet.qml")),
                    {{QStringLiteral("title"), view.title},
                     {QStringLiteral("details"), details},
                     {QStringLiteral("canRepeat"), canRepeatHistoryEntry(item.entry)}},
                    PageTransition::Material};
    QCoro::Task<std::optional<QVariant>> showing = self->ui().navigator().push(std::move(sheet));
    const std::optional<QVariant> result = co_await std::move(showing);
    co_return result && result->toString() == QLatin1String("repeat") && canRepeatHistoryEntry(item.entry);
}

} // namespace vv::ui
