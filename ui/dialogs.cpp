#include "ui/dialogs.h"

namespace vv::ui {

std::optional<bool> boolResult(const std::optional<QVariant> &result)
{
    if (!result || result->typeId() != QMetaType::Bool)
        return std::nullopt;
    return result->toBool();
}

QCoro::Task<std::optional<bool>> showConfirmDialog(Navigator &navigator, QString title, QString message)
{
    RouteSpec routeSpec{RouteKind::Dialog,
                        Navigator::kitUrl(QStringLiteral("ConfirmDialog.qml")),
                        {{QStringLiteral("title"), title}, {QStringLiteral("message"), message}},
                        PageTransition::Material};
    co_return boolResult(co_await navigator.push(std::move(routeSpec)));
}

QCoro::Task<std::optional<bool>> showConfirmSheet(Navigator &navigator, QString title, QString message,
                                                  QString confirmLabel, bool destructive)
{
    RouteSpec routeSpec{RouteKind::Sheet,
                        Navigator::kitUrl(QStringLiteral("ConfirmSheet.qml")),
                        {{QStringLiteral("title"), title},
                         {QStringLiteral("message"), message},
                         {QStringLiteral("confirmLabel"), confirmLabel},
                         {QStringLiteral("destructive"), destructive}},
                        PageTransition::Material};
    const auto result = boolResult(co_await navigator.push(std::move(routeSpec)));
    // The sheet answers true or nothing.
    if (result && *result)
        co_return true;
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> showTextInputDialog(Navigator &navigator, QString title, QString initialValue,
                                                        bool numeric)
{
    RouteSpec routeSpec{RouteKind::Dialog,
                        Navigator::kitUrl(QStringLiteral("TextInputDialog.qml")),
                        {{QStringLiteral("title"), title},
                         {QStringLiteral("initialValue"), initialValue},
                         {QStringLiteral("numeric"), numeric}},
                        PageTransition::Material};
    const std::optional<QVariant> result = co_await navigator.push(std::move(routeSpec));
    if (!result || result->typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return result->toString().trimmed();
}

} // namespace vv::ui
