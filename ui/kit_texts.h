#pragma once
// The few texts the kit's frames show themselves ("Cancel", "OK", tooltips of their icons). They
// follow the current translations once those are connected; until then the base language.
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vv::ui {

class KitTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString cancel READ cancel NOTIFY changed)
    Q_PROPERTY(QString ok READ ok NOTIFY changed)
    Q_PROPERTY(QString close READ close NOTIFY changed)
public:
    struct Texts {
        QString cancel;
        QString ok;
        QString close;
    };
    // No default argument: QML must take the engine's instance through create().
    explicit KitTexts(QObject *parent);
    static KitTexts *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    void setTexts(Texts texts);
    QString cancel() const { return texts_.cancel; }
    QString ok() const { return texts_.ok; }
    QString close() const { return texts_.close; }

Q_SIGNALS:
    void changed();

private:
    Texts texts_;
};

} // namespace vv::ui
