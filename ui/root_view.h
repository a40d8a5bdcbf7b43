#pragma once
// The root view: the QML engine with the module's Main.qml.
#include <QQmlApplicationEngine>
#include <memory>

namespace vv::ui {

class UiServices;

class RootView {
public:
    // services: the ones the view uses, kept by the caller; none: the engine makes its own.
    explicit RootView(UiServices *services = nullptr);
    ~RootView();
    // Loads qrc:/Velvane/Main.qml; false when it did not load.
    bool load();
    QQmlApplicationEngine &engine() { return *engine_; }
    UiServices &services();

private:
    std::unique_ptr<QQmlApplicationEngine> engine_;
};

// Picks the Material style unless the user chose one.
void applyDefaultStyle();
// The root view, loaded; none when Main.qml failed to load.
std::unique_ptr<RootView> startRootView(UiServices *services = nullptr);

} // namespace vv::ui
