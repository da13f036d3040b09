#include "DocumentPackage.h"

#include "documents/Crc32.h"
#include "documents/PackageCipher.h"
#include "documents/PackageErrors.h"
#include "documents/ParallelDeflate.h"
#include "documents/ZipLayout.h"
#include "lib/base/Files.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bx::documentpackage {

namespace {

// Large enough that system calls and cipher set-up vanish next to the work per byte, small
// enough to stay in cache; kept per thread (see Scratch).
constexpr qint64 BufferSize = qint64(256) << 10;
// zlib's own default: the benchmark compares against raw deflate at this level.
constexpr int CompressionLevel = 6;
// What unpacking decrypts first from the end: a package written here has its end records and
// its central directory of one entry in that span.
constexpr qint64 ShortTailSpan = 4096;
// What it decrypts when they are not found there: the end records with the longest comment,
// the ZIP64 records and room for a central directory of one entry with a short name.
constexpr qint64 TailSpan = ziplayout::EndSearchSpan + ziplayout::Zip64LocatorSize + ziplayout::Zip64EndRecordSize + 4096;
constexpr qint64 VectorSize = PackageCipher::BlockSize;
// Unpacking a document of at least this many bytes writes it on a second thread while the
// next bytes are decrypted and inflated; below it, starting a thread costs more than it saves.
constexpr qint64 PipelineThreshold = qint64(512) << 10;
// The buffers handed from the inflating thread to the writing one: small enough that the
// writer starts early and the two overlap over most of a 1 MB document, large enough that a
// write call costs little next to its bytes.
constexpr qint64 SlotSize = qint64(128) << 10;
constexpr int SlotCount = 8;
// The first piece of a stream read and the first buffer handed to a writer.
constexpr qint64 FirstPiece = qint64(32) << 10;
// The extended attribute that records an unpacked copy's size (decimal text).
constexpr const char* SizeAttribute = "user.brixel.size";

using files::Fd;
using files::ioError;
using files::writeAll;

Fd openForReading(const QString& path)
{
    return Fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
}

// A new file that must not exist yet; only the owner may read it.
Fd createPrivate(const QString& path)
{
    return Fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

// Some file systems report a write error only at close, so finished outputs are closed here and
// not by the destructor. The descriptor is released first: even when close fails it must not be
// closed again, because its number may already belong to another file.
Status closeChecked(Fd& fd, const QString& path)
{
    if (::close(fd.release()) != 0)
        return ioError(QStringLiteral("cannot close"), path, errno);
    return {};
}

// Replaces an existing `to` in one step. Both paths must lie on the same file system, as rename
// does not copy across them.
Status renameInto(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return ioError(QStringLiteral("cannot rename into"), to, errno);
    return {};
}

// Puts `from` in the place of `to` in one step like renameInto, and then removes the file it
// replaced (left under the name `from`). An exchange rather than a rename over the old file:
// ext4 starts writing a file renamed over another to the disk at once, and then waits for
// those writes when the replaced copy's pages are freed; the copy's recorded size covers a
// crash before its bytes reach the disk.
Status exchangeInto(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // Only a file is exchanged: a folder in the way is refused by the rename.
    struct stat info{};
    if (::lstat(target.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return renameInto(from, to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT || errno == EINVAL || errno == ENOSYS)
            return renameInto(from, to);
        return ioError(QStringLiteral("cannot rename into"), to, errno);
    }
    (void)::unlink(source.constData());
    return {};
}

// Counts the blocks open to unprivileged users, not the reserve kept for root: 1,000 such blocks
// of 4,096 bytes give 4,096,000.
Result<qint64> fileSystemFreeSpace(const QString& folder)
{
    struct statvfs info{};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return ioError(QStringLiteral("cannot read the free space of"), folder, errno);
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

// Refuses to write `needed` bytes into `folder` when they are not free.
Status ensureFreeSpace(const UnpackLimits& limits, const QString& folder, qint64 needed, const QString& what)
{
    // A freeSpace function set in the limits takes precedence over asking the file system. The
    // answer is a snapshot and reserves nothing, so later writes can still run out of space and
    // report it themselves. Exactly `needed` bytes free is enough.
    auto available = limits.freeSpace ? limits.freeSpace(folder) : fileSystemFreeSpace(folder);
    if (!available)
        return available.error();
    if (*available < needed)
        return Error(QStringLiteral("not enough free space in %1 for %2: %3 bytes needed, %4 free")
                         .arg(folder, what)
                         .arg(needed)
                         .arg(*available),
                     packageerror::Io);
    return {};
}

// `documentSize` and the archive's allowance, saturated rather than overflowing.
qint64 withAllowance(qint64 documentSize)
{
    const qint64 room = archiveAllowance(documentSize);
    // Compares by subtraction, because the sum itself could overflow. A document size of 1,000,000
    // has 539,913 bytes of room and gives 1,539,913.
    return documentSize > std::numeric_limits<qint64>::max() - room ? std::numeric_limits<qint64>::max()
                                                                    : documentSize + room;
}

// A new file under a temporary name beside `target` (".<name>.<12 hex digits>.part", the name
// WorkFolder::sweep knows), owner-only and locked while it is written, so that a sweep leaves
// it alone while its writer lives. It is removed when the object goes unless placed.
class Temporary
{
public:
    static Result<Temporary> create(const QString& target)
    {
        const QFileInfo info(target);
        const QString path = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".")
            + QString::fromLatin1(files::randomBytes(6).toHex()) + QStringLiteral(".part");
        Fd fd = createPrivate(path);
        if (fd.get() < 0)
            return ioError(QStringLiteral("cannot create"), path, errno);
        (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
        return Temporary(path, fd.release());
    }
    Temporary(Temporary&& other) noexcept
        : m_path(std::move(other.m_path)), m_fd(other.m_fd.release()), m_placed(std::exchange(other.m_placed, true))
    {
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    Temporary& operator=(Temporary&&) = delete;
    ~Temporary()
    {
        if (!m_placed)
            ::unlink(QFile::encodeName(m_path).constData());
    }

    [[nodiscard]] int fd() const { return m_fd.get(); }
    [[nodiscard]] const QString& path() const { return m_path; }

    /// Records `size` with the file (isWholeCopy); false where the file system keeps no such
    /// attribute.
    bool recordSize(qint64 size)
    {
        const QByteArray text = QByteArray::number(size);
        return ::fsetxattr(m_fd.get(), SizeAttribute, text.constData(), std::size_t(text.size()), 0) == 0;
    }

    /// Closes the file (flushed to disk first when `sync`) and renames it to `target`, which
    /// it replaces by an exchange (see exchangeInto) when `exchange`.
    Status place(const QString& target, bool sync, bool exchange = false)
    {
        if (sync && ::fsync(m_fd.get()) != 0)
            return ioError(QStringLiteral("cannot flush"), m_path, errno);
        if (Status closed = closeChecked(m_fd, m_path); !closed)
            return closed;
        if (Status renamed = exchange ? exchangeInto(m_path, target) : renameInto(m_path, target); !renamed)
            return renamed;
        m_placed = true;
        return {};
    }

private:
    Temporary(QString path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    QString m_path;
    Fd m_fd;
    bool m_placed = false;
};

// The archive's bytes into the cipher and on into the package file, through one buffer that
// is written out whenever it fills.
class SealedOutput
{
public:
    SealedOutput(PackageCipher& cipher, int fd, const QString& path, char* buffer)
        : m_cipher(cipher), m_fd(fd), m_path(path), m_buffer(buffer)
    {
    }
    Status put(const char* data, qint64 size)
    {
        while (size > 0) {
            if (BufferSize - m_used < 2 * PackageCipher::BlockSize)
                if (Status flushed = flush(); !flushed)
                    return flushed;
            const qint64 piece = std::min(size, BufferSize - m_used - PackageCipher::BlockSize);
            auto produced = m_cipher.update(data, piece, m_buffer + m_used);
            if (!produced)
                return produced.error();
            m_used += *produced;
            data += piece;
            size -= piece;
            m_archiveSize += piece;
        }
        return {};
    }
    Status put(const QByteArray& bytes) { return put(bytes.constData(), bytes.size()); }
    Status finish()
    {
        auto tail = m_cipher.finish(m_buffer + m_used);
        if (!tail)
            return tail.error();
        m_used += *tail;
        return flush();
    }
    /// The archive bytes put so far.
    [[nodiscard]] qint64 archiveSize() const { return m_archiveSize; }

private:
    Status flush()
    {
        Status written = writeAll(m_fd, m_buffer, m_used, m_path);
        m_used = 0;
        return written;
    }
    PackageCipher& m_cipher;
    int m_fd;
    const QString& m_path;
    char* m_buffer;
    qint64 m_used = 0;
    qint64 m_archiveSize = 0;
};

// Where unpacking puts the document's bytes: inflate (or the copy of stored content) fills
// the buffer that space() gives and filled() hands it on; the bytes are checked against the
// declared size before anything is written, then summed into the CRC and written to the file.
class DocumentOutput
{
public:
    DocumentOutput(int fd, const QString& path, qint64 declared) : m_fd(fd), m_path(path), m_declared(declared) {}
    DocumentOutput(const DocumentOutput&) = delete;
    DocumentOutput& operator=(const DocumentOutput&) = delete;
    virtual ~DocumentOutput() = default;

    /// Free room of the current buffer (never empty after a successful filled()).
    [[nodiscard]] char* space() const { return m_buffer + m_used; }
    [[nodiscard]] qint64 room() const { return m_capacity - m_used; }

    /// Counts `n` bytes put at space(); a full buffer is passed on.
    Status filled(qint64 n)
    {
        m_total += n;
        if (m_total > m_declared)
            return Error(QStringLiteral("the archive's first entry expands beyond its declared %1 bytes").arg(m_declared),
                         packageerror::EntryTooLarge);
        m_used += n;
        return m_used == m_capacity ? pass() : Status{};
    }
    /// Copies `n` bytes in.
    Status put(const char* data, qint64 n)
    {
        while (n > 0) {
            const qint64 piece = std::min(n, room());
            std::memcpy(space(), data, size_t(piece));
            if (Status taken = filled(piece); !taken)
                return taken;
            data += piece;
            n -= piece;
        }
        return {};
    }
    /// Writes what is left and waits for every write; then crc() is the whole document's.
    virtual Status finish() = 0;
    [[nodiscard]] qint64 total() const { return m_total; }
    [[nodiscard]] quint32 crc() const { return m_crc; }

protected:
    // Hands over m_used bytes of m_buffer and sets a new buffer.
    virtual Status pass() = 0;
    void use(char* buffer, qint64 capacity)
    {
        m_buffer = buffer;
        m_capacity = capacity;
        m_used = 0;
    }
    Status sumAndWrite(const char* data, qint64 n, quint32& crc)
    {
        crc = crc32Of(crc, data, std::size_t(n));
        return writeAll(m_fd, data, n, m_path);
    }

    int m_fd;
    const QString& m_path;
    qint64 m_declared;
    char* m_buffer = nullptr;
    qint64 m_capacity = 0;
    qint64 m_used = 0;
    qint64 m_total = 0;
    quint32 m_crc = quint32(crc32(0, nullptr, 0));
};

// Everything on the calling thread through one buffer.
class DirectOutput final : public DocumentOutput
{
public:
    DirectOutput(int fd, const QString& path, qint64 declared, char* buffer) : DocumentOutput(fd, path, declared)
    {
        use(buffer, BufferSize);
    }
    Status finish() override { return m_used > 0 ? pass() : Status{}; }

private:
    Status pass() override
    {
        Status written = sumAndWrite(m_buffer, m_used, m_crc);
        m_used = 0;
        return written;
    }
};

// A thread that writes for the thread owning it, kept with that thread's buffers so that a
// document costs no thread start: it sums and writes, in order, the buffers a PipelinedOutput
// fills, and when idle lets go of the files that copies replaced (freeing a large file that
// was written a moment before waits for the disk, which the caller need not do).
class Writer
{
public:
    Writer()
    {
        for (auto& slot : m_slots)
            slot.reset(new char[SlotSize]);
        m_thread = std::thread([this] { run(); });
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
            m_changed.notify_all();
        }
        m_thread.join();
    }

    /// Starts a document written to `fd`.
    void begin(int fd, const QString& path)
    {
        std::lock_guard lock(m_mutex);
        m_fd = fd;
        m_path = &path;
        m_filled = m_done = 0;
        m_abandoned = false;
        m_status = Status{};
        m_crc = quint32(crc32(0, nullptr, 0));
    }
    [[nodiscard]] char* slot(qint64 index) const { return m_slots[size_t(index % SlotCount)].get(); }

    /// Whether buffers wait to be written: then the filling thread is ahead and sums the
    /// next one itself.
    [[nodiscard]] bool behind()
    {
        std::lock_guard lock(m_mutex);
        return m_filled - m_done >= 2;
    }

    /// Hands over the `size` bytes of the next buffer, with their CRC when `summed`, and
    /// waits for a free one, whose index `next` gives; the first write error once one failed.
    Status pass(qint64 size, bool summed, quint32 crc, qint64& next)
    {
        std::unique_lock lock(m_mutex);
        m_sizes[size_t(m_filled % SlotCount)] = size;
        m_summed[size_t(m_filled % SlotCount)] = summed;
        m_sums[size_t(m_filled % SlotCount)] = crc;
        ++m_filled;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_filled - m_done < SlotCount || !m_status; });
        next = m_filled;
        return m_status;
    }

    /// Waits until every buffer handed over is written (or, when `abandon`, skipped); gives the
    /// first write error and the CRC of what was written.
    Status drain(bool abandon, quint32& crc)
    {
        std::unique_lock lock(m_mutex);
        m_abandoned = m_abandoned || abandon;
        m_changed.wait(lock, [this] { return m_done == m_filled; });
        crc = m_crc;
        return m_status;
    }

    /// Closes `fd` when nothing is left to write.
    void release(int fd)
    {
        std::lock_guard lock(m_mutex);
        m_releases.push_back(fd);
        m_changed.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || m_done < m_filled || !m_releases.empty(); });
            if (m_done < m_filled) {
                if (m_status && !m_abandoned) {
                    const char* data = slot(m_done);
                    const qint64 size = m_sizes[size_t(m_done % SlotCount)];
                    quint32 crc = m_crc;
                    const bool summed = m_summed[size_t(m_done % SlotCount)];
                    const quint32 sum = m_sums[size_t(m_done % SlotCount)];
                    lock.unlock();
                    crc = summed ? quint32(crc32_combine(crc, sum, z_off_t(size)))
                                 : crc32Of(crc, data, std::size_t(size));
                    Status written = writeAll(m_fd, data, size, *m_path);
                    lock.lock();
                    m_crc = crc;
                    if (!written)
                        m_status = written;
                }
                ++m_done;
                m_changed.notify_all();
            } else if (!m_releases.empty()) {
                const int fd = m_releases.back();
                m_releases.pop_back();
                lock.unlock();
                ::close(fd);
                lock.lock();
            } else if (m_quit) {
                return;
            }
        }
    }

