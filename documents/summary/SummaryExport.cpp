/*
 * Turns a case into a ZIP holding its summary PDF and the documents of the sent versions a user
 * takes part in. planExport settles entry names and fetches local copies, writeScratchArchive
 * packs that plan into a temporary folder, and placeScratchArchive moves the result to its target;
 * exportCaseArchive runs the three in that order and stops at the first error. The plan carries
 * paths, not contents, so the local copies must stay readable until the archive is closed. Store
 * reads and downloads are awaited one after another, while layout, packing and placing run on
 * worker threads. buildSummaryPdf stands apart: its bytes are handed in by the caller.
 */
#include "SummaryExport.h"

#include "documents/DocumentPackage.h"
#include "documents/DocumentServices.h"
#include "documents/summary/VersionSummary.h"
#include "store/DBServices.h"
#include "store/StorageLayout.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace bx {

namespace {

// Deflate level handed to libzip, on its scale from 1 (fastest) to 9 (smallest).
constexpr zip_uint32_t CompressionLevel = 6;

// Lets every early return drop a half-built archive: zip_discard frees it without writing its
// entries out.
struct ZipDiscard
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

// Needed when zip_open fails, since there is then no archive to ask for its message. The text
// belongs to the error object, so it is copied before zip_error_fini.
QString zipErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// The message belongs to the archive, so it has to be read while the archive is still open.
QString archiveErrorText(zip_t* archive)
{
    return QString::fromLocal8Bit(zip_strerror(archive));
}


// The marks, the embeddings and overrides, and the isolates of Unicode's bidirectional algorithm.
// All lie below 0x10000, so safeEntryPart can test one UTF-16 unit at a time.
bool isBidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

/// `text` cut after as many whole characters as fit in `bytes` bytes of UTF-8.
QString leadingBytes(const QString& text, qsizetype bytes)
{
    // `used` counts UTF-8 bytes and `end` UTF-16 units. With 6 bytes for "aé" and an emoji, 1 + 2
    // = 3 bytes fit, the emoji's 4 would make 7, so the cut falls at `end` 2.
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        // A surrogate pair is measured and kept as one character, so the cut cannot split it. An
        // unpaired surrogate goes alone and counts as three bytes.
        const bool pair = text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text[end], text[end + 1]) : text[end].unicode();
        const qsizetype width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used + width > bytes)
            break;
        used += width;
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

Error exportError(const QString& message)
{
    return Error(message).at(QStringLiteral("planExport"));
}

} // namespace

// Keys are case-folded, but the name returned keeps its own case. With "report.pdf" taken,
// "Report.pdf" becomes "Report (2).pdf", and that name is recorded too, so the next clash gets
// "(3)".
QString unusedName(const QString& name, const QString& extension, QSet<QString>& taken)
{
    const auto key = [](const QString& n) { return n.toCaseFolded(); };
    if (!taken.contains(key(name))) {
        taken.insert(key(name));
        return name;
    }
    // The length test demands at least one character before the dot: ".pdf" with extension "pdf"
    // has 4 characters, not more than 4, so it counts as all stem and becomes ".pdf (2)".
    const bool hasExtension = !extension.isEmpty() && name.size() > extension.size() + 1 &&
                              name.endsWith(QLatin1Char('.') + extension);
    const QString stem = hasExtension ? name.left(name.size() - extension.size() - 1) : name;
    const QString tail = hasExtension ? QLatin1Char('.') + extension : QString();
    // Ends because `taken` is finite. A number already used by a document really named "Report
    // (2).pdf" is passed over.
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(tail);
        if (!taken.contains(key(candidate))) {
            taken.insert(key(candidate));
            return candidate;
        }
    }
}

// Does not deal with "." or "..", nor with length; planExport passes the results through
// safeEntryPart for that.
QString sanitizeFolderName(const QString& name)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    QString cleaned = name;
    for (QChar& c : cleaned) {
        if (forbidden.contains(c))
            c = QLatin1Char('-');
    }
    return cleaned.trimmed();
}

