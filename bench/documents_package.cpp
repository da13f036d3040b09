// Packing and unpacking documents of 10 KB, 1 MB, 50 MB and 500 MB, text-like and
// incompressible, next to the plain library calls on the same bytes in the same run: raw zlib
// deflate and inflate at the package's level on one core, AES-256-CBC both ways and zlib's
// CRC-32. The raw figures time only the library calls (file reads excluded); pack and unpack
// are timed wall-clock, files and all. The process runs on two cores (the machines this
// application targets have two), so that packing's parallel deflate is measured against what
// two cores give. Peak memory is the process's resident high-water mark, reset before each
// case, above its resident size at that moment. The 1 MB cases run 200 times: the first
// large copy a thread unpacks starts that thread's writer (about a millisecond, once), which
// must not weigh as a tenth of a throughput figure.
//
// Targets, checked in the summary at the end, every one a ratio of figures of this run:
// - unpack at least 0.9 times the limit 1/(1/inflate + 1/aes-dec + 1/crc) for text of 1 MB
//   and 50 MB, at least 0.8 times it for incompressible data of those sizes;
// - pack of 50 MB of text at least 1.6 times one core's raw deflate;
// - pack and unpack of 10 KB within 2 times the plain library calls (in memory) plus one
//   write and sync of a 10 KB file;
// - peak memory of the 500 MB cases under 32 MB above the baseline.
// A figure that is missing or not positive is named, the run fails, and no target is said to
// be met; with --benchmark_repetitions each figure is the median of the repetitions.
#include "BenchSmoke.h"
#include "PeakMemory.h"
#include "documents/DocumentPackage.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace pkg = bx::documentpackage;
using Clock = std::chrono::steady_clock;

constexpr qint64 MB = 1000 * 1000;
constexpr qint64 KB = 1000;
// 1 MiB, a little more than the smallest document: the 1 MB cases go through in a single piece.
constexpr qint64 BufferSize = 1 << 20;
// The level the package uses (zlib's default).
constexpr int DeflateLevel = 6;

enum class Kind { Text, Incompressible };
const char* kindName(Kind kind)
{
    return kind == Kind::Text ? "text" : "incompressible";
}

// One document to measure. Kind and size together name its files and its entry in g_figures, so no
// two cases may share both.
struct Case
{
    Kind kind;
    qint64 size;
    int iterations;
};

// Measured figures per case, in MB/s and MB.
struct Figures
{
    // 0: not measured (a case that failed or did not run). MB/s of document bytes.
    double deflate = 0, inflate = 0, encrypt = 0, decrypt = 0, crc = 0, pack = 0, unpack = 0;
    // The small case: milliseconds per call.
    double libPackMs = 0, libUnpackMs = 0, syncMs = 0, packMs = 0, unpackMs = 0;
    std::optional<double> packPeak, unpackPeak;
};

// The cores the process runs on.
int g_cores = 0;

// Resident size when the first package case started, in MB.
double g_baselineMb = -1;

// A pointer, so that main can create the folder after the flags are parsed and remove it before it
// returns.
std::unique_ptr<QTemporaryDir> g_dir;
// Filled from two sides: packCase and unpackCase store the peaks, Collector stores the rates. Both
// must build the same key, or a case is split over two rows.
std::map<std::pair<Kind, qint64>, Figures> g_figures;
// 64 hex digits give the 32 bytes that AES-256 takes. The raw AES cases and the package use the
// same key.
const QByteArray g_key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

QString sizeLabel(qint64 size)
{
    return size < MB ? QStringLiteral("%1KB").arg(size / KB) : QStringLiteral("%1MB").arg(size / MB);
}

// The benchmarks of a case hand files to each other through these names. The 1 MB text document is
// text-1000000.doc, and its raw deflate stream is text-1000000.deflated.
QString file(Kind kind, qint64 size, const char* what)
{
    return g_dir->path() + QStringLiteral("/%1-%2.%3").arg(QLatin1String(kindName(kind))).arg(size).arg(QLatin1String(what));
}