    std::array<std::unique_ptr<char[]>, SlotCount> m_slots;
    std::array<qint64, SlotCount> m_sizes{};
    std::array<bool, SlotCount> m_summed{};
    std::array<quint32, SlotCount> m_sums{};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_fd = -1;
    const QString* m_path = nullptr;
    // Buffers handed over and written (or skipped) so far for the current document.
    qint64 m_filled = 0;
    qint64 m_done = 0;
    bool m_abandoned = false;
    bool m_quit = false;
    Status m_status;
    quint32 m_crc = 0;
    std::vector<int> m_releases;
    std::thread m_thread;
};

// The calling thread inflates into the Writer's buffers while it writes the filled ones:
// SlotCount fixed buffers go round between them, so memory stays the same whatever the
// document's size. The first write error stops both.
class PipelinedOutput final : public DocumentOutput
{
public:
    PipelinedOutput(int fd, const QString& path, qint64 declared, Writer& writer)
        : DocumentOutput(fd, path, declared), m_writer(writer)
    {
        m_writer.begin(fd, path);
        use(m_writer.slot(0), FirstPiece);
    }
    ~PipelinedOutput() override
    {
        // The file goes after this: nothing may still be written to it.
        if (!m_finished) {
            quint32 ignored = 0;
            (void)m_writer.drain(true, ignored);
        }
    }

