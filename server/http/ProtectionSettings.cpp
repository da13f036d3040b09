/*
 * Reads the limits against abuse and the mail settings from the INI file and the environment into
 * one map of texts, then turns the texts into checked values. The environment is laid over the
 * file, and a key left blank in both falls back to the default already held by the target struct.
 * The limits are settled first and apply with or without mail; the mail part follows only when a
 * host is named. The first bad value ends the load with an error of code "settings".
 */
#include "ProtectionSettings.h"

#include "server/http/HttpMessage.h"

#include <QFile>
#include <QSettings>

#include <climits>
#include <map>

namespace bx {

namespace {

Error settingsError(const QString& text)
{
    return Error(text, QStringLiteral("settings"));
}

// Blank text gives the fallback, which is not itself held against `least`. Otherwise the whole
// trimmed text must be a number: with least 1, " 20 " gives 20, while "0", "-5" and "20s" are
// errors naming the key. The key must already be in the map, because at() throws on an unknown
// one.
Result<qint64> number(const std::map<QString, QString>& values, const char* key, qint64 fallback, qint64 least = 0)
{
    const QString text = values.at(QString::fromLatin1(key)).trimmed();
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < least)
        return settingsError(QStringLiteral("%1 must be a whole number of at least %2, not \"%3\"").arg(QLatin1String(key)).arg(least).arg(text));
    return value;
}

} // namespace

