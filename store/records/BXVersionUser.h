#pragma once

#include "lib/base/Result.h"
#include "store/Timestamp.h"
#include "store/Value.h"

#include <QString>

namespace bx {

/// Codes of BXVersionUser::status and orgStatus.
namespace RecipientStatus {
inline constexpr qint64 Added = 1;       // added to this version
inline constexpr qint64 Removed = 3;     // removed from this version
inline constexpr qint64 CarriedOver = 4; // carried over from the previous version
} // namespace RecipientStatus

/// One user on the recipient list of one version: a document of the collection
/// "versionusers", whose document id is also held under the key "_id". A plain value, owned by
/// whoever read it.
struct BXVersionUser
{
    /// The document id, stored as "_id".
    QString id;
    QString userId;
    QString caseId;
    QString versionId;
    /// True for the user who prepares and sends the version.
    bool sender = false;
    /// When the record was made; the send time for the sender, the reading time for a recipient.
    Timestamp received;
    bool read = false;
    qint64 status = 0;
    /// The status the record was created with; restored by undelete.
    qint64 orgStatus = 0;

    /// Every key is required.
    static Result<BXVersionUser> fromJson(const Document& map);
    [[nodiscard]] Document toJson() const;

    bool operator==(const BXVersionUser&) const = default;
};

} // namespace bx
