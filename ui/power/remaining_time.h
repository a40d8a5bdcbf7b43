#pragma once
// The keep-awake time left, as the sheet's tile and the banner write it.
#include "core/clock.h"
#include "net/power/keep_awake.h"

#include <QString>

namespace vv::ui {

// Whole seconds limited to 0..86400: "mm:ss" below one hour, "h:mm:ss" from one hour on.
QString formatRemaining(Millis remaining);

// The status's end minus now, at least zero; zero without an end.
Millis remainingOf(const KeepAwakeStatus &status, const Clock &clock);

} // namespace vv::ui
