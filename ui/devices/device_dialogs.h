#pragma once
// The devices pages' dialogs as awaitable calls.
#include "core/models/favorite_device.h"
#include "ui/devices/device_rules.h"
#include "ui/navigator.h"

#include <QCoroTask>
#include <optional>

namespace vv::ui {

// The device edit panel for `favorite`: its edits on "OK", none on "Cancel" or dismissal.
QCoro::Task<std::optional<FavoriteEdits>> showDeviceEditPanel(Navigator &navigator, FavoriteDevice favorite);

// The dialog that looks a device up by its address; completes when it has closed.
QCoro::Task<void> showManualAddDeviceDialog(Navigator &navigator);

// A favourite handed to a view as a route property, and read back by its controller.
QVariant favoriteValue(const FavoriteDevice &favorite);
std::optional<FavoriteDevice> favoriteFromValue(const QVariant &value);

} // namespace vv::ui
