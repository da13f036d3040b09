/*
 * Converts a recipient record to and from its document map, with every key required. The field id
 * is the one whose key differs from its name: it is "_id" in both directions.
 */
#include "BXVersionUser.h"

#include "RecordFields.h"

namespace bx {

Result<BXVersionUser> BXVersionUser::fromJson(const Document& map)
{
    records::FieldReader in(map, "BXVersionUser");
    // The status codes are taken as any integer, without a check against RecipientStatus.
    BXVersionUser record{
        .id = in.readText("_id"),
        .userId = in.readText("userId"),
        .caseId = in.readText("caseId"),
        .versionId = in.readText("versionId"),
        .sender = in.readFlag("sender"),
        .received = in.readDate("received"),
        .read = in.readFlag("read"),
        .status = in.readInteger("status"),
        .orgStatus = in.readInteger("orgStatus"),
    };
    return in.finish(std::move(record));
}

// A changed key must be changed in fromJson as well, or written records no longer read back.
Document BXVersionUser::toJson() const
{
    return {
        {QStringLiteral("_id"), id},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("caseId"), caseId},
        {QStringLiteral("versionId"), versionId},
        {QStringLiteral("sender"), sender},
        {QStringLiteral("received"), records::dateValue(received)},
        {QStringLiteral("read"), read},
        {QStringLiteral("status"), status},
        {QStringLiteral("orgStatus"), orgStatus},
    };
}

} // namespace bx
