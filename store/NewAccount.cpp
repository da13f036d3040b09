#include "NewAccount.h"

#include "store/Clock.h"
#include "store/DBServices.h"
#include "store/FormChecks.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/DocumentStore.h"

namespace bx::newaccount {

namespace {

/// A required text with a length between `min` and 30 characters.
std::optional<QString> nameLike(const QString& value, int min)
{
    if (auto failed = formchecks::required(value))
        return failed;
    if (auto failed = formchecks::minLength(value, min))
        return failed;
    return formchecks::maxLength30(value);
}

/// An optional text: empty or blank passes, otherwise at most 30 characters.
std::optional<QString> optionalText(const QString& value)
{
    if (value.trimmed().isEmpty())
        return std::nullopt;
    return formchecks::maxLength30(value);
}

} // namespace

std::optional<QString> checkField(const QString& fieldName, const QString& value, const QString& password)
{
    if (fieldName == FirstName || fieldName == LastName || fieldName == Country)
        return nameLike(value, MinNameLength);
    if (fieldName == Company || fieldName == Telephone)
        return optionalText(value);
    if (auto failed = formchecks::required(value))
        return failed;
    if (fieldName == Email)
        return formchecks::validEmail(value);
    if (fieldName == Password)
        return formchecks::minLength(value, MinPasswordLength);
    if (fieldName == ConfirmPassword)
        return formchecks::confirmation(value, password);
    return std::nullopt;
}

BXUser userRecord(const Profile& profile)
{
    BXUser user;
    user.firstName = profile.firstName;
    user.lastName = profile.lastName;
    user.country = profile.country;
    user.email = BXUser::normalizeEmail(profile.email);
    user.company = profile.company.trimmed().isEmpty() ? QStringLiteral("-") : profile.company;
    user.telephone = profile.telephone.trimmed().isEmpty() ? QStringLiteral("-") : profile.telephone;
    user.guest = profile.guest;
    user.language = profile.language;
    return user;
}

QCoro::Task<Status> completeRegistration(CloudAuth& auth, DocumentStore& store, const Clock& clock, Account created,
                                         BXUser user)
{
    QCoro::Task<Status> mailing = auth.sendVerificationMail(created);
    const Status mailed = co_await mailing;
    if (!mailed)
        co_return Error(mailed.error());
    user.userId = created.uid;
    user.created = clock.now();
    user.lastLogin = user.created;
    QCoro::Task<Status> writing = store.set(DBServices::Users, user.userId, user.toJson());
    const Status written = co_await writing;
    if (!written)
        co_return Error(written.error()).at(QStringLiteral("writing users/") + user.userId);
    co_return Status();
}

} // namespace bx::newaccount
