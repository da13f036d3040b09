// The summary of a case with 100 sent versions of 10 documents of 1 MB each (text-like, and
// incompressible), on a local cloud: building the PDF (gathering from the store and laying it
// out, as the screen does) and building the export archive (planning with every local copy on
// disk, then writing the ZIP), next to raw zlib deflate of the same 1,000 documents at the
// archive's level. The raw figure times only the library calls on bytes already in memory.
// Peak memory is the process's resident high-water mark, reset before each case, above its
// resident size at that moment.
//
// Targets: the PDF in at most 2 s; the archive at least half the raw deflate throughput; and
// the archive's peak memory far below the 1,000 MB of documents (they are streamed). A summary
// at the end says whether each is met.
#include "BenchSmoke.h"
#include "PeakMemory.h"
#include "documents/DocumentServices.h"
#include "documents/summary/SummaryExport.h"
#include "documents/summary/SummaryPdf.h"
#include "documents/summary/VersionSummary.h"
#include "lib/base/FolderAssets.h"
#include "store/DBServices.h"
#include "tests/documents/summary/SummarySeed.h"
#include "tests/support/StagedAssets.h"
#include "tests/support/TempCloud.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace bx;
using namespace bx::test;

namespace {

using Clock = std::chrono::steady_clock;
// Decimal megabytes, the unit of each printed rate and size, while a document is a binary 1 MiB:
// 1,000 documents count as 1,048.576 MB.
constexpr qint64 MB = 1000 * 1000;
constexpr qint64 DocumentSize = 1 << 20; // 1 MiB
// History names its versions and documents from these two counts and rawDeflate rebuilds the same
// file names from them, so both must loop over the same ranges.
const int Versions = bx::bench::sized(100, 2);
const int DocumentsPerVersion = bx::bench::sized(10, 2);
// Used by rawDeflate alone; nothing passes it to the archive writer, so it has to be kept equal to
// the writer's level by hand or the ratio compares different work.
constexpr int DeflateLevel = 6; // the archive's level
const QByteArray Key(32, '\x5a');

// The values are also the benchmark arguments and the indexes into g_histories and g_figures, so
// they must stay 0 and 1 while those arrays have two elements.
enum Kind { Text = 0, Incompressible = 1 };
const char* kindName(int kind)
{
    return kind == Text ? "text" : "incompressible";
}

// The SplitMix64 generator. The same start state gives the same bytes on every run, so compression
// figures can be compared between runs.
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

/// One document's bytes: prose-like words with numbers, or random bytes; `seed` varies them.
QByteArray makeDocument(int kind, std::uint64_t seed)
{
    static const std::array<std::string_view, 24> words = {
        "the ",     "version ", "document ", "recipient ", "contract ", "clause ",  "shall ",  "be ",
        "signed ",  "by ",      "both ",     "parties ",   "within ",   "thirty ",  "days.\n", "and ",
        "payment ", "of ",      "invoice ",  "number ",    "2024-",     "section ", "annex, ", "for "};
    // Doubling the seed leaves the lowest bit for the kind, so no two pairs share a start state:
    // seed 3 gives 6 for text and 7 for incompressible.
    Sequence random{seed * 2 + std::uint64_t(kind)};
    QByteArray bytes;
    // The text loop can overshoot by at most 15 bytes: from one byte short, a 10-byte word, five
    // digits and a space. The spare 64 bytes avoid a reallocation.
    bytes.reserve(DocumentSize + 64);
    if (kind == Text) {
        while (bytes.size() < DocumentSize) {
            const std::string_view word = words[random.next() % words.size()];
            bytes.append(word.data(), qsizetype(word.size()));
            if (random.next() % 9 == 0)
                bytes.append(QByteArray::number(qulonglong(random.next() % 100000)) + ' ');
        }
        bytes.truncate(DocumentSize);
    } else {
        bytes.resize(DocumentSize);
        // Each draw fills 8 bytes. DocumentSize must stay a multiple of 8, or the last copy would
        // run past the end of the buffer.
        for (qint64 i = 0; i < DocumentSize; i += 8) {
            const std::uint64_t v = random.next();
            std::memcpy(bytes.data() + i, &v, 8);
        }
    }
    return bytes;
}

using bx::bench::peakCounter;
using bx::bench::peakMbSince;
using bx::bench::resetPeak;

/// A case history of one kind of documents on its own local cloud.
struct History
{
    // Declaration order matters: db is built from the cloud and its clock, and documents from db,
    // so each must exist before the next and is destroyed after it.
    TempCloud cloud;
    QTemporaryDir appFolder;
    DBServices db{cloud.cloud(), cloud.clock()};
    DocumentServices documents{db, cloud.clock(), DocumentSettings{}};
    BXCase theCase;
    // Uncompressed size of all seeded documents, the numerator of both the archive's and the raw
    // deflate's throughput.
    qint64 bytes = 0;