// splitmix64: a fixed sequence, fast to produce.
struct Sequence
{
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Writes the document through a fixed buffer: prose-like words, or random bytes.
void makeDocument(Kind kind, qint64 size, const QString& path)
{
    static const std::array<std::string_view, 24> words = {
        "the ",      "version ", "document ", "recipient ", "contract ", "clause ",  "shall ",    "be ",
        "signed ",   "by ",      "both ",     "parties ",   "within ",   "thirty ",  "days.\n",   "and ",
        "payment ",  "of ",      "invoice ",  "number ",    "2024-",     "section ", "annex, ",   "for "};
    // Fixed seeds, so each run measures the same bytes.
    Sequence random{kind == Kind::Text ? 7u : 11u};
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
    std::vector<char> buffer;
    // The fill loop stops only after it has passed BufferSize, by at most one word and one number.
    // The 64 spare bytes cover that without a reallocation.
    buffer.reserve(BufferSize + 64);
    for (qint64 written = 0; written < size;) {
        buffer.clear();
        if (kind == Kind::Text) {
            while (buffer.size() < size_t(BufferSize)) {
                const std::string_view word = words[random.next() % words.size()];
                buffer.insert(buffer.end(), word.begin(), word.end());
                // About one word in nine is followed by a number of up to five digits, which makes
                // the text less repetitive than the 24 words alone.
                if (random.next() % 9 == 0) {
                    const std::string number = std::to_string(random.next() % 100000) + ' ';
                    buffer.insert(buffer.end(), number.begin(), number.end());
                }
            }
        } else {
            buffer.resize(BufferSize);
            // BufferSize is a multiple of 8, so the last copy ends exactly at the end of the
            // buffer.
            for (qint64 i = 0; i < BufferSize; i += 8) {
                const std::uint64_t v = random.next();
                std::memcpy(buffer.data() + i, &v, 8);
            }
        }
        // Cuts the last piece to the exact size. A 1 MB document takes the first 1,000,000 bytes
        // of one buffer, so text may end in the middle of a word.
        const qint64 n = std::min<qint64>(size - written, qint64(buffer.size()));
        out.write(buffer.data(), n);
        written += n;
    }
}

using bx::bench::peakCounter;
using bx::bench::peakMbSince;
using bx::bench::resetPeak;

// Calls `work(piece, size)` on each piece of the file, timing only `work`.
template <typename Work>
double timeOverFile(const QString& path, std::vector<char>& buffer, Work work)
{
    std::FILE* in = std::fopen(QFile::encodeName(path).constData(), "rb");
    double seconds = 0;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
        // The clock starts after the read and stops before the next one, so reading from disk
        // stays out of the sum.
        const auto start = Clock::now();
        work(buffer.data(), n);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::fclose(in);
    return seconds;
}

void rawDeflate(benchmark::State& state, Case c)
{
    const QString document = file(c.kind, c.size, "doc");
    std::vector<char> in(BufferSize), out(BufferSize * 2);
    for (auto _ : state) {
        // Raw deflate as a ZIP entry holds it; the stream is kept for the inflate case.
        z_stream z{};
        deflateInit2(&z, DeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // Opened anew in each iteration, which empties the file, so it ends up holding one
        // complete stream and not several in a row.
        std::FILE* sink = std::fopen(QFile::encodeName(file(c.kind, c.size, "deflated")).constData(), "wb");
        // Calls deflate until it leaves room in the output buffer, the sign that it has taken all
        // the input and has nothing more to hand out for now. The writes to the sink happen in
        // here, so they fall within the timed span.
        auto pump = [&](int flush) {
            do {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = uInt(out.size());
                deflate(&z, flush);
                std::fwrite(out.data(), 1, out.size() - z.avail_out, sink);
            } while (z.avail_out == 0);
        };
        double seconds = timeOverFile(document, in, [&](char* data, size_t n) {
            z.next_in = reinterpret_cast<Bytef*>(data);
            z.avail_in = uInt(n);
            pump(Z_NO_FLUSH);
        });
        // Deflate still holds data after the last piece. Flushing it is part of the compression
        // work, so its time is added to the sum.
        const auto start = Clock::now();
        pump(Z_FINISH);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        deflateEnd(&z);
        std::fclose(sink);
        state.SetIterationTime(seconds);
    }
    // Counts document bytes, not compressed ones. The other cases do the same, which is what lets
    // the summary combine their rates.
    state.SetBytesProcessed(state.iterations() * c.size);
}

// Reads the stream that rawDeflate left for the same kind and size, so that case has to run first.
void rawInflate(benchmark::State& state, Case c)
{
    std::vector<char> in(BufferSize), out(BufferSize * 4);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        const double seconds = timeOverFile(file(c.kind, c.size, "deflated"), in, [&](char* data, size_t n) {
            z.next_in = reinterpret_cast<Bytef*>(data);
            z.avail_in = uInt(n);
            // One piece of input can expand to more than the output buffer holds. A full buffer
            // means more may be waiting, so inflate is called again with the same input position
            // until space is left over.
            do {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = uInt(out.size());
                inflate(&z, Z_NO_FLUSH);
            } while (z.avail_out == 0);
        });
        inflateEnd(&z);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * c.size);
}

void rawCrc(benchmark::State& state, Case c)
{
    std::vector<char> in(BufferSize);
    for (auto _ : state) {
        uLong crc = crc32(0, nullptr, 0);
        const double seconds = timeOverFile(file(c.kind, c.size, "doc"), in, [&](char* data, size_t n) {
            crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(n));
        });
        benchmark::DoNotOptimize(crc);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * c.size);
}

