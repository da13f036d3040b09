// Load on brixel-server: many simulated clients, each with its live queries, doing what people
// do with cases for a bounded time: list their cases, open a case's versions, mark what they
// received read, and now and then send a small version with one 100 KB document to the other
// party of their case. Once on two server processes of one database, once on one.
//
// Printed per run: throughput, median and 99th percentile latency per operation, the latency
// of a sent version's notification to the recipient's clients (those on the other process
// apart), and the servers' resident memory and CPU time per client. Targets, checked in the
// summary of a measuring run: no errors; notification p99 under 500 ms; sends complete under
// 1 s at the 99th percentile.
//
// Everything runs on 127.0.0.1: a PostgreSQL cluster in a temporary folder, the brixel-server
// processes on ports the system chose, the clients in this process. All of it stops by itself.
#include "BenchSmoke.h"
#include "server/Migrator.h"
#include "server/PgConnection.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/DocumentId.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/ObjectStorage.h"
#include "store/cloud/server/ServerCloud.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TempCloud.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace bx;
using bx::test::await;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// At 1000 clients and 200 users each user has 5 devices; at 16 and 4 each has 4. Keep more than
// one device per user: connect() needs that to put the same user on both server processes.
const int Clients = bx::bench::sized(1000, 16);
// Must stay even, since signUp() pairs users 0 and 1, 2 and 3 and so on, and makes a pair's case
// only when it reaches the odd one. An odd count would leave the last user with no case and a
// partner index past the end of the vector.
const int Users = bx::bench::sized(200, 4); // each with Clients / Users devices
const milliseconds RunTime = bx::bench::sized(milliseconds(40000), milliseconds(4000));
const qsizetype DocumentBytes = 100 * 1024;

