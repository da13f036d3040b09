#pragma once

#include "app/platform/FileOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace bx {

/// Opens files through the desktop's URL handlers (xdg-open on Linux).
class QtFileOpener : public FileOpener
{
public:
    bool openFile(const QString& path) override { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }
};

} // namespace bx