void rawAes(benchmark::State& state, Case c, bool encrypt)
{
    // An update can return slightly more than it was given, because it may release a block held
    // back from the piece before. The extra 32 bytes leave room for that.
    std::vector<char> in(BufferSize), out(BufferSize + 32);
    const QByteArray iv(16, '\x5a');
    for (auto _ : state) {
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(g_key.constData()),
                          reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0);
        // Decryption of the document's bytes as if they were ciphertext: the same work as
        // decrypting a package, without the padding check at the end.
        EVP_CIPHER_CTX_set_padding(context, encrypt ? 1 : 0);
        // Required by the call, but not read: each piece overwrites the output of the one before,
        // and nothing is stored.
        int n = 0;
        const double seconds = timeOverFile(file(c.kind, c.size, "doc"), in, [&](char* data, size_t size) {
            EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &n,
                             reinterpret_cast<const unsigned char*>(data), int(size));
            // Keeps the output observable, since nothing else in the loop reads it.
            benchmark::DoNotOptimize(out.data());
        });
        EVP_CIPHER_CTX_free(context);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * c.size);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The small case's plain library calls on bytes in memory, each call with contexts of its own
// as a plain use of the libraries has them: deflate, CRC and encryption for packing;
// decryption, inflate and CRC for unpacking.
void libraryCalls(benchmark::State& state, Case c, bool packing)
{
    const QByteArray document = readAll(file(c.kind, c.size, "doc"));
    std::vector<unsigned char> deflated(compressBound(uLong(document.size())) + 64);
    std::vector<unsigned char> sealed(deflated.size() + 32), opened(sealed.size() + 32),
        inflated(size_t(document.size()) + 64);
    const QByteArray iv(16, '\x5a');
    auto aes = [&](const unsigned char* in, int size, unsigned char* out, bool encrypt) {
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(g_key.constData()),
                          reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0);
        int n = 0, tail = 0;
        EVP_CipherUpdate(context, out, &n, in, size);
        EVP_CipherFinal_ex(context, out + n, &tail);
        EVP_CIPHER_CTX_free(context);
        return n + tail;
    };
    auto deflateAll = [&] {
        z_stream z{};
        deflateInit2(&z, DeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(document.constData()));
        z.avail_in = uInt(document.size());
        z.next_out = deflated.data();
        z.avail_out = uInt(deflated.size());
        deflate(&z, Z_FINISH);
        const int size = int(deflated.size() - z.avail_out);
        deflateEnd(&z);
        return size;
    };
    const int deflatedSize = deflateAll();
    const int sealedSize = aes(deflated.data(), deflatedSize, sealed.data(), true);
    for (auto _ : state) {
        if (packing) {
            benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(document.constData()), uInt(document.size())));
            benchmark::DoNotOptimize(aes(deflated.data(), deflateAll(), sealed.data(), true));
        } else {
            const int openedSize = aes(sealed.data(), sealedSize, opened.data(), false);
            z_stream z{};
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = opened.data();
            z.avail_in = uInt(openedSize);
            z.next_out = inflated.data();
            z.avail_out = uInt(inflated.size());
            inflate(&z, Z_FINISH);
            inflateEnd(&z);
            benchmark::DoNotOptimize(crc32(0, inflated.data(), uInt(document.size())));
        }
    }
    state.SetBytesProcessed(state.iterations() * c.size);
}

