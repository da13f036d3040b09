#pragma once

#include "lib/base/Result.h"

#include <QByteArray>
#include <QString>

namespace bx {

/// What every authentication back end shares: the errors by their codes, the checks of an
/// address and a password, the generation of account ids, mailed codes and session tokens and
/// their stored hashes, password hashing with argon2id, and the texts of the mails. Passwords,
/// codes and tokens never appear in an error.
namespace accountrules {

inline constexpr int MinPasswordLength = 6;
inline constexpr qint64 VerificationCodeLifeMicros = 3LL * 24 * 60 * 60 * 1000 * 1000;
inline constexpr qint64 ResetCodeLifeMicros = 60LL * 60 * 1000 * 1000;
/// Failed sign-ins in a row that lock an account, and for how long.
inline constexpr int MaxFailedSignIns = 5;
inline constexpr qint64 SignInLockMicros = 5LL * 60 * 1000 * 1000;

Error authError(const char* code, const char* message);
Error invalidEmail();
Error userNotFound();
Error userDisabled();
Error weakPassword();
Error wrongPassword();
Error tooManyAttempts();
Error emailInUse();
Error noCurrentUser();
Error invalidCode();
Error expiredCode();
Error sessionEnded();
Error hashFailed();

/// A pragmatic check of a trimmed address: one "@", no blanks, control or address-list
/// characters, a domain of non-empty labels, at most 254 characters.
bool isValidEmail(const QString& trimmed);
bool isWeakPassword(const QString& password);

/// A new account id: 28 letters and digits, each equally likely.
QString newUid();
/// A new mailed code or session token: 32 random bytes in unpadded base64url (43 characters).
QString newCode();
/// What is stored of a code or token: the SHA-256 of its trimmed text.
QByteArray codeHash(const QString& code);

/// The argon2id hash in its encoded text form, at the interactive limits (the minimum ones
/// when `fast`, for tests only); empty when hashing fails. Costly: run on a worker thread.
QByteArray hashPassword(const QByteArray& password, bool fast);
/// Whether `password` matches the encoded hash. Costly: run on a worker thread.
bool verifyPassword(const QByteArray& hash, const QByteArray& password);

QString verificationSubject();
QString verificationBody(const QString& email, const QString& code);
QString resetSubject();
QString resetBody(const QString& email, const QString& code);

} // namespace accountrules

} // namespace bx
