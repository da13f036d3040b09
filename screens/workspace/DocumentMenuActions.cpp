/*
 * Carries out what the user asks of a listed document: open it, export a copy, replace it, remove
 * or restore it, or compare it with an earlier copy. The longer actions are coroutines that take
 * their records and ids by value, because the caller's objects may be gone by the time an awaited
 * step resumes. Opening, exporting and comparing first go through one helper that brings the local
 * copy to disk. A comparison runs in two stages: a prepare step picks the earlier copy, names and
 * fetches both files and chooses the screen, and its result is then handed to showComparison().
 */
#include "DocumentMenuActions.h"

#include "app/MyApp.h"
#include "app/platform/FileOpener.h"
#include "app/platform/FilePicker.h"
#include "documents/DocumentServices.h"
#include "screens/compare_files/CSVCompareScreen.h"
#include "screens/compare_files/DocCompareScreen.h"
#include "screens/compare_files/ExcelCompareScreen.h"
#include "screens/compare_files/TxtCompareScreen.h"
#include "screens/workspace/SharedDialogs.h"
#include "store/DBServices.h"
#include "store/StorageLayout.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstdio>

namespace bx {

namespace {

/// The document's local copy in the folder of a version; nothing for a record whose id or
/// extension could lead outside that folder.
std::optional<QString> localCopyPath(const QString& appDirectory, const QString& caseId, const QString& versionId,
                                     const BXVersionDocument& document)
{
    // The path is built from the record's own id and extension, so the result has to be tested
    // before any use; callers treat nothing as a reason to stop.
    auto path = StorageLayout::localCopy(appDirectory, caseId, versionId, document.versionDocumentId, document.extension);
    if (!path)
        return std::nullopt;
    return *path;
}

/// The local copy of the document, fetched first when it is missing (DocumentServices::fetchLocalCopy).
QCoro::Task<std::optional<QString>> fetchLocalCopy(ActionContext context, BXVersionDocument document, QString caseId,
                                                   QString versionId, QString appDirectory)
{
    // The context has to be alive before its app is touched for the key. Nothing of the context is
    // used after the await, so one check at the start is enough here.
    if (!context.alive())
        co_return std::nullopt;
    const QByteArray key = context.app.encryptionKey();
    QCoro::Task<std::optional<QString>> fetching =
        context.documents.fetchLocalCopy(std::move(document), std::move(caseId), std::move(versionId),
                                         std::move(appDirectory), key);
    const std::optional<QString> path = co_await fetching;
    co_return path;
}

/// Copies `source` to `target`, which the user may write to whatever the protection of the
/// local copy. A file already at `target` is replaced only when `replace` is set, and then in
/// one rename from a complete copy, so a failed copy leaves it as it was. Synchronous: run on
/// a worker.
bool copyForExport(const QString& source, const QString& target, bool replace)
{
    // exists() follows a symbolic link and is false for one whose target is missing, so
    // isSymLink() is asked as well. Without it a dangling link would pass for a free name.
    const QFileInfo existing(target);
    if (existing.exists() || existing.isSymLink()) {
        // A directory is refused even with `replace` set; only a file or a link may give way.
        if (!replace || existing.isDir())
            return false;
    }
    // The partial copy lies in the target's own folder, so the final rename stays within one
    // directory and need not move data between file systems. For a target "/out/a.pdf" it is
    // "/out/.a.pdf.export.part".
    const QString partial = QFileInfo(target).absolutePath() + QStringLiteral("/.")
                            + QFileInfo(target).fileName() + QStringLiteral(".export.part");
    // QFile::copy refuses to overwrite, so a partial file left by an interrupted export would make
    // each later export to this name fail.
    QFile::remove(partial);
    if (!QFile::copy(source, partial))
        return false;
    // QFile::copy carries the source's permissions over, and local copies are write-protected. The
    // owner's rights are added while the file still has its partial name, so the exported file
    // appears with them already set.
    QFile::setPermissions(partial, QFile::permissions(partial) | QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    // QFile::rename never replaces a file; std::rename replaces the old one, write-protected or
    // not, in one step.
    const bool placed = replace ? std::rename(QFile::encodeName(partial).constData(),
                                              QFile::encodeName(target).constData()) == 0
                                : QFile::rename(partial, target);
    // A failed rename must not leave the hidden partial file in the user's folder.
    if (!placed)
        QFile::remove(partial);
    return placed;
}

/// The extensions the file picker offers for replacing a document with `extension`: the
/// stored one in any of its usual cases; any file for a document without extension, which no
/// "*." pattern can match. The replacement keeps the document's local name either way.
QStringList pickerExtensions(const QString& extension)
{
    if (extension == StorageLayout::NoExtension)
        return {};
    // For "pdf" the list is first pdf, pdf, PDF and ends as pdf, PDF; for "Pdf" all three
    // spellings stay. The stored spelling comes first in either case.
    QStringList offered{extension, extension.toLower(), extension.toUpper()};
    offered.removeDuplicates();
    return offered;
}

/// The context's conversion, or the store service's own.
QCoro::Task<bool> convertPdf(const ActionContext& context, QString pdf, QString folder, QString documentId)
{
    // This is a plain function that passes the task on, not a coroutine, so no frame of its own
    // keeps the reference to `context` across a suspension.
    if (context.convertPdfToTxt)
        return context.convertPdfToTxt(std::move(pdf), std::move(folder), std::move(documentId));
    return context.documents.convertPdfToTxt(std::move(pdf), std::move(folder), std::move(documentId));
}

} // namespace

// A record named "report" with extension "pdf" gives "report.pdf". The name is used as stored, so
// it may hold separators; anything that becomes a path has to go through safeFileName() first.
QString DocumentMenuActions::displayName(const BXVersionDocument& document)
{
    if (document.extension == StorageLayout::NoExtension)
        return document.name;
    return document.name + QLatin1Char('.') + document.extension;
}

// Replaces characters one for one, so the length stays the same: "a/b\c" becomes "a_b_c". A
// leading point is kept, as in ".profile".
QString DocumentMenuActions::safeFileName(const QString& name, const QString& fallback)
{
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        safe.append(u == u'/' || u == u'\\' || u < 0x20 || u == 0x7f ? QChar(u'_') : c);
    }
    // all_of is true for an empty range, so an empty name takes the fallback just as "." and ".."
    // do. Those two would otherwise name the folder itself or its parent.
    const bool onlyPoints = std::all_of(safe.begin(), safe.end(), [](QChar c) { return c == QLatin1Char('.'); });
    return onlyPoints ? fallback : safe;
}

// The match is case-sensitive, so "PDF" is not readable here. The list has to agree with the
// branches in prepareComparisonWith(): an extension added here alone would enable the menu items
// and then end without a comparison.
bool DocumentMenuActions::isReadableType(const QString& extension)
{
    static const QStringList readable{QStringLiteral("txt"), QStringLiteral("csv"), QStringLiteral("xls"),
                                      QStringLiteral("xlsx"), QStringLiteral("pdf"), QStringLiteral("docx")};
    return readable.contains(extension, Qt::CaseSensitive);
}

// A document that was added or removed in this version does not pass, whatever its extension;
// DocumentPanel sets the status on a copy when it wants to ask about the extension only.
bool DocumentMenuActions::isComparable(const BXVersionDocument& document)
{
    return document.status == DocumentStatus::Updated && isReadableType(document.extension);
}

QCoro::Task<> DocumentMenuActions::open(ActionContext context, BXVersionDocument document, QString caseId,
                                        QString versionId, QString appDirectory)
{
    // The flag object lives in the coroutine's frame, so it spans the whole fetch, including the
    // time the coroutine is suspended.
    BusyFlag busy(context, &ActionContext::setDownLoadingState, document.versionDocumentId);
    QCoro::Task<std::optional<QString>> fetching = fetchLocalCopy(context, document, caseId, versionId, appDirectory);
    const std::optional<QString> path = co_await fetching;
    // The app may have closed while the file was being fetched, so the context is asked again
    // before the platform is reached through it.
    if (path && context.alive())
        context.app.platform().fileOpener().openFile(*path);
}

// Asks for the folder first, then fetches, then settles the name and a possible replacement, and
// copies last. Cancelling the picker therefore costs no download, and no file is written to the
// folder before the user has answered.
QCoro::Task<> DocumentMenuActions::exportCopy(ActionContext context, BXVersionDocument document, QString caseId,
                                              QString versionId, QString appDirectory)
{
    if (!context.alive())
        co_return;
    QCoro::Task<std::optional<QString>> picking =
        context.app.platform().filePicker().pickFolder(QStringLiteral("Pick a folder"));
    const std::optional<QString> folder = co_await picking;
    if (!folder) {
        context.showMessage(u"exportCanceled");
        co_return;
    }
    // A document never opened on this machine has no local copy yet: it is fetched first.
    QCoro::Task<std::optional<QString>> fetching = fetchLocalCopy(context, document, caseId, versionId, appDirectory);
    const std::optional<QString> source = co_await fetching;
    if (!source) {
        context.showMessage(u"errorOperation");
        co_return;
    }
    // The local copy's own file name serves when the display name has nothing usable, for example
    // when it is "..".
    const QString fallback = QFileInfo(*source).fileName();
    const QString fileName = safeFileName(displayName(document), fallback);
    const QString target = QDir(*folder).filePath(fileName);
    // Like a save dialog: a file of that name is replaced only when the user says so.
    bool replace = false;
    // The same two tests as in copyForExport(), so a dangling link also leads to the question. If
    // a file appears only after this check, `replace` is still false and the copy is refused
    // rather than overwriting it unasked.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        if (!context.alive())
            co_return;
        QCoro::Task<std::optional<bool>> asking = confirmationDialog(
            context.owner, context.tr(u"replaceExistingFile").replace(QStringLiteral("{0}"), fileName));
        const std::optional<bool> confirmed = co_await asking;
        // The answer is optional: comparing with true treats a dialog closed without an answer
        // like a "no".
        if (confirmed != true) {
            context.showMessage(u"exportCanceled");
            co_return;
        }
        replace = true;
    }
    const QString from = *source;
    // The copy can take long for a large file, so it runs on a worker thread. The lambda holds its
    // own strings and touches neither the context nor any widget.
    QFuture<bool> copying = QtConcurrent::run([from, target, replace] { return copyForExport(from, target, replace); });
    const bool copied = co_await copying;
    context.showMessage(copied ? u"documentExported" : u"errorOperation");
}

