// brixel-server on a PostgreSQL database against the local cloud, through the same DocumentStore
// interface the application uses: a get of one document, an equality query returning 50
// documents, an update, and the time until a live query of another process sees a write (on
// the server: a client of the other server process; on the local cloud: another opening of
// the folder). Then load: many clients, each with three live queries, spread over two server
// processes of one database; the notification latency of one write to all of them, and the
// servers' resident memory per connected idle client.
//
// Targets, checked in the summary of a measuring run: get median under 1 ms over loopback;
// notification 99th percentile under 150 ms across processes with 200 clients; under 100 KB of
// server memory per idle client.
//
// Everything runs on 127.0.0.1: a PostgreSQL cluster in a temporary folder, two brixel-server
// processes on ports the system chose, the clients in this process. All of it is stopped when
// the program ends.
#include "BenchSmoke.h"
#include "server/Migrator.h"
#include "server/PgConnection.h"
#include "store/NewAccount.h"
#include "store/SystemClock.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/DocumentId.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/server/ServerCloud.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TempCloud.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace bx;
using bx::test::await;

namespace {

using Clock = std::chrono::steady_clock;

const int LoadClients = bx::bench::sized(200, 4);
const int QueryVersions = 50;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

/// Runs the event loop until `done` holds or the timeout passes; true when it held. Unlike
/// test::waitUntil it never sleeps, so a latency is seen when its event is dispatched.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QTimer tick; // wakes the loop, so that the deadline is seen without any other event
    tick.start(2);
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

/// A field of /proc/<pid>/status in kB, or -1 when it cannot be read.
long statusKbOf(qint64 pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

/// Per-operation times in ms, by case name, across the repetitions of a run.
std::map<std::string, std::vector<double>> g_samples;

double medianOf(const std::string& name)
{
    const auto found = g_samples.find(name);
    return found == g_samples.end() ? -1 : percentile(found->second, 0.5);
}

/// A brixel-server process serving the database on a loopback port the system chose, with
/// plain HTTP. Terminated (killed after 10 s) with the object.
class ServerProcess
{
public:
    explicit ServerProcess(const QString& database)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIXEL_SERVER_LISTEN"), QStringLiteral("127.0.0.1"));
        env.insert(QStringLiteral("BRIXEL_SERVER_PORT"), QStringLiteral("0"));
        env.insert(QStringLiteral("BRIXEL_SERVER_ALLOW_PLAIN_LOOPBACK"), QStringLiteral("1"));
        env.insert(QStringLiteral("BRIXEL_DATABASE_URL"), database);
        // Many clients of few accounts from one address: the limits against abuse are not what
        // is measured here.
        for (const char* limit : {"BRIXEL_LIMIT_LIVE_CONNECTIONS", "BRIXEL_LIMIT_LIVE_QUERIES", "BRIXEL_LIMIT_PER_ACCOUNT",
                                  "BRIXEL_LIMIT_PER_ADDRESS"})
            env.insert(QString::fromLatin1(limit), QStringLiteral("1000000"));
        env.remove(QStringLiteral("BRIXEL_SETTINGS"));
        env.remove(QStringLiteral("BRIXEL_SERVER_BACKEND_DIR"));
        // A sanitizer build keeps freed memory resident in its quarantine, which the memory per
        // client would count; a measuring run turns it off (a build without ASan ignores this).
        // Smoke runs keep it, so that they still catch a use after free in the server.
        if (!bx::bench::smokeRun()) {
            const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("quarantine_size_mb=0"));
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(BRIXEL_SERVER_PROGRAM), {QStringLiteral("serve")});
        // The first line names the address once the server listens.
        spinUntil([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                  std::chrono::seconds(60));
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        const qsizetype at = line.indexOf(QLatin1String("http://"));
        if (at < 0)
            throw std::runtime_error("brixel-server did not start: " + line.toStdString());
        m_url = QUrl(line.mid(at));
    }

    ~ServerProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }

    [[nodiscard]] qint64 pid() const { return m_process.processId(); }

    /// A new client of this server only, signed out.
    [[nodiscard]] std::unique_ptr<ServerCloud> client() const
    {
        ServerCloudOptions options;
        options.urls = {m_url};
        options.timeout = std::chrono::seconds(30);
        return std::make_unique<ServerCloud>(options);
    }

private:
    QProcess m_process;
    QUrl m_url;
};

template <typename T>
T valueOr(Result<T> result, const char* what)
{
    if (!result)
        throw std::runtime_error(std::string(what) + ": " + result.error().text().toStdString());
    return std::move(*result);
}

