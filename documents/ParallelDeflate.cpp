/*
 * Compresses an open file into one raw deflate stream, passes the output to a sink in file order
 * and totals the sizes and the CRC-32. deflateFile() picks between a plain loop on the calling
 * thread and a parallel form. The parallel form cuts the file into blocks, lets workers compress
 * them independently and joins the results into a single stream. In both forms the calling thread
 * does the reading and calls the sink. A file that turns out shorter or longer than the given size
 * is an error, by which time the sink may already have received output.
 */
#include "ParallelDeflate.h"

#include "documents/Crc32.h"
#include "lib/base/Files.h"

#include <zlib.h>

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace bx::paralleldeflate {

namespace {

// The deflate window: what a block may refer back to.
constexpr qint64 Window = 32 * 1024;
// The read and output buffers of the single-thread form.
constexpr qint64 ChunkSize = qint64(256) << 10;
// Also bounds memory: the parallel form keeps up to two blocks per thread in flight, so 32 at
// most.
constexpr int MaxThreads = 16;
// The memory level packages were always made with (libzip's, zlib's largest), so that one core
// gives the bytes it always gave; the window is a raw deflate stream's.
constexpr int MemoryLevel = 9;

Error changedWhileRead(const QString& path)
{
    return Error(QStringLiteral("%1 changed while it was read").arg(path), QStringLiteral("io"));
}

Error zlibError(const z_stream& z, int code)
{
    return Error(QStringLiteral("deflate failed: %1 (%2)").arg(QString::fromLatin1(z.msg ? z.msg : "no message")).arg(code));
}

// Reads exactly `size` bytes unless the file ends first; gives how many were read.
Result<qint64> readFully(int fd, char* buffer, qint64 size, const QString& path)
{
    // One read may give less than was asked for, so it repeats until the buffer is full or a read
    // gives nothing.
    qint64 have = 0;
    while (have < size) {
        auto got = files::readSome(fd, buffer + have, size - have, path);
        if (!got)
            return got.error();
        if (*got == 0)
            break;
        have += *got;
    }
    return have;
}

// True when the file has nothing past what was read.
Result<bool> atEnd(int fd, const QString& path)
{
    // The probe consumes a byte if there is one, so this belongs after the last read only.
    char probe;
    auto got = files::readSome(fd, &probe, 1, path);
    if (!got)
        return got.error();
    return *got == 0;
}

// A zlib stream kept for reuse. `ready` says whether zlib holds memory for it, which decides
// whether it has to be freed. zlib's internal state points back at the z_stream, so an initialised
// Deflater must stay at its address.
struct Deflater
{
    z_stream z{};
    bool ready = false;
    int level = -1;

    ~Deflater()
    {
        if (ready)
            deflateEnd(&z);
    }
    // A stream at `level`, reset for new input.
    Status start(int wanted)
    {
        // A reset keeps zlib's allocated tables; only another level needs a new stream. `ready` is
        // tested too, since the initial level -1 is also zlib's value for its default level.
        if (ready && level == wanted) {
            if (deflateReset(&z) != Z_OK)
                return zlibError(z, Z_STREAM_ERROR);
            return {};
        }
        if (ready)
            deflateEnd(&z);
        // Cleared before the new start, so that a failed deflateInit2 leaves nothing for the
        // destructor to free a second time.
        z = z_stream{};
        ready = false;
        // Negative window bits give raw deflate, with no zlib header or checksum, so the outputs
        // of several streams can be joined byte to byte.
        const int code = deflateInit2(&z, wanted, Z_DEFLATED, -MAX_WBITS, MemoryLevel, Z_DEFAULT_STRATEGY);
        if (code != Z_OK)
            return zlibError(z, code);
        ready = true;
        level = wanted;
        return {};
    }
};

// What the single-thread form keeps per thread between calls: a thread packing one small
// document after another then allocates and clears nothing.
struct Scratch
{
    Deflater deflater;
    std::unique_ptr<char[]> in{new char[ChunkSize]};
    std::unique_ptr<char[]> out{new char[ChunkSize]};
};

// One set for each thread, freed when the thread ends. A sink must not start another serial
// compression on the same thread: it would reset the stream and overwrite the buffers in use.
Scratch& scratch()
{
    thread_local Scratch kept;
    return kept;
}

// Reads a chunk, adds it to the CRC and deflates it until zlib has taken it all. An empty file
// still makes one pass, with no input and Z_FINISH, which yields a valid empty stream.
Result<Totals> deflateSerially(int fd, const QString& path, qint64 size, int level, const Sink& sink)
{
    Scratch& s = scratch();
    if (Status started = s.deflater.start(level); !started)
        return started.error();
    z_stream& z = s.deflater.z;
    Totals totals;
    totals.crc = quint32(crc32(0, nullptr, 0));
    qint64 remaining = size;
    for (bool last = false; !last;) {
        const qint64 want = std::min(remaining, ChunkSize);
        auto got = readFully(fd, s.in.get(), want, path);
        if (!got)
            return got.error();
        if (*got != want)
            return changedWhileRead(path);
        remaining -= want;
        // The end is decided by the given size, so the file is probed here for extra bytes before
        // the stream is finished.
        if (remaining == 0) {
            auto end = atEnd(fd, path);
            if (!end)
                return end.error();
            if (!*end)
                return changedWhileRead(path);
            last = true;
        }
        totals.crc = crc32Of(totals.crc, s.in.get(), std::size_t(want));
        z.next_in = reinterpret_cast<Bytef*>(s.in.get());
        z.avail_in = uInt(want);
        const int flush = last ? Z_FINISH : Z_NO_FLUSH;
        int code = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(s.out.get());
            z.avail_out = uInt(ChunkSize);
            code = deflate(&z, flush);
            // Z_BUF_ERROR is let through: it only means that a call had nothing left to do, as can
            // happen after the output exactly filled the buffer.
            if (code == Z_STREAM_ERROR)
                return zlibError(z, code);
            const qint64 produced = ChunkSize - qint64(z.avail_out);
            if (produced > 0) {
                // zlib may hold input back and produce nothing yet; the sink is not called for
                // that.
                if (Status taken = sink(s.out.get(), produced); !taken)
                    return taken.error();
                totals.compressed += produced;
            }
        } while (z.avail_out == 0 || (last && code != Z_STREAM_END));
    }
    totals.size = size;
    return totals;
}

// One block in flight: its input, the window before it, and what its worker made of it.
struct Block
{
    std::vector<char> input;
    std::vector<char> dictionary;
    std::vector<char> output;
    qint64 length = 0;
    bool last = false;
    // Guarded by the mutex of Workers. The worker owns its results from submit() until wait()
    // returns; after that the calling thread may read them and refill the block.
    bool done = false;
    quint32 crc = 0;
    std::optional<Error> failure;
};

// A fixed set of threads taking blocks from a first-in, first-out queue. The queue holds plain
// pointers, so blocks must outlive their processing. One mutex guards the queue, the stop flag and
// each block's `done`; the compression itself runs outside it.
class Workers
{
public:
    Workers(int threads, int level) : m_level(level)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    ~Workers()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    void submit(Block* block)
    {
        {
            // `done` is cleared under the lock before the block is queued; otherwise wait() could
            // return at once on the value left from the slot's previous use.
            std::lock_guard lock(m_mutex);
            block->done = false;
            m_queue.push_back(block);
        }
        m_wake.notify_one();
    }
    void wait(Block* block)
    {
        std::unique_lock lock(m_mutex);
        m_finished.wait(lock, [block] { return block->done; });
    }

private:
    void run()
    {
        Deflater deflater;
        for (;;) {
            Block* block = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                // Stopping ends a thread only once the queue is empty, so blocks already queued
                // are still compressed.
                if (m_queue.empty())
                    return;
                block = m_queue.front();
                m_queue.pop_front();
            }
            compress(deflater, *block);
            {
                std::lock_guard lock(m_mutex);
                block->done = true;
            }
            m_finished.notify_all();
        }
    }

    void compress(Deflater& deflater, Block& block)
    {
        block.failure.reset();
        // Each block's CRC starts from zero, independent of its neighbours; the calling thread
        // combines them in order later.
        block.crc = crc32Of(0, block.input.data(), std::size_t(block.length));
        if (Status started = deflater.start(m_level); !started) {
            block.failure = started.error();
            return;
        }
        z_stream& z = deflater.z;
        // Must come after the reset and before the first deflate(). It lets the block refer back
        // into the data before it, as one continuous stream would, which keeps the loss from
        // splitting small. The first block has no dictionary.
        if (!block.dictionary.empty()
            && deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(block.dictionary.data()),
                                    uInt(block.dictionary.size()))
                   != Z_OK) {
            block.failure = zlibError(z, Z_STREAM_ERROR);
            return;
        }
        // Room for the block at its worst plus the flush marker; grown in the rare case it is not enough.
        block.output.resize(deflateBound(&z, uLong(block.length)) + 16);
        z.next_in = reinterpret_cast<Bytef*>(block.input.data());
        z.avail_in = uInt(block.length);
        qint64 produced = 0;
        // A sync flush ends the output on a byte boundary without marking the stream's end, so the
        // next block's output can follow directly. Only the last block may write the end marker.
        const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            z.next_out = reinterpret_cast<Bytef*>(block.output.data() + produced);
            z.avail_out = uInt(qint64(block.output.size()) - produced);
            const int code = deflate(&z, flush);
            if (code == Z_STREAM_ERROR) {
                block.failure = zlibError(z, code);
                return;
            }
            produced = qint64(block.output.size()) - qint64(z.avail_out);
            // For a sync flush, spare output room is the sign that the flush is complete; a full
            // buffer may mean that more is pending.
            const bool finished = block.last ? code == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0);
            if (finished)
                break;
            // Growing keeps the bytes written so far but may move the buffer, which is why
            // next_out is computed afresh on each round.
            block.output.resize(block.output.size() * 2);
        }
        block.output.resize(size_t(produced));
    }

    int m_level;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::deque<Block*> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// Uses the blocks as a ring: fill the free slots, wait for the oldest block, pass it on, repeat.
