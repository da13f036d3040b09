#pragma once

#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"

#include <QString>

namespace bx {

/// What every comparison screen receives: the document in the earlier and in the later version,
/// the two versions, and the two copies on the local disk (for a PDF, their converted text
/// files). The workspace fills all six fields; a screen reads them and changes nothing.
struct DocComparisonInfo
{
    /// The document's copy in the earlier version.
    BXVersionDocument oldVersionDocument;
    /// The document in the version being looked at; its name and extension head the comparison.
    BXVersionDocument newVersionDocument;
    /// The earlier version, which holds oldVersionDocument.
    BXVersion oldVersion;
    /// The version being looked at, which holds newVersionDocument.
    BXVersion newVersion;
    /// Absolute path of the earlier copy.
    QString oldFile;
    /// Absolute path of the later copy.
    QString newFile;
};

} // namespace bx