void check(const Status& status, const char* what)
{
    if (!status)
        throw std::runtime_error(std::string(what) + ": " + status.error().text().toStdString());
}

/// Signs a new account up through the client and writes its "users" record, as the
/// application's registration does; the account's uid.
QString signUp(ServerCloud& cloud, const QString& email, const QString& firstName)
{
    SystemClock clock;
    const Account account = valueOr(await(cloud.auth().createAccount(email, QStringLiteral("a-bench-password"))), "sign-up");
    const BXUser user = newaccount::userRecord({firstName, QStringLiteral("Bench"), {}, {}, email, QStringLiteral("DE")});
    check(await(newaccount::completeRegistration(cloud.auth(), cloud.store(), clock, account, user)), "registration");
    return account.uid;
}

/// One client of the load: its own sign-in, one live WebSocket and three live queries.
struct LoadClient
{
    std::unique_ptr<ServerCloud> cloud;
    std::vector<std::unique_ptr<LiveQuery>> queries;
    int firstResults = 0;
    bool failed = false;
    qint64 seenNs = -1; // when its versions query showed the awaited note
    bool onWritersProcess = false;
};

/// The documents both back ends hold: a case of Ann and Bob with 50 draft versions by Ann, a
/// recipient record of Bob for each, and a second case with one version that the load's
/// clients follow. The server's access rules allow each operation measured here: Ann is the
/// author of the drafts; Bob is party to both cases and queries his own recipient records.
struct Fixture
{
    // Members in the order of their dependencies: the clients go before their servers, the
    // servers before the cluster.
    std::unique_ptr<test::PgCluster> cluster;
    QTemporaryDir localFolder;
    std::unique_ptr<ServerProcess> first;
    std::unique_ptr<ServerProcess> second;
    std::unique_ptr<ServerCloud> ann; // on the first process
    std::unique_ptr<ServerCloud> bob; // on the second process
    std::unique_ptr<LocalCloud> local;
    std::unique_ptr<LocalCloud> localOther; // another opening of the folder, as another process has
    QString annId;
    QString bobId;
    QString bobToken;
    QString caseId;
    QString loadCaseId;
    QString loadVersionId;
    QStringList versionIds;
    QString loadExpected;
    std::vector<std::unique_ptr<LoadClient>> clients;

