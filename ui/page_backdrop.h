#pragma once
// The faint page gradient over the surface colour. An app bar shows the slice of the page's
// gradient behind it: its body size and offset place the gradient's rectangle.
#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace vv::ui {

struct GradientStop {
    double position;
    QColor color;
};
// Stops at 0, 0.32 and 1: primary 10 %, surface 6 % (dark) or 4 %, secondary 3 % (dark) or 2 %.
std::array<GradientStop, 3> pageGradientStops(QColor primary, QColor surface, QColor secondary, bool dark);

class PageBackdrop : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor primary MEMBER primary_ NOTIFY changed)
    Q_PROPERTY(QColor surface MEMBER surface_ NOTIFY changed)
    Q_PROPERTY(QColor secondary MEMBER secondary_ NOTIFY changed)
    Q_PROPERTY(bool dark MEMBER dark_ NOTIFY changed)
    Q_PROPERTY(bool rightToLeft MEMBER rightToLeft_ NOTIFY changed)
    // The page body the gradient spans; zero: this item's own size.
    Q_PROPERTY(double bodyWidth MEMBER bodyWidth_ NOTIFY changed)
    Q_PROPERTY(double bodyHeight MEMBER bodyHeight_ NOTIFY changed)
    Q_PROPERTY(double offsetX MEMBER offsetX_ NOTIFY changed)
    Q_PROPERTY(double offsetY MEMBER offsetY_ NOTIFY changed)
public:
    explicit PageBackdrop(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void changed();

private:
    QColor primary_, surface_, secondary_;
    bool dark_ = false;
    bool rightToLeft_ = false;
    double bodyWidth_ = 0, bodyHeight_ = 0, offsetX_ = 0, offsetY_ = 0;
};

} // namespace vv::ui