// One new file of the small document's size written and flushed to disk beside the others.
void fileSync(benchmark::State& state, Case c)
{
    const QByteArray document = readAll(file(c.kind, c.size, "doc"));
    const QByteArray path = QFile::encodeName(file(c.kind, c.size, "synced"));
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, document.constData(), size_t(document.size())) != document.size() || ::fsync(fd) != 0)
            state.SkipWithError("cannot write and sync a file");
        if (fd >= 0)
            ::close(fd);
        ::unlink(path.constData());
    }
    state.SetBytesProcessed(state.iterations() * c.size);
}

// The peak of each repetition is kept: with repetitions the case's figure is the largest.
void keepPeak(std::optional<double>& kept, const std::optional<double>& peak)
{
    if (peak && (!kept || *peak > *kept))
        kept = peak;
}

void packCase(benchmark::State& state, Case c)
{
    const std::optional<long> baseline = resetPeak();
    if (g_baselineMb < 0 && baseline)
        g_baselineMb = double(*baseline) * 1024.0 / double(MB);
    for (auto _ : state) {
        bx::Status status = pkg::pack(file(c.kind, c.size, "doc"), file(c.kind, c.size, "encrypted"), g_key);
        if (!status.ok())
            state.SkipWithError(status.error().text().toStdString().c_str());
    }
    state.SetBytesProcessed(state.iterations() * c.size);
    const std::optional<double> peak = peakMbSince(baseline);
    state.counters["peak_MB"] = peakCounter(peak);
    keepPeak(g_figures[{c.kind, c.size}].packPeak, peak);
}

void unpackCase(benchmark::State& state, Case c)
{
    const QString copy = file(c.kind, c.size, "copy");
    const std::optional<long> baseline = resetPeak();
    for (auto _ : state) {
        bx::Status status = pkg::unpack(file(c.kind, c.size, "encrypted"), copy, g_key);
        if (!status.ok())
            state.SkipWithError(status.error().text().toStdString().c_str());
    }
    state.SetBytesProcessed(state.iterations() * c.size);
    const std::optional<double> peak = peakMbSince(baseline);
    state.counters["peak_MB"] = peakCounter(peak);
    keepPeak(g_figures[{c.kind, c.size}].unpackPeak, peak);
    if (readAll(copy) != readAll(file(c.kind, c.size, "doc")) && c.size <= 50 * MB)
        state.SkipWithError("the unpacked copy differs from the document");
    QFile::remove(copy);
}

