#pragma once

#include "lib/base/Result.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QList>
#include <QUrl>

namespace bx {

/// Settings of a deployment, never of the code: which cloud back end, where it lives, the
/// package key and the PDF converter. Read from an INI file and then from the environment,
/// which wins:
///
/// | file key               | environment                 | meaning                                   |
/// |------------------------|-----------------------------|-------------------------------------------|
/// | cloud/backend          | BRIXEL_CLOUD_BACKEND        | "local" or "server" (brixel-server)       |
/// | cloud/url              | BRIXEL_CLOUD_URL            | server addresses, tried in order          |
/// | cloud/caFile           | BRIXEL_CLOUD_CA_FILE        | PEM certificates to trust for the server  |
/// | cloud/folder           | BRIXEL_CLOUD_DIR            | folder of the local cloud                 |
/// | cloud/group            | BRIXEL_CLOUD_GROUP          | group that shares the local cloud folder  |
/// | encryptionKey          | BRIXEL_ENCRYPTION_KEY       | base64 of the 32-byte package key         |
/// | pdf/converter          | BRIXEL_PDF_CONVERTER        | "local" (poppler) or "cloudconvert"       |
/// | cloudconvert/baseUrl   | BRIXEL_CLOUDCONVERT_URL     | scheme and host of the CloudConvert API   |
/// | cloudconvert/apiKey    | BRIXEL_CLOUDCONVERT_API_KEY | CloudConvert API key (secret; optional)   |
/// | crash/file             | BRIXEL_CRASH_LOG            | crash-report log file                     |
/// | documents/maxSize      | BRIXEL_MAX_DOCUMENT_SIZE    | largest document unpacked, in bytes       |
/// | crash/maxBytes         | BRIXEL_CRASH_LOG_MAX_BYTES  | size at which the crash log is rotated    |
///
/// The file is named by BRIXEL_SETTINGS, else it is "brixel.ini" in the user's configuration
/// folder; a missing file just means defaults.
struct DeploymentSettings
{
    /// The largest document a download unpacks when the deployment names no other bound.
    static constexpr qint64 DefaultMaxDocumentSize = qint64(64) << 30;

    QString backend = QStringLiteral("local");
    QString cloudFolder;
    QString cloudGroup;
    QList<QUrl> cloudUrls; // backend "server": the servers, separated by spaces or commas
    QString cloudCaFile;
    QByteArray encryptionKey; // raw 32 bytes; empty: the local cloud's own key
    QString pdfConverter = QStringLiteral("local");
    QUrl cloudConvertBaseUrl = QUrl(QStringLiteral("https://api.cloudconvert.com"));
    QString cloudConvertApiKey; // never logged; empty: the key of the settings asset
    QString crashLogFile;
    qint64 maxDocumentSize = DefaultMaxDocumentSize;
    qint64 crashLogMaxBytes = 10 * 1024 * 1024;
    QString sourceFile; // the settings file that was read, if any

    static Result<DeploymentSettings> load();
    static Result<DeploymentSettings> load(const QString& file, const QProcessEnvironment& environment);

    static QString defaultSettingsFile();
    static QString defaultCloudFolder();
    static QString defaultCrashLogFile();
};

} // namespace bx
