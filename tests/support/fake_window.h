/*
 * Stands in for the real window and its saved geometry, keeping both in plain public fields that a
 * test sets and reads directly. Window calls that change something go through one helper that logs
 * the name, throws if the test listed that name as failing, and otherwise changes the fields. The
 * store likewise either refuses a write or records it and serves it back on the next read.
 */
#pragma once
// A window manager and geometry store that record what the shell does, with failures on demand.
#include "core/startup/window_shell.h"

#include <QSet>
#include <QStringList>
#include <stdexcept>

namespace vv::test {

class FakeWindowManager final : public WindowManager {
public:
    void show() override
    {
        step(QStringLiteral("show"), [&] {
            visible = true;
            minimized = false;
        });
    }
    void hide() override
    {
        step(QStringLiteral("hide"), [&] { visible = false; });
    }
    void focus() override
    {
        step(QStringLiteral("focus"), [&] { focused = true; });
    }
    void minimize() override
    {
        step(QStringLiteral("minimize"), [&] { minimized = true; });
    }
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    bool isFocused() const override { return focused; }
    QPointF position() const override { return pos; }
    QSizeF size() const override { return sz; }
    void setPosition(const QPointF &p) override
    {
        step(QStringLiteral("setPosition"), [&] { pos = p; });
    }
    void setSize(const QSizeF &s) override
    {
        step(QStringLiteral("setSize"), [&] { sz = s; });
    }
    void setMinimumSize(const QSizeF &s) override
    {
        step(QStringLiteral("setMinimumSize"), [&] { minimum = s; });
    }
    void center() override
    {
        // Sets only the flag; pos keeps its value, so a test checks centring through centred.
        step(QStringLiteral("center"), [&] { centred = true; });
    }
    void setSkipTaskbar(bool skip) override
    {
        step(QStringLiteral("setSkipTaskbar"), [&] { skipTaskbar = skip; });
    }
    void setPreventClose(bool on) override
    {
        step(QStringLiteral("setPreventClose"), [&] { preventClose = on; });
    }
    void setBrightness(Brightness b) override
    {
        step(QStringLiteral("setBrightness"), [&] { brightness = b; });
    }
    void destroy() override
    {
        step(QStringLiteral("destroy"), [&] {
            destroyed = true;
            visible = false;
        });
    }
    // With an empty screens list this is a default DisplayInfo, as value() does not fail on a bad
    // index.
    DisplayInfo primaryDisplay() const override { return screens.value(0); }
    QList<DisplayInfo> displays() const override { return screens; }

    QStringList calls;
    // Holds the exact names passed to step(), such as setSize.
    QSet<QString> failing; // operations that throw
    bool visible = false, minimized = false, focused = false, centred = false, skipTaskbar = false;
    bool preventClose = false, destroyed = false;
    // Empty until setBrightness() succeeds.
    std::optional<Brightness> brightness;
    QPointF pos{100, 100};
    QSizeF sz{820, 680};
    QSizeF minimum;
    QList<DisplayInfo> screens{DisplayInfo{QSizeF(1920, 1080), QPointF(0, 0), QSizeF(1920, 1050)}};

private:
    template <typename F> void step(const QString &name, F &&apply)
    {
        // Logged before the failure check, so calls also lists attempts that threw and left the
        // state unchanged.
        calls << name;
        if (failing.contains(name))
            throw std::runtime_error(name.toStdString() + " failed");
        apply();
    }
};

class FakeGeometryStore final : public WindowGeometryStore {
public:
    std::optional<QString> windowDimensions() const override { return json; }
    LegacyWindowKeys legacyWindowKeys() const override { return legacy; }
    QCoro::Task<void> setWindowDimensions(QString value) override
    {
        // This is a coroutine, so the exception is held in the task and thrown where it is
        // awaited; writes and json stay as they were.
        if (failWrites)
            throw std::runtime_error("store refused the write");
        writes << value;
        json = value;
        co_return;
    }
    std::optional<QString> json;
    LegacyWindowKeys legacy;
    QStringList writes;
    bool failWrites = false;
};

} // namespace vv::test
