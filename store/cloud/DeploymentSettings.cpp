/*
 * Builds the settings of a deployment in three steps: the INI file, the environment over it, then
 * checks and defaults. Values that need parsing stay text until both sources have been read, so
 * only the text that won is judged. The first check that fails ends the load with an error of code
 * "settings", and no half-filled settings reach the caller. Default paths are filled in last, for
 * whatever both sources left empty.
 */
#include "DeploymentSettings.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace bx {

namespace {
// The common parent of the default cloud folder and the default crash log; the settings file lives
// under the configuration location instead.
QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Brixel");
}

/// A positive byte count given as text into `target`; an empty text leaves `target` as it is.
Status readByteCount(const QString& text, const QString& key, qint64& target)
{
    if (text.trimmed().isEmpty())
        return {};
    bool number = false;
    const qint64 bytes = text.trimmed().toLongLong(&number);
    // The conversion also fails on overflow and on trailing letters, so "10MB", "0" and "-5" are
    // all refused, and target keeps its old value.
    if (!number || bytes <= 0)
        return Error(QStringLiteral("%1 must be a positive number of bytes, not \"%2\"").arg(key, text),
                     QStringLiteral("settings"));
    target = bytes;
    return {};
}
} // namespace

QString DeploymentSettings::defaultSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Brixel/brixel.ini");
}

QString DeploymentSettings::defaultCloudFolder()
{
    return dataFolder() + QStringLiteral("/local-cloud");
}

QString DeploymentSettings::defaultCrashLogFile()
{
    return dataFolder() + QStringLiteral("/crash-reports.jsonl");
}

Result<DeploymentSettings> DeploymentSettings::load()
{
    const auto env = QProcessEnvironment::systemEnvironment();
    return load(env.value(QStringLiteral("BRIXEL_SETTINGS"), defaultSettingsFile()), env);
}

