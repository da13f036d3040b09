#pragma once

#include "screens/compare_files/DocComparisonInfo.h"
#include "screens/workspace/ActionContext.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"

#include <optional>
#include <vector>

namespace bx {

class MyApp;

/// Opening a document of the document list and the items of its menu. `caseId` and
/// `versionId` are the workspace's selection, whose folder holds the document's local copy.
class DocumentMenuActions
{
public:
    /// The name shown for a document: its name, then "." and its extension unless that is "-".
    static QString displayName(const BXVersionDocument& document);
    /// The display name as one file name that stays in the folder it is put in: separators
    /// and control characters become "_", and a name of only points (or nothing) is replaced
    /// by `fallback`. The name comes from a peer's record.
    static QString safeFileName(const QString& name, const QString& fallback);
    /// Status 2 and one of the extensions the comparison screens read, exactly as stored.
    static bool isComparable(const BXVersionDocument& document);
    /// One of the extensions the comparison screens read, exactly as stored.
    static bool isReadableType(const QString& extension);

    /// Opens the document with the desktop's default application, fetching, unpacking and
    /// write-protecting its local copy first when there is none. The document's busy flag is
    /// set meanwhile. A failed download shows nothing and opens nothing.
    static QCoro::Task<> open(ActionContext context, BXVersionDocument document, QString caseId, QString versionId,
                              QString appDirectory);
    /// A copy under the safe display name in a folder the user picks ("Pick a folder"); the
    /// local copy is fetched first when there is none.
    static QCoro::Task<> exportCopy(ActionContext context, BXVersionDocument document, QString caseId,
                                    QString versionId, QString appDirectory);
    /// The newer file for the document, one file with the document's extension.
    static QCoro::Task<> update(ActionContext context, BXVersionDocument document, QString caseId, QString versionId,
                                QString appDirectory);
    /// Takes the document out of the draft, or puts a removed one back.
    static QCoro::Task<> toggleRemoved(ActionContext context, BXVersionDocument document);

    enum class Screen { Txt, Doc, Excel, Csv };
    /// What a comparison screen is opened with.
    struct Comparison
    {
        Screen screen = Screen::Txt;
        BXVersionDocument oldVersionDocument;
        BXVersionDocument newVersionDocument;
        BXVersion oldVersion;
        BXVersion newVersion;
        QString oldFile;
        QString newFile;

        [[nodiscard]] DocComparisonInfo info() const
        {
            return DocComparisonInfo{oldVersionDocument, newVersionDocument, oldVersion, newVersion, oldFile, newFile};
        }
    };
    /// Finds the document's nearest earlier copy (by origin, not removed) in the versions
    /// older than `currentVersion`, fetches missing local copies and, for a PDF, the two text
    /// conversions (reusing text files already made). Nothing when there is no earlier copy
    /// (silently) or a conversion failed ("comparePdfFailed" shown).
    static QCoro::Task<std::optional<Comparison>> prepareComparison(ActionContext context, BXVersionDocument document,
                                                                    BXVersion currentVersion, QString caseId,
                                                                    QString appDirectory);

    /// A sent copy of a document in an earlier version of its case.
    struct EarlierCopy
    {
        BXVersion version;
        BXVersionDocument document;
    };
    /// Every copy of the document (by origin, not removed) in the sent versions older than
    /// `currentVersion`, newest first.
    static QCoro::Task<std::vector<EarlierCopy>> earlierCopies(ActionContext context, BXVersionDocument document,
                                                              BXVersion currentVersion, QString caseId);
    /// What prepareComparison() gives, against the chosen earlier copy.
    static QCoro::Task<std::optional<Comparison>> prepareComparisonWith(ActionContext context,
                                                                        BXVersionDocument document,
                                                                        BXVersion currentVersion, EarlierCopy earlier,
                                                                        QString caseId, QString appDirectory);
    /// Opens the comparison screen of a prepared comparison on top of the workspace.
    static void showComparison(MyApp& app, const Comparison& comparison);
};

} // namespace bx
