#pragma once

#include <QByteArray>

class QWidget;

namespace bx {

/// Shows PDF documents inside the application's screens.
class PdfViewer
{
public:
    virtual ~PdfViewer() = default;
    /// A view of the document with its own paging, scrolling and zoom, owned by `parent`.
    virtual QWidget* createView(QByteArray pdf, QWidget* parent) = 0;
};

} // namespace bx
