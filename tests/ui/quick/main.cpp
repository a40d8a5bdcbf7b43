// Runs the Qt Quick tests of the UI kit (tst_*.qml beside this file) offscreen.
// moc predefines "linux", which enums.h uses as a value name.
#ifndef Q_MOC_RUN
#    include "core/models/enums.h"
#endif
#include "ui/root_view.h"
#include "ui/theme_controller.h"
#include "ui/ui_services.h"

#include <QQmlEngine>
#include <QtQuickTest>

namespace {
// Lets a test pick the theme mode, which the settings set in the application.
class ThemeSwitch : public QObject {
    Q_OBJECT
public:
    explicit ThemeSwitch(QQmlEngine *engine) : engine_(engine) {}
    Q_INVOKABLE void setMode(const QString &mode)
    {
        if (const auto m = vv::themeModeFromName(mode))
            vv::ui::UiServices::forEngine(engine_).theme().setThemeMode(*m);
    }

private:
    QQmlEngine *engine_;
};
} // namespace

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable()
    {
        vv::ui::applyDefaultStyle();
        qmlRegisterSingletonType<ThemeSwitch>("VelvaneTest", 1, 0, "ThemeSwitch",
                                              [](QQmlEngine *engine, QJSEngine *) { return new ThemeSwitch(engine); });
    }
    void qmlEngineAvailable(QQmlEngine *engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
};

QUICK_TEST_MAIN_WITH_SETUP(ui_quick, Setup)

#include "main.moc"