    Status finish() override
    {
        if (m_used > 0)
            if (Status passed = pass(); !passed)
                return passed;
        quint32 crc = 0;
        Status written = m_writer.drain(false, crc);
        m_finished = true;
        if (written)
            m_crc = crc;
        return written;
    }

private:
    Status pass() override
    {
        // Summing goes to whichever side has time: the writer when it keeps up (inflating
        // text is slow), this thread when buffers wait (incompressible content inflates at the
        // speed of a copy).
        const bool sumHere = m_writer.behind();
        const quint32 crc = sumHere ? crc32Of(0, m_buffer, std::size_t(m_used))
                                    : 0;
        qint64 next = 0;
        Status passed = m_writer.pass(m_used, sumHere, crc, next);
        use(m_writer.slot(next), SlotSize);
        return passed;
    }

    Writer& m_writer;
    bool m_finished = false;
};

// What a thread keeps between packages: its buffers and its inflater, so that a small document
// costs no allocation and no clearing of fresh memory (which is slow on these machines).
struct Scratch
{
    std::unique_ptr<char[]> in{new char[BufferSize + PackageCipher::BlockSize]};
    std::unique_ptr<char[]> out{new char[BufferSize + PackageCipher::BlockSize]};
    std::unique_ptr<char[]> plain{new char[BufferSize + PackageCipher::BlockSize]};
    // The writing thread, started on the first large document.
    std::unique_ptr<Writer> writer;
    z_stream inflater{};
    bool inflaterReady = false;

    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch()
    {
        if (inflaterReady)
            inflateEnd(&inflater);
    }
    // A raw inflater, reset for a new stream.
    Status startInflate()
    {
        if (inflaterReady)
            return inflateReset(&inflater) == Z_OK ? Status{} : Status(Error(QStringLiteral("inflate cannot restart")));
        inflater = z_stream{};
        if (inflateInit2(&inflater, -MAX_WBITS) != Z_OK)
            return Error(QStringLiteral("inflate cannot start"));
        inflaterReady = true;
        return {};
    }
};

