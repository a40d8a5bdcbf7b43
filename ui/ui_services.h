#pragma once
// The UI's long-lived controllers for one QML engine; the QML singletons hand these out.
#include "core/clock.h"

#include <QObject>

class QQmlEngine;

namespace vv::ui {

class Navigator;
class SnackBarController;
class ThemeController;
class RootController;
class KitTexts;

class UiServices : public QObject {
    Q_OBJECT
public:
    // The engine's services, made with the real timers on first use.
    static UiServices &forEngine(QQmlEngine *engine);
    // Gives the engine services on the given timers; call before anything of the module loads.
    static UiServices &install(QQmlEngine *engine, Timers &timers);

    Navigator &navigator() { return *navigator_; }
    SnackBarController &snackBars() { return *snackBars_; }
    ThemeController &theme() { return *theme_; }
    RootController &root() { return *root_; }
    KitTexts &texts() { return *texts_; }

    Navigator *navigatorForQml();
    SnackBarController *snackBarsForQml();
    ThemeController *themeForQml();
    RootController *rootForQml();
    KitTexts *textsForQml();

private:
    UiServices(Timers &timers, QObject *parent);

    Navigator *navigator_;
    SnackBarController *snackBars_;
    ThemeController *theme_;
    RootController *root_;
    KitTexts *texts_;
};

} // namespace vv::ui
