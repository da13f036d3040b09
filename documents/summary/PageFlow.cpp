/*
 * Sets up a page in points from the writer's layout and moves a position down it; newPage puts
 * that position back to the top.
 */
#include "PageFlow.h"

#include <QPageLayout>

#include <algorithm>

namespace bx {

PageFlow::PageFlow(QPdfWriter& writer, const SummaryPdfFonts& fonts)
    : m_writer(writer), m_painter(&writer), m_families(fonts.families)
{
    // At 600 dots per inch, for example, one point is 600 / 72 = 8.33 device units.
    m_scale = writer.resolution() / 72.0;
    const QRectF paintable = writer.pageLayout().paintRect(QPageLayout::Point);
    m_width = paintable.width();
    m_height = paintable.height();
}

QFont PageFlow::font(double size, bool bold) const
{
    QFont f;
    f.setFamilies(m_families);
    f.setPointSizeF(size);
    f.setBold(bold);
    f.setKerning(true);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

void PageFlow::space(double points)
{
    m_y = std::min(m_y + points, m_height);
}

void PageFlow::newPage()
{
    m_writer.newPage();
    m_y = 0;
}

} // namespace bx
