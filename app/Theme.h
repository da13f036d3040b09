#pragma once

#include "documents/summary/ApplicationFonts.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>
#include <QStringList>

namespace bx {

class AssetService;

enum class IconStyle { Solid, Regular };

/// The application's look: colours with meaning, fonts, icons, the palette derived from the
/// seed colour and the style of raised buttons. Sizes are logical pixels, as on every screen
/// of the application; fonts convert them to points for the display they are shown on.
class Theme
{
public:
    // Colours that carry meaning on every screen.
    static inline const QColor BrandPurple{0x56, 0x10, 0xD4}; // app bars, buttons, success and question icons
    static inline const QColor AccentGreen{0x03, 0xF5, 0x9D}; // text on purple; also the seed colour
    static inline const QColor PageLavender{0xD7, 0xD4, 0xE4}; // backgrounds of screens and dialogs
    static inline const QColor AlertRed{0xD4, 0x0D, 0x3A};     // failure icons, removed items
    static inline const QColor AddedTeal{0x0D, 0x94, 0x88};
    static inline const QColor UpdatedBlue{0x0D, 0x4A, 0xD4};
    static inline const QColor LightPurple{0x95, 0x78, 0xE0};  // other people's cases and versions
    static inline const QColor DarkGoldenrod{0xB8, 0x86, 0x0B}; // drafts and locks
    static inline const QColor DeepPurple{0x67, 0x3A, 0xB7};   // navigation bar
    static inline const QColor ActionYellow{0xFF, 0xEB, 0x3B}; // action text of transient messages

    static inline const QString FontFamily = ApplicationFontFamily;
    static inline const QString HeadingFamily = QStringLiteral("Oxygen-bold");
    static inline const QString IconFamily = QStringLiteral("Font Awesome 6 Free");

    /// Font files shipped as assets, registered once per process; returns what failed, if
    /// anything (the application then falls back to the desktop's fonts). See
    /// registerApplicationFonts.
    static QStringList registerFonts(const AssetService& assets);
    /// The face that draws Korean, Japanese and Chinese for a language, with the regional
    /// glyph forms of that language. See bx::cjkFamilyFor.
    static QString cjkFamilyFor(const QString& language);

    /// "BRIXEL" at a size, falling back to the CJK face of the current language.
    static QFont font(double size, QFont::Weight weight = QFont::Normal);
    /// The heading face "Oxygen-bold".
    static QFont headingFont(double size);
    /// Font Awesome 6 Free: solid is the weight-900 face, regular the weight-400 one.
    static QFont iconFont(IconStyle style, double size);
    static QString iconText(char32_t codePoint);
    /// An icon drawn from a Font Awesome code point.
    static QIcon icon(char32_t codePoint, IconStyle style, const QColor& color, int size);
    /// The title icons of the dialogs that tell an outcome, size 18: the purple circled check
    /// mark of a success and the red circled cross of a failure.
    static QIcon successIcon();
    static QIcon failureIcon();

    /// The palette of the colour scheme derived from the seed colour.
    static QPalette palette();
    /// Raised buttons and their flat (text) variant, tool tips.
    static QString styleSheet();
    /// Font, palette and style sheet for the whole application in `language`.
    static void apply(const QString& language);

    /// Points for a size in logical pixels on the primary display.
    static double pointsFor(double size);
};

} // namespace bx
