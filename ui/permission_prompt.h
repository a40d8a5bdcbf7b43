#pragma once
// The macOS permission prompt as the views show it: a confirmation sheet over the global
// navigator, from the root view's notices and from the power actions of a page.
#include "net/power/power_permissions.h"

#include <functional>
#include <memory>

namespace vv::ui {

class Navigator;

// Mounted while the navigator has its view and `alsoMounted` (when given) holds: a prompt that a
// page started is not shown once that page is gone.
std::shared_ptr<PermissionPromptContext> navigatorPromptContext(Navigator &navigator,
                                                                std::function<bool()> alsoMounted = {});

} // namespace vv::ui