QString safeEntryPart(const QString& part)
{
    QString safe;
    safe.reserve(part.size());
    for (const QChar c : part) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0)
            safe.append(QLatin1Char('-'));
        else if (!isBidiControl(c.unicode()))
            safe.append(c);
    }
    // Tested after the loop, because dropping control characters can leave nothing, or leave just
    // the dots.
    if (safe.isEmpty() || safe == QLatin1String("."))
        return QStringLiteral("-");
    if (safe == QLatin1String(".."))
        return QStringLiteral("--");
    // The limit is in bytes, not characters: 100 Chinese characters of three bytes each take 300
    // and are cut.
    if (safe.toUtf8().size() <= MaxEntryPartBytes)
        return safe;
    // Cut before the extension, so the shortened file still opens with the same program.
    constexpr qsizetype MaxKeptExtensionBytes = 32;
    // A dot in first place starts a hidden file's name rather than an extension, so such a name is
    // cut at its end.
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? safe.mid(dot) : QString();
    const qsizetype extensionBytes = extension.toUtf8().size();
    if (extension.isEmpty() || extensionBytes > MaxKeptExtensionBytes)
        return leadingBytes(safe, MaxEntryPartBytes);
    // The extension's bytes, dot included, come off the limit first: ".pdf" takes 4 and leaves 236
    // for the stem.
    return leadingBytes(safe.left(dot), MaxEntryPartBytes - extensionBytes) + extension;
}

// Number 3, sender "Ann/Bob" and time "10:30" give "3 - Ann-Bob - Published on: 10-30".
QString exportVersionFolder(int number, const QString& sender, const QString& publishedTime)
{
    return QString::number(number) + QStringLiteral(" - ") + sanitizeFolderName(sender) +
           QStringLiteral(" - Published on: ") + sanitizeFolderName(publishedTime);
}

// Stops at the first document that cannot be fetched or read. Copies downloaded before that stay
// on disk, where a later run finds them.
QCoro::Task<Result<ExportPlan>> planExport(DocumentServices& documentServices, BXCase theCase, QString userId,
                                           QString appDirectory, QByteArray key)
{
    DBServices& services = documentServices.services();
    ExportPlan plan;
    plan.caseFolder = sanitizeFolderName(theCase.name);
    const QString top = safeEntryPart(plan.caseFolder);
    // ".pdf" is added before the length limit applies, so a long name keeps it. A case name of 300
    // plain letters gives a folder of 240 letters and a PDF of 236 letters plus ".pdf".
    plan.pdfEntry = top + QLatin1Char('/') + safeEntryPart(plan.caseFolder + QStringLiteral(".pdf"));

    QCoro::Task<std::vector<BXVersion>> listing = services.findManyVersionsBycaseId(theCase.caseId);
    std::vector<BXVersion> versions = co_await listing;
    // The numbers in the folder names follow this order, so sorting must come before the loop.
    sortByPublished(versions);

    int number = 1;
    for (const BXVersion& version : versions) {
        // Skipped before the number is taken, so two users may see different numbers for one
        // version. For a user left out of the first version, a draft second takes 1 and a sent
        // third becomes 2.
        if (!version.participants.contains(userId))
            continue;
        const QString folder =
            top + QLatin1Char('/') + safeEntryPart(exportVersionFolder(number, version.name, publishedText(version.published)));
        ++number;
        // A draft brings nothing into the archive, though it takes its number.
        if (version.draft)
            continue;

        QCoro::Task<std::vector<BXVersionDocument>> reading = services.findManyVersionDocuments(version.versionId);
        const std::vector<BXVersionDocument> documents = co_await reading;
        // Starts empty for each version, as each has its own folder; the same file name in two
        // versions needs no suffix.
        QSet<QString> taken;
        for (const BXVersionDocument& document : documents) {
            // Documents with another status add no file to this version's folder.
            if (document.status != DocumentStatus::Added && document.status != DocumentStatus::Updated)
                continue;
            const QString fileName = documentFileName(document);
            // Each of the three may come back empty; they are checked together before any is
            // dereferenced.
            const auto localName = StorageLayout::localName(document.versionDocumentId, document.extension);
            const auto versionFolder = StorageLayout::versionFolder(appDirectory, theCase.caseId, version.versionId);
            const auto localPath = StorageLayout::localCopy(appDirectory, theCase.caseId, version.versionId,
                                                            document.versionDocumentId, document.extension);
            if (!localName || !versionFolder || !localPath) {
                // A record no local copy can be named for (a peer's unsafe extension or id)
                // never had a copy here; the others are still exported.
                plan.skipped.append(safeEntryPart(fileName));
                continue;
            }

            if (!documentpackage::isWholeCopy(*localPath)) {
                // A copy cut short by a crash is fetched again.
                QFile::remove(*localPath);
                QCoro::Task<> downloading =
                    documentServices.downloadFile(document.reference, *versionFolder, *localName, key, document.size);
                co_await downloading;
                // Awaiting the download yields no result, so looking at the copy again is how a
                // failure is noticed.
                if (!documentpackage::isWholeCopy(*localPath))
                    co_return exportError(QStringLiteral("the document %1 could not be downloaded").arg(fileName));
            }
            // A copy placed by anyone is a copy of a published document: never writable.
            QCoro::Task<> protecting = DocumentServices::denyWriteAccessToDocument(*localPath);
            // Runs for copies that were already there as well as for those just fetched.
            co_await protecting;
            // Opening the file now lets the error name the document; libzip would not open it
            // until the archive is written. The isFile test turns away a folder, among others.
            QFile probe(*localPath);
            if (!QFileInfo(*localPath).isFile() || !probe.open(QIODevice::ReadOnly))
                co_return exportError(
                    QStringLiteral("the document %1 cannot be read: %2").arg(fileName, probe.errorString()));
            probe.close();

            // The name is made an entry part before the clash test, since different names can
            // become equal: "a/b.txt" and "a-b.txt" both give "a-b.txt". The extension gets the
            // same treatment so that it still matches the name's end.
            const QString entryName =
                unusedName(safeEntryPart(fileName),
                           document.extension == StorageLayout::NoExtension ? QString() : safeEntryPart(document.extension),
                           taken);
            plan.documents.push_back({folder + QLatin1Char('/') + entryName, *localPath});
        }
    }
    co_return plan;
}

