#pragma once
// The current translations as QML sees them ("Tr"): one object whose `changed` follows the
// language, so every binding that reads Tr.texts is re-evaluated when the language changes.
#include "core/l10n/translation_provider.h"

#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vv::ui {

class Texts : public TranslationProvider {
    Q_OBJECT
    QML_NAMED_ELEMENT(Tr)
    QML_SINGLETON
public:
    explicit Texts(QObject *parent) : TranslationProvider(LocaleSettings::instance(), parent) {}
    static Texts *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
};

} // namespace vv::ui
