#pragma once

#include "documents/summary/SummaryPdf.h"

#include <QFont>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>

namespace bx {

/// The state both PDF layouts of this folder keep while they fill pages top to bottom: a
/// painter on the writer, the registered font families, the paintable page in points and the
/// position on the current page. The writer must outlive the flow; the painter ends with it.
/// Lengths are in points (1/72 inch); `m_scale` converts them to the writer's device units.
class PageFlow
{
public:
    PageFlow(QPdfWriter& writer, const SummaryPdfFonts& fonts);

    /// False when the writer could not be painted on.
    [[nodiscard]] bool isActive() const { return m_painter.isActive(); }
    [[nodiscard]] double width() const { return m_width; }

    /// The registered families at `size` points, kerned and without hinting.
    [[nodiscard]] QFont font(double size, bool bold) const;

    /// Moves down by `points`; space never carries over to the top of a new page.
    void space(double points);
    void newPage();

protected:
    QPdfWriter& m_writer;
    QPainter m_painter;
    QStringList m_families;
    double m_scale = 1;
    double m_width = 0;
    double m_height = 0;
    double m_y = 0;
};

} // namespace bx
