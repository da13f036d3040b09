#pragma once

#include "lib/base/Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace bx {

struct DeploymentSettings;

/// How DocumentServices::convertPdfToTxt turns a PDF into text.
///
/// "local" (the default) runs the helper program brixel-pdftotext (poppler) in a child process
/// with a time limit, an address-space limit and a bound on the text it may write, so a hostile
/// PDF costs one conversion and never the application; the document does not leave the machine.
/// "cloudconvert" sends the file to the CloudConvert API version 2.
struct PdfConversion
{
    enum class Converter { Local, CloudConvert };

    /// The application asset that holds the CloudConvert settings ("cloudconvert_api_key").
    static inline const QString SettingsAsset = QStringLiteral("assets/json/cloudconvert.json");

    Converter converter = Converter::Local;

    // CloudConvert.
    /// Scheme and host of the API; the key is sent to this address only.
    QUrl cloudConvertBaseUrl = QUrl(QStringLiteral("https://api.cloudconvert.com"));
    /// The deployment's API key; when not empty it replaces the key of the settings asset.
    /// Never logged.
    QString apiKey;
    /// Reads the settings asset anew at every conversion; unset: the asset counts as missing.
    std::function<Result<QByteArray>()> readSettingsAsset;
    std::chrono::milliseconds pollInterval{3000};
    int maxPolls = 60;

    // Local conversion.
    /// The helper program; empty: brixel-pdftotext beside the running executable.
    QString helperProgram;
    std::chrono::milliseconds timeLimit{60'000};
    qint64 memoryLimitBytes = qint64(1) << 30;
    qint64 maxTextBytes = qint64(256) << 20;

    /// The conversion the deployment's settings ask for; `readSettingsAsset` reads the settings
    /// asset (SettingsAsset) from the application's assets.
    static PdfConversion fromDeployment(const DeploymentSettings& settings,
                                        std::function<Result<QByteArray>()> readSettingsAsset = {});
};

} // namespace bx
