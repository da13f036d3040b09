/*
 * Converts a user to and from its document map, with the same key names in both directions. The
 * e-mail address is copied as it stands; neither direction calls normalizeEmail.
 */
#include "BXUser.h"

#include "RecordFields.h"

namespace bx {

Result<BXUser> BXUser::fromJson(const Document& map)
{
    records::FieldReader in(map, "BXUser");
    // Fields are read from top to bottom, so a map lacking both "created" and "email" reports
    // "created". An empty text passes, since only a missing key or another type fails here.
    BXUser record{
        .userId = in.readText("userId"),
        .created = in.readDate("created"),
        .lastLogin = in.readDate("lastLogin"),
        .firstName = in.readText("firstName"),
        .lastName = in.readText("lastName"),
        .country = in.readText("country"),
        .email = in.readText("email"),
        .company = in.readText("company"),
        .telephone = in.readText("telephone"),
        .guest = in.readFlag("guest"),
        .language = in.readText("language"),
    };
    return in.finish(std::move(record));
}

// Both dates go out as ISO text, which readDate parses again.
Document BXUser::toJson() const
{
    return {
        {QStringLiteral("userId"), userId},
        {QStringLiteral("created"), records::dateValue(created)},
        {QStringLiteral("lastLogin"), records::dateValue(lastLogin)},
        {QStringLiteral("firstName"), firstName},
        {QStringLiteral("lastName"), lastName},
        {QStringLiteral("country"), country},
        {QStringLiteral("email"), email},
        {QStringLiteral("company"), company},
        {QStringLiteral("telephone"), telephone},
        {QStringLiteral("guest"), guest},
        {QStringLiteral("language"), language},
    };
}

} // namespace bx