// Cancelling the picker ends this without a message, unlike exportCopy(). The service takes a list
// of input files; exactly one is passed, together with the document it replaces.
QCoro::Task<> DocumentMenuActions::update(ActionContext context, BXVersionDocument document, QString caseId,
                                          QString versionId, QString appDirectory)
{
    if (!context.alive())
        co_return;
    const QString title = context.tr(u"selectFile") + QStringLiteral("  ") + displayName(document);
    QCoro::Task<std::optional<PickedFile>> picking =
        context.app.platform().filePicker().pickFile(title, pickerExtensions(document.extension));
    const std::optional<PickedFile> picked = co_await picking;
    if (!picked)
        co_return;
    QCoro::Task<> updating = context.documents.updateDocumentFromOS({DocumentServices::InputFile{picked->name, picked->path, picked->size}},
                                                             caseId, versionId, document, appDirectory);
    co_await updating;
}

// The direction follows the status in the record passed in, which is the one the menu was built
// from, so the action matches the label the user clicked.
QCoro::Task<> DocumentMenuActions::toggleRemoved(ActionContext context, BXVersionDocument document)
{
    if (document.status == DocumentStatus::Removed) {
        QCoro::Task<> restoring = context.documents.undeleteVersionDocument(document);
        co_await restoring;
    } else {
        QCoro::Task<> removing = context.documents.deleteVersionDocument(document);
        co_await removing;
    }
}