Scratch& scratch()
{
    thread_local Scratch kept;
    return kept;
}

Error notArchive(const QString& why)
{
    return Error(QStringLiteral("the package does not hold a ZIP archive: %1").arg(why), packageerror::NotArchive);
}

Error badEntry(const QString& why)
{
    return Error(QStringLiteral("the archive's first entry cannot be read: %1").arg(why), packageerror::BadEntry);
}

Error changed(const QString& path)
{
    return Error(QStringLiteral("package %1 changed while it was read").arg(path), packageerror::Io);
}

Status readAt(int fd, char* buffer, qint64 size, qint64 offset, const QString& path)
{
    for (qint64 have = 0; have < size;) {
        const ssize_t got = ::pread(fd, buffer + have, size_t(size - have), off_t(offset + have));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return ioError(QStringLiteral("cannot read"), path, errno);
        }
        if (got == 0)
            return changed(path);
        have += got;
    }
    return {};
}

// The decrypted archive of an open package, read anywhere: CBC decrypts any block from the
// cipher block before it, so the tail (the end records and the directory) is read first and
// the entry's content is then streamed from its own offset. Only the tail is held; the rest
// passes through the thread's buffer.
class PackageReader
{
public:
    PackageReader(int fd, const QString& path, qint64 cipherSize, const QByteArray& vector, const QByteArray& key)
        : m_fd(fd), m_path(path), m_cipherSize(cipherSize), m_vector(vector), m_key(key)
    {
    }

