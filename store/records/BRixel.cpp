/*
 * Converts the release record to and from its document map. One FieldReader reads the six keys and
 * remembers the first failure, so the fields need no checks of their own before finish returns the
 * Result.
 */
#include "BRixel.h"

#include "RecordFields.h"

namespace bx {

Result<BRixel> BRixel::fromJson(const Document& map)
{
    records::FieldReader in(map, "BRixel");
    BRixel record{
        .version = in.readInteger("version"),
        .deadline = in.readDate("deadline"),
        .macos = in.readText("macos"),
        .windows = in.readText("windows"),
        .releasenote = in.readText("releasenote"),
        .mustupdate = in.readFlag("mustupdate"),
    };
    return in.finish(std::move(record));
}

// The deadline becomes ISO text, a form that readDate accepts.
Document BRixel::toJson() const
{
    return {
        {QStringLiteral("version"), version},
        {QStringLiteral("deadline"), records::dateValue(deadline)},
        {QStringLiteral("macos"), macos},
        {QStringLiteral("windows"), windows},
        {QStringLiteral("releasenote"), releasenote},
        {QStringLiteral("mustupdate"), mustupdate},
    };
}

} // namespace bx
