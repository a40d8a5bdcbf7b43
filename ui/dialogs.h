#pragma once
// Awaitable forms of the shared dialogs and sheets.
#include "ui/navigator.h"

#include <QCoroTask>
#include <optional>

namespace vv::ui {

// true (OK), false (Cancel) or none (dismissed).
QCoro::Task<std::optional<bool>> showConfirmDialog(Navigator &navigator, QString title, QString message);
// true (the confirm button) or none (dismissed).
QCoro::Task<std::optional<bool>> showConfirmSheet(Navigator &navigator, QString title, QString message,
                                                  QString confirmLabel, bool destructive);

// The entered text trimmed (maybe empty), or none when cancelled or dismissed. The numeric form
// admits digits only.
QCoro::Task<std::optional<QString>> showTextInputDialog(Navigator &navigator, QString title, QString initialValue,
                                                        bool numeric = false);

// A bool result of a route, none for anything else.
std::optional<bool> boolResult(const std::optional<QVariant> &result);

} // namespace vv::ui
