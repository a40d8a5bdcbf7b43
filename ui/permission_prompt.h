#pragma once
// The prompts of services without a view of their own, over the global navigator: the macOS
// permission prompt (from the root view's notices and from the power actions of a page) and the
// sending side's pairing confirmation and notices.
#include "net/pairing/pairing_services.h"
#include "net/power/power_permissions.h"

#include <functional>
#include <memory>

namespace vv::ui {

class Navigator;
class UiServices;

// Mounted while the navigator lives (shown or in the tray) and `alsoMounted` (when given) holds:
// a prompt that a page started is not shown once that page is gone.
std::shared_ptr<PermissionPromptContext> navigatorPromptContext(Navigator &navigator,
                                                                std::function<bool()> alsoMounted = {});

// Mounted while the UI services live, shown or in the tray: the confirmation sheet and the notices
// then wait for the window, and a request that asks for confirmation is never sent without it.
std::shared_ptr<PairingUi> navigatorPairingUi(UiServices &ui);

} // namespace vv::ui
