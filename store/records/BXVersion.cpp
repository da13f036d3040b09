/*
 * Converts a version to and from its document map. The reader collects the first error while the
 * fields are filled, and finish returns the Result.
 */
#include "BXVersion.h"

#include "RecordFields.h"

namespace bx {

Result<BXVersion> BXVersion::fromJson(const Document& map)
{
    records::FieldReader in(map, "BXVersion");
    // The two lists may be missing or null and then read as empty, while a list holding anything
    // but text fails the record.
    BXVersion record{
        .versionId = in.readText("versionId"),
        .caseId = in.readText("caseId"),
        .published = in.readDate("published"),
        .name = in.readText("name"),
        .note = in.readText("note"),
        .keywords = in.readList("keywords"),
        .draft = in.readFlag("draft"),
        .participants = in.readList("participants"),
    };
    return in.finish(std::move(record));
}

// Empty lists are written too, so their keys are present afterwards.
Document BXVersion::toJson() const
{
    return {
        {QStringLiteral("versionId"), versionId},
        {QStringLiteral("caseId"), caseId},
        {QStringLiteral("published"), records::dateValue(published)},
        {QStringLiteral("name"), name},
        {QStringLiteral("note"), note},
        {QStringLiteral("keywords"), Value::textList(keywords)},
        {QStringLiteral("draft"), draft},
        {QStringLiteral("participants"), Value::textList(participants)},
    };
}

} // namespace bx