QCoro::Task<std::optional<DocumentMenuActions::Comparison>>
DocumentMenuActions::prepareComparison(ActionContext context, BXVersionDocument document, BXVersion currentVersion,
                                       QString caseId, QString appDirectory)
{
    Comparison comparison;

    QCoro::Task<std::vector<BXVersion>> listing = context.db.findManyVersionsBycaseId(caseId);
    std::vector<BXVersion> versions = co_await listing;
    // Sorted newest first, so whatever follows the current version in the list is older. The sort
    // is stable: versions with equal times keep the order the database gave them.
    std::stable_sort(versions.begin(), versions.end(),
                     [](const BXVersion& a, const BXVersion& b) { return b.published < a.published; });

    // The nearest older version holding a copy of the same file that was not removed there.
    bool found = false;
    bool pastCurrent = false;
    for (const BXVersion& version : versions) {
        // Versions are skipped up to and including the current one. With versions published on
        // days 3, 2 and 1 and day 2 current, 3 is skipped, 2 sets the mark and only 1 is searched.
        // If the current version is not in the list, nothing is searched and the result is
        // nothing.
        if (!pastCurrent) {
            pastCurrent = version.versionId == currentVersion.versionId;
            continue;
        }
        QCoro::Task<std::vector<BXVersionDocument>> reading = context.db.findManyVersionDocuments(version.versionId);
        const std::vector<BXVersionDocument> documents = co_await reading;
        const auto earlier = std::find_if(documents.begin(), documents.end(), [&](const BXVersionDocument& d) {
            // Copies in different versions are matched by `origin`, not by versionDocumentId,
            // which names the copy in one version.
            return d.origin == document.origin && d.status != DocumentStatus::Removed;
        });
        if (earlier != documents.end()) {
            comparison.oldVersionDocument = *earlier;
            comparison.oldVersion = version;
            found = true;
            // Stopping at the first match makes it the nearest older copy and saves reading the
            // documents of the versions before it.
            break;
        }
    }
    if (!found)
        co_return std::nullopt;
    // Only the earlier pair found above is used from the local `comparison`; the complete one is
    // built by the shared second stage, so both ways of choosing a copy prepare files alike.
    QCoro::Task<std::optional<Comparison>> preparing = prepareComparisonWith(
        context, document, currentVersion, EarlierCopy{comparison.oldVersion, comparison.oldVersionDocument}, caseId,
        appDirectory);
    co_return co_await preparing;
}

