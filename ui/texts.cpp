/*
 * Hands QML the Texts object owned by the engine's UI services.
 */
#include "ui/texts.h"

#include "ui/ui_services.h"

namespace vv::ui {

Texts *Texts::create(QQmlEngine *qmlEngine, QJSEngine *) { return forQml(&UiServices::forEngine(qmlEngine).texts()); }

} // namespace vv::ui
