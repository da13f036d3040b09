/*
 * Converts a version's document record to and from its document map. All keys but "reference" must
 * be present with the right type, and the first failure found by the FieldReader is the one it
 * keeps.
 */
#include "BXVersionDocument.h"

#include "RecordFields.h"

namespace bx {

Result<BXVersionDocument> BXVersionDocument::fromJson(const Document& map)
{
    records::FieldReader in(map, "BXVersionDocument");
    // The status codes are checked for type only: an integer outside DocumentStatus is read as it
    // is, so code that branches on them must allow for other values.
    BXVersionDocument record{
        .versionDocumentId = in.readText("versionDocumentId"),
        .caseId = in.readText("caseId"),
        .versionId = in.readText("versionId"),
        .name = in.readText("name"),
        .extension = in.readText("extension"),
        .reference = in.readOptionalText("reference"),
        .created = in.readDate("created"),
        .lastUpdated = in.readDate("lastUpdated"),
        .size = in.readInteger("size"),
        .origin = in.readText("origin"),
        .status = in.readInteger("status"),
        .orgStatus = in.readInteger("orgStatus"),
    };
    return in.finish(std::move(record));
}

// A reference that was missing on reading is written as "", so the key exists after one round
// trip.
Document BXVersionDocument::toJson() const
{
    return {
        {QStringLiteral("versionDocumentId"), versionDocumentId},
        {QStringLiteral("caseId"), caseId},
        {QStringLiteral("versionId"), versionId},
        {QStringLiteral("name"), name},
        {QStringLiteral("extension"), extension},
        {QStringLiteral("reference"), reference},
        {QStringLiteral("created"), records::dateValue(created)},
        {QStringLiteral("lastUpdated"), records::dateValue(lastUpdated)},
        {QStringLiteral("size"), size},
        {QStringLiteral("origin"), origin},
        {QStringLiteral("status"), status},
        {QStringLiteral("orgStatus"), orgStatus},
    };
}

} // namespace bx
