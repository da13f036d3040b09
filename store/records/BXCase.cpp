/*
 * Converts a case to and from its document map. Reading goes through one FieldReader, which keeps
 * the first error and answers later reads with defaults until finish returns the Result; writing
 * uses the same key names.
 */
#include "BXCase.h"

#include "RecordFields.h"

namespace bx {

Result<BXCase> BXCase::fromJson(const Document& map)
{
    records::FieldReader in(map, "BXCase");
    // Braced initialisation reads the fields in this order, so the first failure reported is
    // the first bad key in declaration order.
    BXCase record{
        .caseId = in.readText("caseId"),
        .lastVersion = in.readText("lastVersion"),
        .name = in.readText("name"),
        .keywords = in.readList("keywords"),
        .created = in.readDate("created"),
        .updated = in.readDate("updated"),
        .open = in.readFlag("open"),
        .locked = in.readFlag("locked"),
        .lockOwner = in.readOptionalText("lockOwner"),
        .participants = in.readList("participants"),
    };
    // A half-read record may hold defaults after a failure, so it leaves only through finish.
    return in.finish(std::move(record));
}

// Writes all ten keys, even a lockOwner that was missing when read: it comes back as "". The lists
// are stored as text elements, the only kind readList takes.
Document BXCase::toJson() const
{
    return {
        {QStringLiteral("caseId"), caseId},
        {QStringLiteral("lastVersion"), lastVersion},
        {QStringLiteral("name"), name},
        {QStringLiteral("keywords"), Value::textList(keywords)},
        {QStringLiteral("created"), records::dateValue(created)},
        {QStringLiteral("updated"), records::dateValue(updated)},
        {QStringLiteral("open"), open},
        {QStringLiteral("locked"), locked},
        {QStringLiteral("lockOwner"), lockOwner},
        {QStringLiteral("participants"), Value::textList(participants)},
    };
}

} // namespace bx
