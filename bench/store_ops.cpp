// Store operations for a user who takes part in 200 cases of 10 versions, each version with 10
// documents and 5 recipients, on the local cloud: userSearchQuery, getVersionDetails for the
// versions of one case (what the version panel asks for), and getUserInfo.
//
// Targets, checked in the summary at the end: each at most 200 ms median; userSearchQuery and
// getUserInfo, also after a write, at most 120 ms of CPU time (every thread of the process)
// per call. Each reports its time per call as wall_ms and cpu_ms. The "after_a_write" cases
// change one recipient record before every call (outside the measured time), as a read receipt
// does, so the operations read again what that record concerns (and keep the rest of what
// they read before): the cost of a call after another user's write.
#include "BenchSmoke.h"
#include "store/DBServices.h"
#include "store/SystemClock.h"
#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/LocalDocumentDatabase.h"
#include "store/cloud/local/LocalDocumentStore.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>

using namespace bx;

namespace {

// At full size this makes 2000 versions, 20000 documents and 10000 recipient records.
const int Cases = bx::bench::sized(200, 4);
const int VersionsPerCase = bx::bench::sized(10, 2);
constexpr int DocumentsPerVersion = 10;
// Every case has exactly this many participants, which is what makes participants[r] valid below.
constexpr int RecipientsPerVersion = 5; // the user and four others
constexpr int OtherUsers = 40;

const QString Me = QStringLiteral("me");

QString id(const char* kind, int n)
{
    return QStringLiteral("%1%2").arg(QLatin1String(kind)).arg(n, 6, 10, QLatin1Char('0'));
}

// With 40 other users all eight first names occur but only the first five last names. User 10, for
// example, is Eve Ray. The literals 8, 10 and 5 used as divisors below are the lengths of these
// arrays and must follow them.
const char* const FirstNames[] = {"Ann", "Bob", "Eve", "Tom", "Kim", "Lea", "Max", "Ida"};
const char* const LastNames[] = {"Lee", "Ray", "Stone", "Smith", "Berg", "Hart", "Moss", "Wood"};
const char* const Words[] = {"plan", "budget", "report", "minutes", "contract", "offer", "invoice", "draft", "memo", "letter"};
const char* const Extensions[] = {"pdf", "docx", "xlsx", "csv", "txt"};

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<LocalCloud> cloud;
    SystemClock clock;
    std::unique_ptr<DBServices> db;
    // Copies of the versions of case 0, kept while seeding so that no query is needed to get them.
    std::vector<BXVersion> firstCaseVersions;