QCoro::Task<std::vector<DocumentMenuActions::EarlierCopy>>
DocumentMenuActions::earlierCopies(ActionContext context, BXVersionDocument document, BXVersion currentVersion,
                                   QString caseId)
{
    // The same ordering and skipping as in prepareComparison(), but the search goes on to the
    // oldest version and collects one copy from each version that has a match.
    QCoro::Task<std::vector<BXVersion>> listing = context.db.findManyVersionsBycaseId(caseId);
    std::vector<BXVersion> versions = co_await listing;
    std::stable_sort(versions.begin(), versions.end(),
                     [](const BXVersion& a, const BXVersion& b) { return b.published < a.published; });
    std::vector<EarlierCopy> copies;
    bool pastCurrent = false;
    for (const BXVersion& version : versions) {
        if (!pastCurrent) {
            pastCurrent = version.versionId == currentVersion.versionId;
            continue;
        }
        // This test comes after the search for the current version, so a current version that is
        // itself a draft still marks the place where the older ones begin.
        if (version.draft)
            continue;
        QCoro::Task<std::vector<BXVersionDocument>> reading = context.db.findManyVersionDocuments(version.versionId);
        const std::vector<BXVersionDocument> documents = co_await reading;
        const auto earlier = std::find_if(documents.begin(), documents.end(), [&](const BXVersionDocument& d) {
            return d.origin == document.origin && d.status != DocumentStatus::Removed;
        });
        if (earlier != documents.end())
            copies.push_back({version, *earlier});
    }
    co_return copies;
}

