// The local cloud's document store with 100,000 documents: point read, an equality query
// returning 50 documents, a list-contains query, a single update, and the time until a live
// query sees a write made by another process.
//
// Targets (medians): point read <= 100 us, each query <= 5 ms, live notification <= 300 ms.
#include "BenchSmoke.h"
#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/LocalDocumentDatabase.h"
#include "store/cloud/local/LocalDocumentStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace bx;

namespace {

// The constants below are worked out in order during static initialisation, and Cases divides this
// one, so this line has to stay first.
const int Documents = bx::bench::sized(100000, 500);
// A full run gives 2000 cases and a smoke run 10. Documents must stay a multiple of 50, or some
// cases hold fewer versions and the exact count in BM_EqualsQuery50 fails.
const int Cases = Documents / 50; // 50 versions per case
const int Users = bx::bench::sized(1000, 20);

// Documents share a case when their numbers differ by a multiple of Cases: in a full run 3, 2003
// and 4003 all give case00003.
QString caseIdOf(int i)
{
    return QStringLiteral("case%1").arg(i % Cases, 5, 10, QLatin1Char('0'));
}

QString versionIdOf(int i)
{
    return QStringLiteral("v%1").arg(i, 7, 10, QLatin1Char('0'));
}

// The folder is declared before the cloud, so the cloud is destroyed first and the folder is
// removed only after that.
struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<LocalCloud> cloud;

    Fixture()
    {
        LocalCloudOptions options;
        options.folder = dir.path();
        options.fastPasswordHash = true;
        cloud = std::move(LocalCloud::open(options).value());
        LocalDocumentDatabase& db = cloud->localStore().database();
        std::vector<std::pair<QString, Document>> batch;
        for (int i = 0; i < Documents; ++i) {
            // The three participants come from different strides, so document 1 names user1,
            // user10 and user18. In a full run a user lands in up to 300 documents, 100 for each
            // stride.
            Document d{
                {"versionId", Value(versionIdOf(i))},
                {"caseId", Value(caseIdOf(i))},
                {"published", Value(QStringLiteral("2024-03-05T14:07:09.120"))},
                {"name", Value(QStringLiteral("Ann Author"))},
                {"note", Value(QStringLiteral("a short note"))},
                {"keywords", Value::textList({"Ann", "Author"})},
                {"draft", Value(false)},
                {"participants", Value::textList({QStringLiteral("user%1").arg(i % Users),
                                                  QStringLiteral("user%1").arg((i * 7 + 3) % Users),
                                                  QStringLiteral("user%1").arg((i * 13 + 5) % Users)})},
            };
            batch.emplace_back(versionIdOf(i), std::move(d));
            // Stores 5000 documents at a time, 20 batches in a full run. The second condition
            // flushes the last batch when it is short, as with the 500 documents of a smoke run.
            if (batch.size() == 5000 || i == Documents - 1) {
                // Every benchmark counts on the complete data set, so a failed batch ends the
                // program.
                if (!db.setMany(QStringLiteral("versions"), batch))
                    std::abort();
                batch.clear();
            }
        }
    }
};

// Built on the first call and not during static initialisation, so main can create the application
// object first.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

LocalDocumentDatabase& database()
{
    return fixture().cloud->localStore().database();
}

void BM_PointRead(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        auto snapshot = database().get(QStringLiteral("versions"), versionIdOf((i++ * 7919) % Documents));
        // A read that succeeds but finds no document counts as a failure too, so the figure stands
        // for reads that return data.
        if (!snapshot || !snapshot->exists())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(snapshot);
    }
}

// The exact count holds whatever ran before: BM_SingleUpdate changes only notes, and the live
// benchmark adds its documents under a case id that caseIdOf never makes.
void BM_EqualsQuery50(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        auto result = database().query(Query{"versions", {Condition::equals("caseId", caseIdOf(i++ % Cases))}, {}});
        if (!result || result->size() != 50)
            state.SkipWithError("query failed");
    }
}

void BM_ContainsQuery(benchmark::State& state)
{
    int i = 0;
    size_t found = 0;
    for (auto _ : state) {
        auto result = database().query(
            Query{"versions", {Condition::contains("participants", QStringLiteral("user%1").arg(i++ % Users))}, {}});
        if (!result)
            state.SkipWithError("query failed");
        found = result->size();
    }
    // Reports the size of the last result only, as a guide to how much one query returns.
    state.counters["documents"] = static_cast<double>(found);
}

