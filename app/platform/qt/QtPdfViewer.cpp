#include "QtPdfViewer.h"

#include <QBuffer>
#include <QKeyEvent>
#include <QPdfDocument>
#include <QPdfView>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace bx {

namespace {

/// A view that takes its document down with it, and zooms. The document closes when it is
/// deleted and tells its view so; as a plain child it would be deleted while the view is half
/// destroyed (in ~QWidget) and the view would handle that news in a dead scroll area. Here the
/// view lets go of the document first.
///
/// Zoom: Ctrl + wheel, or the zoom-in and zoom-out keys, step by a quarter from what is shown
/// (the page fitted to the width at first); Ctrl+0 fits the width again. Paging and scrolling
/// are the scroll area's (wheel, scroll bar, Page Up/Down, Home/End).
class OwningPdfView : public QPdfView
{
public:
    static constexpr double MinZoom = 0.25;
    static constexpr double MaxZoom = 8.0;
    static constexpr double ZoomStep = 1.25;

    using QPdfView::QPdfView;
    ~OwningPdfView() override
    {
        QPdfDocument* document = this->document();
        setDocument(nullptr);
        delete document;
    }

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        if (event->modifiers() & Qt::ControlModifier) {
            const int delta = event->angleDelta().y();
            if (delta != 0)
                zoomBy(delta > 0 ? ZoomStep : 1 / ZoomStep);
            event->accept();
            return;
        }
        QPdfView::wheelEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::ZoomIn) ||
            (event->modifiers() & Qt::ControlModifier && event->key() == Qt::Key_Plus)) {
            zoomBy(ZoomStep);
        } else if (event->matches(QKeySequence::ZoomOut)) {
            zoomBy(1 / ZoomStep);
        } else if (event->modifiers() & Qt::ControlModifier && event->key() == Qt::Key_0) {
            setZoomMode(ZoomMode::FitToWidth);
        } else if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
            verticalScrollBar()->setValue(event->key() == Qt::Key_Home ? 0 : verticalScrollBar()->maximum());
        } else {
            QPdfView::keyPressEvent(event);
            return;
        }
        event->accept();
    }

private:
    /// The factor the pages are drawn at now; in the fitting modes the view computes it from
    /// the widest page, which is worked out the same way here.
    [[nodiscard]] double shownZoom() const
    {
        if (zoomMode() == ZoomMode::Custom || !document() || document()->pageCount() == 0)
            return zoomFactor();
        double widest = 0;
        for (int page = 0; page < document()->pageCount(); ++page)
            widest = std::max(widest, document()->pagePointSize(page).width());
        const double pixels = widest * logicalDpiX() / 72.0;
        const int room = viewport()->width() - documentMargins().left() - documentMargins().right();
        return pixels > 0 && room > 0 ? room / pixels : zoomFactor();
    }

    void zoomBy(double step)
    {
        const double zoom = std::clamp(shownZoom() * step, MinZoom, MaxZoom);
        setZoomMode(ZoomMode::Custom);
        setZoomFactor(zoom);
    }
};

} // namespace

QWidget* QtPdfViewer::createView(QByteArray pdf, QWidget* parent)
{
    auto* view = new OwningPdfView(parent);
    // The document and its byte source live as long as the view.
    auto* buffer = new QBuffer(view);
    buffer->setData(pdf);
    buffer->open(QIODevice::ReadOnly);
    auto* document = new QPdfDocument(view);
    document->load(buffer);
    view->setDocument(document);
    view->setPageMode(QPdfView::PageMode::MultiPage);
    view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    return view;
}

} // namespace bx
