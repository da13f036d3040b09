/*
 * Builds conversion settings from the deployment's and holds the one process-wide asset reader,
 * guarded by a mutex. A conversion looks that reader up when it reads the asset, so it may be
 * registered after the settings are built.
 */
#include "PdfConversion.h"

#include "store/cloud/DeploymentSettings.h"

#include <mutex>

namespace bx {

namespace {
std::mutex readerMutex;
std::function<Result<QByteArray>(const QString&)> assetReader;
} // namespace

void PdfConversion::setAssetReader(std::function<Result<QByteArray>(const QString& assetPath)> reader)
{
    std::lock_guard lock(readerMutex);
    assetReader = std::move(reader);
}

PdfConversion PdfConversion::fromDeployment(const DeploymentSettings& settings)
{
    PdfConversion conversion;
    // Any value other than exactly "cloudconvert" selects the local converter.
    conversion.converter = settings.pdfConverter == QLatin1String("cloudconvert") ? Converter::CloudConvert : Converter::Local;
    conversion.cloudConvertBaseUrl = settings.cloudConvertBaseUrl;
    conversion.apiKey = settings.cloudConvertApiKey;
    conversion.readSettingsAsset = []() -> Result<QByteArray> {
        // Copied under the lock but called outside it, so a slow read does not block
        // setAssetReader.
        std::function<Result<QByteArray>(const QString&)> reader;
        {
            std::lock_guard lock(readerMutex);
            reader = assetReader;
        }
        if (!reader)
            return Error(QStringLiteral("the application assets are not available"), QStringLiteral("no-assets"));
        return reader(SettingsAsset);
    };
    return conversion;
}

PdfConversion PdfConversion::fromDeployment()
{
    auto settings = DeploymentSettings::load();
    return fromDeployment(settings ? *settings : DeploymentSettings{});
}

} // namespace bx