// With 2 threads and 10 blocks there are 4 slots: blocks 0 to 3 are handed out, and once block 0
// is written, block 4 takes its slot.
Result<Totals> deflateInParallel(int fd, const QString& path, qint64 size, int level, int threads, const Sink& sink)
{
    const qint64 blocks = (size + BlockSize - 1) / BlockSize;
    const int slotCount = int(std::min<qint64>(blocks, 2 * threads));
    std::vector<Block> ring(static_cast<size_t>(slotCount));
    Totals totals;
    totals.crc = quint32(crc32(0, nullptr, 0));
    // Declared before the workers: they are stopped and joined first, while the blocks still exist.
    Workers workers(threads, level);
    qint64 read = 0;    // blocks read and handed out
    qint64 written = 0; // blocks passed to the sink
    qint64 remaining = size;
    std::optional<Error> failure;
    while (written < blocks) {
        // read - written is the number of blocks in flight; keeping it below slotCount before each
        // refill ensures that no slot still in use is overwritten.
        while (!failure && read < blocks && read - written < slotCount) {
            Block& block = ring[size_t(read % slotCount)];
            block.length = std::min(remaining, BlockSize);
            block.input.resize(size_t(block.length));
            auto got = readFully(fd, block.input.data(), block.length, path);
            if (!got) {
                failure = got.error();
                break;
            }
            if (*got != block.length) {
                failure = changedWhileRead(path);
                break;
            }
            remaining -= block.length;
            block.last = remaining == 0;
            // Checked before the last block is handed out, so a file that has grown never gets a
            // finished stream.
            if (block.last) {
                auto end = atEnd(fd, path);
                if (!end || !*end) {
                    failure = end ? changedWhileRead(path) : end.error();
                    break;
                }
            }
            // The window before this block, copied: the previous block's slot may be refilled
            // while this one is still being compressed.
            block.dictionary.clear();
            if (read > 0) {
                // This block may still be compressing, but its worker only reads the input, so
                // copying from it needs no lock. deflateFile() sends at least three blocks here,
                // so there are at least three slots and this is never the slot just refilled.
                const Block& previous = ring[size_t((read - 1) % slotCount)];
                const qint64 take = std::min<qint64>(Window, previous.length);
                block.dictionary.assign(previous.input.end() - take, previous.input.end());
            }
            workers.submit(&block);
            ++read;
        }
        if (written == read)
            break; // a failure before anything more was handed out
        Block& oldest = ring[size_t(written % slotCount)];
        workers.wait(&oldest);
        // Counted before the checks below, as each `continue` relies on it to move on to the next
        // block.
        ++written;
        if (failure)
            continue; // drain the blocks in flight, then report
        if (oldest.failure) {
            failure = oldest.failure;
            continue;
        }
        // Combining needs the CRC of everything before, this block's CRC and this block's length,
        // so it has to follow file order.
        totals.crc = quint32(crc32_combine(totals.crc, oldest.crc, z_off_t(oldest.length)));
        if (Status taken = sink(oldest.output.data(), qint64(oldest.output.size())); !taken) {
            failure = taken.error();
            continue;
        }
        totals.compressed += qint64(oldest.output.size());
    }
    if (failure)
        return *failure;
    totals.size = size;
    return totals;
}

} // namespace

// Counts the processors the calling thread may run on, which can be fewer than the machine has. If
// the mask cannot be read, the hardware count is used, and since that may be 0 when unknown, the
// result is at least 1.
int allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return std::max(1, int(std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&set));
}

// Reads from the descriptor's current position, so `size` counts from there. A thread count of 0
// or less means one for each allowed core, and a request for 40 is cut to 16. Up to two blocks go
// the serial way. The two forms give different bytes for the same input, but with two or more
// threads the number of threads does not change them.
Result<Totals> deflateFile(int fd, const QString& path, qint64 size, int level, int threads, const Sink& sink)
{
    const int wanted = std::clamp(threads > 0 ? threads : allowedCores(), 1, MaxThreads);
    if (wanted == 1 || size <= 2 * BlockSize)
        return deflateSerially(fd, path, size, level, sink);
    return deflateInParallel(fd, path, size, level, wanted, sink);
}

} // namespace bx::paralleldeflate