QCoro::Task<std::optional<DocumentMenuActions::Comparison>>
DocumentMenuActions::prepareComparisonWith(ActionContext context, BXVersionDocument document, BXVersion currentVersion,
                                           EarlierCopy earlier, QString caseId, QString appDirectory)
{
    Comparison comparison;
    comparison.newVersionDocument = document;
    comparison.newVersion = currentVersion;
    comparison.oldVersionDocument = earlier.document;
    comparison.oldVersion = earlier.version;

    // Both copies are named before anything is fetched; a record whose id or extension could
    // lead outside its folder ends the comparison quietly, like a missing earlier copy.
    const auto oldPath =
        localCopyPath(appDirectory, caseId, comparison.oldVersion.versionId, comparison.oldVersionDocument);
    const auto newPath = localCopyPath(appDirectory, caseId, currentVersion.versionId, document);
    if (!oldPath || !newPath)
        co_return std::nullopt;
    comparison.oldFile = *oldPath;
    comparison.newFile = *newPath;
    // A copy that cannot be fetched stays named: the comparison screen reports it.
    QCoro::Task<std::optional<QString>> fetchingOld = fetchLocalCopy(
        context, comparison.oldVersionDocument, caseId, comparison.oldVersion.versionId, appDirectory);
    co_await fetchingOld;
    QCoro::Task<std::optional<QString>> fetchingNew =
        fetchLocalCopy(context, document, caseId, currentVersion.versionId, appDirectory);
    co_await fetchingNew;

    // Lower case serves only the choice of the screen; the file paths above keep the stored
    // spelling, which is the name on disk.
    const QString extension = document.extension.toLower();
    if (extension == QLatin1String("docx")) {
        comparison.screen = Screen::Doc;
    } else if (extension == QLatin1String("xlsx") || extension == QLatin1String("xls")) {
        comparison.screen = Screen::Excel;
    } else if (extension == QLatin1String("csv")) {
        comparison.screen = Screen::Csv;
    } else if (extension == QLatin1String("txt")) {
        comparison.screen = Screen::Txt;
    } else if (extension == QLatin1String("pdf")) {
        // Declared inside this branch, so it covers the PDF conversions but not the fetches before
        // them.
        BusyFlag busy(context, &ActionContext::setDownLoadingState, document.versionDocumentId);
        const QString oldFolder = QFileInfo(comparison.oldFile).path() + QDir::separator();
        const QString newFolder = QFileInfo(comparison.newFile).path() + QDir::separator();
        // The text lies beside its PDF and is named by the copy's id, so a later comparison with
        // the same copy finds it and skips the conversion.
        const QString oldText = oldFolder + comparison.oldVersionDocument.versionDocumentId + QStringLiteral(".txt");
        const QString newText = newFolder + document.versionDocumentId + QStringLiteral(".txt");
        bool oldDone = QFileInfo::exists(oldText);
        if (!oldDone) {
            QCoro::Task<bool> converting = convertPdf(context, comparison.oldFile, oldFolder, comparison.oldVersionDocument.versionDocumentId);
            oldDone = co_await converting;
        }
        bool newDone = QFileInfo::exists(newText);
        // The second conversion is not started once the first has failed, since both texts are
        // needed.
        if (!newDone && oldDone) {
            QCoro::Task<bool> converting = convertPdf(context, comparison.newFile, newFolder, document.versionDocumentId);
            newDone = co_await converting;
        }
        if (!oldDone || !newDone) {
            context.showError(u"comparePdfFailed");
            co_return std::nullopt;
        }
        // From here the files are the two texts, while the records still describe PDFs; a PDF pair
        // is therefore shown on the text screen.
        comparison.oldFile = oldText;
        comparison.newFile = newText;
        comparison.screen = Screen::Txt;
    } else {
        co_return std::nullopt;
    }
    co_return comparison;
}

// Each value of Screen needs its own case: there is no default, so a value without one would open
// nothing.
void DocumentMenuActions::showComparison(MyApp& app, const Comparison& comparison)
{
    const DocComparisonInfo info = comparison.info();
    switch (comparison.screen) {
    case Screen::Doc:
        app.pushScreen(new DocCompareScreen(app, info));
        break;
    case Screen::Excel:
        app.pushScreen(new ExcelCompareScreen(app, info));
        break;
    case Screen::Csv:
        app.pushScreen(new CSVCompareScreen(app, info));
        break;
    case Screen::Txt:
        app.pushScreen(new TxtCompareScreen(app, info));
        break;
    }
}

} // namespace bx