    /// Decrypts the last blocks and checks the padding; then archiveSize() is known.
    Status openTail(qint64 span)
    {
        qint64 length = std::min(m_cipherSize, (span + 2 * PackageCipher::BlockSize) & ~qint64(PackageCipher::BlockSize - 1));
        const qint64 start = m_cipherSize - length;
        QByteArray before = m_vector;
        if (start > 0)
            if (Status read = readAt(m_fd, before.data(), PackageCipher::BlockSize,
                                     VectorSize + start - PackageCipher::BlockSize, m_path);
                !read)
                return read;
        auto cipher = PackageCipher::create(PackageCipher::Direction::Decrypt, m_key, before);
        if (!cipher)
            return cipher.error();
        m_tail.resize(size_t(length + PackageCipher::BlockSize));
        if (Status read = readAt(m_fd, m_tail.data(), length, VectorSize + start, m_path); !read)
            return read;
        auto body = cipher->update(m_tail.data(), length, m_tail.data());
        if (!body)
            return body.error();
        auto last = cipher->finish(m_tail.data() + *body);
        if (!last)
            return last.error();
        m_tail.resize(size_t(*body + *last));
        m_tailStart = start;
        return {};
    }

    [[nodiscard]] qint64 archiveSize() const { return m_tailStart + qint64(m_tail.size()); }
    [[nodiscard]] const char* tail() const { return m_tail.data(); }
    [[nodiscard]] qint64 tailSize() const { return qint64(m_tail.size()); }

    /// Hands the archive's bytes [offset, offset + size) to `take` in pieces; `buffer` (for
    /// the cipher text) and `plain` hold BufferSize bytes each.
    template <typename Take>
    Status stream(qint64 offset, qint64 size, char* buffer, char* plain, Take take)
    {
        if (offset < 0 || size < 0 || offset + size > archiveSize())
            return notArchive(QStringLiteral("a record lies beyond the archive's end"));
        const qint64 end = offset + size;
        if (offset < m_tailStart) {
            const qint64 first = offset & ~qint64(PackageCipher::BlockSize - 1);
            const qint64 stop = std::min(end, m_tailStart);
            QByteArray before = m_vector;
            if (first > 0)
                if (Status read = readAt(m_fd, before.data(), PackageCipher::BlockSize, VectorSize + first - PackageCipher::BlockSize, m_path); !read)
                    return read;
            auto cipher = PackageCipher::create(PackageCipher::Direction::DecryptBlocks, m_key, before);
            if (!cipher)
                return cipher.error();
            // The first piece is small so that what follows (a writer) gets going early.
            qint64 most = FirstPiece;
            for (qint64 at = first; at < stop;) {
                // Whole blocks, never past the tail (whose first block is whole too).
                const qint64 piece = std::min(most, ((stop - at) + PackageCipher::BlockSize - 1) & ~qint64(PackageCipher::BlockSize - 1));
                most = BufferSize;
                if (Status read = readAt(m_fd, buffer, piece, VectorSize + at, m_path); !read)
                    return read;
                auto produced = cipher->update(buffer, piece, plain);
                if (!produced)
                    return produced.error();
                const qint64 from = std::max(offset, at) - at;
                const qint64 to = std::min(stop, at + piece) - at;
                if (Status taken = take(plain + from, to - from); !taken)
                    return taken;
                at += piece;
            }
        }
        if (end > m_tailStart && end > offset) {
            const qint64 from = std::max(offset, m_tailStart);
            if (Status taken = take(m_tail.data() + (from - m_tailStart), end - from); !taken)
                return taken;
        }
        return {};
    }

    /// Copies the archive's bytes [offset, offset + size) into `out`.
    Status read(qint64 offset, qint64 size, char* out, char* buffer, char* plain)
    {
        return stream(offset, size, buffer, plain, [&out](const char* data, qint64 n) {
            if (n > 0)
                std::memcpy(out, data, size_t(n));
            out += n;
            return Status{};
        });
    }

private:
    int m_fd;
    const QString& m_path;
    qint64 m_cipherSize;
    QByteArray m_vector;
    const QByteArray& m_key;
    std::vector<char> m_tail;
    qint64 m_tailStart = 0;
};

// The first entry as the central directory gives it, and where its content starts.
struct FirstEntry
{
    ziplayout::ReadEntry entry;
    qint64 dataOffset = 0;
};

// Whether the tail read so far ends in an end record whose comment reaches the archive's end.
bool endsExactly(const PackageReader& reader)
{
    using namespace ziplayout;
    const auto end = findEndRecord(reader.tail(), reader.tailSize(), reader.archiveSize());
    if (!end)
        return false;
    const qint64 at = end->directory.endOffset - (reader.archiveSize() - reader.tailSize());
    return at >= 0 && at + EndRecordSize <= reader.tailSize()
        && at + EndRecordSize + qint64(quint8(reader.tail()[at + 20])) + (qint64(quint8(reader.tail()[at + 21])) << 8) == reader.tailSize();
}

