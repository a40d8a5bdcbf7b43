#include "ui/root_view.h"

#include "core/log.h"
#include "ui/navigator.h"
#include "ui/ui_services.h"

#include <QCoreApplication>
#include <QQuickStyle>
#include <algorithm>

namespace vv::ui {

void applyDefaultStyle()
{
    // QQuickStyle::name() is never empty: with no choice made it names the platform's default
    // (Fusion on Linux), so only a style asked for by the environment or "-style" is kept.
    const QStringList arguments = QCoreApplication::arguments();
    const bool chosen = !qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE")
                        || std::any_of(arguments.cbegin(), arguments.cend(),
                                       [](const QString &a) { return a.startsWith(QLatin1String("-style")); });
    // Once: the style cannot change after the first view imported the controls.
    if (!chosen && QQuickStyle::name() != QLatin1String("Material"))
        QQuickStyle::setStyle(QStringLiteral("Material"));
}

RootView::RootView(UiServices *services) : engine_(std::make_unique<QQmlApplicationEngine>())
{
    if (services)
        UiServices::adopt(engine_.get(), *services);
    engine_->addImportPath(QStringLiteral("qrc:/"));
}

RootView::~RootView() = default;

UiServices &RootView::services() { return UiServices::forEngine(engine_.get()); }

bool RootView::load()
{
    engine_->load(Navigator::kitUrl(QStringLiteral("Main.qml")));
    return !engine_->rootObjects().isEmpty();
}

std::unique_ptr<RootView> startRootView(UiServices *services)
{
    applyDefaultStyle();
    auto view = std::make_unique<RootView>(services);
    if (!view->load()) {
        loggers::init().warning(QStringLiteral("The main view did not load"));
        return nullptr;
    }
    return view;
}

} // namespace vv::ui
