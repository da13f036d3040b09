#pragma once

#include "lib/base/Result.h"
#include "lib/diff/Deadline.h"
#include "lib/diff/TextDiff.h"
#include "lib/xlsx/Workbook.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>

namespace bx {

/// One piece of the highlighted body, with the text as shown.
struct StyledSpan
{
    enum class Style {
        Equal,    ///< black, regular
        Inserted, ///< teal, bold; the text ends with the display blank
        Deleted,  ///< red, bold, struck through; the text ends with the display blank
        Notice,   ///< black, regular (the sheet-count line)
        Refusal,  ///< blue, regular (a workbook or sheet that cannot be compared)
    };
    Style style = Style::Equal;
    QString text;

    friend bool operator==(const StyledSpan&, const StyledSpan&) = default;
};

// The comparison of two copies of a document, as spans. Nothing here keeps state or touches an
// object of another thread: every function may run on any thread, several at once, and reads
// only the two files it is given. Nothing is written anywhere.
namespace compare {

/// The time a difference may take before it reports the rest coarsely.
inline constexpr std::chrono::seconds DifferenceBudget{1};
/// Copies larger than this are refused rather than read into memory.
inline constexpr qint64 MaxFileBytes = qint64(256) << 20;
/// Bytes of memory one workbook comparison may hold at once unless its caller says otherwise
/// (see compareWorkbookFiles).
inline constexpr qint64 DefaultWorkbookMemoryBytes = qint64(1) << 30;

/// The whole file, or an error that names it.
Result<QByteArray> readFile(const QString& path);
/// The whole file as UTF-8 text; bytes that are not UTF-8 are an error.
Result<QString> readUtf8File(const QString& path);

/// Appends the difference from `earlier` to `later` as spans: equal runs as they are, inserted
/// and deleted runs followed by one blank.
void appendDifference(QList<StyledSpan>& spans, QStringView earlier, QStringView later, const diff::Deadline& deadline);
/// Appends the difference `runs` of `earlier` and `later` as spans, one per run, like
/// appendDifference().
void appendRuns(QList<StyledSpan>& spans, const QList<diff::Span>& runs, QStringView earlier, QStringView later);

/// Two plain-text copies (also the text files converted from PDF documents): reads the later,
/// then the earlier copy whole as UTF-8 and gives their character difference. Fails with the
/// reading error (a missing or unreadable file, bytes that are not UTF-8).
Result<QList<StyledSpan>> compareTextFiles(const QString& oldFile, const QString& newFile);

/// Two copies of a DOCX document: the difference of their texts, paragraphs as lines and list
/// items with their running numbers (formatting, images, headers and comments are not
/// compared). Reads the later copy, then the earlier one. Fails with the reader's error (a file
/// that cannot be read, is not a ZIP archive or whose main part is not well-formed XML).
Result<QList<StyledSpan>> compareDocxFiles(const QString& oldFile, const QString& newFile);

/// Two CSV copies as tab-separated grids, so quoting, separators inside quotes and the way
/// numbers are written make no difference. Reads and parses the later, then the earlier copy.
/// Fails with the reading error (a missing or unreadable file, bytes that are not UTF-8).
Result<QList<StyledSpan>> compareCsvFiles(const QString& oldFile, const QString& newFile);

/// The translated texts a workbook comparison puts into the body.
struct SheetTexts
{
    QString sheetName, oldSheetsNumber, newSheetsNumber, unequalSheets, doesNotExists, comparisonNotPossible;
    QString documentName; // the later copy's name, ".", its extension
};

/// Two copies of an XLSX workbook sheet by sheet: a notice line with both sheet counts, then for
/// each sheet of the earlier copy either the difference of its text grid with the later sheet of
/// the same name or a refusal naming it. When the later copy has more sheets, only a refusal
/// follows the counts.
///
/// `maxMemoryBytes` bounds what the comparison holds at once, as the workbook reader counts it:
/// both files' bytes while they are read, both workbooks, and the text grids of the sheets being
/// compared. Fails with the reader's error (a file that cannot be read, not an XLSX archive, a
/// workbook without sheets, a comparison that would pass its bound; the later workbook's share
/// is taken before the earlier one is read).
Result<QList<StyledSpan>> compareWorkbookFiles(const QString& oldFile, const QString& newFile, const SheetTexts& texts,
                                               qint64 maxMemoryBytes);

/// The workbook in the file at `path`, read within `maxMemoryBytes` together with the file's
/// own bytes, which are held while it is read.
Result<xlsx::Workbook> readWorkbookFile(const QString& path, qint64 maxMemoryBytes);
/// The longest text grid one sheet of two read workbooks may have within `maxMemoryBytes`.
qint64 maxGridLengthFor(qint64 maxMemoryBytes, const xlsx::Workbook& earlier, const xlsx::Workbook& later);

/// A sheet of the inline body of a workbook comparison: its name, its first span (the spans of
/// its grid difference follow) and the difference of its two text grids.
struct SheetSection
{
    QString name;
    qsizetype firstSpan = 0;
    QList<diff::Span> runs;
};

/// The spans of compareWorkbookFiles() for two read workbooks; with `sections`, also the
/// sheets that were compared, in order.
Result<QList<StyledSpan>> workbookSpans(const xlsx::Workbook& earlier, const xlsx::Workbook& later,
                                        const SheetTexts& texts, qint64 maxGridLength, QList<SheetSection>* sections);

} // namespace compare

} // namespace bx