Result<FirstEntry> findFirstEntry(PackageReader& reader, char* buffer, char* plain)
{
    using namespace ziplayout;
    const auto end = findEndRecord(reader.tail(), reader.tailSize(), reader.archiveSize());
    if (!end)
        return notArchive(QStringLiteral("no end of central directory"));
    Directory directory = end->directory;
    if (end->zip64EndOffset) {
        char record[Zip64EndRecordSize];
        if (*end->zip64EndOffset < 0 || *end->zip64EndOffset + Zip64EndRecordSize > directory.endOffset
            || !reader.read(*end->zip64EndOffset, Zip64EndRecordSize, record, buffer, plain) || !readZip64End(record, directory))
            return notArchive(QStringLiteral("a damaged ZIP64 end record"));
        directory.endOffset = *end->zip64EndOffset;
    }
    if (directory.entries == 0)
        return Error(QStringLiteral("the package's archive holds no entry"), packageerror::NoEntry);
    if (directory.offset + CentralHeaderSize > directory.endOffset)
        return notArchive(QStringLiteral("the central directory lies outside the archive"));
    char header[CentralHeaderSize];
    if (Status read = reader.read(directory.offset, CentralHeaderSize, header, buffer, plain); !read)
        return read.error();
    FirstEntry first;
    CentralLengths lengths;
    if (!readCentralHeader(header, first.entry, lengths))
        return notArchive(QStringLiteral("no central directory header"));
    const qint64 fieldsAt = directory.offset + CentralHeaderSize;
    if (fieldsAt + lengths.name + lengths.extra > directory.endOffset)
        return notArchive(QStringLiteral("the central directory header runs past the directory"));
    std::vector<char> extra(size_t(lengths.extra));
    if (Status read = reader.read(fieldsAt + lengths.name, lengths.extra, extra.data(), buffer, plain); !read)
        return read.error();
    if (!applyZip64Extra(extra.data(), lengths.extra, first.entry))
        return badEntry(QStringLiteral("its ZIP64 sizes are missing"));
    if (first.entry.flags & EncryptedFlag)
        return badEntry(QStringLiteral("it is encrypted with a password"));
    if (first.entry.method != Stored && first.entry.method != Deflated)
        return badEntry(QStringLiteral("compression method %1 is not supported").arg(first.entry.method));
    char local[LocalHeaderSize];
    if (first.entry.localOffset + LocalHeaderSize > directory.offset)
        return badEntry(QStringLiteral("its local header lies outside the archive"));
    if (Status read = reader.read(first.entry.localOffset, LocalHeaderSize, local, buffer, plain); !read)
        return read.error();
    const auto fields = localHeaderTail(local);
    if (!fields)
        return badEntry(QStringLiteral("no local header where the directory points"));
    first.dataOffset = first.entry.localOffset + LocalHeaderSize + *fields;
    if (first.dataOffset + first.entry.compressed > directory.offset)
        return badEntry(QStringLiteral("its content runs into the central directory"));
    return first;
}
} // namespace

Status pack(const QString& localFile, const QString& packageFile, const QByteArray& key, const PackOptions& options)
{
    if (key.size() != PackageCipher::KeySize)
        return Error(QStringLiteral("the package key must be %1 bytes").arg(PackageCipher::KeySize),
                     packageerror::InvalidKey);
    Fd source = openForReading(localFile);
    if (source.get() < 0)
        return ioError(QStringLiteral("cannot open"), localFile, errno);
    struct stat info;
    if (::fstat(source.get(), &info) != 0)
        return ioError(QStringLiteral("cannot inspect"), localFile, errno);
    if (!S_ISREG(info.st_mode))
        return Error(QStringLiteral("%1 is not a regular file").arg(localFile), packageerror::Io);

    // Named after the package without its folders: the full local path would tell every
    // reader the sender's account and folder names.
    ziplayout::WrittenEntry entry;
    entry.name = QFileInfo(packageFile).fileName().toUtf8();
    entry.modified = info.st_mtime;
    entry.zip64 = qint64(info.st_size) >= ziplayout::Zip64Threshold;
    if (entry.name.size() > 0xFFFF)
        return Error(QStringLiteral("the package name is too long for a ZIP entry"), packageerror::Io);

    const QByteArray vector = files::randomBytes(VectorSize);
    auto cipher = PackageCipher::create(PackageCipher::Direction::Encrypt, key, vector);
    if (!cipher)
        return cipher.error();
    auto temporary = Temporary::create(packageFile);
    if (!temporary)
        return temporary.error();
    const QString& sealedPath = temporary->path();
    if (Status written = writeAll(temporary->fd(), vector.constData(), vector.size(), sealedPath); !written)
        return written;
    SealedOutput out(*cipher, temporary->fd(), sealedPath, scratch().out.get());
    if (Status put = out.put(ziplayout::localHeader(entry)); !put)
        return put;
    auto deflated = paralleldeflate::deflateFile(source.get(), localFile, qint64(info.st_size), CompressionLevel,
                                                 options.threads,
                                                 [&out](const char* data, qint64 size) { return out.put(data, size); });
    if (!deflated)
        return deflated.error();
    if (Status put = out.put(ziplayout::dataDescriptor(entry, deflated->crc, deflated->compressed, deflated->size)); !put)
        return put;
    if (Status put = out.put(ziplayout::directoryAndEnd(entry, deflated->crc, deflated->compressed, deflated->size,
                                                        out.archiveSize()));
        !put)
        return put;
    if (Status sealed = out.finish(); !sealed)
        return sealed;
    // The package is transient (uploaded, then deleted) and rebuilt by the next send after a
    // crash, so it is not flushed to disk; write errors still surface when it is closed.
    return temporary->place(packageFile, false);
}

