/*
 * Turns a seed colour into a full set of role colours by going through CIE Lab and back. toLab()
 * runs from sRGB over linear RGB and XYZ to Lab, and hueAndChroma() reads the result in polar
 * form. fromSeed() feeds that hue into tone(), which takes the opposite path with fromLch() and
 * toLinearRgb() and lowers the chroma until sRGB can show the colour. The functions share no
 * state, so they can be called in any order.
 */
#include "ColorScheme.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bx {

namespace {

// sRGB (D65) <-> CIE XYZ <-> CIE L*a*b*.
constexpr double Xn = 0.95047, Yn = 1.0, Zn = 1.08883;

double toLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double fromLinear(double c)
{
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}
double labF(double t)
{
    // The two branches meet at t = d * d * d: the cube root gives 6/29 and the line gives 2/29 +
    // 4/29, the same value.
    constexpr double d = 6.0 / 29.0;
    return t > d * d * d ? std::cbrt(t) : t / (3 * d * d) + 4.0 / 29.0;
}
double labFInverse(double t)
{
    constexpr double d = 6.0 / 29.0;
    return t > d ? t * t * t : 3 * d * d * (t - 4.0 / 29.0);
}

struct Lab
{
    double L, a, b;
};

Lab toLab(const QColor& color)
{
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()), b = toLinear(color.blueF());
    const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const double fx = labF(x / Xn), fy = labF(y / Yn), fz = labF(z / Zn);
    // White ties the constants together: r = g = b = 1 gives x = Xn, y = Yn and z = Zn to within
    // rounding, so each f is 1 and the result is L 100, a 0, b 0.
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

/// Linear sRGB of a Lab colour; components may lie outside [0, 1].
void toLinearRgb(const Lab& lab, double& r, double& g, double& b)
{
    const double fy = (lab.L + 16) / 116, fx = fy + lab.a / 500, fz = fy - lab.b / 200;
    const double x = Xn * labFInverse(fx), y = Yn * labFInverse(fy), z = Zn * labFInverse(fz);
    r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
    b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
}

bool inGamut(double r, double g, double b)
{
    constexpr double e = 1e-9;
    return r >= -e && r <= 1 + e && g >= -e && g <= 1 + e && b >= -e && b <= 1 + e;
}

Lab fromLch(double L, double chroma, double hue)
{
    const double h = hue * std::numbers::pi / 180.0;
    return {L, chroma * std::cos(h), chroma * std::sin(h)};
}

} // namespace

QColor ColorScheme::tone(double hue, double chroma, double tone)
{
    tone = std::clamp(tone, 0.0, 100.0);
    double r = 0, g = 0, b = 0;
    toLinearRgb(fromLch(tone, chroma, hue), r, g, b);
    if (!inGamut(r, g, b)) {
        // The largest chroma at this hue and tone that sRGB can show.
        double low = 0, high = chroma;
        // Bisection: low is 0 or a chroma that fits, high is one that does not. Forty halvings
        // narrow a chroma of 48 to about 4e-11. At tone 100 no chroma above 0 fits, so low stays 0
        // and the result is white.
        for (int i = 0; i < 40; ++i) {
            const double mid = (low + high) / 2;
            toLinearRgb(fromLch(tone, mid, hue), r, g, b);
            (inGamut(r, g, b) ? low : high) = mid;
        }
        // r, g and b still hold the last mid tried, which may lie outside.
        toLinearRgb(fromLch(tone, low, hue), r, g, b);
    }
    // The inner clamp removes the small overshoot that inGamut() tolerates, the outer one any
    // rounding in the curve itself.
    auto channel = [](double c) { return std::clamp(fromLinear(std::clamp(c, 0.0, 1.0)), 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(r)), float(channel(g)), float(channel(b)));
}

void ColorScheme::hueAndChroma(const QColor& color, double& hue, double& chroma)
{
    const Lab lab = toLab(color);
    chroma = std::hypot(lab.a, lab.b);
    hue = std::atan2(lab.b, lab.a) * 180.0 / std::numbers::pi;
    // atan2 gives -180 to 180; -90 becomes 270.
    if (hue < 0)
        hue += 360;
}

double ColorScheme::lightness(const QColor& color)
{
    return toLab(color).L;
}

ColorScheme ColorScheme::fromSeed(const QColor& seed)
{
    double hue = 0, chroma = 0;
    hueAndChroma(seed, hue, chroma);
    // Palette chromas of Material's core palette (primary at least 48, the others fixed).
    auto primary = [&](double t) { return tone(hue, std::max(48.0, chroma), t); };
    auto secondary = [&](double t) { return tone(hue, 16, t); };
    // Wraps past a full turn: hue 330 becomes 30.
    auto tertiary = [&](double t) { return tone(std::fmod(hue + 60, 360), 24, t); };
    auto neutral = [&](double t) { return tone(hue, 4, t); };
    auto neutralVariant = [&](double t) { return tone(hue, 8, t); };
    auto error = [&](double t) { return tone(25, 84, t); };

    ColorScheme s;
    // Each role that has an on-colour lies at least 60 tones from it, such as 40 with 100 or 90
    // with 30; moving one tone of a pair changes the contrast of text on it.
    s.primary = primary(40);
    s.onPrimary = primary(100);
    s.primaryContainer = primary(90);
    s.onPrimaryContainer = primary(10);
    s.secondary = secondary(40);
    s.onSecondary = secondary(100);
    s.secondaryContainer = secondary(90);
    s.onSecondaryContainer = secondary(10);
    s.tertiary = tertiary(40);
    s.onTertiary = tertiary(100);
    s.tertiaryContainer = tertiary(90);
    s.onTertiaryContainer = tertiary(10);
    s.error = error(40);
    s.onError = error(100);
    s.errorContainer = error(90);
    s.onErrorContainer = error(10);
    s.background = neutral(99);
    s.onBackground = neutral(10);
    s.surface = neutral(99);
    s.onSurface = neutral(10);
    s.surfaceVariant = neutralVariant(90);
    s.onSurfaceVariant = neutralVariant(30);
    s.outline = neutralVariant(50);
    s.inverseSurface = neutral(20);
    s.onInverseSurface = neutral(95);
    s.inversePrimary = primary(80);
    return s;
}

} // namespace bx
