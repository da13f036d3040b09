#include "QtPdfViewer.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfView>

namespace bx {

QWidget* QtPdfViewer::createView(QByteArray pdf, QWidget* parent)
{
    auto* view = new QPdfView(parent);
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
