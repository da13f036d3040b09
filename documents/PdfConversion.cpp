/*
 * Copies the deployment's choice of converter, service address and key into a PdfConversion; the
 * time, size and polling limits keep their defaults.
 */
#include "PdfConversion.h"

#include "store/cloud/DeploymentSettings.h"

namespace bx {

PdfConversion PdfConversion::fromDeployment(const DeploymentSettings& settings,
                                            std::function<Result<QByteArray>()> readSettingsAsset)
{
    PdfConversion conversion;
    // Any other value, a misspelt one included, selects Local.
    conversion.converter = settings.pdfConverter == QLatin1String("cloudconvert") ? Converter::CloudConvert : Converter::Local;
    conversion.cloudConvertBaseUrl = settings.cloudConvertBaseUrl;
    conversion.apiKey = settings.cloudConvertApiKey;
    conversion.readSettingsAsset = std::move(readSettingsAsset);
    return conversion;
}

} // namespace bx
