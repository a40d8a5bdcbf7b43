/*
 * Holds the kit's three button texts, in English at first; they are replaced as a set, so one
 * changed signal refreshes the bindings of all three.
 */
#include "ui/kit_texts.h"

#include "ui/ui_services.h"

namespace vv::ui {

KitTexts::KitTexts(QObject *parent)
    : QObject(parent), texts_{QStringLiteral("Cancel"), QStringLiteral("OK"), QStringLiteral("Close")}
{
}

KitTexts *KitTexts::create(QQmlEngine *qmlEngine, QJSEngine *) { return UiServices::forEngine(qmlEngine).textsForQml(); }

void KitTexts::setTexts(Texts texts)
{
    texts_ = std::move(texts);
    Q_EMIT changed();
}

} // namespace vv::ui
