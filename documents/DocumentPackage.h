#pragma once

#include "lib/base/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>

/// The encrypted document package: a 16-byte initialisation vector from a secure random
/// source, then AES-256-CBC with PKCS#7 padding of a standard ZIP archive whose one entry holds
/// the document's bytes compressed with deflate.
///
/// Both directions stream through fixed buffers kept per thread, with no intermediate file:
/// packing runs deflate (on several cores for large documents, see ParallelDeflate) straight
/// into the cipher; unpacking decrypts the archive's tail first to find its directory, then
/// decrypts the entry's content straight into inflate; a large document is written by a second
/// thread, kept with those buffers, while the next bytes are decrypted and inflated, and the
/// file it replaces is freed there too. The only file each writes is its
/// result, under a temporary name renamed into place. The synchronous
/// functions block for as long as the document takes; the *OnWorker forms run them on
/// Qt's global thread pool for callers on the UI thread. Errors carry the codes of
/// PackageErrors.h. The key is only passed to the cipher, never logged or written.
namespace bx::documentpackage {

/// Bounds on what unpacking writes.
struct UnpackLimits
{
    /// The largest document accepted, whatever the archive declares. The package may be
    /// larger only by archiveAllowance() of it.
    qint64 maxDocumentSize = qint64(64) << 30;
    /// The bytes free for new files in a folder; empty: what the file system reports. Each
    /// file is written only when the space for its bound is free.
    std::function<Result<qint64>(const QString& folder)> freeSpace;
};

/// What a package may hold beyond a document of `documentSize` bytes: the ZIP archive's
/// headers and names (up to 64 KiB each), deflate's growth of content it cannot shrink, the
/// vector and the padding. Generous, so that a record whose size was taken a moment before
/// the file's last small change still unpacks.
qint64 archiveAllowance(qint64 documentSize);

/// How many times its package's size a document may plausibly be: deflate of real documents
/// (text, CSV, office files) stays far below it, while a bomb of repeated bytes goes beyond.
inline constexpr qint64 PlausibleExpansion = 200;

/// The limits for a document whose record gives `recordSize` bytes and whose package has
/// `packageSize` bytes: that size plus the archive's allowance, or PlausibleExpansion times the
/// package when that is more, and never more than `ceiling`. The record alone is not enough:
/// a replacement in a draft keeps the size recorded at intake, so a replaced document that
/// grew must still unpack.
UnpackLimits limitsForRecord(qint64 recordSize, qint64 ceiling, qint64 packageSize = 0);

struct PackOptions
{
    /// Threads that deflate a large document; 0: one per core this process may use. With one
    /// the archive's content is plain zlib deflate of the document.
    int threads = 0;
};

/// Packs `localFile` into `packageFile`, replacing any file there; a fresh vector each time.
/// The archive's entry is named after the package file (its name without folders); its
/// checksum and sizes follow its content in a data descriptor. On failure no new package file
/// is left and `packageFile`'s previous content, if any, stays.
Status pack(const QString& localFile, const QString& packageFile, const QByteArray& key,
            const PackOptions& options = {});

/// Unpacks `packageFile` into `localFile`, replacing any file there: the first entry's content
/// (the first in the central directory) is written under a temporary name and renamed into
/// place with its size recorded (an extended attribute; where none can be kept, the file is
/// flushed before the rename instead). So `localFile` either keeps its previous state, or holds
/// the complete document, or after a crash is missing or shorter than recorded (isWholeCopy),
/// and is fetched again. The entry's
/// name is never used. `localFile`'s folder must exist. The new file is readable and writable
/// by its owner only. A package larger than the limits allow, or an entry that declares or
/// holds more, is refused (EntryTooLarge) before anything is written; so is a file whose bound
/// does not fit in the free space (Io).
Status unpack(const QString& packageFile, const QString& localFile, const QByteArray& key,
              const UnpackLimits& limits = {});

/// Whether the file at `localFile` is whole: false when it is missing, or when unpack()
/// recorded a size the file no longer has (a crash before its content reached the disk). A file
/// without a recorded size (placed another way, or flushed by unpack()) counts as whole.
/// Readers of local copies check this before using one and fetch it again when false.
bool isWholeCopy(const QString& localFile);

/// pack() on a worker thread. Parameters by value: the coroutine may outlive the caller's
/// arguments.
QCoro::Task<Status> packOnWorker(QString localFile, QString packageFile, QByteArray key);
/// unpack() on a worker thread.
QCoro::Task<Status> unpackOnWorker(QString packageFile, QString localFile, QByteArray key,
                                   UnpackLimits limits = {});

} // namespace bx::documentpackage