    Fixture()
    {
        LocalCloudOptions options;
        options.folder = dir.path();
        options.fastPasswordHash = true;
        cloud = std::move(LocalCloud::open(options).value());
        db = std::make_unique<DBServices>(*cloud, clock);
        LocalDocumentDatabase& database = cloud->localStore().database();
        const Timestamp now = Timestamp::now();

        std::vector<std::pair<QString, Document>> users, cases, versions, documents, recipients;
        BXUser me;
        me.userId = Me;
        me.created = me.lastLogin = now;
        me.firstName = QStringLiteral("Mia");
        me.lastName = QStringLiteral("Maier");
        me.country = QStringLiteral("Germany");
        me.email = QStringLiteral("mia@example.invalid");
        me.company = me.telephone = QStringLiteral("-");
        me.language = QStringLiteral("en");
        users.emplace_back(Me, me.toJson());
        for (int u = 0; u < OtherUsers; ++u) {
            BXUser other = me;
            other.userId = id("user", u);
            other.firstName = QString::fromLatin1(FirstNames[u % 8]);
            other.lastName = QString::fromLatin1(LastNames[(u / 8) % 8]);
            other.email = other.userId + QStringLiteral("@example.invalid");
            users.emplace_back(other.userId, other.toJson());
        }
        int documentNumber = 0;
        int recipientNumber = 0;
        for (int c = 0; c < Cases; ++c) {
            QStringList others;
            for (int r = 1; r < RecipientsPerVersion; ++r)
                others << id("user", (c * 7 + r * 3) % OtherUsers);
            BXCase theCase;
            theCase.caseId = id("case", c);
            theCase.name = QStringLiteral("%1 %2 %3").arg(QLatin1String(Words[c % 10]), QLatin1String(Words[(c / 10) % 10])).arg(c);
            theCase.keywords = theCase.name.split(QLatin1Char(' '));
            theCase.created = theCase.updated = now;
            theCase.open = c % 4 != 0;
            theCase.lockOwner = QStringLiteral("-");
            theCase.participants = QStringList{Me} + others;
            theCase.lastVersion = id("ver", c * VersionsPerCase + VersionsPerCase - 1);
            cases.emplace_back(theCase.caseId, theCase.toJson());
            for (int v = 0; v < VersionsPerCase; ++v) {
                BXVersion version;
                version.versionId = id("ver", c * VersionsPerCase + v);
                version.caseId = theCase.caseId;
                version.published = now;
                version.name = v % 2 ? QStringLiteral("Mia Maier") : QStringLiteral("Tom Smith");
                version.keywords = version.name.split(QLatin1Char(' '));
                version.participants = theCase.participants;
                versions.emplace_back(version.versionId, version.toJson());
                if (c == 0)
                    firstCaseVersions.push_back(version);
                for (int d = 0; d < DocumentsPerVersion; ++d) {
                    BXVersionDocument document;
                    document.versionDocumentId = id("doc", documentNumber++);
                    document.caseId = theCase.caseId;
                    document.versionId = version.versionId;
                    document.name = QStringLiteral("%1 %2").arg(QLatin1String(Words[(c + d) % 10])).arg(d);
                    document.extension = QString::fromLatin1(Extensions[d % 5]);
                    document.reference = QStringLiteral("Root/%1/%2/%3.%4.encrypted")
                                             .arg(theCase.caseId, version.versionId, document.versionDocumentId, document.extension);
                    document.created = document.lastUpdated = now;
                    document.size = 1000 + d;
                    document.origin = document.versionDocumentId;
                    document.status = 1 + (d + v) % 4;
                    document.orgStatus = document.status == 3 ? 1 : document.status;
                    documents.emplace_back(document.versionDocumentId, document.toJson());
                }
                for (int r = 0; r < RecipientsPerVersion; ++r) {
                    BXVersionUser recipient;
                    recipient.id = id("rec", recipientNumber++);
                    recipient.userId = theCase.participants[r];
                    recipient.caseId = theCase.caseId;
                    recipient.versionId = version.versionId;
                    recipient.sender = r == 0;
                    recipient.received = now;
                    recipient.read = true;
                    recipient.status = recipient.orgStatus = r == 0 ? 1 : 4;
                    recipients.emplace_back(recipient.id, recipient.toJson());
                }
            }
        }
        for (auto* batch : {&users, &cases, &versions, &documents, &recipients}) {
            const QString collection = batch == &users       ? DBServices::Users
                                       : batch == &cases     ? DBServices::Cases
                                       : batch == &versions  ? DBServices::Versions
                                       : batch == &documents ? DBServices::VersionDocuments
                                                             : DBServices::VersionUsers;
            if (!database.setMany(collection, *batch))
                std::abort();
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Runs a task to its end from ordinary code and hands back its result. QCoro::waitFor spins an
// event loop meanwhile, so an application object must already exist.
template <typename T>
T await(QCoro::Task<T>&& task)
{
    // An optional, so that T needs no default constructor.
    std::optional<T> result;
    // The task and the result are passed as parameters and not captured: parameters live in the
    // coroutine's own frame, while captures would live in the lambda object. The reference to
    // result stays valid because waitFor returns only after the coroutine has finished.
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T>& out) -> QCoro::Task<> {
        out.emplace(co_await std::move(inner));
    }(std::move(task), result));
    return std::move(*result);
}

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double wallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

/// Times one call per iteration, wall clock and CPU of the whole process, into the counters
/// wall_ms and cpu_ms. With `afterAWrite`, one recipient record changes before each call,
/// outside the measured time.
template <typename Call>
void measureCalls(benchmark::State& state, bool afterAWrite, Call&& call)
{
    LocalDocumentDatabase& database = fixture().cloud->localStore().database();
    double wall = 0;
    double cpu = 0;
    std::int64_t calls = 0;
    bool read = false;
    for (auto _ : state) {
        if (afterAWrite) {
            state.PauseTiming();
            read = !read;
            if (!database.update(DBServices::VersionUsers, id("rec", 1), Document{{QStringLiteral("read"), read}}))
                std::abort();
            state.ResumeTiming();
        }
        const double wallStart = wallSeconds();
        const double cpuStart = cpuSeconds();
        call(state);
        cpu += cpuSeconds() - cpuStart;
        wall += wallSeconds() - wallStart;
        ++calls;
    }
    if (calls > 0) {
        state.counters["wall_ms"] = wall * 1e3 / double(calls);
        state.counters["cpu_ms"] = cpu * 1e3 / double(calls);
    }
}

// Two words: one that matches a tenth of the cases through their names and one that matches
// nothing, so every recipient record of an undecided case is looked at for it.
void searchCall(benchmark::State& state)
{
    auto cases = await(fixture().db->userSearchQuery(Me, true, QStringLiteral("budget nothing")));
    if (cases.empty())
        state.SkipWithError("the search found nothing");
    state.counters["cases"] = static_cast<double>(cases.size());
}

void userInfoCall(benchmark::State& state)
{
    const BXUserInfo info = await(fixture().db->getUserInfo(Me));
    if (info.cases != Cases)
        state.SkipWithError("getUserInfo did not see every case");
}

void BM_userSearchQuery(benchmark::State& state)
{
    measureCalls(state, false, searchCall);
}

void BM_userSearchQuery_after_a_write(benchmark::State& state)
{
    measureCalls(state, true, searchCall);
}

void BM_getVersionDetails(benchmark::State& state)
{
    measureCalls(state, false, [](benchmark::State& s) {
        auto details = await(fixture().db->getVersionDetails(fixture().firstCaseVersions));
        if (!details || details->documents.size() != size_t(VersionsPerCase * DocumentsPerVersion))
            s.SkipWithError("getVersionDetails failed");
    });
}

void BM_getUserInfo(benchmark::State& state)
{
    measureCalls(state, false, userInfoCall);
}

void BM_getUserInfo_after_a_write(benchmark::State& state)
{
    measureCalls(state, true, userInfoCall);
}

/// The median wall and CPU time of every case, for the summary.
class Collector : public benchmark::ConsoleReporter
{
public:
    struct Figures
    {
        double wallMs = 0;
        double cpuMs = 0;
        bool failed = false;
    };
    std::map<std::string, Figures> figures;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            // The case's name without the repetition and timing suffixes.
            const std::string name = run.run_name.function_name;
            Figures& f = figures[name];
            if (run.error_occurred) {
                f.failed = true;
                continue;
            }
            const auto wall = run.counters.find("wall_ms");
            const auto cpu = run.counters.find("cpu_ms");
            f.wallMs = wall == run.counters.end() ? 0 : double(wall->second);
            f.cpuMs = cpu == run.counters.end() ? 0 : double(cpu->second);
        }
    }
};

