/*
 * Converts between sRGB and hue, chroma and tone, where hue and chroma come from CAM16 and tone is
 * the L* of the luminance. hctFromRgb() goes straight through XYZ. rgbFromHct() has no direct
 * formula: for a given chroma it searches for the J that gives the wanted luminance, and if sRGB
 * cannot show the result it searches for the largest chroma that fits. XYZ and linear channels run
 * from 0 to about 100 throughout, and both directions share one set of viewing conditions.
 */
#include "ui/theme/hct.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vv::ui {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr double pi = 3.14159265358979323846;

Vec3 mul(const Mat3 &m, const Vec3 &v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// The rows give X, Y and Z. The middle row sums to 1, so white has a Y of 100.
constexpr Mat3 srgbToXyz{
    {{0.41233895, 0.35762064, 0.18051042}, {0.2126, 0.7152, 0.0722}, {0.01932141, 0.11916382, 0.95034478}}};
constexpr Mat3 xyzToSrgb{{{3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
                          {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
                          {0.05562093689691305, -0.20395524564742123, 1.0571799111220335}}};
// CAM16 cone space.
constexpr Mat3 m16{{{0.401288, 0.650173, -0.051461}, {-0.250268, 1.204414, 0.045854}, {-0.002079, 0.048952, 0.953127}}};
constexpr Mat3 m16Inverse{{{1.8620678, -1.0112547, 0.14918678},
                           {0.38752654, 0.62144744, -0.00897398},
                           {-0.01584150, -0.03412294, 1.0498016}}};
constexpr Vec3 whiteD65{95.047, 100.0, 108.883};

// Linear channel 0..100 from an 8-bit sRGB channel, and back.
double linearized(int channel)
{
    const double c = channel / 255.0;
    // The short linear piece near black joins the power curve; channel 255 gives 100.
    return 100.0 * (c <= 0.040449936 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

int delinearized(double linear)
{
    const double c = linear / 100.0;
    // The linear branch also takes the slightly negative values linearInGamut() lets through, so
    // pow gets no negative base; the clamp below then makes them 0.
    const double v = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return std::clamp(int(std::lround(v * 255.0)), 0, 255);
}

// As exact fractions the two constants multiply to 8, the L* at which the linear and cubic
// branches meet without a step.
constexpr double labE = 216.0 / 24389.0;
constexpr double labKappa = 24389.0 / 27.0;

double yFromLstar(double lstar)
{
    const double ft = (lstar + 16.0) / 116.0;
    const double ft3 = ft * ft * ft;
    // L* 50 gives ft = 66 / 116 = 0.569, whose cube is 0.184, so Y is about 18.4.
    return 100.0 * (ft3 > labE ? ft3 : (116.0 * ft - 16.0) / labKappa);
}

double lstarFromY(double y)
{
    const double yn = y / 100.0;
    // Inverse of yFromLstar(): the same threshold picks the branch, so a Y of about 18.4 returns
    // to L* 50.
    const double f = yn > labE ? std::cbrt(yn) : (labKappa * yn + 16.0) / 116.0;
    return 116.0 * f - 16.0;
}

double signum(double v) { return v < 0 ? -1.0 : (v > 0 ? 1.0 : 0.0); }

// The standard viewing conditions: D65 white, average surround, a mid-grey (L* 50) background
// and an adapting luminance of 200/pi times that background's relative luminance.
struct ViewingConditions {
    // Constants of the model that depend only on the viewing conditions. The constructor fills
    // them in order of need: fl and rgbD before the white's response, and nbb before aw.
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;

    ViewingConditions()
    {
        const double adaptingLuminance = (200.0 / pi) * yFromLstar(50.0) / 100.0;
        const double backgroundY = yFromLstar(50.0);
        const double f = 1.0; // average surround
        c = 0.69;
        nc = f;
        const Vec3 rgbW = mul(m16, whiteD65);
        double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
        d = std::clamp(d, 0.0, 1.0);
        for (int i = 0; i < 3; ++i)
            rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
        const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
        const double k4 = k * k * k * k;
        const double k4F = 1.0 - k4;
        fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
        flRoot = std::pow(fl, 0.25);
        n = backgroundY / whiteD65[1];
        z = 1.48 + std::sqrt(n);
        nbb = 0.725 / std::pow(n, 0.2);
        ncb = nbb;
        Vec3 rgbA;
        for (int i = 0; i < 3; ++i) {
            const double af = std::pow(fl * rgbD[i] * rgbW[i] / 100.0, 0.42);
            rgbA[i] = 400.0 * af / (af + 27.13);
        }
        // The achromatic response of white, against which camFromXyz() measures J.
        aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * nbb;
    }
};

const ViewingConditions &vc()
{
    // Built on the first call and shared from then on; C++ makes this initialisation happen once
    // even with several threads.
    static const ViewingConditions conditions;
    return conditions;
}

struct Cam {
    // Hue is in degrees from 0 up to but not including 360; j is the CAM16 lightness, which is not
    // the L* used as tone.
    double hue, chroma, j;
};

Cam camFromXyz(const Vec3 &xyz)
{
    const auto &v = vc();
    const Vec3 rgbC = mul(m16, xyz);
    Vec3 rgbA;
    for (int i = 0; i < 3; ++i) {
        const double d = v.rgbD[i] * rgbC[i];
        // The compression works on the magnitude and the sign is put back after it, because a
        // negative base with a fractional exponent would give NaN.
        const double af = std::pow(v.fl * std::fabs(d) / 100.0, 0.42);
        rgbA[i] = signum(d) * 400.0 * af / (af + 27.13);
    }
    const double a = (11.0 * rgbA[0] - 12.0 * rgbA[1] + rgbA[2]) / 11.0;
    const double b = (rgbA[0] + rgbA[1] - 2.0 * rgbA[2]) / 9.0;
    const double u = (20.0 * rgbA[0] + 20.0 * rgbA[1] + 21.0 * rgbA[2]) / 20.0;
    const double p2 = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0;
    double hue = std::atan2(b, a) * 180.0 / pi;
    // atan2 gives -180 to 180, so -30 becomes 330.
    if (hue < 0)
        hue += 360.0;
    if (hue >= 360.0)
        hue -= 360.0;
    const double ac = p2 * v.nbb;
    const double j = 100.0 * std::pow(ac / v.aw, v.c * v.z);
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * pi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * v.nc * v.ncb;
    // The 0.305 keeps the divisor above zero for black, where a, b and u are all 0 and the chroma
    // comes out as 0.
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, v.n), 0.73);
    return {hue, alpha * std::sqrt(j / 100.0), j};
}

Vec3 xyzFromCam(double j, double chroma, double hue)
{
    const auto &v = vc();
    // Black has no chroma to scale, and the test also avoids dividing by the root of zero.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, v.n), 0.73), 1.0 / 0.9);
    const double hRad = hue * pi / 180.0;
    // camFromXyz() adds 360 to small hues before this step; the cosine repeats after 360 degrees,
    // so both directions use the same factor.
    const double eHue = 0.25 * (std::cos(hRad + 2.0) + 3.8);
    const double ac = v.aw * std::pow(j / 100.0, 1.0 / v.c / v.z);
    const double p1 = eHue * (50000.0 / 13.0) * v.nc * v.ncb;
    const double p2 = ac / v.nbb;
    const double hSin = std::sin(hRad);
    const double hCos = std::cos(hRad);
    // Undoes the chroma formula of camFromXyz() for the length of the (a, b) vector, whose
    // direction the hue already gives.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    const Vec3 rgbA{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0, (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                    (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 rgbF;
    for (int i = 0; i < 3; ++i) {
        // Inverse of the compression, whose output stays below 400. A larger response would turn
        // the divisor negative, and max then keeps pow from a negative base.
        const double base = std::max(0.0, 27.13 * std::fabs(rgbA[i]) / (400.0 - std::fabs(rgbA[i])));
        const double c = signum(rgbA[i]) * (100.0 / v.fl) * std::pow(base, 1.0 / 0.42);
        rgbF[i] = c / v.rgbD[i];
    }
    return mul(m16Inverse, rgbF);
}

Vec3 xyzFromRgb(QRgb rgb)
{
    return mul(srgbToXyz, Vec3{linearized(qRed(rgb)), linearized(qGreen(rgb)), linearized(qBlue(rgb))});
}

QRgb rgbFromLinear(const Vec3 &linear)
{
    return qRgb(delinearized(linear[0]), delinearized(linear[1]), delinearized(linear[2]));
}

// The CAM16 lightness J at which the colour of this hue and chroma has relative luminance y.
// Luminance grows with J at a fixed hue and chroma, so halving the interval converges.
double jForLuminance(double chroma, double hue, double y)
{
    double lo = 0.0;
    double hi = 100.0;
    // Forty halvings of 0..100 leave an interval of about 1e-10. If no J reaches y, the result
    // ends up near 100.
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (xyzFromCam(mid, chroma, hue)[1] < y)
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) / 2.0;
}

// Linear sRGB (0..100) of the colour, or nothing when sRGB cannot show it.
bool linearInGamut(double chroma, double hue, double y, Vec3 *linear)
{
    const double j = jForLuminance(chroma, hue, y);
    const Vec3 l = mul(xyzToSrgb, xyzFromCam(j, chroma, hue));
    // Leaves room for rounding at the edge of the gamut: -0.005 passes and is later clamped to 0.
    constexpr double slack = 0.01;
    for (double c : l)
        if (!(c >= -slack && c <= 100.0 + slack))
            return false;
    *linear = l;
    return true;
}

} // namespace

Hct hctFromRgb(QRgb rgb)
{
    const Vec3 xyz = xyzFromRgb(rgb);
    const Cam cam = camFromXyz(xyz);
    // Tone comes from the luminance, not from cam.j, so that equal tones mean equal luminance
    // whatever the hue.
    return {cam.hue, cam.chroma, lstarFromY(xyz[1])};
}

QRgb rgbFromHct(double hue, double chroma, double tone)
{
    // Any finite hue is accepted: 400 becomes 40, and -30 becomes 330.
    hue = std::fmod(hue, 360.0);
    if (hue < 0)
        hue += 360.0;
    const double y = yFromLstar(std::clamp(tone, 0.0, 100.0));
    // Greys, black and white need no search, since equal linear channels of y have luminance y.
    // Tone 50 gives y of about 18.4 and three channels of 119.
    if (chroma < 0.0001 || tone < 0.0001 || tone > 99.9999)
        return rgbFromLinear({y, y, y});
    // Starts as the grey of the same tone, so there is a valid answer even if no tried chroma
    // fits.
    Vec3 best{y, y, y};
    if (linearInGamut(chroma, hue, y, &best))
        return rgbFromLinear(best);
    // The shown chroma at a fixed hue and tone is an interval from grey outwards: find its end.
    double lo = 0.0;
    double hi = chroma;
    // lo is grey or a chroma that fits, hi is one that does not, and best belongs to lo. From
    // chroma 48 the interval shrinks to about 3e-6. Each step runs the 40-step search for J, so a
    // colour outside the gamut costs about a thousand conversions.
    for (int i = 0; i < 24; ++i) {
        const double mid = (lo + hi) / 2.0;
        Vec3 l;
        if (linearInGamut(mid, hue, y, &l)) {
            lo = mid;
            best = l;
        } else {
            hi = mid;
        }
    }
    return rgbFromLinear(best);
}

double lstarFromRgb(QRgb rgb) { return lstarFromY(xyzFromRgb(rgb)[1]); }

// Scaled to 0..1, as contrastRatio() needs it for its 0.05 offsets.
double relativeLuminance(QRgb rgb) { return xyzFromRgb(rgb)[1] / 100.0; }

double contrastRatio(QRgb a, QRgb b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The lighter colour goes on top, so argument order does not matter: white and black give 1.05
    // / 0.05 = 21, equal colours give 1. Alpha is ignored.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace vv::ui
