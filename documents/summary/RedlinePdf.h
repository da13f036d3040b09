#pragma once

#include "documents/compare/Comparison.h"
#include "documents/summary/SummaryPdf.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace bx {

/// What a redline PDF shows, every text already in the reader's language.
struct Redline
{
    /// The comparison's heading, as the comparison screen shows it (lines joined by line feeds).
    QString heading;
    /// The title of the change list and its totals line.
    QString listTitle;
    QString totals;
    /// One line per change: its place and its excerpt.
    QStringList entries;
    /// The marked text: the inline body's spans, drawn in their styles.
    QList<StyledSpan> spans;
    /// Per span, empty or as many as `spans`: 1 where a moved block left, 2 where it went.
    std::vector<quint8> moves;
};

/// Lays out a redline as a PDF and returns its bytes: A4 portrait, margins of 2 cm; the first
/// page holds the heading (centred, brand purple), the totals and the change list; the marked
/// text starts on a new page, inserted text teal and bold, deleted text red, bold and struck
/// through, moved text purple (struck through where it left, underlined where it went). Long
/// texts wrap and take as many pages as they need. Every face used is embedded.
///
/// Pure: may run on a worker thread once the fonts are registered (SummaryPdfFonts::load).
QByteArray layoutRedlinePdf(const Redline& redline, const SummaryPdfFonts& fonts);

} // namespace bx