Status writeExportArchive(const QString& path, const ExportPlan& plan, const QByteArray& pdf)
{
    // Callers build the message, and so read the archive's error, before this runs and removes the
    // file.
    const auto fail = [&](const QString& message) {
        QFile::remove(path);
        return Error(message).at(QStringLiteral("writeExportArchive"));
    };
    int openError = 0;
    // ZIP_TRUNCATE ignores the entries of a file already at `path`; without it they would be kept
    // and added to.
    ZipArchive archive(zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &openError));
    if (!archive)
        return fail(QStringLiteral("cannot create the archive %1: %2").arg(path, zipErrorText(openError)));

    const auto add = [&](const QString& name, zip_source_t* source) -> bool {
        if (!source)
            return false;
        const QByteArray utf8 = name.toUtf8();
        // Fails when the name is already in the archive, so entry names have to be unique. On
        // success the archive owns the source; on failure it is still ours to free.
        const zip_int64_t index = zip_file_add(archive.get(), utf8.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return false;
        }
        // An explicit method: libzip would otherwise store entries that do not shrink, reading
        // them twice.
        return zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                        CompressionLevel) == 0;
    };

    // The PDF's bytes stay alive in `pdf` until the archive is closed below.
    if (!add(plan.pdfEntry, zip_source_buffer(archive.get(), pdf.constData(), static_cast<zip_uint64_t>(pdf.size()), 0)))
        return fail(QStringLiteral("cannot add %1 to the archive: %2").arg(plan.pdfEntry, archiveErrorText(archive.get())));
    for (const ExportEntry& entry : plan.documents) {
        // A file source is opened and read in pieces only while the archive is written.
        zip_source_t* source = zip_source_file(archive.get(), QFile::encodeName(entry.localPath).constData(), 0, 0);
        if (!add(entry.name, source))
            return fail(QStringLiteral("cannot add %1 to the archive: %2").arg(entry.name, archiveErrorText(archive.get())));
    }
    // The documents are read and the file is written here, so a full disk or a vanished copy shows
    // up at this point. A failed close leaves the archive open, and ZipDiscard then frees it.
    if (zip_close(archive.get()) != 0)
        return fail(QStringLiteral("cannot write the archive %1: %2").arg(path, archiveErrorText(archive.get())));
    archive.release(); // zip_close freed it
    return {};
}

Status placeArchive(const QString& source, const QString& target)
{
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return {};
    // Saved at once, because later calls may overwrite errno.
    const int renameError = errno;
    if (renameError != EXDEV)
        return Error(QStringLiteral("cannot write %1: %2")
                         .arg(target, QString::fromStdString(std::generic_category().message(renameError))))
            .at(QStringLiteral("placeArchive"));

    // Another file system: a copy that takes the target's place only when complete.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return Error(QStringLiteral("cannot read %1: %2").arg(source, in.errorString())).at(QStringLiteral("placeArchive"));
    // Writes go to a temporary file beside the target. Any return before commit() discards it and
    // leaves the old target as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return Error(QStringLiteral("cannot write %1: %2").arg(target, out.errorString())).at(QStringLiteral("placeArchive"));
    // One mebibyte, held on the heap to spare the worker's stack. An archive of 2.5 MiB takes
    // reads of 1, 1 and 0.5 MiB, then a read of 0 that ends the loop.
    constexpr qint64 Piece = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[Piece]);
    for (;;) {
        const qint64 got = in.read(buffer.get(), Piece);
        if (got < 0)
            return Error(QStringLiteral("cannot read %1: %2").arg(source, in.errorString())).at(QStringLiteral("placeArchive"));
        if (got == 0)
            break;
        if (out.write(buffer.get(), got) != got)
            return Error(QStringLiteral("cannot write %1: %2").arg(target, out.errorString())).at(QStringLiteral("placeArchive"));
    }
    // Also reports write errors that came up after the data was accepted into the buffer.
    if (!out.commit())
        return Error(QStringLiteral("cannot write %1: %2").arg(target, out.errorString())).at(QStringLiteral("placeArchive"));
    return {};
}

