#pragma once
// Hue, chroma and tone (CAM16 hue and chroma under standard viewing conditions, CIE L* as tone),
// the colour space in which the Material 3 tonal palettes are defined.
#include <QtGlobal>
#include <QRgb>

namespace vv::ui {

struct Hct {
    double hue = 0;    // degrees, 0 <= hue < 360
    double chroma = 0; // CAM16 chroma
    double tone = 0;   // CIE L*, 0..100
};

Hct hctFromRgb(QRgb rgb);
// The sRGB colour of the given hue and tone with the chroma nearest to the one asked for that
// sRGB can show (chroma is reduced, never hue or tone).
QRgb rgbFromHct(double hue, double chroma, double tone);

double lstarFromRgb(QRgb rgb);
// WCAG relative luminance, 0..1.
double relativeLuminance(QRgb rgb);
// WCAG contrast ratio, 1..21.
double contrastRatio(QRgb a, QRgb b);

// All tones of one hue and chroma.
class TonalPalette {
public:
    TonalPalette() = default;
    TonalPalette(double hue, double chroma) : hue_(hue), chroma_(chroma) {}
    QRgb tone(double t) const { return rgbFromHct(hue_, chroma_, t); }
    double hue() const { return hue_; }
    double chroma() const { return chroma_; }

private:
    double hue_ = 0;
    double chroma_ = 0;
};

} // namespace vv::ui
