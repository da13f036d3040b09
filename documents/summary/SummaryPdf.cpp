#include "SummaryPdf.h"

#include "documents/summary/ApplicationFonts.h"
#include "lib/base/AssetService.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QMutex>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSet>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace bx {

namespace {

const QString LatinFamily = QStringLiteral("Liberation Sans");
const QStringList LatinFaces = {
    QStringLiteral("assets/fonts/LiberationSans-Regular.ttf"),
    QStringLiteral("assets/fonts/LiberationSans-Bold.ttf"),
};

// All lengths below are in points (1/72 inch).
constexpr double Millimetre = 72.0 / 25.4;
constexpr double Margin = 20 * Millimetre; // 2 cm on every side
const QColor TitleColour(0x67, 0x3A, 0xB7);

constexpr double TitleSize = 20;
constexpr double TitleRule = 1;
constexpr double VersionHeadingSize = 14;
constexpr double VersionRule = 0.2;
constexpr double RuleGap = 1 * Millimetre;        // between a heading's text and its rule
constexpr double AfterTitle = 5 * Millimetre;
constexpr double BeforeVersionHeading = 3 * Millimetre;
constexpr double AfterVersionHeading = 5 * Millimetre;
constexpr double SubHeadingSize = 12;
constexpr double BeforeSubHeading = 2 * Millimetre;
constexpr double AfterSubHeading = 4 * Millimetre;
constexpr double ItemSize = 12;
constexpr double ItemIndent = 20;                  // of every bullet item
constexpr double BulletOffset = 5 * Millimetre;    // from the item's left edge to the bullet
constexpr double BulletDiameter = 2 * Millimetre;
constexpr double BulletGap = 2 * Millimetre;       // from the bullet to the text
constexpr double AfterItem = 2 * Millimetre;
constexpr double AfterVersion = 10;
constexpr double ItemLine = 14; // a line of size 12, for keeping a heading with what follows

/// Writes flowing text onto the pages of a PDF writer, top to bottom, starting a new page
/// whenever the next line does not fit. Works in points; the painter's device units are
/// converted once.
class FlowWriter
{
public:
    FlowWriter(QPdfWriter& writer, const SummaryPdfFonts& fonts)
        : m_writer(writer), m_painter(&writer), m_families(fonts.families)
    {
        // Device units per point; the painter works in device units of the writer.
        m_scale = writer.resolution() / 72.0;
        m_painter.scale(m_scale, m_scale);
        m_painter.setRenderHint(QPainter::Antialiasing);
        const QRectF paintable = writer.pageLayout().paintRect(QPageLayout::Point);
        m_width = paintable.width();
        m_height = paintable.height();
    }

    [[nodiscard]] bool isActive() const { return m_painter.isActive(); }
    [[nodiscard]] double width() const { return m_width; }

    void space(double points)
    {
        // Space never carries over to the top of a new page.
        m_y = std::min(m_y + points, m_height);
    }

    /// A paragraph of wrapped text at `left`, `width` wide; its first line stays on one page
    /// with `keepWithNext` points below it. With `bulletX` >= 0 a bullet is drawn centred at
    /// that position beside the middle of the first line.
    void paragraph(QString text, double size, bool bold, const QColor& colour, double left, double width,
                   double keepWithNext = 0, double bulletX = -1)
    {
        // Line breaks inside the text (a note of several lines) stay line breaks.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        text.replace(QLatin1Char('\r'), QChar::LineSeparator);
        const QFont face = font(size, bold);
        QTextLayout layout(text, face, &m_writer);
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);

        // Line widths are given in device units, since the layout measures on the writer.
        std::vector<QTextLine> lines;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width * m_scale);
            lines.push_back(line);
        }
        layout.endLayout();

        // Every line advances by the Latin face's height, whether or not a face with taller
        // lines (CJK) draws some of its characters, so that lists keep an even rhythm.
        const QFontMetricsF metrics(face, &m_writer);
        const double height = metrics.height() / m_scale;
        const double ascent = metrics.ascent() / m_scale;
        if (lines.empty()) {
            // An empty text still takes one line.
            if (m_y > 0 && m_y + height + keepWithNext > m_height)
                newPage();
            if (bulletX >= 0)
                bullet(bulletX, m_y + height / 2);
            m_y += height;
            return;
        }
        m_painter.save();
        m_painter.setPen(colour);
        bool first = true;
        for (QTextLine& line : lines) {
            const double needed = height + (first ? keepWithNext : 0);
            if (m_y > 0 && m_y + needed > m_height)
                newPage();
            if (first && bulletX >= 0)
                bullet(bulletX, m_y + height / 2);
            first = false;
            // The layout positions lines in device units; draw it line by line at our place.
            m_painter.save();
            m_painter.scale(1 / m_scale, 1 / m_scale);
            line.draw(&m_painter, QPointF(left * m_scale, (m_y + ascent) * m_scale - line.y() - line.ascent()));
            m_painter.restore();
            m_y += height;
        }
        m_painter.restore();
    }

    /// A horizontal rule across the whole width, `gap` below the current position.
    void rule(double thickness, double gap)
    {
        m_y += gap;
        m_painter.save();
        QPen pen(Qt::black);
        pen.setWidthF(thickness);
        pen.setCapStyle(Qt::FlatCap);
        m_painter.setPen(pen);
        m_painter.drawLine(QPointF(0, m_y + thickness / 2), QPointF(m_width, m_y + thickness / 2));
        m_painter.restore();
        m_y += thickness;
    }

    void newPage()
    {
        m_writer.newPage();
        m_y = 0;
    }

    QFont font(double size, bool bold) const
    {
        QFont f;
        f.setFamilies(m_families);
        f.setPointSizeF(size);
        f.setBold(bold);
        f.setKerning(true);
        f.setHintingPreference(QFont::PreferNoHinting);
        return f;
    }