// Steady clock, so a change of the system time during a run cannot distort a latency.
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// Runs the event loop until `done` holds or the timeout passes; true when it held.
bool spinUntil(const std::function<bool()>& done, milliseconds timeout)
{
    // The timer has no slot. Its ticks wake the blocking processEvents() below, so the condition
    // and the deadline are looked at again about every 2 ms even when no socket has anything to
    // deliver.
    QTimer tick;
    tick.start(2);
    const auto deadline = Clock::now() + timeout;
    // The condition is tested before the deadline, so one that already holds gives true even with
    // a zero timeout. A condition that is always false turns the function into a plain wait that
    // keeps the event loop alive.
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The sample nearest to rank p, without interpolation; -1 stands for "no samples". With 100 values
// and p = 0.99 the index is int(0.99 * 99 + 0.5) = int(98.51) = 98, the second largest. The vector
// is taken by value because it is sorted here, while callers pass their recorded figures, which
// stay in order of arrival.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Resident memory of a process from Linux's /proc, in KB. The line looks like "VmRSS:   51200 kB":
// stol skips the blanks after the six characters of the label and stops at the unit. The result is
// -1 when the process or the line is not there.
long residentKbOf(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

/// User and system CPU time of a process, in seconds.
double cpuSecondsOf(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold blanks or
    // parentheses, so counting fields from the start of the line could go wrong. What follows the
    // last ')' is regular.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skips the parenthesis and the blank after it, so the first field read is number 3 of the
    // line.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 and 15 are user and system time in clock ticks. At 100 ticks a second, 250 and 50
    // ticks make 3 seconds.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// One server program as a child process, running for as long as this object lives. The constructor
// returns only when the server has printed its address, so url() can be used at once; it throws
// when no address comes.
class ServerProcess
{
public:
    explicit ServerProcess(const QString& database)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIXEL_SERVER_LISTEN"), QStringLiteral("127.0.0.1"));
        // Port 0 lets the system choose a free port, so two servers can run side by side. The
        // chosen one is known only from the line the server prints.
        env.insert(QStringLiteral("BRIXEL_SERVER_PORT"), QStringLiteral("0"));
        env.insert(QStringLiteral("BRIXEL_SERVER_ALLOW_PLAIN_LOOPBACK"), QStringLiteral("1"));
        env.insert(QStringLiteral("BRIXEL_DATABASE_URL"), database);
        // Every client holds a WebSocket and a kept-alive HTTP connection, all of them on one
        // process in the run with one.
        env.insert(QStringLiteral("BRIXEL_SERVER_MAX_CONNECTIONS"), QString::number(3 * Clients + 64));
        // Many clients of few accounts from one address: the limits against abuse are not what
        // is measured here.
        for (const char* limit : {"BRIXEL_LIMIT_LIVE_CONNECTIONS", "BRIXEL_LIMIT_LIVE_QUERIES", "BRIXEL_LIMIT_PER_ACCOUNT",
                                  "BRIXEL_LIMIT_PER_ADDRESS"})
            env.insert(QString::fromLatin1(limit), QStringLiteral("1000000"));
        // The child starts from this process's environment. These two are taken out so that values
        // set in the caller's shell do not reach the server under test.
        env.remove(QStringLiteral("BRIXEL_SETTINGS"));
        env.remove(QStringLiteral("BRIXEL_SERVER_BACKEND_DIR"));
        m_process.setProcessEnvironment(env);
        // Standard output stays readable here, for the address line, while the server's error
        // output goes straight to this program's own.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(BRIXEL_SERVER_PROGRAM), {QStringLiteral("serve")});
        // Ends on the first full line or when the process has ended, so a server that fails at
        // startup is noticed without waiting the whole minute.
        spinUntil([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, milliseconds(60000));
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        const qsizetype at = line.indexOf(QLatin1String("http://"));
        // Whatever stands before the address on the line is ignored. After an early exit or a
        // timeout the line may be empty, which ends up here too.
        if (at < 0)
            throw std::runtime_error("brixel-server did not start: " + line.toStdString());
        m_url = QUrl(line.mid(at));
    }
    ~ServerProcess()
    {
        // Asks first and gives the server 10 seconds to close in order, then kills it. The last
        // wait collects the killed process, so none is left when the destructor returns.
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }
    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] QUrl url() const { return m_url; }

private:
    QProcess m_process;
    QUrl m_url;
};

/// A person with an account and one case shared with a partner (users 2k and 2k+1).
struct User
{
    QString uid;
    QString token;
    QString caseId;
    int partner = 0;
};

// What one run collects, copied out of Load at its end and read by BM_Load and printSummary(). A
// value of -1 means not measured. Latencies hold successful operations only; failed ones are
// counted in `errors`.
struct Figures
{
    std::map<std::string, std::vector<double>> latency; // ms, by operation
    std::map<std::string, int> errors;                  // by operation
    std::vector<std::string> errorSamples;
    std::vector<double> notification;      // ms from the start of the recipient record's write
    // A subset of `notification`: each sample here is in that list as well.
    std::vector<double> notificationOther; // to clients of the other process
    // From the first scheduled operation until the last one under way has finished, so it can be
    // longer than RunTime. Rates are computed from it.
    double seconds = 0;
    // Finished operations, failed ones included.
    int operations = 0;
    double kbPerClient = -1;
    double cpuMsPerClientSecond = -1;
    int processes = 0;
    int liveFailures = 0;

    void fail(const std::string& op, const Error& error)
    {
        ++errors[op];
        // Ten samples are enough to see what went wrong; a run in which everything fails would
        // otherwise fill memory and the output.
        if (errorSamples.size() < 10)
            errorSamples.push_back(op + ": " + error.text().toStdString());
    }
};

/// Where a recipient record was written, for its notification.
struct Sent
{
    Clock::time_point started;
    int process = 0;
};

// One simulated device: a connection of its own to one server process, signed in as one of the
// users. `busy` is set from act() to done(), so a client has one operation under way at a time.
struct Client
{
    int user = 0;
    int process = 0;
    std::unique_ptr<ServerCloud> cloud;
    // Declared after `cloud`, so the live queries are destroyed before the cloud they came from.
    std::vector<std::unique_ptr<LiveQuery>> live;
    // How many of the three live queries have delivered their first result; connect() waits until
    // it is 3.
    int firstResults = 0;
    bool busy = false;
    Clock::time_point nextAt;
    std::set<QString> seen;   // recipient records already notified
    std::vector<QString> unread; // the user's unread recipient records, from the live query
};

// One run on a fresh database. The constructor makes the database, the servers and the file to
// upload; run() then signs up, connects, measures and drains. Everything happens on one thread, in
// the event loop that spinUntil() turns, so the shared maps and vectors need no lock. An object is
// good for one run(): a second would create the same accounts again.
class Load
{
public:
    Load(test::PgCluster& cluster, int processes) : m_processes(processes)
    {
        m_figures.processes = processes;
        const QString database = cluster.createDatabase();
        // The schema is in place before the first server starts, and it is made once here, however
        // many servers share the database.
        auto db = PgConnection::open(database);
        if (!db || !migrateSchema(**db))
            throw std::runtime_error("the schema could not be made");
        for (int p = 0; p < processes; ++p)
            m_servers.push_back(std::make_unique<ServerProcess>(database));
        // Written once and uploaded by each send. The QFile closes at the end of the constructor,
        // which flushes it before any client reads it.
        QFile document(m_folder.filePath(QStringLiteral("document.bin")));
        if (!document.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the document");
        QByteArray bytes(DocumentBytes, Qt::Uninitialized);
        // Random content does not compress, so the full 100 KB have to travel and be stored.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(QRandomGenerator::global()->generate());
        document.write(bytes);
        m_document = document.fileName();
    }

    Figures run()
    {
        signUp();
        // Taken after the sign-ups, so that what the servers keep from creating accounts and cases
        // is not charged to the connected clients.
        const long before = residentKb();
        if (!connect())
            throw std::runtime_error("the clients' live queries did not all start");
        spinUntil([] { return false; }, milliseconds(1000)); // idle, so memory is what idle clients cost
        const long after = residentKb();
        m_figures.kbPerClient = double(after - before) / Clients;

        const double cpuBefore = cpuSeconds();
        const auto start = Clock::now();
        // First operations are spread over 3 seconds; otherwise all clients would start in the
        // same moment and the run would measure that burst.
        for (Client& c : m_clients)
            c.nextAt = start + milliseconds(QRandomGenerator::global()->bounded(3000));
        m_running = true;
        // The condition does the work here: each time it is evaluated it starts the operations
        // that are due, and it ends the loop after RunTime. The extra second of timeout is only a
        // backstop.
        spinUntil(
            [&] {
                const auto now = Clock::now();
                if (now - start >= RunTime)
                    return true;
                for (size_t i = 0; i < m_clients.size(); ++i)
                    if (!m_clients[i].busy && m_clients[i].nextAt <= now)
                        act(i);
                return false;
            },
            RunTime + milliseconds(1000));
        m_running = false;
        // What is under way finishes; its figures count.
        spinUntil([&] { return std::none_of(m_clients.begin(), m_clients.end(), [](const Client& c) { return c.busy; }); },
                  milliseconds(30000));
        m_figures.seconds = msSince(start) / 1000;
        // CPU seconds to milliseconds, per second of the run and per client. 20 CPU seconds over
        // 40 s with 1000 clients are 20 * 1000 / 40 / 1000 = 0.5 ms.
        m_figures.cpuMsPerClientSecond = (cpuSeconds() - cpuBefore) * 1000 / m_figures.seconds / Clients;
        spinUntil([] { return false; }, milliseconds(500)); // late notifications
        // Closes the clients while the servers still run and while this object, which the live
        // queries' handlers refer to, is whole.
        m_clients.clear();
        return m_figures;
    }

private:
    long residentKb() const
    {
        long sum = 0;
        for (const auto& server : m_servers)
            sum += residentKbOf(server->pid());
        return sum;
    }
    double cpuSeconds() const
    {
        double sum = 0;
        for (const auto& server : m_servers)
            sum += cpuSecondsOf(server->pid());
        return sum;
    }

    // A cloud that knows the address of just one process, which ties its client to that process.
    // Without that, notifications between processes could not be told apart.
    std::unique_ptr<ServerCloud> cloudOf(int process) const
    {
        ServerCloudOptions options;
        options.urls = {m_servers[size_t(process)]->url()};
        options.timeout = std::chrono::seconds(30);
        return std::make_unique<ServerCloud>(options);
    }

    // Makes the accounts one after another and, for each pair, the case they share. The clouds
    // used here end with their loop pass; what remains is the token of each kept session, with
    // which all of a user's devices sign in later.
    void signUp()
    {
        m_users.resize(size_t(Users));
        for (int u = 0; u < Users; ++u) {
            auto cloud = cloudOf(u % m_processes);
            auto account = await(cloud->auth().createAccount(QStringLiteral("user%1@example.org").arg(u), QStringLiteral("a-bench-password")));
            if (!account)
                throw std::runtime_error("sign-up: " + account.error().text().toStdString());
            auto token = await(cloud->auth().keepSession());
            if (!token)
                throw std::runtime_error("kept session: " + token.error().text().toStdString());
            m_users[size_t(u)].uid = account->uid;
            m_users[size_t(u)].token = *token;
            // Flips the lowest bit: 4 and 5 give each other, as do 6 and 7.
            m_users[size_t(u)].partner = u ^ 1;
            // Only at the odd user do both uids exist, and the case needs both as participants.
            if (u % 2 == 1) {
                // The pair's case, made by the first of them.
                const QString caseId = generateDocumentId();
                User& owner = m_users[size_t(u - 1)];
                // The owner's cloud from the previous pass is gone, so the owner signs in again
                // with the kept token.
                auto ownerCloud = cloudOf(0);
                if (!await(ownerCloud->auth().resumeSession(owner.token)))
                    throw std::runtime_error("resumed session");
                const Status made = await(ownerCloud->store().set(
                    QStringLiteral("cases"), caseId,
                    Document{{"caseId", Value(caseId)}, {"name", Value("Supply contract")},
                             {"participants", Value::textList({owner.uid, account->uid})}}));
                if (!made)
                    throw std::runtime_error("case: " + made.error().text().toStdString());
                owner.caseId = caseId;
                m_users[size_t(u)].caseId = caseId;
            }
        }
    }

    // Signs the clients in one by one, each with three live queries, then waits until all queries
    // have given a first result. False when a session cannot be resumed or the results do not come
    // in five minutes.
    bool connect()
    {
        // Sized once, before any handler or coroutine exists, and not resized until the run is
        // over. References to clients held across a co_await depend on that.
        m_clients.resize(size_t(Clients));
        for (int i = 0; i < Clients; ++i) {
            Client& c = m_clients[size_t(i)];
            c.user = i % Users;
            // A user's devices are spread over the processes, so a user's own clients and the
            // partner's are on both.
            c.process = (i / Users) % m_processes;
            c.cloud = cloudOf(c.process);
            if (!await(c.cloud->auth().resumeSession(m_users[size_t(c.user)].token)))
                return false;
            const User& user = m_users[size_t(c.user)];
            const std::vector<Query> queries = {
                Query{QStringLiteral("cases"), {Condition::contains(QStringLiteral("participants"), user.uid)}, {}},
                Query{QStringLiteral("versions"), {Condition::equals(QStringLiteral("caseId"), user.caseId)}, {}},
                Query{QStringLiteral("versionusers"), {Condition::equals(QStringLiteral("userId"), user.uid)}, {}},
            };
            for (size_t q = 0; q < queries.size(); ++q) {
                auto live = c.cloud->store().listen(queries[q]);
                const size_t index = size_t(i);
                bool first = true;
                // `first` is captured by value and changed in the lambda, so each query has its
                // own and counts once in firstResults, however many results follow.
                QObject::connect(live.get(), &LiveQuery::changed, [this, index, q, first](const QueryResult& result) mutable {
                    Client& client = m_clients[index];
                    if (first) {
                        first = false;
                        ++client.firstResults;
                    }
                    // Index 2 is the query on "versionusers" above. Reordering the list of queries
                    // means changing this number.
                    if (q == 2)
                        received(client, result);
                });
                QObject::connect(live.get(), &LiveQuery::failed, [this](const Error&) { ++m_figures.liveFailures; });
                c.live.push_back(std::move(live));
            }
        }
        return spinUntil(
            [this] { return std::all_of(m_clients.begin(), m_clients.end(), [](const Client& c) { return c.firstResults == 3; }); },
            milliseconds(300000));
    }

    /// A client's recipient records as its live query shows them.
    void received(Client& client, const QueryResult& result)
    {
        // Each result is the full list of records, so the unread ones are rebuilt from nothing. A
        // record marked read drops out with the next result.
        client.unread.clear();
        for (const DocumentSnapshot& record : result) {
            if (!record.data)
                continue;
            const auto read = record.data->find(QStringLiteral("read"));
            if (read != record.data->end() && read->second.isFlag() && !read->second.flag())
                client.unread.push_back(record.id);
            if (!m_running || client.seen.count(record.id))
                continue;
            // A record comes again in each later result; only its first appearance is a
            // notification. Each of the recipient's devices keeps its own set, so one send can
            // give up to five samples with 5 devices per user.
            client.seen.insert(record.id);
            const auto sent = m_sent.find(record.id);
            if (sent == m_sent.end())
                continue;
            // Counted from just before the record's write, so it holds the write itself as well as
            // the delivery.
            const double ms = msSince(sent->second.started);
            m_figures.notification.push_back(ms);
            if (sent->second.process != client.process)
                m_figures.notificationOther.push_back(ms);
        }
    }

    // Starts one operation for an idle client. The operations are coroutines: the call returns at
    // their first wait, and done() frees the client when they end.
    void act(size_t index)
    {
        Client& c = m_clients[index];
        c.busy = true;
        // Of 100 rolls, 8 send, 20 mark read, 32 open versions and 40 list cases. With nothing
        // unread the 20 fall through to opening versions, which then has 52.
        const int roll = QRandomGenerator::global()->bounded(100);
        if (roll < 8)
            send(index);
        else if (roll < 28 && !c.unread.empty())
            markRead(index);
        else if (roll < 60)
            openVersions(index);
        else
            listCases(index);
    }

    /// Ends a client's operation: its time goes to `op`, its next one comes in 2 to 6 seconds.
    void done(size_t index, const std::string& op, Clock::time_point start, const Status& outcome)
    {
        // Only successes give a latency, so quick failures cannot make an operation look faster
        // than it is.
        if (outcome)
            m_figures.latency[op].push_back(msSince(start));
        else
            m_figures.fail(op, outcome.error());
        ++m_figures.operations;
        Client& c = m_clients[index];
        c.busy = false;
        c.nextAt = Clock::now() + milliseconds(2000 + QRandomGenerator::global()->bounded(4000));
    }

    // Like the other operations, takes the client's index by value, since a coroutine goes on
    // after its caller has returned. Errors are passed to done(), which every path must reach: a
    // client that misses it stays busy for the rest of the run.
    QCoro::Task<> listCases(size_t index)
    {
        const auto start = Clock::now();
        const User& user = m_users[size_t(m_clients[index].user)];
        QCoro::Task<Result<QueryResult>> querying = m_clients[index].cloud->store().query(
            Query{QStringLiteral("cases"), {Condition::contains(QStringLiteral("participants"), user.uid)}, {}});
        auto found = co_await querying;
        done(index, "list cases", start, found ? Status() : Status(found.error()));
    }

    /// A case's versions, then the newest one's documents and recipients.
    QCoro::Task<> openVersions(size_t index)
    {
        const auto start = Clock::now();
        DocumentStore& store = m_clients[index].cloud->store();
        const User& user = m_users[size_t(m_clients[index].user)];
        QCoro::Task<Result<QueryResult>> querying =
            store.query(Query{QStringLiteral("versions"), {Condition::equals(QStringLiteral("caseId"), user.caseId)}, {}});
        auto versions = co_await querying;
        // A case with no versions yet is a success with one query instead of three, so early
        // samples of this operation can be shorter.
        if (!versions || versions->empty()) {
            done(index, "open versions", start, versions ? Status() : Status(versions.error()));
            co_return;
        }
        const QString newest = versions->back().id;
        QCoro::Task<Result<QueryResult>> documents =
            store.query(Query{QStringLiteral("versiondocuments"), {Condition::equals(QStringLiteral("versionId"), newest)}, {}});
        auto found = co_await documents;
        if (!found) {
            done(index, "open versions", start, found.error());
            co_return;
        }
        QCoro::Task<Result<QueryResult>> recipients =
            store.query(Query{QStringLiteral("versionusers"), {Condition::equals(QStringLiteral("versionId"), newest)}, {}});
        auto listed = co_await recipients;
        done(index, "open versions", start, listed ? Status() : Status(listed.error()));
    }

    QCoro::Task<> markRead(size_t index)
    {
        const auto start = Clock::now();
        // act() calls this only with something unread, so front() is valid. The id is copied
        // because a live result may rebuild the list while the update is under way.
        const QString record = m_clients[index].unread.front();
        QCoro::Task<Status> marking = m_clients[index].cloud->store().update(QStringLiteral("versionusers"), record,
                                                                             Document{{"read", Value(true)}});
        Status marked = co_await marking;
        done(index, "mark read", start, marked);
    }

    /// A draft version, its one document uploaded and recorded, the partner as recipient, sent.
    QCoro::Task<> send(size_t index)
    {
        const auto start = Clock::now();
        Client& c = m_clients[index];
        const User& user = m_users[size_t(c.user)];
        const User& partner = m_users[size_t(user.partner)];
        DocumentStore& store = c.cloud->store();
        const QString versionId = generateDocumentId();
        const QString documentId = generateDocumentId();
        const QString recordId = generateDocumentId();
        const Value parties = Value::textList({user.uid, partner.uid});
        QCoro::Task<Status> drafting = store.set(QStringLiteral("versions"), versionId,
                                                 Document{{"caseId", Value(user.caseId)},
                                                          {"versionId", Value(versionId)},
                                                          {"draft", Value(true)},
                                                          {"note", Value("the revised terms")},
                                                          {"participants", parties}});
        Status step = co_await drafting;
        // Each step runs only if the one before succeeded. The first failure stays in `step`,
        // skips the rest and is what done() records, so one send counts as one error at most.
        if (step) {
            QCoro::Task<Result<QString>> uploading = c.cloud->storage().upload(
                QStringLiteral("Root/%1/%2/%3.docx.encrypted").arg(user.caseId, versionId, documentId), m_document);
            auto uploaded = co_await uploading;
            step = uploaded ? Status() : Status(uploaded.error());
        }
        if (step) {
            QCoro::Task<Status> recording = store.set(
                QStringLiteral("versiondocuments"), documentId,
                Document{{"caseId", Value(user.caseId)}, {"versionId", Value(versionId)}, {"name", Value("terms.docx")}});
            step = co_await recording;
        }
        if (step) {
            // Entered before the write starts: the recipient's live query may report the record
            // before the answer to the write is back here, and received() ignores records it
            // cannot find in this map.
            m_sent[recordId] = Sent{Clock::now(), c.process};
            QCoro::Task<Status> addressing = store.set(QStringLiteral("versionusers"), recordId,
                                                       Document{{"caseId", Value(user.caseId)},
                                                                {"versionId", Value(versionId)},
                                                                {"userId", Value(partner.uid)},
                                                                {"status", Value(1)},
                                                                {"read", Value(false)}});
            step = co_await addressing;
        }
        if (step) {
            QCoro::Task<Status> sending = store.update(QStringLiteral("versions"), versionId, Document{{"draft", Value(false)}});
            step = co_await sending;
        }
        done(index, "send version", start, step);
    }

    int m_processes;
    QTemporaryDir m_folder;
    QString m_document;
    // Declared before the clients, so when a run ends early by an exception the clients are
    // destroyed first and the servers after them.
    std::vector<std::unique_ptr<ServerProcess>> m_servers;
    std::vector<User> m_users;
    std::vector<Client> m_clients;
    std::map<QString, Sent> m_sent;
    Figures m_figures;
    bool m_running = false;
};

// Started by the first run and used by both, each with its own database in it. main() stops it.
std::unique_ptr<test::PgCluster> g_cluster;
std::map<int, Figures> g_figures; // by number of server processes

// Runs the load once with the given number of server processes. A failure in setup or in the run
// is reported as this benchmark's error, so the next one still gets its turn.
void BM_Load(benchmark::State& state)
{
    const int processes = int(state.range(0));
    for (auto _ : state) {
        try {
            if (!g_cluster)
                g_cluster = std::make_unique<test::PgCluster>();
            Load load(*g_cluster, processes);
            g_figures[processes] = load.run();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        // Reports the measured part alone; starting the servers, signing up and connecting are
        // left out.
        state.SetIterationTime(g_figures[processes].seconds);
    }
    const Figures& f = g_figures[processes];
    state.SetItemsProcessed(f.operations);
    int errors = 0;
    for (const auto& [op, count] : f.errors)
        errors += count;
    state.counters["clients"] = Clients;
    state.counters["errors"] = errors;
    state.counters["notify_p99_ms"] = percentile(f.notification, 0.99);
    // at() is used because the figures are const, and it throws for a missing key; a run with no
    // successful send gives an empty list and so -1.
    state.counters["send_p99_ms"] = percentile(f.latency.count("send version") ? f.latency.at("send version") : std::vector<double>{}, 0.99);
    state.counters["server_KB_per_client"] = f.kbPerClient;
}

bool printSummary()
{
    bool met = true;
    for (const auto& [processes, f] : g_figures) {
        int errors = 0;
        for (const auto& [op, count] : f.errors)
            errors += count;
        std::printf("\n%d clients (%d users) on %d server process%s, %.1f s: %d operations, %.1f per second, %d errors, %d live "
                    "query failures\n",
                    Clients, Users, processes, processes == 1 ? "" : "es", f.seconds, f.operations, f.operations / f.seconds, errors,
                    f.liveFailures);
        // Goes by operations with at least one success. One that failed each time has no line here
        // and shows in the error total and the samples.
        for (const auto& [op, samples] : f.latency)
            std::printf("  %-14s %6zu done %7.1f/s  median %7.1f ms  p99 %7.1f ms%s\n", op.c_str(), samples.size(),
                        samples.size() / f.seconds, percentile(samples, 0.5), percentile(samples, 0.99),
                        f.errors.count(op) ? ("  errors " + std::to_string(f.errors.at(op))).c_str() : "");
        for (const std::string& sample : f.errorSamples)
            std::printf("  error: %s\n", sample.c_str());
        std::printf("  notification of a sent version: median %.1f ms, p99 %.1f ms (%zu); to the other process: median %.1f ms, "
                    "p99 %.1f ms (%zu)\n",
                    percentile(f.notification, 0.5), percentile(f.notification, 0.99), f.notification.size(),
                    percentile(f.notificationOther, 0.5), percentile(f.notificationOther, 0.99), f.notificationOther.size());
        // 1000 ms of CPU in a second is a whole core, so dividing the milliseconds by 10 gives
        // percent: 0.5 ms is 0.05%.
        std::printf("  servers: %.1f KB resident per connected idle client, %.3f ms CPU per client per second (%.2f%% of a core)\n",
                    f.kbPerClient, f.cpuMsPerClientSecond, f.cpuMsPerClientSecond / 10);
        // A smoke run is too small and short for its times to mean anything, so its figures are
        // printed but not held against the targets.
        if (bx::bench::smokeRun())
            continue;
        const double notifyP99 = percentile(f.notification, 0.99);
        const auto sends = f.latency.find("send version");
        const double sendP99 = sends == f.latency.end() ? -1 : percentile(sends->second, 0.99);
        std::printf("  targets: no errors: %s; notification p99 %.1f ms < 500 ms: %s; send p99 %.1f ms < 1000 ms: %s\n",
                    errors == 0 && f.liveFailures == 0 ? "met" : "NOT met", notifyP99,
                    notifyP99 >= 0 && notifyP99 < 500 ? "met" : "NOT met", sendP99, sendP99 >= 0 && sendP99 < 1000 ? "met" : "NOT met");
        met = met && errors == 0 && notifyP99 >= 0 && sendP99 >= 0;
    }
    if (bx::bench::smokeRun())
        std::printf("\nSmoke run: nothing measured, no target checked.\n");
    return met || bx::bench::smokeRun();
}

} // namespace

// Two processes first, then one. A single iteration, because each is a whole run of fixed length;
// the time is the one BM_Load sets, not the time the loop took.
BENCHMARK(BM_Load)->Arg(2)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    // Each client holds a few sockets in this process: the limit goes as high as allowed.
    rlimit files{};
    // Raised before anything is started, since child processes inherit the limit and the servers
    // need many sockets too.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // Reads the limit again, as raising it may have failed. 1000 clients need about 4 * 1000 + 256
    // = 4256; with less the run still starts, with a warning.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < rlim_t(4 * Clients + 256))
        std::fprintf(stderr, "warning: %llu open files allowed; %d clients need about %d\n",
                     static_cast<unsigned long long>(files.rlim_cur), Clients, 4 * Clients + 256);
    // Makes Qt's standard paths point to test folders, so the clients do not touch the data of an
    // installed program.
    QStandardPaths::setTestModeEnabled(true);
    // Must exist before the benchmarks run: timers, processes and sockets here depend on its event
    // loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bool measured = printSummary();
    // Stops the database while the application object still exists; left to the end of the
    // program, it would be destroyed after it.
    g_cluster.reset();
    return measured ? 0 : 1;
}
