#pragma once
// The UI's long-lived objects for one QML engine, and its way into the provider container: every
// page controller reads the services through container(), exactly as the services read each other.
#include "core/clock.h"
#include "core/providers.h"
#include "ui/kept_states.h"

#include <QJSEngine>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vv::ui {

class Navigator;
class SnackBarController;
class ThemeController;
class RootController;
class Texts;

class UiServices : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Ui)
    QML_SINGLETON
    // False until start-up has built the container: views that read services wait for it.
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
public:
    // Services not bound to an engine (tests build controllers on them).
    UiServices(Timers &timers, Clock &clock, QObject *parent = nullptr);
    ~UiServices() override;

    // The engine's services, made with the real timers and clock on first use.
    static UiServices &forEngine(QQmlEngine *engine);
    // Gives the engine services on the given timers and clock; call before anything of the module loads.
    static UiServices &install(QQmlEngine *engine, Timers &timers, Clock &clock = systemClock());
    // Gives the engine services that outlive it: a scene built again finds the same state.
    static void adopt(QQmlEngine *engine, UiServices &services);
    static UiServices *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // The container start-up built; it outlives the view's use of it (detach before destroying it).
    void attach(ProviderContainer &container);
    void detach();
    bool ready() const { return container_ != nullptr; }
    // Throws ProviderError until attached.
    ProviderContainer &container() const;
    template <typename T> T &read(const Provider<T> &provider) const { return container().read(provider); }

    Timers &timers() const { return timers_; }
    Clock &clock() const { return clock_; }
    Navigator &navigator() const { return *navigator_; }
    SnackBarController &snackBars() const { return *snackBars_; }
    ThemeController &theme() const { return *theme_; }
    RootController &root() const { return *root_; }
    Texts &texts() const { return *texts_; }
    // The root view's window shows or hides; hidden with its scene kept, a snack bar would pass
    // unseen, so it waits as it does in the tray.
    Q_INVOKABLE void setWindowShown(bool shown);

    // The home shell's page state, which outlives the scene.
    KeptStates &keptStates() { return keptStates_; }

Q_SIGNALS:
    void readyChanged();

private:
    void followScreen();

    Timers &timers_;
    Clock &clock_;
    ProviderContainer *container_ = nullptr;
    QObject *attachment_ = nullptr; // context of the connections to the attached services
    Navigator *navigator_;
    SnackBarController *snackBars_;
    ThemeController *theme_;
    Texts *texts_;
    RootController *root_;
    KeptStates keptStates_;
    bool windowShown_ = true;
};

// QML singletons hand out the engine's objects; the engine must not take them over.
template <typename T> T *forQml(T *object)
{
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

} // namespace vv::ui