private:
    void bullet(double centreX, double centreY)
    {
        m_painter.save();
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(Qt::black);
        m_painter.drawEllipse(QPointF(centreX, centreY), BulletDiameter / 2, BulletDiameter / 2);
        m_painter.restore();
    }

    QPdfWriter& m_writer;
    QPainter m_painter;
    QStringList m_families;
    double m_scale = 1;
    double m_width = 0;
    double m_height = 0;
    double m_y = 0;
};

void heading(FlowWriter& flow, const QString& text, double size, const QColor& colour, double ruleThickness)
{
    // A heading stays with its rule and the first sub-heading and item after it.
    const double keep = RuleGap + ruleThickness + AfterVersionHeading + BeforeSubHeading + ItemLine + AfterSubHeading +
                        ItemLine;
    flow.paragraph(text, size, true, colour, 0, flow.width(), keep);
    flow.rule(ruleThickness, RuleGap);
}

void subHeading(FlowWriter& flow, const QString& text)
{
    flow.space(BeforeSubHeading);
    flow.paragraph(text, SubHeadingSize, false, Qt::black, 0, flow.width(), AfterSubHeading + ItemLine);
    flow.space(AfterSubHeading);
}

void bulletItem(FlowWriter& flow, const QString& text)
{
    const double textLeft = ItemIndent + BulletOffset + BulletDiameter + BulletGap;
    flow.paragraph(text, ItemSize, false, Qt::black, textLeft, flow.width() - textLeft, 0,
                   ItemIndent + BulletOffset + BulletDiameter / 2);
    flow.space(AfterItem);
}

void registerFaces(const AssetService& assets, const QStringList& faces)
{
    static QMutex mutex;
    static QSet<QString> registered;
    QMutexLocker lock(&mutex);
    for (const QString& face : faces) {
        if (registered.contains(face))
            continue;
        int id = -1;
        if (const auto file = assets.localFile(face))
            id = QFontDatabase::addApplicationFont(*file);
        else if (const auto bytes = assets.readBytes(face))
            id = QFontDatabase::addApplicationFontFromData(*bytes);
        if (id >= 0)
            registered.insert(face);
    }
}

} // namespace

SummaryPdfFonts SummaryPdfFonts::load(const AssetService& assets, const QString& language)
{
    registerFaces(assets, LatinFaces);
    registerApplicationFonts(assets);
    return SummaryPdfFonts{{LatinFamily, cjkFamilyFor(language), ApplicationFontFamily}};
}

QByteArray layoutSummaryPdf(const QString& caseName, const std::vector<VersionSummary>& versions,
                            const SummaryPdfFonts& fonts)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Brixel"));
        writer.setTitle(QStringLiteral("Case: ") + caseName);
        writer.setResolution(1200);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(Margin, Margin, Margin, Margin), QPageLayout::Point));
        FlowWriter flow(writer, fonts);
        if (!flow.isActive())
            return {};

        heading(flow, QStringLiteral("Case: ") + caseName, TitleSize, TitleColour, TitleRule);
        flow.space(AfterTitle);

        for (const VersionSummary& version : versions) {
            flow.space(BeforeVersionHeading);
            heading(flow, QStringLiteral("Published on: ") + publishedText(version.published), VersionHeadingSize,
                    Qt::black, VersionRule);
            flow.space(AfterVersionHeading);
            if (!version.note.isEmpty()) {
                subHeading(flow, QStringLiteral("Note:"));
                bulletItem(flow, version.note);
            }
            subHeading(flow, QStringLiteral("Sender:"));
            bulletItem(flow, version.sender);
            subHeading(flow, QStringLiteral("Recipients: (%1):").arg(version.recipients.size()));
            for (const VersionUserSummary& recipient : version.recipients)
                bulletItem(flow, recipient.name + QStringLiteral(" - ") + recipient.status);
            subHeading(flow, QStringLiteral("Documents: (%1):").arg(version.documents.size()));
            for (const VersionDocSummary& document : version.documents)
                bulletItem(flow, document.name + QStringLiteral(" - ") + document.status);
            if (version.round) {
                subHeading(flow, QStringLiteral("Changes since the previous version: (%1):").arg(version.round->size()));
                for (const RoundDocSummary& row : *version.round)
                    bulletItem(flow, roundItemText(row));
            }
            flow.space(AfterVersion);
        }
    }
    return bytes;
}

} // namespace bx
