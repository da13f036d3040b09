/*
 * Supplies the building blocks of account handling: errors with fixed codes, checks of addresses
 * and passwords, random uids and codes, hashing through libsodium, and the mail texts. A code from
 * newCode goes out as plain text in a mail body, while codeHash gives the digest by which a code
 * typed back can be matched. Passwords take the slower path of hashPassword and verifyPassword.
 * libsodium expects sodium_init to have run before its functions are used.
 */
#include "AccountRules.h"

#include "lib/base/Files.h"

#include <QRegularExpression>

#include <sodium.h>

namespace bx::accountrules {

namespace {

constexpr int UidLength = 28;
// 32 bytes become 43 characters of unpadded base64.
constexpr int CodeBytes = 32;

} // namespace

// Error takes the message first and the code second, the reverse of the order here.
Error authError(const char* code, const char* message)
{
    return Error(QString::fromUtf8(message), QString::fromLatin1(code));
}

Error invalidEmail() { return authError("invalid-email", "The e-mail address is badly formatted."); }
Error userNotFound() { return authError("user-not-found", "There is no account with this e-mail address."); }
Error userDisabled() { return authError("user-disabled", "This account has been disabled."); }
Error weakPassword()
{
    // The number is written out in the text, so it has to change together with MinPasswordLength.
    return authError("weak-password", "The password must be at least 6 characters long.");
}
Error invalidCode() { return authError("invalid-action-code", "The code is invalid or has already been used."); }

bool isValidEmail(const QString& trimmed)
{
    // A pragmatic check: one "@", no blanks, control or address-list characters, and a
    // domain of non-empty labels. Whether the address receives mail is for the mail to tell.
    static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s\p{Cc}<>(),;:"\[\]\\]+)"
                                                           R"(@[^@\s\p{Cc}<>(),;:"\[\]\\.]+)"
                                                           R"((\.[^@\s\p{Cc}<>(),;:"\[\]\\.]+)*$)"));
    // Blanks at either end are not cut here, so the caller must trim first. A domain without a dot
    // passes, as in "a@localhost", while "a@b..c" fails on its empty label.
    return trimmed.size() <= 254 && pattern.match(trimmed).hasMatch();
}

bool isWeakPassword(const QString& password)
{
    // Counts code points, not UTF-16 units: three emoji outside the basic plane fill six units of
    // a QString but count as three characters.
    return password.toUcs4().size() < MinPasswordLength;
}

QString newUid()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int AlphabetSize = sizeof(alphabet) - 1;
    // 256 % 62 is 8, so Accept is 248 and bytes 248 to 255 are dropped. Without that, the first
    // eight letters would each come from five byte values and the others from four.
    constexpr int Accept = 256 - 256 % AlphabetSize; // rejection keeps every letter equally likely
    QString uid;
    while (uid.size() < UidLength) {
        // Dropped bytes can leave the uid short, so the outer loop draws another batch, and the
        // size check below keeps that batch from overshooting.
        for (const char byte : files::randomBytes(UidLength)) {
            // char may be signed; without the cast, bytes from 128 up could turn negative and
            // index before the alphabet.
            const int value = static_cast<unsigned char>(byte);
            if (value < Accept && uid.size() < UidLength)
                uid += QLatin1Char(alphabet[value % AlphabetSize]);
        }
    }
    return uid;
}

// Runs on a worker thread. Yields an empty array when hashing fails (out of memory).
QByteArray hashPassword(const QByteArray& password, bool fast)
{
    // The resulting string carries its own salt and cost settings, so verifyPassword needs no
    // `fast` flag and hashes of either cost can stand side by side.
    char hash[crypto_pwhash_STRBYTES];
    const auto ops = fast ? crypto_pwhash_argon2id_OPSLIMIT_MIN : crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE;
    const auto mem = fast ? crypto_pwhash_argon2id_MEMLIMIT_MIN : crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE;
    if (crypto_pwhash_str_alg(hash, password.constData(), static_cast<unsigned long long>(password.size()), ops, mem,
                              crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return {};
    return QByteArray(hash);
}

// Runs on a worker thread.
bool verifyPassword(const QByteArray& hash, const QByteArray& password)
{
    // Any nonzero result counts as a mismatch, so running out of memory here looks the same as a
    // wrong password. The empty array of a failed hashPassword matches no password.
    return crypto_pwhash_str_verify(hash.constData(), password.constData(),
                                    static_cast<unsigned long long>(password.size()))
        == 0;
}

Error hashFailed()
{
    return Error(QStringLiteral("cannot compute the password hash"), QStringLiteral("internal"));
}

QString newCode()
{
    return QString::fromLatin1(
        files::randomBytes(CodeBytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QByteArray codeHash(const QString& code)
{
    // Trimming lets a code copied from the mail with its indent or line end still match; upper and
    // lower case stay distinct. A code holds 256 random bits, so it does not need the slow salted
    // hash that a password does.
    const QByteArray text = code.trimmed().toLatin1();
    QByteArray hash(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(hash.data()),
                       reinterpret_cast<const unsigned char*>(text.constData()),
                       static_cast<unsigned long long>(text.size()));
    return hash;
}

QString verificationBody(const QString& email, const QString& code)
{
    // Both values go into one arg call, which fills the places in a single pass. With chained
    // calls, an address containing "%2" would itself be filled with the code.
    return QStringLiteral("Hello,\n\n"
                          "please confirm that %1 is your e-mail address\n"
                          "by applying this code:\n\n"
                          "    %2\n\n"
                          "The code is valid for 3 days and works once. If you did not ask\n"
                          "for a Brixel account, you can ignore this mail.\n")
        .arg(email, code);
}

QString resetBody(const QString& email, const QString& code)
{
    // The lifetime is only wording here, so it must be kept in step with the expiry applied to
    // reset codes, which is shorter than the one named in the verification mail.
    return QStringLiteral("Hello,\n\n"
                          "someone asked to reset the password of the Brixel account\n"
                          "%1. To choose a new password, apply this code:\n\n"
                          "    %2\n\n"
                          "The code is valid for 1 hour and works once. If you did not ask\n"
                          "for this, you can ignore this mail; your password stays as it is.\n")
        .arg(email, code);
}


Error wrongPassword() { return authError("wrong-password", "The password is wrong."); }
Error tooManyAttempts()
{
    return authError("too-many-requests", "Sign-in is blocked for a while after too many failed attempts. Try again later.");
}
Error emailInUse() { return authError("email-already-in-use", "The e-mail address is already used by another account."); }
Error noCurrentUser() { return authError("no-current-user", "No account is signed in."); }
// Has a code of its own, apart from invalidCode, which covers unknown and already used codes
// alike.
Error expiredCode() { return authError("expired-action-code", "The code has expired."); }
Error sessionEnded() { return authError("session-expired", "The session has ended. Sign in again."); }

QString verificationSubject() { return QStringLiteral("Verify your e-mail address for Brixel"); }
QString resetSubject() { return QStringLiteral("Reset your Brixel password"); }

} // namespace bx::accountrules
