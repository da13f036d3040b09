#pragma once

#include <QString>
#include <QStringList>

namespace bx {

class AssetService;

/// The family of the application's own face (DejaVu Sans, renamed when the assets are staged).
inline const QString ApplicationFontFamily = QStringLiteral("BRIXEL");

/// Registers the font files shipped as assets (the application's face in regular and bold, the
/// heading face, the two Font Awesome faces and the CJK collection) with Qt's font database,
/// each once per process; returns the asset paths that failed, if any (text then falls back to
/// the desktop's fonts). Needs a QGuiApplication; safe to call from several threads.
QStringList registerApplicationFonts(const AssetService& assets);

/// The face that draws Korean, Japanese and Chinese for a language, with the regional glyph
/// forms of that language: "ko", "ja", and Simplified Chinese for every other language.
QString cjkFamilyFor(const QString& language);

} // namespace bx
