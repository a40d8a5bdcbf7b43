#pragma once
// The window operation the show route asks for.
#include "core/providers.h"

#include <functional>
#include <utility>

namespace vv {

class WindowShellAccess {
public:
    virtual ~WindowShellAccess() = default;
    virtual void showWindow() = 0;
};

// The host's own show-window function; an empty one shows nothing (a headless instance).
class ShowWindowFunction final : public WindowShellAccess {
public:
    explicit ShowWindowFunction(std::function<void()> show) : show_(std::move(show)) {}
    void showWindow() override
    {
        if (show_)
            show_();
    }

private:
    std::function<void()> show_;
};

inline const Provider<WindowShellAccess> windowShellProvider{QStringLiteral("windowShellProvider"), nullptr};

} // namespace vv