Result<DeploymentSettings> DeploymentSettings::load(const QString& file, const QProcessEnvironment& env)
{
    DeploymentSettings s;
    QString keyText;
    QString maxSizeText;
    QString crashMaxText;
    QString urlText;
    if (QFileInfo::exists(file)) {
        QSettings ini(file, QSettings::IniFormat);
        // A file that exists but cannot be read or parsed is an error, unlike a missing one;
        // otherwise the deployment would run on defaults without anyone noticing.
        if (ini.status() != QSettings::NoError)
            return Error(QStringLiteral("cannot read settings file %1").arg(file), QStringLiteral("settings"));
        s.sourceFile = file;
        // Settings with a non-empty default pass their current value as the fallback. The others
        // turn empty when the key is absent, which the steps after the environment treat as not
        // given.
        s.backend = ini.value(QStringLiteral("cloud/backend"), s.backend).toString();
        s.cloudFolder = ini.value(QStringLiteral("cloud/folder")).toString();
        s.cloudGroup = ini.value(QStringLiteral("cloud/group")).toString();
        // QSettings reads an unquoted list with commas as a string list.
        urlText = ini.value(QStringLiteral("cloud/url")).toStringList().join(QLatin1Char(' '));
        s.cloudCaFile = ini.value(QStringLiteral("cloud/caFile")).toString();
        keyText = ini.value(QStringLiteral("encryptionKey")).toString();
        s.pdfConverter = ini.value(QStringLiteral("pdf/converter"), s.pdfConverter).toString();
        s.cloudConvertBaseUrl = QUrl(ini.value(QStringLiteral("cloudconvert/baseUrl"), s.cloudConvertBaseUrl.toString()).toString());
        s.crashLogFile = ini.value(QStringLiteral("crash/file")).toString();
        crashMaxText = ini.value(QStringLiteral("crash/maxBytes")).toString();
        s.cloudConvertApiKey = ini.value(QStringLiteral("cloudconvert/apiKey")).toString();
        maxSizeText = ini.value(QStringLiteral("documents/maxSize")).toString();
    }
    // A variable that is set replaces the file's value even when its text is empty, so the
    // environment can also clear a setting: an empty BRIXEL_CLOUD_DIR leads back to the default
    // folder although the file names another.
    auto fromEnv = [&](const char* name, QString& target) {
        const QString key = QString::fromLatin1(name);
        if (env.contains(key))
            target = env.value(key);
    };
    fromEnv("BRIXEL_CLOUD_BACKEND", s.backend);
    fromEnv("BRIXEL_CLOUD_DIR", s.cloudFolder);
    fromEnv("BRIXEL_CLOUD_GROUP", s.cloudGroup);
    fromEnv("BRIXEL_CLOUD_URL", urlText);
    fromEnv("BRIXEL_CLOUD_CA_FILE", s.cloudCaFile);
    fromEnv("BRIXEL_ENCRYPTION_KEY", keyText);
    fromEnv("BRIXEL_PDF_CONVERTER", s.pdfConverter);
    fromEnv("BRIXEL_CRASH_LOG", s.crashLogFile);
    fromEnv("BRIXEL_CRASH_LOG_MAX_BYTES", crashMaxText);
    fromEnv("BRIXEL_CLOUDCONVERT_API_KEY", s.cloudConvertApiKey);
    fromEnv("BRIXEL_MAX_DOCUMENT_SIZE", maxSizeText);
    // This target is a QUrl, which fromEnv cannot fill, so the same rule is written out here.
    if (env.contains(QStringLiteral("BRIXEL_CLOUDCONVERT_URL")))
        s.cloudConvertBaseUrl = QUrl(env.value(QStringLiteral("BRIXEL_CLOUDCONVERT_URL")));

    // The comparison is exact, so "Server" with a capital is refused rather than taken for
    // "server".
    if (s.backend != QLatin1String("local") && s.backend != QLatin1String("server"))
        return Error(QStringLiteral("unknown cloud back end \"%1\"").arg(s.backend), QStringLiteral("settings"));
    // A run of commas and blanks counts as one separator, so "a, b  c" gives three items, and
    // their order is kept because servers are tried in that order. Addresses are checked for the
    // local back end too, so a bad one fails the load even where it would not be used.
    for (const QString& item : urlText.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        const QUrl url(item, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
            || url.host().isEmpty())
            return Error(QStringLiteral("cloud/url: \"%1\" is not an http or https address").arg(item), QStringLiteral("settings"));
        s.cloudUrls.append(url);
    }
    // Has to follow the loop above, which fills cloudUrls; a text of separators alone also ends up
    // here.
    if (s.backend == QLatin1String("server") && s.cloudUrls.isEmpty())
        return Error(QStringLiteral("the server back end needs cloud/url"), QStringLiteral("settings"));
    if (s.pdfConverter != QLatin1String("local") && s.pdfConverter != QLatin1String("cloudconvert"))
        return Error(QStringLiteral("unknown PDF converter \"%1\"").arg(s.pdfConverter), QStringLiteral("settings"));
    if (!s.cloudConvertBaseUrl.isValid() || s.cloudConvertBaseUrl.scheme().isEmpty())
        return Error(QStringLiteral("invalid CloudConvert base address"), QStringLiteral("settings"));
    // Without a text the default of the struct stays: 64 << 30, which is 68719476736 bytes.
    if (Status read = readByteCount(maxSizeText, QStringLiteral("documents/maxSize"), s.maxDocumentSize); !read)
        return Error(read.error());
    if (!keyText.isEmpty()) {
        // The key's text is never repeated in an error.
        const auto decoded = QByteArray::fromBase64Encoding(keyText.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // Decoding stops at a stray character, where Qt's default would skip it and might yield a
        // different key. The length is checked on the decoded bytes: 32 bytes take 44 characters
        // with padding, and valid base64 of 16 bytes is refused.
        if (!decoded || decoded.decoded.size() != 32)
            return Error(QStringLiteral("encryptionKey must be the base64 text of 32 bytes"), QStringLiteral("settings"));
        s.encryptionKey = decoded.decoded;
    }
    if (Status read = readByteCount(crashMaxText, QStringLiteral("crash/maxBytes"), s.crashLogMaxBytes); !read)
        return Error(read.error());
    // Filled in for both back ends, so cloudFolder is never empty in loaded settings, even with
    // "server".
    if (s.cloudFolder.isEmpty())
        s.cloudFolder = defaultCloudFolder();
    if (s.crashLogFile.isEmpty())
        s.crashLogFile = defaultCrashLogFile();
    return s;
}

} // namespace bx
