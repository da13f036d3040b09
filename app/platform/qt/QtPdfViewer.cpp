#include "QtPdfViewer.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfView>

namespace bx {

namespace {

/// A view that takes its document down with it. The document closes when it is deleted and
/// tells its view so; as a plain child it would be deleted while the view is half destroyed
/// (in ~QWidget) and the view would handle that news in a dead scroll area. Here the view lets
/// go of the document first.
class OwningPdfView : public QPdfView
{
public:
    using QPdfView::QPdfView;
    ~OwningPdfView() override
    {
        QPdfDocument* document = this->document();
        setDocument(nullptr);
        delete document;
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
