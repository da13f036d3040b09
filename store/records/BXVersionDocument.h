#pragma once

#include "lib/base/Result.h"
#include "store/Timestamp.h"
#include "store/Value.h"

#include <QString>

namespace bx {

/// Codes of BXVersionDocument::status and orgStatus.
namespace DocumentStatus {
inline constexpr qint64 Added = 1;     // a new file brought into this version
inline constexpr qint64 Updated = 2;   // carried over and replaced by a new file
inline constexpr qint64 Removed = 3;   // taken out of this version; orgStatus keeps the code to restore
inline constexpr qint64 Unchanged = 4; // carried over from the previous version
} // namespace DocumentStatus

/// One document of one version: a document of the collection "versiondocuments", whose
/// document id is also held in `versionDocumentId`. A plain value, owned by whoever read it.
struct BXVersionDocument
{
    /// Also the file name of the local copy.
    QString versionDocumentId;
    QString caseId;
    QString versionId;
    /// The source file's name without its last extension.
    QString name;
    /// The part after the last "." of the source file's name; "-" when there is none.
    QString extension;
    /// Cloud Storage path of the encrypted package; "-" until the document is first sent.
    QString reference;
    /// When the record was made; rewritten when the document is sent.
    Timestamp created;
    /// When the file content last changed.
    Timestamp lastUpdated;
    /// Bytes of the source file at intake.
    qint64 size = 0;
    /// Id of the record through which the file first entered the case.
    QString origin;
    qint64 status = 0;
    /// The status the record was created with; restored by undelete.
    qint64 orgStatus = 0;

    /// A missing or null `reference` reads as ""; every other key is required.
    static Result<BXVersionDocument> fromJson(const Document& map);
    [[nodiscard]] Document toJson() const;

    bool operator==(const BXVersionDocument&) const = default;
};

} // namespace bx