/// Prints the targets of the cases that ran (all, unless filtered); false when a figure is
/// missing, so that no target could be checked.
bool printSummary(const Collector& collector)
{
    struct Target
    {
        const char* name;
        double wallMs;
        std::optional<double> cpuMs;
    };
    const Target targets[] = {
        {"BM_userSearchQuery", 200, 120},
        {"BM_getUserInfo", 200, 120},
        {"BM_getVersionDetails", 200, std::nullopt},
        {"BM_userSearchQuery_after_a_write", 200, 120},
        {"BM_getUserInfo_after_a_write", 200, 120},
    };
    bool measured = true;
    bool allMet = true;
    std::printf("\nSummary (median ms per call; CPU of every thread of the process)\n");
    for (const auto& [name, f] : collector.figures) {
        const bool complete = !f.failed && f.wallMs > 0 && f.cpuMs > 0;
        measured = measured && complete;
        std::string verdict;
        for (const Target& t : targets) {
            if (name != t.name || !complete)
                continue;
            const bool met = f.wallMs <= t.wallMs && (!t.cpuMs || f.cpuMs <= *t.cpuMs);
            allMet = allMet && met;
            char text[96];
            if (t.cpuMs)
                std::snprintf(text, sizeof text, "wall <= %.0f, CPU <= %.0f: %s", t.wallMs, *t.cpuMs, met ? "met" : "MISSED");
            else
                std::snprintf(text, sizeof text, "wall <= %.0f: %s", t.wallMs, met ? "met" : "MISSED");
            verdict = text;
        }
        if (!complete)
            verdict = "NOT MEASURED";
        std::printf("%-34s wall %9.3f  cpu %9.3f  %s\n", name.c_str(), f.wallMs, f.cpuMs, verdict.c_str());
    }
    if (collector.figures.empty()) {
        std::printf("nothing ran\n");
        measured = false;
    }
    if (bx::bench::smokeRun()) {
        std::printf(measured ? "Smoke run: every figure measured; no target checked.\n"
                             : "Smoke run: figures are missing.\n");
        return measured;
    }
    if (!measured) {
        std::printf("No target checked: figures are missing.\n");
        return false;
    }
    std::printf("All targets %s.\n", allMet ? "met" : "NOT met");
    return true;
}

} // namespace

// Wall-clock time is what the target is about; the CPU column counts every thread of the
// process (the store's workers included), which tells the work apart from waiting on a busy
// machine.
BENCHMARK(BM_userSearchQuery)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_userSearchQuery_after_a_write)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_getVersionDetails)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_getUserInfo)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_getUserInfo_after_a_write)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fixture();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const bool measured = printSummary(collector);
    benchmark::Shutdown();
    return measured ? 0 : 1;
}
