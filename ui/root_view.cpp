#include "ui/root_view.h"

#include "core/log.h"
#include "ui/navigator.h"
#include "ui/ui_services.h"

#include <QQuickStyle>

namespace vv::ui {

void applyDefaultStyle()
{
    if (QQuickStyle::name().isEmpty())
        QQuickStyle::setStyle(QStringLiteral("Material"));
}

RootView::RootView() : engine_(std::make_unique<QQmlApplicationEngine>())
{
    engine_->addImportPath(QStringLiteral("qrc:/"));
}

RootView::~RootView() = default;

UiServices &RootView::services() { return UiServices::forEngine(engine_.get()); }

bool RootView::load()
{
    engine_->load(Navigator::kitUrl(QStringLiteral("Main.qml")));
    return !engine_->rootObjects().isEmpty();
}

std::unique_ptr<RootView> startRootView()
{
    applyDefaultStyle();
    auto view = std::make_unique<RootView>();
    if (!view->load()) {
        loggers::init().warning(QStringLiteral("The main view did not load"));
        return nullptr;
    }
    return view;
}

} // namespace vv::ui