// Both conditions are taken from the same document n, so at least that document matches and an
// empty result is an error. In a full run Users divides Cases, so all 50 versions of the case name
// the user.
void BM_ContainsAndEqualsQuery(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        const int n = i++ % Documents;
        auto result = database().query(Query{"versions",
                                             {Condition::equals("caseId", caseIdOf(n)),
                                              Condition::contains("participants", QStringLiteral("user%1").arg(n % Users))},
                                             {}});
        if (!result || result->empty())
            state.SkipWithError("query failed");
    }
}

void BM_SingleUpdate(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        // The note text carries the counter, so successive updates write different values, and no
        // query here filters on that field.
        Status s = database().update(QStringLiteral("versions"), versionIdOf((i * 31) % Documents),
                                     Document{{"note", Value(QStringLiteral("note %1").arg(i))}});
        ++i;
        if (!s)
            state.SkipWithError("update failed");
    }
}

// Time from the moment another process has stored a write to the moment a live query of this
// process reports it.
void BM_LiveQuerySeesOtherProcess(benchmark::State& state)
{
#ifdef BRIXEL_STORE_WRITER
    LocalDocumentStore& store = fixture().cloud->localStore();
    QProcess writer;
    writer.start(QStringLiteral(BRIXEL_STORE_WRITER), {fixture().dir.path(), QStringLiteral("serve")});
    if (!writer.waitForStarted()) {
        state.SkipWithError("writer did not start");
        return;
    }
    // No document of the fixture has this case id. Later repetitions do find the documents that
    // earlier ones wrote, since the fixture is shared.
    auto live = store.listen(Query{"versions", {Condition::equals("caseId", QStringLiteral("live"))}, {}});
    size_t seen = 0;
    qint64 seenAt = 0;
    QObject::connect(live.get(), &LiveQuery::changed, [&](const QueryResult& r) {
        seen = r.size();
        seenAt = Timestamp::now().micros();
    });
    QElapsedTimer guard;
    guard.start();
    // Waits for the first report, even an empty one, so that the count below starts from what is
    // already stored.
    while (seenAt == 0 && guard.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    static int n = 0; // ids stay new across repetitions
    for (auto _ : state) {
        const size_t expected = seen + 1;
        writer.write(QStringLiteral("versions live%1 caseId live\n").arg(n++).toUtf8());
        writer.waitForBytesWritten();
        guard.restart();
        // The report is delivered while events are processed, so the wait has to pump the loop. It
        // does not sleep, which would add to the measured delay.
        while (seen < expected && guard.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Pumping the loop may already have taken in the writer's answer. Waiting for new data
        // would then block until the timeout, so the buffer is checked first.
        if (!writer.canReadLine())
            writer.waitForReadyRead(5000);
        // The writer answers with the time of its write in microseconds. Text that is not a number
        // becomes 0 and is treated as a failure below.
        const qint64 storedAt = writer.readLine().trimmed().toLongLong();
        if (seen < expected || storedAt == 0) {
            state.SkipWithError("the live query did not see the write");
            break;
        }
        // The two stamps come from different processes, so a slightly negative difference is
        // possible and counts as zero. Dividing by 1e6 turns microseconds into the seconds the
        // library expects.
        state.SetIterationTime(static_cast<double>(std::max<qint64>(seenAt - storedAt, 0)) / 1e6);
    }
    // Ends the writer's input, which tells it that no more commands follow. This also runs after a
    // failed iteration.
    writer.closeWriteChannel();
    writer.waitForFinished();
#else
    state.SkipWithError("built without the writer helper");
#endif
}

} // namespace

BENCHMARK(BM_PointRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EqualsQuery50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContainsQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ContainsAndEqualsQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SingleUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveQuerySeesOtherProcess)->UseManualTime()->Iterations(bx::bench::sized(20, 2))->Repetitions(bx::bench::sized(3, 1))->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Fills the store before any benchmark starts, so that the first one is not charged for it.
    // The application object must exist by then.
    fixture();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
