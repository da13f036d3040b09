#include "DeploymentSettings.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace bx {

namespace {
QString dataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Brixel");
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
    QString crashMaxText;
    if (QFileInfo::exists(file)) {
        QSettings ini(file, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError)
            return Error(QStringLiteral("cannot read settings file %1").arg(file), QStringLiteral("settings"));
        s.sourceFile = file;
        s.backend = ini.value(QStringLiteral("cloud/backend"), s.backend).toString();
        s.cloudFolder = ini.value(QStringLiteral("cloud/folder")).toString();
        s.cloudGroup = ini.value(QStringLiteral("cloud/group")).toString();
        keyText = ini.value(QStringLiteral("encryptionKey")).toString();
        s.pdfConverter = ini.value(QStringLiteral("pdf/converter"), s.pdfConverter).toString();
        s.cloudConvertBaseUrl = QUrl(ini.value(QStringLiteral("cloudconvert/baseUrl"), s.cloudConvertBaseUrl.toString()).toString());
        s.crashLogFile = ini.value(QStringLiteral("crash/file")).toString();
        crashMaxText = ini.value(QStringLiteral("crash/maxBytes")).toString();
        s.cloudConvertApiKey = ini.value(QStringLiteral("cloudconvert/apiKey")).toString();
    }
    auto fromEnv = [&](const char* name, QString& target) {
        const QString key = QString::fromLatin1(name);
        if (env.contains(key))
            target = env.value(key);
    };
    fromEnv("BRIXEL_CLOUD_BACKEND", s.backend);
    fromEnv("BRIXEL_CLOUD_DIR", s.cloudFolder);
    fromEnv("BRIXEL_CLOUD_GROUP", s.cloudGroup);
    fromEnv("BRIXEL_ENCRYPTION_KEY", keyText);
    fromEnv("BRIXEL_PDF_CONVERTER", s.pdfConverter);
    fromEnv("BRIXEL_CRASH_LOG", s.crashLogFile);
    fromEnv("BRIXEL_CRASH_LOG_MAX_BYTES", crashMaxText);
    fromEnv("BRIXEL_CLOUDCONVERT_API_KEY", s.cloudConvertApiKey);
    if (env.contains(QStringLiteral("BRIXEL_CLOUDCONVERT_URL")))
        s.cloudConvertBaseUrl = QUrl(env.value(QStringLiteral("BRIXEL_CLOUDCONVERT_URL")));

    if (s.backend != QLatin1String("local"))
        return Error(QStringLiteral("unknown cloud back end \"%1\"").arg(s.backend), QStringLiteral("settings"));
    if (s.pdfConverter != QLatin1String("local") && s.pdfConverter != QLatin1String("cloudconvert"))
        return Error(QStringLiteral("unknown PDF converter \"%1\"").arg(s.pdfConverter), QStringLiteral("settings"));
    if (!s.cloudConvertBaseUrl.isValid() || s.cloudConvertBaseUrl.scheme().isEmpty())
        return Error(QStringLiteral("invalid CloudConvert base address"), QStringLiteral("settings"));
    if (!keyText.isEmpty()) {
        // The key's text is never repeated in an error.
        const auto decoded = QByteArray::fromBase64Encoding(keyText.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != 32)
            return Error(QStringLiteral("encryptionKey must be the base64 text of 32 bytes"), QStringLiteral("settings"));
        s.encryptionKey = decoded.decoded;
    }
    if (!crashMaxText.isEmpty()) {
        bool number = false;
        const qint64 maxBytes = crashMaxText.trimmed().toLongLong(&number);
        if (!number || maxBytes <= 0)
            return Error(QStringLiteral("crash/maxBytes must be a positive number of bytes, not \"%1\"").arg(crashMaxText),
                         QStringLiteral("settings"));
        s.crashLogMaxBytes = maxBytes;
    }
    if (s.cloudFolder.isEmpty())
        s.cloudFolder = defaultCloudFolder();
    if (s.crashLogFile.isEmpty())
        s.crashLogFile = defaultCrashLogFile();
    return s;
}

} // namespace bx