Status unpack(const QString& packageFile, const QString& localFile, const QByteArray& key, const UnpackLimits& limits)
{
    if (key.size() != PackageCipher::KeySize)
        return Error(QStringLiteral("the package key must be %1 bytes").arg(PackageCipher::KeySize),
                     packageerror::InvalidKey);
    Fd package = openForReading(packageFile);
    if (package.get() < 0)
        return ioError(QStringLiteral("cannot open"), packageFile, errno);
    struct stat info;
    if (::fstat(package.get(), &info) != 0)
        return ioError(QStringLiteral("cannot inspect"), packageFile, errno);
    if (!S_ISREG(info.st_mode))
        return Error(QStringLiteral("%1 is not a regular file").arg(packageFile), packageerror::Io);
    const qint64 size = info.st_size;
    if (size < VectorSize + PackageCipher::BlockSize)
        return Error(QStringLiteral("the package has %1 bytes; it needs a %2-byte vector and at least one %3-byte "
                                    "block")
                         .arg(size)
                         .arg(VectorSize)
                         .arg(PackageCipher::BlockSize),
                     packageerror::TooShort);
    if (size > withAllowance(limits.maxDocumentSize))
        return Error(QStringLiteral("the package has %1 bytes, more than a document of at most %2 bytes needs")
                         .arg(size)
                         .arg(limits.maxDocumentSize),
                     packageerror::EntryTooLarge);
    const qint64 cipherSize = size - VectorSize;
    if (cipherSize % PackageCipher::BlockSize != 0)
        return Error(QStringLiteral("the package's %1 bytes after the vector are not a whole number of %2-byte "
                                    "blocks")
                         .arg(cipherSize)
                         .arg(PackageCipher::BlockSize),
                     packageerror::PartialBlock);
    QByteArray vector(VectorSize, Qt::Uninitialized);
    if (Status read = readAt(package.get(), vector.data(), VectorSize, 0, packageFile); !read)
        return read;

    Scratch& buffers = scratch();
    PackageReader reader(package.get(), packageFile, cipherSize, vector, key);
    // Packages written here end in an end record without a comment, found in the last few
    // blocks; anything else (a comment, stray bytes) is looked for in the whole span a comment
    // can take.
    if (Status opened = reader.openTail(ShortTailSpan); !opened)
        return opened;
    if (!endsExactly(reader) && reader.archiveSize() > reader.tailSize())
        if (Status opened = reader.openTail(TailSpan); !opened)
            return opened;
    auto found = findFirstEntry(reader, buffers.in.get(), buffers.plain.get());
    if (!found)
        return found.error();
    const ziplayout::ReadEntry& entry = found->entry;
    if (entry.size > limits.maxDocumentSize)
        return Error(QStringLiteral("the archive's first entry declares %1 bytes, more than the limit of %2")
                         .arg(entry.size)
                         .arg(limits.maxDocumentSize),
                     packageerror::EntryTooLarge);
    const qint64 declared = entry.size;
    if (Status room = ensureFreeSpace(limits, QFileInfo(localFile).absolutePath(), declared,
                                      QStringLiteral("the document"));
        !room)
        return room;

    auto temporary = Temporary::create(localFile);
    if (!temporary)
        return temporary.error();
    const QString& documentPath = temporary->path();
    // Declared after the file, so that its writer has stopped before a failed copy goes.
    std::unique_ptr<DocumentOutput> output;
    if (declared >= PipelineThreshold) {
        if (!buffers.writer)
            buffers.writer = std::make_unique<Writer>();
        output = std::make_unique<PipelinedOutput>(temporary->fd(), documentPath, declared, *buffers.writer);
    } else {
        output = std::make_unique<DirectOutput>(temporary->fd(), documentPath, declared, buffers.out.get());
    }
    bool ended = entry.method == ziplayout::Stored;
    if (entry.method == ziplayout::Stored) {
        if (Status copied = reader.stream(found->dataOffset, entry.compressed, buffers.in.get(), buffers.plain.get(),
                                          [&](const char* data, qint64 n) { return output->put(data, n); });
            !copied)
            return copied;
    } else {
        if (Status started = buffers.startInflate(); !started)
            return started;
        z_stream& z = buffers.inflater;
        auto inflatePiece = [&](const char* data, qint64 n) -> Status {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            z.avail_in = uInt(n);
            bool full = false;
            while (!ended && (z.avail_in > 0 || full)) {
                const qint64 room = output->room();
                z.next_out = reinterpret_cast<Bytef*>(output->space());
                z.avail_out = uInt(room);
                const int code = ::inflate(&z, Z_NO_FLUSH);
                if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR)
                    return Error(QStringLiteral("the archive's first entry does not decode: %1")
                                     .arg(QString::fromLatin1(z.msg ? z.msg : "damaged deflate data")),
                                 packageerror::BadEntry);
                full = z.avail_out == 0;
                if (Status written = output->filled(room - qint64(z.avail_out)); !written)
                    return written;
                ended = code == Z_STREAM_END;
                if (code == Z_BUF_ERROR)
                    break;
            }
            return {};
        };
        if (Status inflated = reader.stream(found->dataOffset, entry.compressed, buffers.in.get(), buffers.plain.get(), inflatePiece);
            !inflated)
            return inflated;
    }
    if (Status written = output->finish(); !written)
        return written;
    const qint64 total = output->total();
    if (!ended)
        return Error(QStringLiteral("the archive's first entry is cut short"), packageerror::BadEntry);
    if (total != declared)
        return Error(QStringLiteral("the archive's first entry holds %1 bytes instead of the declared %2")
                         .arg(total)
                         .arg(declared),
                     packageerror::BadEntry);
    if (output->crc() != entry.crc)
        return Error(QStringLiteral("the archive's first entry fails its checksum"), packageerror::BadEntry);
    // Durability: the copy takes its final name with its size recorded beside it and without a
    // flush. The attribute and the rename are metadata, journaled in the order they were made,
    // and a file system that writes data before the metadata that names it (ext4's default
    // ordered mode) never shows a size beyond what reached the disk; so a crash can leave the
    // copy missing or shorter than recorded, never long and wrong, and every reader fetches
    // such a copy again (isWholeCopy). Where no attribute can be kept, the copy is flushed
    // before it takes its name, so a copy without one is always whole.
    // The file a large copy replaces is let go on the writer: freeing it can wait for its pages
    // still on their way to the disk, which this caller need not do.
    Fd replaced(declared >= PipelineThreshold ? ::open(QFile::encodeName(localFile).constData(), O_PATH | O_CLOEXEC)
                                              : -1);
    const bool recorded = temporary->recordSize(total);
    Status placed = temporary->place(localFile, !recorded, recorded);
    if (replaced.get() >= 0)
        buffers.writer->release(replaced.release());
    return placed;
}