// Keeps the console output and collects each case's figures for the summary: a single run's
// figure, or with --benchmark_repetitions the median of the repetitions (never the mean, the
// standard deviation or the coefficient of variation, which are not throughputs). A case that
// failed in any repetition leaves its figure missing.
class Collector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Names are "<what>/<kind>/<size>KB|MB".
            std::istringstream name(run.run_name.function_name);
            std::string what, kind, size;
            std::getline(name, what, '/');
            std::getline(name, kind, '/');
            std::getline(name, size, '/');
            const qint64 bytes = std::stoll(size) * (size.find("KB") != std::string::npos ? KB : MB);
            const auto key = std::make_pair(kind == "text" ? Kind::Text : Kind::Incompressible, bytes);
            if (run.error_occurred) {
                m_failed.insert(what + "/" + kind + "/" + size);
                continue;
            }
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            if (m_failed.count(what + "/" + kind + "/" + size))
                continue;
            // Each repetition's own figure counts until the median of them all arrives.
            Figures& f = g_figures[key];
            const auto found = run.counters.find("bytes_per_second");
            const double mbs = found == run.counters.end() ? 0 : double(found->second) / double(MB);
            // Time per call, in ms: the aggregate's real time is already per iteration.
            const double ms = run.iterations > 0 || median ? run.GetAdjustedRealTime() / 1e6 * nsPerUnit(run.time_unit)
                                                           : 0;
            if (what == "raw_deflate") f.deflate = mbs;
            else if (what == "raw_inflate") f.inflate = mbs;
            else if (what == "raw_aes_encrypt") f.encrypt = mbs;
            else if (what == "raw_aes_decrypt") f.decrypt = mbs;
            else if (what == "raw_crc") f.crc = mbs;
            else if (what == "pack") { f.pack = mbs; f.packMs = ms; }
            else if (what == "unpack") { f.unpack = mbs; f.unpackMs = ms; }
            else if (what == "lib_pack") f.libPackMs = ms;
            else if (what == "lib_unpack") f.libUnpackMs = ms;
            else if (what == "file_sync") f.syncMs = ms;
        }
    }

private:
    // Nanoseconds in the unit that GetAdjustedRealTime() gives.
    static double nsPerUnit(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond: return 1.0;
        case benchmark::kMicrosecond: return 1e3;
        case benchmark::kMillisecond: return 1e6;
        case benchmark::kSecond: return 1e9;
        }
        return 1.0;
    }
    std::set<std::string> m_failed;
};

double combined(std::initializer_list<double> rates)
{
    double inverse = 0;
    for (const double r : rates) {
        if (!(r > 0))
            return 0;
        inverse += 1.0 / r;
    }
    return 1.0 / inverse;
}