Result<ProtectionSettings> ProtectionSettings::load(const QString& file, const QProcessEnvironment& env, HttpLimits& limits)
{
    const std::pair<const char*, const char*> keys[] = {
        {"mail/host", "BRIXEL_MAIL_HOST"},
        {"mail/port", "BRIXEL_MAIL_PORT"},
        {"mail/security", "BRIXEL_MAIL_SECURITY"},
        {"mail/user", "BRIXEL_MAIL_USER"},
        {"mail/passwordFile", "BRIXEL_MAIL_PASSWORD_FILE"},
        {"mail/from", "BRIXEL_MAIL_FROM"},
        {"mail/caFile", "BRIXEL_MAIL_CA_FILE"},
        {"mail/heloName", "BRIXEL_MAIL_HELO_NAME"},
        {"mail/timeoutMs", "BRIXEL_MAIL_TIMEOUT_MS"},
        {"mail/pollMs", "BRIXEL_MAIL_POLL_MS"},
        {"mail/retryMs", "BRIXEL_MAIL_RETRY_MS"},
        {"mail/maxRetryMs", "BRIXEL_MAIL_MAX_RETRY_MS"},
        {"limits/windowSeconds", "BRIXEL_LIMIT_WINDOW_SECONDS"},
        {"limits/perAccount", "BRIXEL_LIMIT_PER_ACCOUNT"},
        {"limits/perAddress", "BRIXEL_LIMIT_PER_ADDRESS"},
        {"limits/storageQuotaBytes", "BRIXEL_STORAGE_QUOTA_BYTES"},
        {"limits/liveConnectionsPerUser", "BRIXEL_LIMIT_LIVE_CONNECTIONS"},
        {"limits/liveQueriesPerUser", "BRIXEL_LIMIT_LIVE_QUERIES"},
        {"limits/maxUnsentBytes", "BRIXEL_LIMIT_MAX_UNSENT_BYTES"},
    };
    std::map<QString, QString> values;
    // Indexing creates an empty entry for each key, so number() can use at() even when neither
    // source sets anything.
    for (const auto& [key, variable] : keys)
        values[QString::fromLatin1(key)];
    // A file that does not exist is passed over here, leaving the environment and the defaults.
    if (!file.isEmpty() && QFile::exists(file)) {
        QSettings ini(file, QSettings::IniFormat);
        // Refused outright rather than ignored, so that a password put in the file is reported
        // instead of silently having no effect.
        if (ini.contains(QStringLiteral("mail/password")))
            return settingsError(QStringLiteral("mail/password: the settings file holds no secrets; name a file with mail/passwordFile "
                                                "or set BRIXEL_MAIL_PASSWORD"));
        for (const auto& [key, variable] : keys)
            values[QString::fromLatin1(key)] = ini.value(QString::fromLatin1(key)).toString();
    }
    // Runs after the file so that the environment wins. Being set is what counts: a variable set
    // to nothing blanks the file's value and so brings back the default.
    for (const auto& [key, variable] : keys)
        if (env.contains(QString::fromLatin1(variable)))
            values[QString::fromLatin1(key)] = env.value(QString::fromLatin1(variable));

    ProtectionSettings s;
    auto window = number(values, "limits/windowSeconds", s.rates.windowSeconds, 1);
    auto perAccount = number(values, "limits/perAccount", s.rates.perAccount, 1);
    auto perAddress = number(values, "limits/perAddress", s.rates.perAddress, 1);
    // Takes 0, which turns the quota off, whereas the request counts around it need at least 1.
    auto quota = number(values, "limits/storageQuotaBytes", s.storageQuotaBytes);
    auto connections = number(values, "limits/liveConnectionsPerUser", limits.maxLiveConnectionsPerUser, 1);
    auto queries = number(values, "limits/liveQueriesPerUser", limits.maxLiveQueriesPerUser, 1);
    auto unsent = number(values, "limits/maxUnsentBytes", limits.maxUnsentBytes, 64 * 1024);
    // The seven results are checked before one is stored, so a bad limit leaves the caller's
    // `limits` as it was.
    for (const Result<qint64>* checked : {&window, &perAccount, &perAddress, &quota, &connections, &queries, &unsent})
        if (!*checked)
            return checked->error();
    s.rates.windowSeconds = *window;
    // Capped before the cast, since the target is an int: 3000000000 becomes 2147483647 instead of
    // wrapping to a negative limit.
    s.rates.perAccount = static_cast<int>(std::min<qint64>(*perAccount, INT_MAX));
    s.rates.perAddress = static_cast<int>(std::min<qint64>(*perAddress, INT_MAX));
    s.storageQuotaBytes = *quota;
    limits.maxLiveConnectionsPerUser = static_cast<int>(std::min<qint64>(*connections, INT_MAX));
    limits.maxLiveQueriesPerUser = static_cast<int>(std::min<qint64>(*queries, INT_MAX));
    limits.maxUnsentBytes = *unsent;

    const QString host = values[QStringLiteral("mail/host")].trimmed();
    // Without a host `mail` stays empty, and the other mail keys are not checked.
    if (host.isEmpty())
        return s;
    PgMailSender::Options mail;
    mail.smtp.host = host;
    const QString security = values[QStringLiteral("mail/security")].trimmed().toLower();
    if (security.isEmpty() || security == QLatin1String("starttls"))
        mail.smtp.security = SmtpSettings::Security::StartTls;
    else if (security == QLatin1String("tls"))
        mail.smtp.security = SmtpSettings::Security::Tls;
    else if (security == QLatin1String("none"))
        mail.smtp.security = SmtpSettings::Security::None;
    else
        return settingsError(QStringLiteral("mail/security is starttls, tls or none, not \"%1\"").arg(security));
    // Security has to be known by now, as the default port depends on it: "tls" with no mail/port
    // gives 465, but a port that is set wins whatever the security.
    const qint64 defaultPort = mail.smtp.security == SmtpSettings::Security::Tls    ? 465
                               : mail.smtp.security == SmtpSettings::Security::None ? 25
                                                                                    : 587;
    auto port = number(values, "mail/port", defaultPort, 1);
    // A result that holds a value gets here only by being above 65535; otherwise the error from
    // number() is passed on.
    if (!port || *port > 65535)
        return port ? settingsError(QStringLiteral("mail/port must be at most 65535")) : port.error();
    mail.smtp.port = static_cast<quint16>(*port);
    mail.smtp.user = values[QStringLiteral("mail/user")].trimmed();
    // The variable wins even when it is empty, and the password file is then not opened.
    if (env.contains(QStringLiteral("BRIXEL_MAIL_PASSWORD"))) {
        mail.smtp.password = env.value(QStringLiteral("BRIXEL_MAIL_PASSWORD"));
    } else if (const QString secretFile = values[QStringLiteral("mail/passwordFile")]; !secretFile.isEmpty()) {
        QFile secret(secretFile);
        if (!secret.open(QIODevice::ReadOnly))
            return settingsError(QStringLiteral("cannot read the mail password file %1").arg(secretFile));
        mail.smtp.password = QString::fromUtf8(secret.readAll());
        // Text files usually end in a line break that is not part of the password: "abc\r\n"
        // becomes "abc". Spaces are kept, as they may belong to it.
        while (mail.smtp.password.endsWith(u'\n') || mail.smtp.password.endsWith(u'\r'))
            mail.smtp.password.chop(1);
    }
    mail.smtp.caFile = values[QStringLiteral("mail/caFile")];
    mail.smtp.heloName = values[QStringLiteral("mail/heloName")].trimmed();
    mail.from = values[QStringLiteral("mail/from")].trimmed();
    if (mail.from.isEmpty() || !mail.from.contains(u'@'))
        return settingsError(QStringLiteral("mail/from names the sender of the mails, such as \"Brixel <noreply@example.org>\""));
    auto timeout = number(values, "mail/timeoutMs", mail.smtp.timeoutMs, 100);
    auto poll = number(values, "mail/pollMs", mail.pollMs, 10);
    auto retry = number(values, "mail/retryMs", mail.firstRetryMs, 10);
    auto maxRetry = number(values, "mail/maxRetryMs", mail.maxRetryMs, 10);
    for (const Result<qint64>* checked : {&timeout, &poll, &retry, &maxRetry})
        if (!*checked)
            return checked->error();
    mail.smtp.timeoutMs = static_cast<int>(std::min<qint64>(*timeout, INT_MAX));
    mail.pollMs = static_cast<int>(std::min<qint64>(*poll, INT_MAX));
    mail.firstRetryMs = static_cast<int>(std::min<qint64>(*retry, INT_MAX));
    // The longest delay is raised to the first one if it is shorter: retryMs 60000 with maxRetryMs
    // 20000 gives 60000 for both.
    mail.maxRetryMs = static_cast<int>(std::min<qint64>(std::max(*maxRetry, *retry), INT_MAX));
    // Asked last, when the SMTP fields are filled in, because it judges them together.
    if (const QString problem = mail.smtp.problem(); !problem.isEmpty())
        return settingsError(problem);
    s.mail = std::move(mail);
    return s;
}

} // namespace bx
