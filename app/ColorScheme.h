#pragma once

#include <QColor>

namespace bx {

/// A light colour scheme derived from one seed colour with the tonal-palette rules of
/// Material Design 3: six palettes that keep the seed's hue (the tertiary one turned by 60°)
/// at fixed chroma, read at fixed tones. Hue and chroma are taken in CIE LCh(ab); tone is
/// CIE L*, as in Material's own HCT space, so the tones (and with them the contrast between
/// roles) are the ones Material prescribes while hues may differ slightly from Material's
/// CAM16-based ones.
struct ColorScheme
{
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor background, onBackground, surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor outline, inverseSurface, onInverseSurface, inversePrimary;

    static ColorScheme fromSeed(const QColor& seed);

    /// The colour of one tonal palette at one tone (0 black ... 100 white). The chroma is
    /// reduced as far as needed to stay inside sRGB.
    static QColor tone(double hue, double chroma, double tone);
    /// Hue (degrees) and chroma of a colour in CIE LCh(ab).
    static void hueAndChroma(const QColor& color, double& hue, double& chroma);
    /// CIE L* of a colour.
    static double lightness(const QColor& color);
};

} // namespace bx
