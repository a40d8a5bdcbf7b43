#pragma once
// What the host program hands to the application: both live as long as the process.
#include "core/native/native_channel.h"
#include "core/native/system_events.h"

namespace vv {

struct HostServices {
    NativeChannel &channel;
    SystemEvents &systemEvents;
};

} // namespace vv