    Fixture()
    {
        cluster = std::make_unique<test::PgCluster>();
        const QString database = cluster->createDatabase();
        valueOr(migrateSchema(*valueOr(PgConnection::open(database), "database")), "schema");
        first = std::make_unique<ServerProcess>(database);
        second = std::make_unique<ServerProcess>(database);
        ann = first->client();
        bob = second->client();
        annId = signUp(*ann, QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
        bobId = signUp(*bob, QStringLiteral("bob@example.org"), QStringLiteral("Bob"));
        bobToken = valueOr(await(bob->auth().keepSession()), "kept session");

        LocalCloudOptions options;
        options.folder = localFolder.path() + QStringLiteral("/cloud");
        options.fastPasswordHash = true;
        local = valueOr(LocalCloud::open(options), "local cloud");
        localOther = valueOr(LocalCloud::open(options), "local cloud, second opening");

        caseId = generateDocumentId();
        loadCaseId = generateDocumentId();
        loadVersionId = generateDocumentId();
        for (int i = 0; i < QueryVersions; ++i)
            versionIds << generateDocumentId();
        for (DocumentStore* store : {&ann->store(), &local->store()})
            write(*store);
    }

    void write(DocumentStore& store) const
    {
        const Value parties = Value::textList({annId, bobId});
        for (const QString& id : {caseId, loadCaseId})
            check(await(store.set(QStringLiteral("cases"), id,
                                  Document{{"caseId", Value(id)}, {"name", Value("Supply contract")}, {"participants", parties}})),
                  "case");
        auto version = [&](const QString& id, const QString& ofCase) {
            check(await(store.set(QStringLiteral("versions"), id,
                                  Document{{"versionId", Value(id)},
                                           {"caseId", Value(ofCase)},
                                           {"draft", Value(true)},
                                           {"name", Value("Ann Bench")},
                                           {"note", Value("a short note")},
                                           {"published", Value("2024-03-05T14:07:09.120")},
                                           {"participants", parties}})),
                  "version");
            check(await(store.set(QStringLiteral("versionusers"), generateDocumentId(),
                                  Document{{"versionId", Value(id)},
                                           {"caseId", Value(ofCase)},
                                           {"userId", Value(bobId)},
                                           {"read", Value(false)}})),
                  "recipient");
        };
        for (const QString& id : versionIds)
            version(id, caseId);
        version(loadVersionId, loadCaseId);
    }

    /// The resident memory of both server processes in kB, or -1.
    [[nodiscard]] long serversResidentKb() const
    {
        const long a = statusKbOf(first->pid(), "VmRSS");
        const long b = statusKbOf(second->pid(), "VmRSS");
        return a < 0 || b < 0 ? -1 : a + b;
    }

    /// Connects the load's clients, alternating between the processes, each signed in as Bob
    /// with the kept session and holding three live queries; true once every query has
    /// delivered its first result.
    bool connectClients(int count)
    {
        clients.clear();
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<LoadClient>();
            client->onWritersProcess = i % 2 == 0;
            client->cloud = (client->onWritersProcess ? first : second)->client();
            valueOr(await(client->cloud->auth().resumeSession(bobToken)), "resumed session");
            LoadClient* c = client.get();
            const std::vector<Query> queries = {
                Query{QStringLiteral("versions"), {Condition::equals(QStringLiteral("caseId"), loadCaseId)}, {}},
                Query{QStringLiteral("versionusers"), {Condition::equals(QStringLiteral("userId"), bobId)}, {}},
                Query{QStringLiteral("cases"), {Condition::contains(QStringLiteral("participants"), bobId)}, {}},
            };
            for (size_t q = 0; q < queries.size(); ++q) {
                auto live = c->cloud->store().listen(queries[q]);
                bool initial = true;
                QObject::connect(live.get(), &LiveQuery::changed, [this, c, q, initial](const QueryResult& result) mutable {
                    if (initial) {
                        initial = false;
                        ++c->firstResults;
                    }
                    if (q != 0 || c->seenNs >= 0 || loadExpected.isEmpty())
                        return;
                    for (const DocumentSnapshot& s : result)
                        if (s.data && s.data->count(QStringLiteral("note")) && s.data->at(QStringLiteral("note")) == Value(loadExpected))
                            c->seenNs = nowNs();
                });
                QObject::connect(live.get(), &LiveQuery::failed, [c](const Error&) { c->failed = true; });
                c->queries.push_back(std::move(live));
            }
            clients.push_back(std::move(client));
        }
        return spinUntil(
            [this] {
                return std::all_of(clients.begin(), clients.end(),
                                   [](const auto& c) { return c->failed || c->firstResults == int(c->queries.size()); });
            },
            std::chrono::seconds(120))
            && std::none_of(clients.begin(), clients.end(), [](const auto& c) { return c->failed; });
    }
};

std::unique_ptr<Fixture> g_fixture;
std::string g_setupError;

Fixture* fixture(benchmark::State& state)
{
    if (!g_fixture && g_setupError.empty()) {
        try {
            g_fixture = std::make_unique<Fixture>();
        } catch (const std::exception& e) {
            g_setupError = e.what();
        }
    }
    if (!g_fixture)
        state.SkipWithError(("set-up failed: " + g_setupError).c_str());
    return g_fixture.get();
}

enum class Backend { Local, Server };

DocumentStore& writerOf(Fixture& f, Backend backend)
{
    return backend == Backend::Server ? f.ann->store() : f.local->store();
}

/// Each iteration one operation; its time goes to the samples of `name`. For the server the
/// ratio to the local cloud's median is a counter (the local case runs first).
void runTimed(benchmark::State& state, const std::string& name, Backend backend, const std::function<bool(int)>& operation)
{
    int i = 0;
    std::vector<double>& samples = g_samples[name];
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool ok = operation(i++);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) {
            state.SkipWithError((name + " failed").c_str());
            return;
        }
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e3);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["median_ms"] = medianOf(name);
    if (backend == Backend::Server) {
        const std::string localName = "local_" + name.substr(name.find('_') + 1);
        const double localMedian = medianOf(localName);
        if (localMedian > 0)
            state.counters["x_local"] = medianOf(name) / localMedian;
    }
}

void BM_Get(benchmark::State& state, Backend backend)
{
    Fixture* f = fixture(state);
    if (!f)
        return;
    DocumentStore& store = writerOf(*f, backend);
    runTimed(state, backend == Backend::Server ? "server_get" : "local_get", backend, [&](int i) {
        auto got = await(store.get(QStringLiteral("versions"), f->versionIds[(i * 7) % QueryVersions]));
        return got.ok() && got->exists();
    });
}