std::string figure(const std::optional<double>& value)
{
    char text[32];
    if (!value)
        return "n/a";
    std::snprintf(text, sizeof text, "%.1f", *value);
    return text;
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

/// Prints the summary; false when a figure is missing, so that no target could be checked. A
/// smoke run checks that every figure was measured, and no target.
bool printSummary()
{
    QStringList missing;
    for (const auto& [key, f] : g_figures) {
        const QString label = QStringLiteral("%1 %2").arg(QLatin1String(kindName(key.first)), sizeLabel(key.second));
        const bool small = key.second < MB;
        const bool large = key.second >= 500 * MB;
        std::vector<std::pair<const char*, double>> rates = {{"pack", f.pack}, {"unpack", f.unpack}};
        if (small) {
            rates.insert(rates.end(), {{"lib-pack", f.libPackMs}, {"lib-unpack", f.libUnpackMs}, {"file-sync", f.syncMs},
                                       {"pack-ms", f.packMs}, {"unpack-ms", f.unpackMs}});
        } else {
            rates.insert(rates.end(), {{"deflate", f.deflate}, {"inflate", f.inflate}, {"aes-enc", f.encrypt},
                                       {"aes-dec", f.decrypt}, {"crc", f.crc}});
        }
        for (const auto& [what, value] : rates)
            if (!(value > 0))
                missing << label + QStringLiteral(" ") + QLatin1String(what);
        if (large && !f.packPeak)
            missing << label + QStringLiteral(" pack peak");
        if (large && !f.unpackPeak)
            missing << label + QStringLiteral(" unpack peak");
    }
    if (g_figures.empty())
        missing << QStringLiteral("every case");
    if (bx::bench::smokeRun()) {
        if (!missing.isEmpty()) {
            std::printf("\nSmoke run: not measured: %s.\n", qPrintable(missing.join(QStringLiteral(", "))));
            return false;
        }
        std::printf("\nSmoke run: every figure measured; no target checked.\n");
        return true;
    }
    if (!missing.isEmpty()) {
        std::printf("\nNot measured: %s.\nNo target checked: figures are missing.\n",
                    qPrintable(missing.join(QStringLiteral(", "))));
        return false;
    }

    bool allMet = true;
    std::printf("\nSummary on %d core(s) (MB/s of document bytes; MB = 10^6 bytes; peak = MB above the baseline)\n",
                g_cores);
    std::printf("%-15s %6s | %8s %8s %8s %8s %8s | %8s %6s | %8s %6s | %8s %8s | %s\n", "kind", "size", "deflate",
                "inflate", "aes-dec", "crc", "un-lim", "pack", "xdefl", "unpack", "xlim", "peak-pk", "peak-up",
                "targets");
    for (const auto& [key, f] : g_figures) {
        if (key.second < MB)
            continue;
        const bool large = key.second >= 500 * MB;
        const double unpackLimit = combined({f.inflate, f.decrypt, f.crc});
        const double unpackRatio = f.unpack / unpackLimit;
        const double packRatio = f.pack / f.deflate;
        std::string targets;
        if (!large) {
            const double wanted = key.first == Kind::Text ? 0.9 : 0.8;
            const bool met = unpackRatio >= wanted;
            allMet = allMet && met;
            char text[64];
            std::snprintf(text, sizeof text, "unpack >= %.1f x limit: %s", wanted, verdict(met));
            targets = text;
        }
        if (key.first == Kind::Text && key.second == 50 * MB) {
            const bool met = packRatio >= 1.6;
            allMet = allMet && met;
            targets += std::string("; pack >= 1.6 x deflate: ") + verdict(met);
        }
        if (large) {
            const bool met = *f.packPeak < 32 && *f.unpackPeak < 32;
            allMet = allMet && met;
            targets = std::string("peaks < 32 MB: ") + verdict(met);
        }
        std::printf("%-15s %6s | %8.1f %8.1f %8.1f %8.1f %8.1f | %8.1f %6.2f | %8.1f %6.2f | %8s %8s | %s\n",
                    kindName(key.first), qPrintable(sizeLabel(key.second)), f.deflate, f.inflate, f.decrypt, f.crc,
                    unpackLimit, f.pack, packRatio, f.unpack, unpackRatio, figure(f.packPeak).c_str(),
                    figure(f.unpackPeak).c_str(), targets.c_str());
    }
    for (const auto& [key, f] : g_figures) {
        if (key.second >= MB)
            continue;
        const double packBound = 2 * (f.libPackMs + f.syncMs);
        const double unpackBound = 2 * (f.libUnpackMs + f.syncMs);
        const bool met = f.packMs <= packBound && f.unpackMs <= unpackBound;
        allMet = allMet && met;
        std::printf("%-15s %6s | pack %.3f ms (library %.3f ms), unpack %.3f ms (library %.3f ms), file sync %.3f ms"
                    " | pack %.2f, unpack %.2f x (library + sync): <= 2: %s\n",
                    kindName(key.first), qPrintable(sizeLabel(key.second)), f.packMs, f.libPackMs, f.unpackMs,
                    f.libUnpackMs, f.syncMs, f.packMs / (f.libPackMs + f.syncMs),
                    f.unpackMs / (f.libUnpackMs + f.syncMs), verdict(met));
    }
    std::printf("Resident size before the first package case: %.1f MB.\n", g_baselineMb);
    std::printf("un-lim = 1/(1/inflate + 1/aes-dec + 1/crc); xdefl = pack / one core's raw deflate; xlim = unpack / "
                "un-lim.\n");
    std::printf("All targets %s.\n", allMet ? "met" : "NOT met");
    return true;
}

// Runs the process on two of the cores it may use, when it may use more.
int useTwoCores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    if (CPU_COUNT(&allowed) <= 2)
        return CPU_COUNT(&allowed);
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    return sched_setaffinity(0, sizeof two, &two) == 0 ? 2 : CPU_COUNT(&allowed);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    g_cores = useTwoCores();
    g_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/brixel-bench-documents-XXXXXX"));
    if (!g_dir->isValid())
        return 1;
    const std::vector<Case> cases = bx::bench::smokeRun()
        ? std::vector<Case>{{Kind::Text, 10 * KB, 5}, {Kind::Text, 1 * MB, 1}, {Kind::Incompressible, 1 * MB, 1}}
        : std::vector<Case>{{Kind::Text, 10 * KB, 2000}, {Kind::Text, 1 * MB, 200}, {Kind::Incompressible, 1 * MB, 200},
                            {Kind::Text, 50 * MB, 2},    {Kind::Incompressible, 50 * MB, 2},
                            {Kind::Text, 500 * MB, 1},   {Kind::Incompressible, 500 * MB, 1}};
    for (const Case& c : cases) {
        makeDocument(c.kind, c.size, file(c.kind, c.size, "doc"));
        const std::string suffix = std::string("/") + kindName(c.kind) + "/" + sizeLabel(c.size).toStdString();
        const auto unit = c.size < MB ? benchmark::kMicrosecond : benchmark::kMillisecond;
        if (c.size < MB) {
            benchmark::RegisterBenchmark(("lib_pack" + suffix).c_str(), libraryCalls, c, true)
                ->Iterations(c.iterations)->UseRealTime()->Unit(unit);
            benchmark::RegisterBenchmark(("lib_unpack" + suffix).c_str(), libraryCalls, c, false)
                ->Iterations(c.iterations)->UseRealTime()->Unit(unit);
            benchmark::RegisterBenchmark(("file_sync" + suffix).c_str(), fileSync, c)
                ->Iterations(std::max(1, c.iterations / 10))->UseRealTime()->Unit(unit);
        } else {
            benchmark::RegisterBenchmark(("raw_deflate" + suffix).c_str(), rawDeflate, c)
                ->Iterations(c.iterations)->UseManualTime()->Unit(unit);
            benchmark::RegisterBenchmark(("raw_inflate" + suffix).c_str(), rawInflate, c)
                ->Iterations(c.iterations)->UseManualTime()->Unit(unit);
            benchmark::RegisterBenchmark(("raw_aes_encrypt" + suffix).c_str(), rawAes, c, true)
                ->Iterations(c.iterations)->UseManualTime()->Unit(unit);
            benchmark::RegisterBenchmark(("raw_aes_decrypt" + suffix).c_str(), rawAes, c, false)
                ->Iterations(c.iterations)->UseManualTime()->Unit(unit);
            benchmark::RegisterBenchmark(("raw_crc" + suffix).c_str(), rawCrc, c)
                ->Iterations(c.iterations)->UseManualTime()->Unit(unit);
        }
        benchmark::RegisterBenchmark(("pack" + suffix).c_str(), packCase, c)
            ->Iterations(c.iterations)->UseRealTime()->Unit(unit);
        benchmark::RegisterBenchmark(("unpack" + suffix).c_str(), unpackCase, c)
            ->Iterations(c.iterations)->UseRealTime()->Unit(unit);
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    const bool measured = printSummary();
    g_dir.reset();
    return measured ? 0 : 1;
}