    explicit History(int kind)
    {
        SummarySeed seed(cloud.cloud(), appFolder.path(), Key);
        seed.user({.id = "u1", .firstName = "Ann", .lastName = "Lee"});
        seed.user({.id = "u2", .firstName = "Bob", .lastName = "Roe"});
        seed.user({.id = "u3", .firstName = "민준", .lastName = "김"});
        // The case name holds characters that some file systems refuse in file names, and the
        // third user's name is not ASCII, so the PDF and the archive are built with such text too.
        theCase = seed.caseOf({.id = "C1", .name = "Q3: plans/budget?", .participants = {"u1", "u2", "u3"}});
        const QStringList users = {"u1", "u2", "u3"};
        for (int v = 0; v < Versions; ++v) {
            // Versions are published one hour apart in rising order: V0 at the start time, V99 99
            // hours later. The author alternates, Ann Lee on even versions and Bob Roe on odd
            // ones.
            const BXVersion version = seed.version({.id = QString("V%1").arg(v),
                                                    .caseId = "C1",
                                                    .author = v % 2 ? "Bob Roe" : "Ann Lee",
                                                    .participants = users,
                                                    .published = Timestamp::fromDateTime(march4(0, 0, 0).addSecs(3600LL * v)),
                                                    .note = QString("Round %1 of the figures").arg(v + 1)});
            // The sender follows the author: index 0 (u1, Ann) on even versions and index 1 (u2,
            // Bob) on odd ones. The third user only receives.
            for (int u = 0; u < users.size(); ++u)
                seed.recipient(version, {.id = QString("R%1-%2").arg(v).arg(u), .userId = users[u], .sender = u == v % 2, .status = v == 0 ? RecipientStatus::Added : RecipientStatus::CarriedOver});
            for (int d = 0; d < DocumentsPerVersion; ++d) {
                // Names repeat from version to version, as updates of the same documents, but ids
                // and content do not. With 10 documents per version, V3's document 4 is D3x4 and
                // gets seed 34.
                seed.document(version, {.id = QString("D%1x%2").arg(v).arg(d), .name = QString("document %1").arg(d), .extension = "txt", .status = v == 0 ? DocumentStatus::Added : DocumentStatus::Updated},
                              makeDocument(kind, std::uint64_t(v * DocumentsPerVersion + d)));
                bytes += DocumentSize;
            }
        }
    }
};

std::array<std::unique_ptr<History>, 2> g_histories;
History& history(int kind)
{
    // Seeding is slow, so it happens on first use and the cases share the result. Callers fetch
    // the history before their timed loop, which keeps seeding out of the figures.
    if (!g_histories[size_t(kind)])
        g_histories[size_t(kind)] = std::make_unique<History>(kind);
    return *g_histories[size_t(kind)];
}

// What the cases leave for printSummary, one per kind. Each iteration overwrites the values, so
// the summary shows the last one.
struct Figures
{
    // -1 or nothing: not measured.
    double pdfSeconds = -1;
    std::optional<double> pdfPeak;
    int pdfPages = 0;
    double archiveMbs = -1, archiveSeconds = -1, archiveMb = -1;
    std::optional<double> archivePeak;
    double deflateMbs = -1;
};
std::array<Figures, 2> g_figures;

void summaryPdf(benchmark::State& state)
{
    History& h = history(Text);
    const FolderAssets assets(stagedAssetRoot());
    const SummaryPdfFonts fonts = SummaryPdfFonts::load(assets, QStringLiteral("en"));
    for (auto _ : state) {
        // The peak is reset before the clock starts, so the reset is not part of the measured
        // time.
        const std::optional<long> baseline = resetPeak();
        const auto start = Clock::now();
        // As the screen builds it: gathered from the store, then laid out.
        const auto versions = bx::test::await(gatherVersionSummaries(h.db, h.theCase.caseId, "u1"));
        const QByteArray pdf = layoutSummaryPdf(h.theCase.name, versions, fonts);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        g_figures[Text].pdfSeconds = seconds;
        g_figures[Text].pdfPeak = peakMbSince(baseline);
        // "/Type /Page" also matches the start of "/Type /Pages", so the page tree nodes are
        // subtracted: 13 matches with 1 tree node are 12 pages.
        g_figures[Text].pdfPages = int(pdf.count("/Type /Page") - pdf.count("/Type /Pages"));
        state.counters["pdf_KB"] = double(pdf.size()) / 1000.0;
        state.counters["peak_MB"] = peakCounter(g_figures[Text].pdfPeak);
    }
}

void exportArchive(benchmark::State& state)
{
    const int kind = int(state.range(0));
    History& h = history(kind);
    const QByteArray pdf(200 * 1000, 'p'); // a stand-in of the PDF's size
    QTemporaryDir out;
    for (auto _ : state) {
        const QString path = out.filePath("export.zip");
        // Removes the previous iteration's archive before the clock starts, so each iteration
        // writes a new file.
        QFile::remove(path);
        const std::optional<long> baseline = resetPeak();
        const auto start = Clock::now();
        const auto plan = bx::test::await(planExport(h.documents, h.theCase, "u1", h.appFolder.path(), Key));
        if (!plan) {
            // Returning here leaves this kind's archive figures at -1, which printSummary reports
            // as not measured and main turns into exit code 1.
            state.SkipWithError(plan.error().text().toStdString().c_str());
            return;
        }
        const Status written = writeExportArchive(path, *plan, pdf);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!written) {
            state.SkipWithError(written.error().text().toStdString().c_str());
            return;
        }
        state.SetIterationTime(seconds);
        Figures& f = g_figures[size_t(kind)];
        f.archiveSeconds = seconds;
        // Measured on the input, not on the ZIP written: 1,048.576 MB of documents in 20 s is 52.4
        // MB/s, however small the archive gets.
        f.archiveMbs = double(h.bytes) / double(MB) / seconds;
        f.archivePeak = peakMbSince(baseline);
        f.archiveMb = double(QFileInfo(path).size()) / double(MB);
        state.counters["MB/s"] = f.archiveMbs;
        state.counters["peak_MB"] = peakCounter(f.archivePeak);
        state.counters["zip_MB"] = f.archiveMb;
    }
}

