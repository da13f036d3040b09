// Packing and unpacking documents of 1 MB, 50 MB and 500 MB, text-like and incompressible,
// next to raw zlib deflate and raw AES-256-CBC on the same bytes in the same run. The raw
// figures time only the library calls (file reads excluded) and are the limit the package
// can approach; pack and unpack are timed wall-clock, files and all. Peak memory is the
// process's resident high-water mark, reset before each case, above its resident size at
// that moment.
//
// Targets: pack and unpack each at least 80% of the combined raw limit 1/(1/deflate + 1/aes);
// peak memory of the 500 MB cases under 64 MB above the baseline. A summary at the end says
// whether each case meets them.
#include "BenchSmoke.h"
#include "PeakMemory.h"
#include "documents/DocumentPackage.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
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
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace pkg = bx::documentpackage;
using Clock = std::chrono::steady_clock;

constexpr qint64 MB = 1000 * 1000;
constexpr qint64 BufferSize = 1 << 20;
// The level the package uses (zlib's default).
constexpr int DeflateLevel = 6;

enum class Kind { Text, Incompressible };
const char* kindName(Kind kind)
{
    return kind == Kind::Text ? "text" : "incompressible";
}

struct Case
{
    Kind kind;
    qint64 size;
    int iterations;
};

// Measured figures per case, in MB/s and MB.
struct Figures
{
    // 0: not measured (a case that failed or did not run).
    double deflate = 0, inflate = 0, encrypt = 0, decrypt = 0, pack = 0, unpack = 0;
    std::optional<double> packPeak, unpackPeak;
};

// Resident size when the first package case started, in MB.
double g_baselineMb = -1;

std::unique_ptr<QTemporaryDir> g_dir;
std::map<std::pair<Kind, qint64>, Figures> g_figures;
const QByteArray g_key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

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
    Sequence random{kind == Kind::Text ? 7u : 11u};
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary);
    std::vector<char> buffer;
    buffer.reserve(BufferSize + 64);
    for (qint64 written = 0; written < size;) {
        buffer.clear();
        if (kind == Kind::Text) {
            while (buffer.size() < size_t(BufferSize)) {
                const std::string_view word = words[random.next() % words.size()];
                buffer.insert(buffer.end(), word.begin(), word.end());
                if (random.next() % 9 == 0) {
                    const std::string number = std::to_string(random.next() % 100000) + ' ';
                    buffer.insert(buffer.end(), number.begin(), number.end());
                }
            }
        } else {
            buffer.resize(BufferSize);
            for (qint64 i = 0; i < BufferSize; i += 8) {
                const std::uint64_t v = random.next();
                std::memcpy(buffer.data() + i, &v, 8);
            }
        }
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
        std::FILE* sink = std::fopen(QFile::encodeName(file(c.kind, c.size, "deflated")).constData(), "wb");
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
        const auto start = Clock::now();
        pump(Z_FINISH);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        deflateEnd(&z);
        std::fclose(sink);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * c.size);
}

void rawInflate(benchmark::State& state, Case c)
{
    std::vector<char> in(BufferSize), out(BufferSize * 4);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -MAX_WBITS);
        const double seconds = timeOverFile(file(c.kind, c.size, "deflated"), in, [&](char* data, size_t n) {
            z.next_in = reinterpret_cast<Bytef*>(data);
            z.avail_in = uInt(n);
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

void rawAes(benchmark::State& state, Case c, bool encrypt)
{
    std::vector<char> in(BufferSize), out(BufferSize + 32);
    const QByteArray iv(16, '\x5a');
    for (auto _ : state) {
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(g_key.constData()),
                          reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0);
        // Decryption of the document's bytes as if they were ciphertext: the same work as
        // decrypting a package, without the padding check at the end.
        EVP_CIPHER_CTX_set_padding(context, encrypt ? 1 : 0);
        int n = 0;
        const double seconds = timeOverFile(file(c.kind, c.size, "doc"), in, [&](char* data, size_t size) {
            EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &n,
                             reinterpret_cast<const unsigned char*>(data), int(size));
            benchmark::DoNotOptimize(out.data());
        });
        EVP_CIPHER_CTX_free(context);
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * c.size);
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
    g_figures[{c.kind, c.size}].packPeak = peak;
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
    g_figures[{c.kind, c.size}].unpackPeak = peak;
    QFile::remove(copy);
}

// Keeps the console output and collects each case's throughput for the summary: a single
// run's figure, or with --benchmark_repetitions the median of the repetitions (never the mean,
// the standard deviation or the coefficient of variation, which are not throughputs).
class Collector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            // Names are "<what>/<kind>/<size>MB".
            std::istringstream name(run.run_name.function_name);
            std::string what, kind, size;
            std::getline(name, what, '/');
            std::getline(name, kind, '/');
            std::getline(name, size, '/');
            const auto found = run.counters.find("bytes_per_second");
            if (found == run.counters.end())
                continue;
            Figures& f = g_figures[{kind == "text" ? Kind::Text : Kind::Incompressible, std::stoll(size) * MB}];
            const double mbs = double(found->second) / double(MB);
            if (what == "raw_deflate") f.deflate = mbs;
            else if (what == "raw_inflate") f.inflate = mbs;
            else if (what == "raw_aes_encrypt") f.encrypt = mbs;
            else if (what == "raw_aes_decrypt") f.decrypt = mbs;
            else if (what == "pack") f.pack = mbs;
            else if (what == "unpack") f.unpack = mbs;
        }
    }
};

