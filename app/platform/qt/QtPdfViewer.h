#pragma once

#include "app/platform/PdfViewer.h"

namespace bx {

/// PDF views from Qt PDF.
class QtPdfViewer : public PdfViewer
{
public:
    QWidget* createView(QByteArray pdf, QWidget* parent) override;
};

} // namespace bx