void BM_EqualsQuery50(benchmark::State& state, Backend backend)
{
    Fixture* f = fixture(state);
    if (!f)
        return;
    DocumentStore& store = writerOf(*f, backend);
    runTimed(state, backend == Backend::Server ? "server_query50" : "local_query50", backend, [&](int) {
        auto found = await(store.query(Query{QStringLiteral("versions"), {Condition::equals(QStringLiteral("caseId"), f->caseId)}, {}}));
        return found.ok() && found->size() == size_t(QueryVersions);
    });
}

void BM_Update(benchmark::State& state, Backend backend)
{
    Fixture* f = fixture(state);
    if (!f)
        return;
    DocumentStore& store = writerOf(*f, backend);
    static int n = 0; // notes stay new across repetitions
    runTimed(state, backend == Backend::Server ? "server_update" : "local_update", backend, [&](int i) {
        Status s = await(store.update(QStringLiteral("versions"), f->versionIds[(i * 11) % QueryVersions],
                                      Document{{"note", Value(QStringLiteral("note %1").arg(n++))}}));
        return s.ok();
    });
}

/// From the start of a write by Ann until a live query of the other process shows it: on the
/// server, Bob's client of the second process; on the local cloud, the second opening.
void BM_LiveNotification(benchmark::State& state, Backend backend)
{
    Fixture* f = fixture(state);
    if (!f)
        return;
    DocumentStore& writer = writerOf(*f, backend);
    DocumentStore& reader = backend == Backend::Server ? f->bob->store() : f->localOther->store();
    const QString target = f->versionIds.front();
    QString expected;
    qint64 seenNs = -1;
    bool firstResult = false;
    auto live = reader.listen(Query{QStringLiteral("versions"), {Condition::equals(QStringLiteral("caseId"), f->caseId)}, {}});
    QObject::connect(live.get(), &LiveQuery::changed, [&](const QueryResult& result) {
        firstResult = true;
        if (seenNs >= 0 || expected.isEmpty())
            return;
        for (const DocumentSnapshot& s : result)
            if (s.id == target && s.data && s.data->count(QStringLiteral("note"))
                && s.data->at(QStringLiteral("note")) == Value(expected))
                seenNs = nowNs();
    });
    if (!spinUntil([&] { return firstResult; }, std::chrono::seconds(30))) {
        state.SkipWithError("the live query gave no first result");
        return;
    }
    static int n = 0;
    const std::string name = backend == Backend::Server ? "server_live" : "local_live";
    runTimed(state, name, backend, [&](int) {
        expected = QStringLiteral("live %1").arg(n++);
        seenNs = -1;
        if (!await(writer.update(QStringLiteral("versions"), target, Document{{"note", Value(expected)}})).ok())
            return false;
        // The loop returns as soon as the result is dispatched: the operation's time is the latency.
        return spinUntil([&] { return seenNs >= 0; }, std::chrono::seconds(20));
    });
}

struct LoadFigures
{
    double connectSeconds = -1;
    double kbPerClient = -1;
    int clients = 0;
};
LoadFigures g_load;

