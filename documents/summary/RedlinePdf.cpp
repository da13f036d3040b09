/*
 * Lays out a redline as an A4 PDF in memory. layoutRedlinePdf writes the heading, the list title,
 * the totals and the entries, then starts a new page for the marked text, which it gathers from
 * spans into paragraphs with a format for each piece. RedlineFlow wraps each paragraph and keeps
 * m_y, the position on the page in points, which drawing, spacing and page breaks share. Text is
 * measured and drawn in device units, so lengths are converted by m_scale in both directions.
 */
#include "RedlinePdf.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <QTextOption>

namespace bx {

namespace {

// Lengths in points (1/72 inch).
constexpr double Millimetre = 72.0 / 25.4;
constexpr double Margin = 20 * Millimetre;
constexpr double HeadingSize = 13;
constexpr double TitleSize = 12;
constexpr double EntrySize = 10;
constexpr double BodySize = 10;
constexpr double Gap = 4 * Millimetre;
const QColor Purple(0x56, 0x10, 0xD4);
const QColor Teal(0x0D, 0x94, 0x88);
const QColor Red(0xD4, 0x0D, 0x3A);
const QColor Blue(0x0D, 0x4A, 0xD4);

/// Writes wrapped paragraphs top to bottom, starting a new page when a line does not fit.
class RedlineFlow
{
public:
    RedlineFlow(QPdfWriter& writer, const SummaryPdfFonts& fonts)
        : m_writer(writer), m_painter(&writer), m_families(fonts.families)
    {
        m_scale = writer.resolution() / 72.0;
        const QRectF paintable = writer.pageLayout().paintRect(QPageLayout::Point);
        m_width = paintable.width();
        m_height = paintable.height();
    }

    [[nodiscard]] bool isActive() const { return m_painter.isActive(); }

    QFont font(double size, bool bold) const
    {
        QFont f;
        f.setFamilies(m_families);
        f.setPointSizeF(size);
        f.setBold(bold);
        f.setHintingPreference(QFont::PreferNoHinting);
        return f;
    }

    /// One paragraph (no line breaks inside) with `formats` over its text.
    void paragraph(const QString& text, const QFont& face, const QColor& colour, Qt::Alignment alignment,
                   const QList<QTextLayout::FormatRange>& formats = {})
    {
        // Measuring against the writer gives line sizes in its device units, as the painter needs
        // them; at 600 dots per inch a point is 8.33 of them.
        QTextLayout layout(text, face, &m_writer);
        QTextOption option(alignment);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.setFormats(formats);
        const QFontMetricsF metrics(face, &m_writer);
        const double height = metrics.height() / m_scale;
        layout.beginLayout();
        std::vector<QTextLine> lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the next line is made, since it decides where this one
            // ends.
            line.setLineWidth(m_width * m_scale);
            lines.push_back(line);
        }
        layout.endLayout();
        // Without a line to draw, the paragraph still takes up one line of height.
        if (lines.empty()) {
            advance(height);
            return;
        }
        m_painter.save();
        m_painter.setPen(colour);
        for (const QTextLine& line : lines) {
            const double lineHeight = std::max(height, line.height() / m_scale);
            // Checked for each line, so a paragraph can run over several pages. The test for m_y >
            // 0 keeps a line taller than the page from starting a new page when the current one is
            // still empty.
            if (m_y > 0 && m_y + lineHeight > m_height)
                newPage();
            // Taking away line.y() cancels the line's place within the layout, so m_y alone sets
            // its height on the page.
            line.draw(&m_painter, QPointF(0, m_y * m_scale - line.y()));
            m_y += lineHeight;
        }
        m_painter.restore();
    }

    // Held at the page's end, so the next line goes to the top of a new page without the rest of
    // the gap.
    void space(double points) { m_y = std::min(m_y + points, m_height); }

    void newPage()
    {
        m_writer.newPage();
        m_y = 0;
    }

private:
    void advance(double height)
    {
        if (m_y > 0 && m_y + height > m_height)
            newPage();
        m_y += height;
    }

