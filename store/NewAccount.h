#pragma once

#include "lib/base/Result.h"
#include "store/cloud/Account.h"
#include "store/records/BXUser.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace bx {

class CloudAuth;
class Clock;
class DocumentStore;

/// A new account as the sign-up and guest forms and the command line make it: the checks of
/// its fields, its user record, and what follows the account's creation.
namespace newaccount {

/// Names of the fields (the forms' object names).
inline const QString FirstName = QStringLiteral("first_name");
inline const QString LastName = QStringLiteral("last_name");
inline const QString Company = QStringLiteral("company");
inline const QString Telephone = QStringLiteral("telephone");
inline const QString Email = QStringLiteral("email");
inline const QString Country = QStringLiteral("country");
inline const QString Password = QStringLiteral("password");
inline const QString ConfirmPassword = QStringLiteral("confirm_password");

inline constexpr int MinNameLength = 2;
inline constexpr int MinPasswordLength = 6;

/// The message of the first failing check of the field `fieldName` holding `value`, or nothing
/// when it passes: names and country are required with 2 to 30 characters, company and
/// telephone optional with at most 30, the address required and valid, the password required
/// with at least 6 characters, and its confirmation required and equal to `password` as typed.
std::optional<QString> checkField(const QString& fieldName, const QString& value, const QString& password = {});

/// The fields of a new user as typed.
struct Profile
{
    QString firstName;
    QString lastName;
    QString company;
    QString telephone;
    QString email;
    QString country;
    QString language = QStringLiteral("en");
    bool guest = false;
};

/// The user record of a new account: the values as typed, "-" for a blank company or
/// telephone, the address in normal form (BXUser::normalizeEmail). No identifier and no dates.
BXUser userRecord(const Profile& profile);

/// What follows a created account: mails the verification to it, then writes `user` under the
/// account's uid in "users" with created and lastLogin now (from `clock`). The first failure is
/// the result; the account stays.
QCoro::Task<Status> completeRegistration(CloudAuth& auth, DocumentStore& store, const Clock& clock, Account created,
                                         BXUser user);

} // namespace newaccount

} // namespace bx
