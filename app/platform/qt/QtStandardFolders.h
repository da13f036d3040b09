/*
 * Finds the documents folder through QStandardPaths.
 */
#pragma once

#include "app/platform/StandardFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace bx {

/// The desktop's documents folder.
class QtStandardFolders : public StandardFolders
{
public:
    [[nodiscard]] QString applicationDocumentsFolder() const override
    {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // An empty location means Qt could not determine one; the home folder then takes its
        // place, so the result is not empty.
        if (folder.isEmpty())
            folder = QDir::homePath();
        return QDir(folder).absolutePath();
    }
};

} // namespace bx