double combined(double a, double b)
{
    return a > 0 && b > 0 ? 1.0 / (1.0 / a + 1.0 / b) : 0;
}

std::string figure(const std::optional<double>& value)
{
    char text[32];
    if (!value)
        return "n/a";
    std::snprintf(text, sizeof text, "%.1f", *value);
    return text;
}

/// Prints the summary; false when a figure is missing, so that no target could be checked.
bool printSummary()
{
    if (bx::bench::smokeRun()) {
        std::printf("\nSmoke run: nothing measured, no target checked.\n");
        return true;
    }
    std::printf("\nSummary (MB/s of document bytes; MB = 10^6 bytes; peak = MB above the baseline)\n");
    std::printf("%-15s %6s | %8s %8s %8s | %8s %6s | %8s %6s %9s | %8s %8s | %s\n", "kind", "MB", "deflate", "aes-enc",
                "limit", "pack", "%lim", "unpack", "%lim", "%inf+dec", "peak-pk", "peak-up", "targets");
    bool allMet = true;
    QStringList missing;
    for (const auto& [key, f] : g_figures) {
        const QString label = QStringLiteral("%1 %2 MB").arg(QLatin1String(kindName(key.first))).arg(key.second / MB);
        const bool large = key.second >= 500 * MB;
        const std::pair<const char*, double> rates[] = {{"deflate", f.deflate}, {"inflate", f.inflate},
                                                        {"aes-enc", f.encrypt}, {"aes-dec", f.decrypt},
                                                        {"pack", f.pack},       {"unpack", f.unpack}};
        for (const auto& [what, value] : rates)
            if (!(value > 0))
                missing << label + QStringLiteral(" ") + QLatin1String(what);
        if (large && !f.packPeak)
            missing << label + QStringLiteral(" pack peak");
        if (large && !f.unpackPeak)
            missing << label + QStringLiteral(" unpack peak");
        const double limit = combined(f.deflate, f.encrypt);
        const double unpackLimit = combined(f.inflate, f.decrypt);
        const double packShare = limit > 0 ? 100.0 * f.pack / limit : 0;
        const double unpackShare = limit > 0 ? 100.0 * f.unpack / limit : 0;
        const double unpackStrict = unpackLimit > 0 ? 100.0 * f.unpack / unpackLimit : 0;
        bool met = packShare >= 80 && unpackShare >= 80;
        if (large)
            met = met && f.packPeak && *f.packPeak < 64 && f.unpackPeak && *f.unpackPeak < 64;
        allMet = allMet && met;
        std::printf("%-15s %6lld | %8.1f %8.1f %8.1f | %8.1f %5.0f%% | %8.1f %5.0f%% %8.0f%% | %8s %8s | %s\n",
                    kindName(key.first), static_cast<long long>(key.second / MB), f.deflate, f.encrypt, limit, f.pack,
                    packShare, f.unpack, unpackShare, unpackStrict, figure(f.packPeak).c_str(),
                    figure(f.unpackPeak).c_str(), met ? "met" : "MISSED");
    }
    std::printf("Resident size before the first package case: %.1f MB.\n", g_baselineMb);
    std::printf("limit = 1/(1/deflate + 1/aes-enc); %%inf+dec compares unpack with raw inflate and AES decryption "
                "combined (information only).\n");
    if (!missing.isEmpty()) {
        std::printf("Not measured: %s.\nNo target checked: figures are missing.\n",
                    qPrintable(missing.join(QStringLiteral(", "))));
        return false;
    }
    std::printf("All targets %s.\n", allMet ? "met" : "NOT met");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    g_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/brixel-bench-documents-XXXXXX"));
    if (!g_dir->isValid())
        return 1;
    const std::vector<Case> cases = bx::bench::smokeRun()
        ? std::vector<Case>{{Kind::Text, 1 * MB, 1}, {Kind::Incompressible, 1 * MB, 1}}
        : std::vector<Case>{{Kind::Text, 1 * MB, 10},  {Kind::Incompressible, 1 * MB, 10},
                            {Kind::Text, 50 * MB, 2},  {Kind::Incompressible, 50 * MB, 2},
                            {Kind::Text, 500 * MB, 1}, {Kind::Incompressible, 500 * MB, 1}};
    for (const Case& c : cases) {
        makeDocument(c.kind, c.size, file(c.kind, c.size, "doc"));
        const std::string suffix = std::string("/") + kindName(c.kind) + "/" + std::to_string(c.size / MB) + "MB";
        benchmark::RegisterBenchmark(("raw_deflate" + suffix).c_str(), rawDeflate, c)
            ->Iterations(c.iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("raw_inflate" + suffix).c_str(), rawInflate, c)
            ->Iterations(c.iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("raw_aes_encrypt" + suffix).c_str(), rawAes, c, true)
            ->Iterations(c.iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("raw_aes_decrypt" + suffix).c_str(), rawAes, c, false)
            ->Iterations(c.iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("pack" + suffix).c_str(), packCase, c)
            ->Iterations(c.iterations)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("unpack" + suffix).c_str(), unpackCase, c)
            ->Iterations(c.iterations)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    const bool measured = printSummary();
    g_dir.reset();
    return measured ? 0 : 1;
}
