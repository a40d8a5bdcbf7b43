#pragma once
// The window operations the shell needs, over the one application window. Implementations may
// throw from any operation; the shell catches and logs what the user need not see.
#include "core/startup/window_geometry.h"

#include <QList>
#include <QPointF>
#include <QSizeF>

namespace vv {

enum class Brightness { light, dark };

class WindowManager {
public:
    virtual ~WindowManager() = default;

    // Shows the window, restoring it first when minimised.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void minimize() = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isFocused() const = 0;
    virtual QPointF position() const = 0;
    virtual QSizeF size() const = 0;
    virtual void setPosition(const QPointF &position) = 0;
    virtual void setSize(const QSizeF &size) = 0;
    virtual void setMinimumSize(const QSizeF &size) = 0;
    virtual void center() = 0;
    virtual void setSkipTaskbar(bool skip) = 0;
    // While on, a close request reaches the shell as an event instead of closing the window.
    virtual void setPreventClose(bool prevent) = 0;
    // Light or dark window decoration; nothing where the platform has no such control.
    virtual void setBrightness(Brightness brightness) = 0;
    // Destroys the window, which ends the application.
    virtual void destroy() = 0;

    virtual DisplayInfo primaryDisplay() const = 0;
    virtual QList<DisplayInfo> displays() const = 0;
};

} // namespace vv