/// Connects the load's clients and reads the servers' resident memory before and after.
void BM_LoadConnect(benchmark::State& state)
{
    Fixture* f = fixture(state);
    if (!f)
        return;
    for (auto _ : state) {
        f->clients.clear();
        QThread::msleep(500); // lets the servers close what the last clients held
        spinUntil([] { return false; }, std::chrono::milliseconds(200));
        const long before = f->serversResidentKb();
        const auto start = Clock::now();
        if (!f->connectClients(LoadClients)) {
            state.SkipWithError("the clients' live queries did not all start");
            return;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Idle for a moment, so that what the servers hold is what idle clients cost.
        spinUntil([] { return false; }, std::chrono::seconds(1));
        const long after = f->serversResidentKb();
        if (before < 0 || after < 0) {
            state.SkipWithError("the servers' resident memory could not be read");
            return;
        }
        state.SetIterationTime(seconds);
        g_load = {seconds, double(after - before) / LoadClients, LoadClients};
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * LoadClients);
    state.counters["clients"] = LoadClients;
    state.counters["live_queries"] = LoadClients * 3;
    state.counters["server_KB_per_client"] = g_load.kbPerClient;
}

/// One write by Ann on the first process; each iteration waits until every client of both
/// processes has been notified. The latencies of all clients go into the percentiles.
void BM_LoadNotification(benchmark::State& state)
{
    Fixture* f = fixture(state);
    if (!f)
        return;
    if (int(f->clients.size()) != LoadClients && !f->connectClients(LoadClients)) {
        state.SkipWithError("the clients' live queries did not all start");
        return;
    }
    static int n = 0;
    std::vector<double>& all = g_samples["load_latency"];
    std::vector<double>& other = g_samples["load_latency_other_process"];
    for (auto _ : state) {
        for (auto& c : f->clients)
            c->seenNs = -1;
        f->loadExpected = QStringLiteral("load %1").arg(n++);
        const qint64 start = nowNs();
        if (!await(f->ann->store().update(QStringLiteral("versions"), f->loadVersionId, Document{{"note", Value(f->loadExpected)}})).ok()) {
            state.SkipWithError("the write failed");
            return;
        }
        const bool everyone = spinUntil(
            [f] { return std::all_of(f->clients.begin(), f->clients.end(), [](const auto& c) { return c->seenNs >= 0; }); },
            std::chrono::seconds(30));
        if (!everyone) {
            state.SkipWithError("not every client was notified");
            return;
        }
        qint64 last = start;
        for (const auto& c : f->clients) {
            const double ms = double(c->seenNs - start) / 1e6;
            all.push_back(ms);
            if (!c->onWritersProcess)
                other.push_back(ms);
            last = std::max(last, c->seenNs);
        }
        state.SetIterationTime(double(last - start) / 1e9);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * LoadClients);
    state.counters["clients"] = LoadClients;
    state.counters["p50_ms"] = percentile(all, 0.5);
    state.counters["p99_ms"] = percentile(all, 0.99);
    state.counters["p99_other_process_ms"] = percentile(other, 0.99);
}

/// Prints the ratios and the targets; false when a figure a target needs is missing.
bool printSummary()
{
    if (bx::bench::smokeRun()) {
        std::printf("\nSmoke run: nothing measured, no target checked.\n");
        return true;
    }
    std::printf("\nServer (brixel-server on PostgreSQL, over loopback) against the local cloud, medians:\n");
    for (const char* op : {"get", "query50", "update", "live"}) {
        const double server = medianOf(std::string("server_") + op);
        const double local = medianOf(std::string("local_") + op);
        if (server > 0 && local > 0)
            std::printf("  %-8s server %8.3f ms  local %8.3f ms  server/local %6.2f\n", op, server, local, server / local);
        else
            std::printf("  %-8s not measured\n", op);
    }

    bool measured = true;
    const double get = medianOf("server_get");
    if (get > 0) {
        std::printf("get median %.3f ms -> target < 1 ms: %s\n", get, get < 1.0 ? "met" : "NOT met");
    } else {
        std::printf("get median: not measured -> target not checked\n");
        measured = false;
    }
    const auto found = g_samples.find("load_latency");
    if (found != g_samples.end() && !found->second.empty()) {
        const double p50 = percentile(found->second, 0.5);
        const double p99 = percentile(found->second, 0.99);
        std::printf("notification with %d clients x 3 live queries on two processes: median %.1f ms, p99 %.1f ms"
                    " (%zu notifications) -> target p99 < 150 ms: %s\n",
                    LoadClients, p50, p99, found->second.size(), p99 < 150.0 ? "met" : "NOT met");
    } else {
        std::printf("notification under load: not measured -> target not checked\n");
        measured = false;
    }
    if (g_load.kbPerClient > 0) {
        std::printf("server memory per idle client: %.1f KB (VmRSS of both processes, %d clients) -> target < 100 KB: %s\n",
                    g_load.kbPerClient, g_load.clients, g_load.kbPerClient < 100.0 ? "met" : "NOT met");
    } else {
        std::printf("server memory per idle client: not measured -> target not checked\n");
        measured = false;
    }
    return measured;
}

} // namespace

BENCHMARK_CAPTURE(BM_Get, local, Backend::Local)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Get, server, Backend::Server)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EqualsQuery50, local, Backend::Local)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EqualsQuery50, server, Backend::Server)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Update, local, Backend::Local)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Update, server, Backend::Server)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LiveNotification, local, Backend::Local)
    ->UseManualTime()->Iterations(bx::bench::sized(30, 2))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveNotification, server, Backend::Server)
    ->UseManualTime()->Iterations(bx::bench::sized(30, 2))->Unit(benchmark::kMillisecond);
// Connecting twice would measure memory the allocator kept from the first clients: once only.
BENCHMARK(BM_LoadConnect)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadNotification)->UseManualTime()->Iterations(bx::bench::sized(20, 2))->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bool measured = printSummary();
    // The clients, the server processes and the cluster stop here, while the application exists.
    g_fixture.reset();
    if (!g_setupError.empty())
        std::fprintf(stderr, "set-up failed: %s\n", g_setupError.c_str());
    return measured && g_setupError.empty() ? 0 : 1;
}
