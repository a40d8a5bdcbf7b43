#pragma once
// Starting at login, kept in line with the `autostart` setting through the host's login items.
#include <QCoroTask>

namespace vv {

class NativeChannel;

// True when the system's autostart now matches enable (or already did); false on any failure.
// Never throws.
QCoro::Task<bool> syncAutoStart(NativeChannel &channel, bool enable);

} // namespace vv