void rawDeflate(benchmark::State& state)
{
    const int kind = int(state.range(0));
    History& h = history(kind);
    // compressBound covers the worst case for incompressible input, so one deflate call can finish
    // a document. The buffer is allocated once, outside the timed part.
    std::vector<unsigned char> out(size_t(compressBound(DocumentSize)) + 64);
    for (auto _ : state) {
        // Sums only the stretches between the two clock readings of each document; opening and
        // reading the files falls outside them.
        double seconds = 0;
        for (int v = 0; v < Versions; ++v) {
            for (int d = 0; d < DocumentsPerVersion; ++d) {
                // Must match the ids and extension that History seeds, such as C1/V3/D3x7.txt for
                // version 3, document 7.
                QFile in(h.appFolder.filePath(QString("C1/V%1/D%1x%2.txt").arg(v).arg(d)));
                if (!in.open(QIODevice::ReadOnly)) {
                    state.SkipWithError("a document cannot be read");
                    return;
                }
                const QByteArray bytes = in.readAll();
                const auto start = Clock::now();
                // As a ZIP entry holds it: raw deflate and the CRC.
                z_stream z{};
                // Negative window bits select raw deflate, without the zlib header and checksum.
                // The CRC that a ZIP entry needs is therefore computed separately below.
                deflateInit2(&z, DeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
                // zlib declares the input pointer as non-const by default but does not write
                // through it, so the cast leaves the array unchanged.
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
                z.avail_in = uInt(bytes.size());
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                deflate(&z, Z_FINISH);
                deflateEnd(&z);
                // The checksum is not used, so without DoNotOptimize the compiler could drop the
                // call and its time.
                benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
                seconds += std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        state.SetIterationTime(seconds);
        g_figures[size_t(kind)].deflateMbs = double(h.bytes) / double(MB) / seconds;
        state.counters["MB/s"] = g_figures[size_t(kind)].deflateMbs;
    }
}

/// Prints the summary; false when a figure a target needs is missing.
bool printSummary()
{
    if (bx::bench::smokeRun()) {
        std::printf("\nSmoke run: nothing measured, no target checked.\n");
        return true;
    }
    std::printf("\nSummary: %d versions x %d documents of 1 MiB (MB = 10^6 bytes; peak = MB above the baseline)\n",
                Versions, DocumentsPerVersion);
    // A peak is information only; a missing one is said as such.
    auto peak = [](const std::optional<double>& mb) {
        return mb ? QString::number(*mb, 'f', 1) + QStringLiteral(" MB") : QStringLiteral("not measured");
    };
    // Tracks missing figures only. A target that is NOT met is printed but still returns true, so
    // it does not change the exit code.
    bool measured = true;
    const Figures& t = g_figures[Text];
    if (t.pdfSeconds > 0) {
        std::printf("PDF: %.3f s, %d pages, peak %s -> target <= 2 s: %s\n", t.pdfSeconds, t.pdfPages,
                    qPrintable(peak(t.pdfPeak)), t.pdfSeconds <= 2.0 ? "met" : "NOT met");
    } else {
        std::printf("PDF: not measured -> target not checked\n");
        measured = false;
    }
    for (int kind : {Text, Incompressible}) {
        const Figures& f = g_figures[size_t(kind)];
        // Written as negated comparisons so that the -1 of a case that did not run, a zero and a
        // NaN all count as not measured, and the division below is never by zero.
        if (!(f.archiveMbs > 0) || !(f.deflateMbs > 0)) {
            std::printf("archive %-14s: not measured -> target not checked\n", kindName(kind));
            measured = false;
            continue;
        }
        // Both rates cover the same bytes, so this is also deflate time over archive time: 60 MB/s
        // against 80 MB/s gives 0.75, which meets the target.
        const double ratio = f.archiveMbs / f.deflateMbs;
        std::printf("archive %-14s: %.1f s, %.1f MB/s (%.1f MB written), raw deflate %.1f MB/s, ratio %.2f, peak %s"
                    " -> target ratio >= 0.5: %s\n",
                    kindName(kind), f.archiveSeconds, f.archiveMbs, f.archiveMb, f.deflateMbs, ratio,
                    qPrintable(peak(f.archivePeak)), ratio >= 0.5 ? "met" : "NOT met");
    }
    return measured;
}

} // namespace

// Iteration counts are fixed so that the library does not repeat these long cases to reach its
// minimum time. Filtering a case out leaves its figures missing, and a full run then exits with 1.
BENCHMARK(summaryPdf)->UseManualTime()->Iterations(bx::bench::sized(3, 1))->Unit(benchmark::kMillisecond);
BENCHMARK(rawDeflate)->Arg(Text)->Arg(Incompressible)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(exportArchive)->Arg(Text)->Arg(Incompressible)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Switches the standard paths to test locations before anything asks for them, keeping the
    // user's own data folders out of the run.
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable is read during this construction, so the offscreen default has to be
    // set before it. A value already in the environment wins.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bool measured = printSummary();
    // Destroys the histories while the application object still exists; as globals they would
    // otherwise outlive it.
    g_histories = {};
    return measured ? 0 : 1;
}
