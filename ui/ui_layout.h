#pragma once
// The pure geometry of ui/layout.h for the views.
#include <QObject>
#include <QRectF>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace vv::ui {

class UiLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // {width, left, right} of the content column.
    Q_INVOKABLE QVariantMap contentColumn(double availableWidth, double paddingLeft = 0, double paddingRight = 0) const;
    // {primary: rect, secondary: rect} of a power-action tile.
    Q_INVOKABLE QVariantMap tileSlots(double width, double height, double primaryWidth, double primaryHeight,
                                      bool hasSecondary, double secondaryWidth, double secondaryHeight) const;
    Q_INVOKABLE QString appIconAsset(double devicePixelRatio) const;
};

} // namespace vv::ui
