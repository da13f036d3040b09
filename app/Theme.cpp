/*
 * Turns the theme's constants into fonts, icons, a palette and a style sheet. Sizes come in as
 * pixels and are converted to points with the primary screen's logical DPI. apply() installs the
 * application font, palette and style sheet; font() and headingFont() start from that application
 * font, so they follow the families chosen for the language. Icons are glyphs of an icon font
 * painted into pixmaps.
 */
#include "Theme.h"

#include "app/ColorScheme.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace bx {

QStringList Theme::registerFonts(const AssetService& assets)
{
    return registerApplicationFonts(assets);
}

QString Theme::cjkFamilyFor(const QString& language)
{
    return bx::cjkFamilyFor(language);
}

double Theme::pointsFor(double size)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    // A point is 1/72 inch: size 14 gives 10.5 points at 96 DPI and 14 points at 72 DPI. With no
    // screen or a DPI of zero, 96 is assumed.
    return size * 72.0 / (dpi > 0 ? dpi : 96.0);
}

QFont Theme::font(double size, QFont::Weight weight)
{
    QFont f = QGuiApplication::font();
    // Before apply() has run, the application font may lack the theme's family; the list is then
    // built here without a language.
    if (!f.families().contains(FontFamily))
        f.setFamilies({FontFamily, cjkFamilyFor(QString())});
    f.setPointSizeF(pointsFor(size));
    f.setWeight(weight);
    return f;
}

QFont Theme::headingFont(double size)
{
    QFont f = font(size, QFont::Bold);
    QStringList families = f.families();
    // The heading family goes first and the text families stay behind it, to draw characters it
    // lacks.
    families.prepend(HeadingFamily);
    f.setFamilies(families);
    return f;
}

QFont Theme::iconFont(IconStyle style, double size)
{
    QFont f(IconFamily);
    f.setPointSizeF(pointsFor(size));
    // Both icon styles share one family name, so the weight alone selects the face.
    f.setWeight(style == IconStyle::Solid ? QFont::Black : QFont::Normal);
    // Keeps Qt from taking a glyph the icon font lacks from some other font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QString Theme::iconText(char32_t codePoint)
{
    return QString::fromUcs4(&codePoint, 1);
}

QIcon Theme::successIcon()
{
    return icon(0xF058, IconStyle::Regular, BrandPurple, 18); // regular circle-check
}

QIcon Theme::failureIcon()
{
    return icon(0xF057, IconStyle::Regular, AlertRed, 18); // regular circle-xmark
}

QIcon Theme::icon(char32_t codePoint, IconStyle style, const QColor& color, int size)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // At size 18 and ratio 2 the pixmap has 36 x 36 device pixels, while the painter below still
    // works in 18 x 18 logical ones.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont f = iconFont(style, size);
    // Replaces the point size set by iconFont(), so the glyph fits the pixmap whatever the logical
    // DPI is.
    f.setPixelSize(size);
    painter.setFont(f);
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, iconText(codePoint));
    // The painter has to release the pixmap before it is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QPalette Theme::palette()
{
    const ColorScheme s = ColorScheme::fromSeed(AccentGreen);
    QPalette p;
    p.setColor(QPalette::Window, s.surface);
    p.setColor(QPalette::WindowText, s.onSurface);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, s.surfaceVariant);
    p.setColor(QPalette::Text, s.onSurface);
    p.setColor(QPalette::PlaceholderText, s.onSurfaceVariant);
    p.setColor(QPalette::Button, s.secondaryContainer);
    p.setColor(QPalette::ButtonText, s.onSecondaryContainer);
    p.setColor(QPalette::BrightText, s.error);
    p.setColor(QPalette::Highlight, s.primary);
    p.setColor(QPalette::HighlightedText, s.onPrimary);
    p.setColor(QPalette::Link, s.primary);
    p.setColor(QPalette::LinkVisited, s.tertiary);
    p.setColor(QPalette::ToolTipBase, s.inverseSurface);
    p.setColor(QPalette::ToolTipText, s.onInverseSurface);
    p.setColor(QPalette::Light, s.surface);
    p.setColor(QPalette::Midlight, s.surfaceVariant);
    p.setColor(QPalette::Mid, s.outline);
    p.setColor(QPalette::Dark, s.onSurfaceVariant);
    p.setColor(QPalette::Shadow, Qt::black);
    // The alpha of 97 out of 255 draws disabled text at about 38 % opacity.
    const QColor disabled = QColor(s.onSurface.red(), s.onSurface.green(), s.onSurface.blue(), 97);
    // setColor without a group sets a role for all groups, disabled included, so this loop must
    // come after the assignments above.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QString Theme::styleSheet()
{
    // A pressed button is usually hovered as well, and of two equally specific rules the later one
    // wins, so the pressed rules must follow the hover rules.
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; border: none; border-radius: 8px;"
               " padding: 12px 24px; }"
               "QPushButton:hover { background-color: %3; }"
               "QPushButton:pressed { background-color: %4; }"
               "QPushButton:disabled { background-color: rgba(28, 27, 31, 31); color: rgba(28, 27, 31, 97); }"
               "QPushButton:flat { background-color: transparent; color: %1; padding: 8px 12px; }"
               "QPushButton:flat:hover { background-color: rgba(86, 16, 212, 20); }"
               "QPushButton:flat:pressed { background-color: rgba(86, 16, 212, 31); }")
        .arg(BrandPurple.name(), AccentGreen.name(), BrandPurple.lighter(115).name(), BrandPurple.darker(115).name());
}

void Theme::apply(const QString& language)
{
    QFont base = QGuiApplication::font();
    // Families are tried in order, so the language's CJK family draws the characters that the
    // first one lacks.
    base.setFamilies({FontFamily, cjkFamilyFor(language)});
    base.setPointSizeF(pointsFor(14));
    QApplication::setFont(base);
    QApplication::setPalette(palette());
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(styleSheet());
}

} // namespace bx