    QPdfWriter& m_writer;
    QPainter m_painter;
    QStringList m_families;
    double m_scale = 1;
    double m_width = 0;
    double m_height = 0;
    double m_y = 0;
};

QTextCharFormat formatOf(StyledSpan::Style style, quint8 move)
{
    QTextCharFormat format;
    // A move overrides the span's own style: 1 is struck out, 2 is underlined, both in bold
    // purple.
    if (move != 0) {
        format.setForeground(Purple);
        format.setFontWeight(QFont::Bold);
        format.setFontStrikeOut(move == 1);
        format.setFontUnderline(move == 2);
        return format;
    }
    switch (style) {
    case StyledSpan::Style::Equal:
    case StyledSpan::Style::Notice:
        format.setForeground(QColor(Qt::black));
        break;
    case StyledSpan::Style::Inserted:
        format.setForeground(Teal);
        format.setFontWeight(QFont::Bold);
        break;
    case StyledSpan::Style::Deleted:
        format.setForeground(Red);
        format.setFontWeight(QFont::Bold);
        format.setFontStrikeOut(true);
        break;
    case StyledSpan::Style::Refusal:
        format.setForeground(Blue);
        break;
    }
    return format;
}

} // namespace

QByteArray layoutRedlinePdf(const Redline& redline, const SummaryPdfFonts& fonts)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The end of this block destroys the flow with its painter first and then the writer,
        // before `bytes` is returned; the PDF is complete only then.
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Brixel"));
        writer.setTitle(redline.heading.trimmed().section(QLatin1Char('\n'), 0, 0));
        writer.setResolution(600);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(Margin, Margin, Margin, Margin), QPageLayout::Point));
        RedlineFlow flow(writer, fonts);
        if (!flow.isActive())
            return {};

        const QFont heading = flow.font(HeadingSize, true);
        for (const QString& line : redline.heading.trimmed().split(QLatin1Char('\n')))
            flow.paragraph(line, heading, Purple, Qt::AlignHCenter);
        flow.space(Gap);
        flow.paragraph(redline.listTitle, flow.font(TitleSize, true), Qt::black, Qt::AlignLeft);
        flow.paragraph(redline.totals, flow.font(EntrySize, false), Qt::black, Qt::AlignLeft);
        flow.space(Gap / 2);
        const QFont entry = flow.font(EntrySize, false);
        for (const QString& line : redline.entries)
            flow.paragraph(line, entry, Qt::black, Qt::AlignLeft);

        // The marked text, paragraph by paragraph, each with the formats of its pieces.
        flow.newPage();
        const QFont body = flow.font(BodySize, false);
        QString paragraph;
        QList<QTextLayout::FormatRange> formats;
        const auto endParagraph = [&] {
            flow.paragraph(paragraph, body, Qt::black, Qt::AlignLeft, formats);
            paragraph.clear();
            formats.clear();
        };
        for (qsizetype i = 0; i < redline.spans.size(); ++i) {
            const StyledSpan& span = redline.spans[i];
            // Spans past the end of `moves` count as not moved.
            const quint8 move = std::size_t(i) < redline.moves.size() ? redline.moves[std::size_t(i)] : 0;
            const QTextCharFormat format = formatOf(span.style, move);
            qsizetype from = 0;
            while (from <= span.text.size()) {
                const qsizetype brk = span.text.indexOf(QLatin1Char('\n'), from);
                const qsizetype end = brk < 0 ? span.text.size() : brk;
                if (end > from) {
                    // The start is the paragraph's length before the piece is added. Spans "one "
                    // and "two\nthree" give the ranges (0, 4) and (4, 3) in the first paragraph
                    // and (0, 5) in the next.
                    formats.append({int(paragraph.size()), int(end - from), format});
                    paragraph += QStringView(span.text).sliced(from, end - from);
                }
                if (brk < 0)
                    break;
                // A break with nothing before it still ends a paragraph, which keeps blank lines.
                endParagraph();
                from = brk + 1;
            }
        }
        // Text that ends in a line break has been written already; only an unfinished paragraph is
        // left to write.
        if (!paragraph.isEmpty())
            endParagraph();
    }
    return bytes;
}

} // namespace bx
