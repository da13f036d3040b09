#pragma once

#include "lib/base/Result.h"
#include "store/Timestamp.h"
#include "store/Value.h"

#include <QString>

namespace bx {

/// A user: a document of the collection "users", whose document id is the account's uid, also
/// held in `userId`. A plain value, owned by whoever read it.
struct BXUser
{
    QString userId;
    Timestamp created;
    Timestamp lastLogin;
    QString firstName;
    QString lastName;
    QString country;
    /// The account's e-mail address.
    QString email;
    /// "-" when left empty.
    QString company;
    /// "-" when left empty.
    QString telephone;
    /// True for a guest account created by a member.
    bool guest = false;
    /// Code of the interface language ("en", "de", ...).
    QString language;

    /// The one form in which e-mail addresses are stored and compared: without surrounding
    /// blanks, in lower case. Accounts are told apart regardless of letter case, so two
    /// addresses that differ only in case name the same user.
    static QString normalizeEmail(const QString& address) { return address.trimmed().toLower(); }

    /// First name, one blank, last name: how a user is named on cases, versions and locks.
    [[nodiscard]] QString displayName() const { return firstName + QLatin1Char(' ') + lastName; }

    /// Every key is required.
    static Result<BXUser> fromJson(const Document& map);
    [[nodiscard]] Document toJson() const;

    bool operator==(const BXUser&) const = default;
};

} // namespace bx
