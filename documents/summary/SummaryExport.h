#pragma once

#include "documents/summary/SummaryPdf.h"
#include "lib/base/Result.h"
#include "store/records/BXCase.h"

#include <QByteArray>
#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace bx {

class DBServices;
class DocumentServices;

/// The summary PDF of the case `caseId` named `caseName` as `userId` sees it: gathers the
/// version summaries from the store (gatherVersionSummaries) on the awaiting thread, then lays
/// them out (layoutSummaryPdf) on a worker thread, so an awaiting interface thread keeps
/// painting. `fonts` are loaded beforehand (SummaryPdfFonts::load). `services` must outlive the
/// task; the rest is copied, so the caller may be gone when the task resumes.
QCoro::Task<QByteArray> buildSummaryPdf(DBServices& services, QString caseId, QString caseName, QString userId,
                                        SummaryPdfFonts fonts, ChangeCounter countChanges = {});

/// A case or version name made fit for a folder name: each of < > : " / \ | ? * becomes "-",
/// and white space at both ends is removed. Dots, other punctuation and letters of every
/// script stay. "Q3: plans/budget?" gives "Q3- plans-budget-".
QString sanitizeFolderName(const QString& name);

/// Bytes of UTF-8 an entry's path part may take: below the 255 that common file systems allow
/// for one name, leaving room for the " (n)" that a clash adds.
inline constexpr qsizetype MaxEntryPartBytes = 240;

/// One part of an archive entry's path made safe, whatever a peer wrote: "/", "\" and NUL
/// become "-", bidirectional control characters (which can make "exe.txt" look like "txt.exe")
/// are dropped, and a part that is then empty, "." or ".." becomes "-", "-" or "--"; the text
/// is otherwise kept. So a name can never climb out of (or stand for) the folder it is put in.
/// A part longer than MaxEntryPartBytes is cut, between characters, before its extension (the
/// text from its last "." when that is short) or at its end.
QString safeEntryPart(const QString& part);

/// `name` unless a name equal to it (ignoring case, as the file systems of many desktops do)
/// is in `taken`; then "stem (n).ext" with the smallest free n from 2, where ".ext" is
/// "." and `extension` when the name ends so. The name given is added to `taken`.
QString unusedName(const QString& name, const QString& extension, QSet<QString>& taken);

/// "<number> - <sender> - Published on: <published time>", every part cleaned as a folder
/// name (the time's slashes and colons become "-"; the colon of "Published on:" stays).
QString exportVersionFolder(int number, const QString& sender, const QString& publishedTime);

/// One file of the export archive: its entry name (with "/" separators) and the local file
/// whose bytes it holds.
struct ExportEntry
{
    QString name;
    QString localPath;

    bool operator==(const ExportEntry&) const = default;
};

/// What goes into the export archive of a case besides the summary PDF.
struct ExportPlan
{
    /// The case's name cleaned for a folder: the archive's top folder, the PDF's name and the
    /// proposed archive name.
    QString caseFolder;
    /// The PDF's entry: "<caseFolder>/<caseFolder>.pdf".
    QString pdfEntry;
    /// Added and updated documents of the sent versions the user takes part in, version by
    /// version in published order, each under "<caseFolder>/<version folder>/<file name>".
    /// Versions are numbered from 1 over those the user takes part in (drafts included); names
    /// that would clash within one folder get " (2)", " (3)", ... before their extension.
    std::vector<ExportEntry> documents;
    /// Documents left out because their record cannot name a local copy (an extension or id
    /// that is not safe on disk), by file name made safe as an entry part; in the order met.
    QStringList skipped;
};

/// Collects the export of `theCase` for `userId`, downloading every local copy that is missing
/// (under `key`) into <appDirectory>/<caseId>/<versionId>. Fails, naming the document, when a
/// copy cannot be downloaded or read. A document whose record cannot make a local path is left
/// out and listed in ExportPlan::skipped, so one bad record from a peer does not stop the rest.
/// Store reads that fail count as empty lists.
QCoro::Task<Result<ExportPlan>> planExport(DocumentServices& documents, BXCase theCase, QString userId,
                                           QString appDirectory, QByteArray key);

/// Writes a ZIP archive at `path` (replacing any file there): the PDF, then every document,
/// each deflated under its UTF-8 entry name. Documents are read from disk piece by piece while
/// the archive is written, so memory use does not grow with their size. Blocking: run it on a
/// worker thread. On failure nothing is left at `path`.
Status writeExportArchive(const QString& path, const ExportPlan& plan, const QByteArray& pdf);

/// Puts the finished archive at `source` in place at `target`, replacing any file there:
/// renamed when both lie on one file system, otherwise copied piece by piece into a file that
/// replaces the target only once complete. `source` is gone afterwards when renamed. Blocking.
Status placeArchive(const QString& source, const QString& target);

/// A private folder for the archive while it is built: inside `appDirectory` when possible (it
/// then usually lies on the file system the archive is saved to, so placing it is a rename),
/// else in the system's temporary folder. The caller checks isValid(); the folder goes, with
/// whatever is left in it, when the returned object is destroyed.
std::unique_ptr<QTemporaryDir> makeScratchFolder(const QString& appDirectory);

/// An export archive written into a scratch folder of its own and not yet placed. Owns the
/// folder: destroying this removes it, with the archive unless that was renamed away.
struct ScratchArchive
{
    std::unique_ptr<QTemporaryDir> folder;
    /// The archive's path inside `folder`.
    QString path;
};

/// Makes a scratch folder (makeScratchFolder) and writes the archive of `plan` and `pdf` into
/// it (writeExportArchive) on a worker thread. Fails when the folder cannot be made or the
/// archive cannot be written; nothing is left behind then.
QCoro::Task<Result<ScratchArchive>> writeScratchArchive(ExportPlan plan, QByteArray pdf, QString appDirectory);

/// Places the archive at `target` (placeArchive) on a worker thread; the scratch folder goes
/// when the task ends.
QCoro::Task<Status> placeScratchArchive(ScratchArchive archive, QString target);

/// The whole export of `theCase` for `userId` without asking anyone: plans it (planExport,
/// downloading missing copies under `key` into `appDirectory`), writes the archive with `pdf`
/// in a scratch folder and places it at `target`, replacing any file there. Completes with the
/// plan, so the caller can name the documents left out (ExportPlan::skipped); fails with the
/// first step's error, and a file at `target` then stays as it was. `documents` must outlive
/// the task; the awaiting thread needs an event loop, the writing and placing run on workers.
QCoro::Task<Result<ExportPlan>> exportCaseArchive(DocumentServices& documents, BXCase theCase, QString userId,
                                                  QString appDirectory, QByteArray key, QByteArray pdf, QString target);

} // namespace bx
