#pragma once
// The window operation the show route asks for.
#include "core/providers.h"

namespace vv {

class WindowShellAccess {
public:
    virtual ~WindowShellAccess() = default;
    virtual void showWindow() = 0;
};

inline const Provider<WindowShellAccess> windowShellProvider{QStringLiteral("windowShellProvider"), nullptr};

} // namespace vv
