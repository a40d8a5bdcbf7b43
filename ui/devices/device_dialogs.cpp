/*
 * Opens the devices dialogs by pushing a route and awaiting its close, and carries favourites in
 * and edits out as QVariants. A variant is unpacked only when it holds exactly the expected type.
 */
#include "ui/devices/device_dialogs.h"

namespace vv::ui {

QVariant favoriteValue(const FavoriteDevice &favorite) { return QVariant::fromValue(favorite); }

std::optional<FavoriteDevice> favoriteFromValue(const QVariant &value)
{
    // The type is compared first because value() would turn a foreign variant into a
    // default-constructed favourite, which looks like a real one.
    if (value.metaType() != QMetaType::fromType<FavoriteDevice>())
        return std::nullopt;
    return value.value<FavoriteDevice>();
}

QCoro::Task<std::optional<FavoriteEdits>> showDeviceEditPanel(Navigator &navigator, FavoriteDevice favorite)
{
    RouteSpec spec{RouteKind::Dialog,
                   Navigator::kitUrl(QStringLiteral("DeviceEditPanel.qml")),
                   {{QStringLiteral("favorite"), favoriteValue(favorite)}},
                   PageTransition::Material};
    const std::optional<QVariant> result = co_await navigator.push(std::move(spec));
    // A dismissal without a result and a result of another type both count as no edits.
    if (!result || result->metaType() != QMetaType::fromType<FavoriteEdits>())
        co_return std::nullopt;
    co_return result->value<FavoriteEdits>();
}

QCoro::Task<void> showManualAddDeviceDialog(Navigator &navigator)
{
    RouteSpec spec{RouteKind::Dialog,
                   Navigator::kitUrl(QStringLiteral("ManualAddDeviceDialog.qml")),
                   {},
                   PageTransition::Material};
    co_await navigator.push(std::move(spec));
}

} // namespace vv::ui