bool isWholeCopy(const QString& localFile)
{
    const QByteArray path = QFile::encodeName(localFile);
    struct stat info{};
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    char text[32];
    const ssize_t length = ::getxattr(path.constData(), SizeAttribute, text, sizeof text);
    if (length < 0)
        return errno != ERANGE; // no attribute (or none kept here): placed whole
    bool ok = false;
    const qint64 recorded = QByteArray(text, qsizetype(length)).toLongLong(&ok);
    return ok && qint64(info.st_size) == recorded;
}

// A fixed part plus one byte for every 64 of the document: 524,288 for an empty one, 524,288 +
// 15,625 = 539,913 for 1,000,000 bytes. Negative sizes count as 0.
qint64 archiveAllowance(qint64 documentSize)
{
    // Two headers and the directory with names and extra fields of up to 64 KiB, deflate's
    // five bytes per stored block (and then some), a vector and a padding block.
    constexpr qint64 Structure = 512 * 1024;
    return Structure + std::max<qint64>(documentSize, 0) / 64;
}

// Takes the larger of two estimates, then cuts it to `ceiling`. A record of 1,000,000 bytes and a
// package size of 0 give 1,539,913 and 0, so the limit is 1,539,913 unless the ceiling is lower.
// `ceiling` must not be negative, since it forms the upper bound of the clamp.
UnpackLimits limitsForRecord(qint64 recordSize, qint64 ceiling, qint64 packageSize)
{
    const qint64 byRecord = withAllowance(std::max<qint64>(recordSize, 0));
    // Clamping before multiplying keeps the product from overflowing. The + 1 makes up for the
    // rounded division: a huge package still reaches at least `ceiling`, which the final minimum
    // then applies.
    const qint64 byPackage = std::clamp<qint64>(packageSize, 0, ceiling / PlausibleExpansion + 1) * PlausibleExpansion;
    UnpackLimits limits;
    limits.maxDocumentSize = std::min(ceiling, std::max(byRecord, byPackage));
    return limits;
}

QCoro::Task<Status> packOnWorker(QString localFile, QString packageFile, QByteArray key)
{
    // Named locals: GCC 12 may destroy temporaries of a co_await expression twice.
    std::function<Status()> job = [localFile, packageFile, key] { return pack(localFile, packageFile, key); };
    // The job holds its own copies of the arguments, so the worker does not depend on this
    // coroutine's frame. Failures come back as the Status.
    QFuture<Status> future = QtConcurrent::run(job);
    Status outcome = co_await future;
    co_return outcome;
}

// A freeSpace function in `limits` is called on the worker thread and must be usable there.
QCoro::Task<Status> unpackOnWorker(QString packageFile, QString localFile, QByteArray key, UnpackLimits limits)
{
    std::function<Status()> job = [packageFile, localFile, key, limits] {
        return unpack(packageFile, localFile, key, limits);
    };
    QFuture<Status> future = QtConcurrent::run(job);
    Status outcome = co_await future;
    co_return outcome;
}

} // namespace bx::documentpackage
