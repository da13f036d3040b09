#pragma once

#include "documents/summary/VersionSummary.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace bx {

class AssetService;

/// The faces the summary PDF is written in. Latin text takes the first family; names in
/// other scripts (Korean, Japanese, Chinese, ...) fall back to the next ones. Every face used
/// is embedded (as a subset), so the PDF draws the same everywhere.
struct SummaryPdfFonts
{
    QStringList families;

    /// Liberation Sans (metrically Helvetica) for Latin text, then the CJK face of `language`
    /// (the interface language), then the application's own face. Registers the shipped font
    /// files on first use; call on the thread of the QGuiApplication.
    static SummaryPdfFonts load(const AssetService& assets, const QString& language);
};

/// Lays out the summary of a case as a PDF and returns its bytes: A4 portrait with margins of
/// 2 cm, the title heading "Case: <name>", then for each version its heading "Published on:
/// <time>", the note (when there is one), the sender, the recipients and the documents as
/// bullet lists, and for a version with a round report the sub-heading "Changes since the
/// previous version: (<n>):" with one item per document; long texts wrap and the document takes as many pages as it needs.
///
/// Pure: uses no store and no widget, so it may run on a worker thread (with fonts registered
/// beforehand).
QByteArray layoutSummaryPdf(const QString& caseName, const std::vector<VersionSummary>& versions,
                            const SummaryPdfFonts& fonts);

} // namespace bx