QCoro::Task<QByteArray> buildSummaryPdf(DBServices& services, QString caseId, QString caseName, QString userId,
                                        SummaryPdfFonts fonts, ChangeCounter countChanges)
{
    // The store is used just for this step; the worker below gets values of its own and no
    // reference to `services`.
    QCoro::Task<std::vector<VersionSummary>> gathering =
        gatherVersionSummaries(services, caseId, userId, std::move(countChanges));
    std::vector<VersionSummary> versions = co_await gathering;

    // Laying out a long history takes a while; it runs beside the awaiting thread.
    QFuture<QByteArray> layingOut = QtConcurrent::run(
        [caseName, versions = std::move(versions), fonts] { return layoutSummaryPdf(caseName, versions, fonts); });
    QByteArray bytes = co_await layingOut;
    co_return bytes;
}

std::unique_ptr<QTemporaryDir> makeScratchFolder(const QString& appDirectory)
{
    // An empty path is ruled out first, as QDir would take it for the current directory. If the
    // folder cannot be made or written to, the system's temporary folder is tried instead.
    if (!appDirectory.isEmpty() && QDir().mkpath(appDirectory)) {
        auto inside = std::make_unique<QTemporaryDir>(QDir(appDirectory).filePath(QStringLiteral(".export-XXXXXX")));
        if (inside->isValid())
            return inside;
    }
    return std::make_unique<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("brixel-export-XXXXXX")));
}

QCoro::Task<Result<ScratchArchive>> writeScratchArchive(ExportPlan plan, QByteArray pdf, QString appDirectory)
{
    // Owns the folder from here on, so each error return below also deletes it with whatever was
    // written.
    ScratchArchive archive{makeScratchFolder(appDirectory), QString()};
    if (!archive.folder->isValid())
        co_return Error(QStringLiteral("cannot create a temporary folder: ") + archive.folder->errorString())
            .at(QStringLiteral("writeScratchArchive"));
    archive.path = archive.folder->filePath(QStringLiteral("export.zip"));
    // The worker gets the path alone; the folder's owner stays in this task, which waits for the
    // worker and so keeps the folder in place.
    QFuture<Status> writing = QtConcurrent::run(
        [path = archive.path, plan = std::move(plan), pdf] { return writeExportArchive(path, plan, pdf); });
    const Status written = co_await writing;
    if (!written)
        co_return written.error();
    // Moved because the folder's unique_ptr cannot be copied.
    co_return std::move(archive);
}

// Takes the archive by value so that the folder lives until the worker is done; removing it sooner
// would take the source away in the middle of a copy.
QCoro::Task<Status> placeScratchArchive(ScratchArchive archive, QString target)
{
    QFuture<Status> placing =
        QtConcurrent::run([source = archive.path, target] { return placeArchive(source, target); });
    const Status placed = co_await placing;
    co_return placed;
}

QCoro::Task<Result<ExportPlan>> exportCaseArchive(DocumentServices& documents, BXCase theCase, QString userId,
                                                  QString appDirectory, QByteArray key, QByteArray pdf, QString target)
{
    QCoro::Task<Result<ExportPlan>> planning = planExport(documents, theCase, userId, appDirectory, key);
    Result<ExportPlan> plan = co_await planning;
    if (!plan)
        co_return plan;
    // The plan is copied, not moved, because it is returned at the end.
    QCoro::Task<Result<ScratchArchive>> writing = writeScratchArchive(*plan, pdf, appDirectory);
    Result<ScratchArchive> archive = co_await writing;
    if (!archive)
        co_return archive.error();
    // Nothing touches `target` before this step, and ownership of the scratch folder passes to it.
    QCoro::Task<Status> placing = placeScratchArchive(std::move(*archive), target);
    const Status placed = co_await placing;
    if (!placed)
        co_return placed.error();
    co_return plan;
}

} // namespace bx
