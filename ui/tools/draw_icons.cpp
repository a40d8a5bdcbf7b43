// Draws the application's icon assets at build time: the app icon in 256, 512 and 1024 pixels,
// the Windows icon, the monochrome menu-bar icon and the coloured tray icon.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

// Draws an open ring with a vertical bar through its gap, scaled to the box. In a box 100 wide and
// high the radius is 36, the ring's centre lies at 54 from the top and the bar runs from 10 to 50.
void drawPowerGlyph(QPainter &p, const QRectF &box, const QColor &color, double stroke)
{
    QPen pen(color, stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    const double r = box.width() * 0.36;
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
    // Starting at 125 and spanning 290 degrees ends at 55, which leaves a gap of 70 degrees
    // centred on the top.
    p.drawArc(QRectF(c.x() - r, c.y() - r + box.height() * 0.04, 2 * r, 2 * r), 125 * 16, 290 * 16);
    p.drawLine(QPointF(c.x(), box.top() + box.height() * 0.1), QPointF(c.x(), c.y()));
}

QImage appIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it must be cleared before painting.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    const QRectF tile(s * 0.08, s * 0.08, s * 0.84, s * 0.84);
    QLinearGradient g(tile.topLeft(), tile.bottomRight());
    g.setColorAt(0, QColor(0xFF, 0x8A, 0x50));
    g.setColorAt(1, QColor(0xC4, 0x3A, 0x0E));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(tile, s * 0.2, s * 0.2);
    // The inset leaves a glyph box of 0.84 - 0.4 = 0.44 of the size, about 113 pixels in the 256
    // icon.
    drawPowerGlyph(p, tile.adjusted(s * 0.2, s * 0.2, -s * 0.2, -s * 0.2), Qt::white, s * 0.065);
    return img;
}

// Black on transparent, so the shape is carried by the alpha channel alone.
QImage menuBarIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    drawPowerGlyph(p, QRectF(size * 0.1, size * 0.1, size * 0.8, size * 0.8), Qt::black, size * 0.1);
    return img;
}

// For panels that draw icons as they are, light or dark: the glyph in white on a tile of the
// brand's orange, whose tones stand out from both white and black, edged in a darker orange.
QImage trayIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    // One pixel at least: size 36 gives 1.5, and sizes below 24 stay at 1.
    const double edge = std::max(1.0, s / 24);
    // The pen is centred on the outline, so half its width is kept free on each side and the edge
    // is not cut off at the image border.
    const QRectF tile(edge / 2, edge / 2, s - edge, s - edge);
    QLinearGradient g(tile.topLeft(), tile.bottomRight());
    g.setColorAt(0, QColor(0xEE, 0x5A, 0x24));
    g.setColorAt(1, QColor(0xD0, 0x40, 0x0E));
    p.setPen(QPen(QColor(0x8C, 0x2A, 0x0A), edge));
    p.setBrush(g);
    p.drawRoundedRect(tile, s * 0.22, s * 0.22);
    drawPowerGlyph(p, tile.adjusted(s * 0.16, s * 0.16, -s * 0.16, -s * 0.16), Qt::white, s * 0.1);
    return img;
}

// Takes the format explicitly; a failed write is reported with the path and Qt's reason.
bool save(const QImage &img, const QString &path, const char *format)
{
    QImageWriter writer(path, format);
    if (!writer.write(img)) {
        qWarning("cannot write %s: %s", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

} // namespace

// Expects the output directory as first argument. Exits with 2 without it, 1 if a file could not
// be written and 0 otherwise.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    bool ok = true;
    // The &= does not short-circuit, so one failure still lets the remaining icons be written.
    for (int size : {256, 512, 1024})
        ok &= save(appIcon(size), dir + QStringLiteral("/app_icon-%1.png").arg(size), "png");
    ok &= save(appIcon(256), dir + QStringLiteral("/app_icon.ico"), "ico");
    ok &= save(menuBarIcon(36), dir + QStringLiteral("/menubar-36.png"), "png");
    ok &= save(trayIcon(36), dir + QStringLiteral("/tray-36.png"), "png");
    return ok ? 0 : 1;
}
