/*
 * Puts two back ends behind one interface so that the same test can run on either. The local one
 * hands everything to a temporary cloud in this process. The server one has two routes to one
 * PostgreSQL database: the services under test go through a client and a real server process,
 * while seeding and checking go straight to the database through a pool and a store. A failed
 * set-up throws from the constructor, so make() gives either a working back end or an exception.
 */
#include "TestBackends.h"

#include "server/PgAccounts.h"
#include "server/PgObjects.h"
#include "server/PgPool.h"
#include "store/SystemClock.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/local/LocalObjectStorage.h"
#include "store/cloud/server/ServerCrashReports.h"
#include "tests/server/ServerDatabase.h"
#include "tests/server/ServerProcess.h"
#include "tests/support/TempCloud.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>

#include <stdexcept>

namespace bx::test {

std::string backendName(BackendKind kind)
{
    return kind == BackendKind::Local ? "Local" : "Server";
}

namespace {

class LocalBackend : public TestBackend
{
public:
    [[nodiscard]] BackendKind kind() const override { return BackendKind::Local; }
    CloudApp& cloud() override { return m_temp.cloud(); }
    DocumentStore& peerStore() override { return m_temp.cloud().store(); }
    Status putObject(const QString& path, const QString& localFile) override
    {
        auto stored = await(m_temp.cloud().storage().upload(path, localFile));
        return stored ? Status() : Status(stored.error());
    }
    bool objectExists(const QString& path) override
    {
        // A path that yields no file name counts as absent, just like a file that is not there.
        auto file = m_temp.cloud().objects().objectFile(path);
        return file && QFile::exists(*file);
    }
    QByteArray objectBytes(const QString& path) override
    {
        auto file = m_temp.cloud().objects().objectFile(path);
        QFile in(file ? *file : QString());
        return file && in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    QStringList objectPaths() override
    {
        // Object files lie below the folder's "objects" under their paths.
        const QString root = m_temp.folder() + QStringLiteral("/objects/");
        QStringList paths;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // The root ends in a slash, so cutting its length leaves the bare object path:
        // "<root>a/b.pdf" becomes "a/b.pdf". The iterator promises no order, hence the sort
        // afterwards.
        while (it.hasNext())
            paths << it.next().mid(root.size());
        paths.sort();
        return paths;
    }
    QList<QJsonObject> crashEntries() override { return m_temp.crashEntries(); }
    // Nothing to do: cloud() and peerStore() use the same local store, whoever the user is.
    void actAs(const QString&) override {}
    [[nodiscard]] const Clock& clock() const override { return m_temp.clock(); }
    [[nodiscard]] QString scratch() const override { return m_temp.scratch(); }
    TempCloud* local() override { return &m_temp; }

private:
    TempCloud m_temp;
};

constexpr auto Password = "a-password-of-the-tests";

class ServerBackendForTests : public TestBackend
{
public:
    // The database is created and migrated by the first initialiser, because the pool, the store
    // and the server process all need its URL. The constructor ends signed in as "u1", so a test
    // that does not call actAs() works as that user.
    ServerBackendForTests()
        : m_database(migratedDatabase()), m_pool(std::make_shared<PgPool>(m_database, 2)),
          m_accounts(m_pool, PgAccounts::Options{.fastHash = true}), m_objects(m_pool), m_store(openStore(m_database)),
          m_server(m_database)
    {
        if (!m_server.running())
            throw std::runtime_error("brixel-server did not start");
        m_client = m_server.client();
        actAs(QStringLiteral("u1"));
    }

    ~ServerBackendForTests() override
    {
        // The client's requests end before the server process does.
        m_client.reset();
    }

    [[nodiscard]] BackendKind kind() const override { return BackendKind::Server; }
    CloudApp& cloud() override { return *m_client; }
    DocumentStore& peerStore() override { return *m_store; }

    Status putObject(const QString& path, const QString& localFile) override
    {
        // Writes through the pool and not through the client, so neither the server process nor
        // the signed-in user plays a part.
        PgObjectStorage storage(m_pool, 1);
        auto stored = await(storage.upload(path, localFile));
        return stored ? Status() : Status(stored.error());
    }

    bool objectExists(const QString& path) override { return m_objects.info(path).ok(); }

    QByteArray objectBytes(const QString& path) override
    {
        auto info = m_objects.info(path);
        if (!info)
            return {};
        QByteArray bytes;
        // Each read starts where the bytes so far end, and names the generation seen by info().
        // With a size of 6 and parts of 4 and 2, the reads start at 0 and 4. A failed or empty
        // part gives up with an empty result, which also keeps the loop from running forever.
        while (bytes.size() < info->size) {
            auto part = m_objects.read(path, bytes.size(), info->generation);
            if (!part || part->isEmpty())
                return {};
            bytes += *part;
        }
        return bytes;
    }

    QStringList objectPaths() override
    {
        auto db = m_pool->acquire();
        // A failure to get a connection is turned into a failed row result, so the one check below
        // covers both.
        auto rows = db ? (*db)->exec("SELECT path FROM objects WHERE complete AND target IS NULL ORDER BY path")
                       : Result<PgRows>(db.error());
        if (!rows)
            throw std::runtime_error(rows.error().text().toStdString());
        QStringList paths;
        for (int i = 0; i < rows->size(); ++i)
            paths << rows->text(i, 0);
        return paths;
    }

    QList<QJsonObject> crashEntries() override
    {
        // The client sends its reports in the background; without waiting for it to become idle,
        // the query could run before the last ones are stored.
        auto* reports = dynamic_cast<ServerCrashReports*>(&m_client->crashReports());
        if (reports)
            waitUntil([reports] { return reports->idle(); });
        QList<QJsonObject> entries;
        auto db = m_pool->acquire();
        if (!db)
            throw std::runtime_error(db.error().text().toStdString());
        auto rows = (*db)->exec("SELECT kind, text FROM crash_reports ORDER BY id");
        if (!rows)
            throw std::runtime_error(rows.error().text().toStdString());
        for (int i = 0; i < rows->size(); ++i) {
            const QString kind = rows->text(i, 0);
            const QString text = rows->text(i, 1);
            if (kind == QLatin1String("log")) {
                entries.append({{"type", "log"}, {"line", text}});
            } else if (kind == QLatin1String("key")) {
                // Splits at the first equals sign, so a value may contain more of them: "a=b=c"
                // gives the name "a" and the value "b=c".
                const qsizetype at = text.indexOf(QLatin1Char('='));
                entries.append({{"type", "key"}, {"name", text.left(at)}, {"value", text.mid(at + 1)}});
            } else if (kind == QLatin1String("user")) {
                entries.append({{"type", "user"}, {"id", text}});
            } else {
                // Any remaining kind is listed as an error; the kind "fatal" differs just by its
                // flag.
                entries.append({{"type", "error"}, {"error", text}, {"fatal", kind == QLatin1String("fatal")}});
            }
        }
        return entries;
    }

    void actAs(const QString& uid) override
    {
        const QString email = uid + QStringLiteral("@accounts.example.org");
        // Remembers the accounts already made, so switching back to an earlier user signs in
        // without adding the account a second time.
        if (!m_made.contains(uid)) {
            auto added = m_accounts.addAccount(email, QString::fromLatin1(Password), true);
            if (!added)
                throw std::runtime_error(added.error().text().toStdString());
            // The tests' records name their users by short ids; the account takes the user's.
            auto db = m_pool->acquire();
            if (!db || !(*db)->exec("UPDATE accounts SET uid = $1 WHERE uid = $2", {uid, added->uid}))
                throw std::runtime_error("cannot name the account");
            // Noted after both the account and its uid are in place; a failure before this throws
            // and leaves the uid unmarked.
            m_made.insert(uid);
        }
        // Comes last, when the account already carries the test's uid, and runs on each call, also
        // for a user seen before.
        auto signedIn = await(m_client->auth().signIn(email, QString::fromLatin1(Password)));
        if (!signedIn)
            throw std::runtime_error(signedIn.error().text().toStdString());
    }

    [[nodiscard]] const Clock& clock() const override { return m_clock; }
    [[nodiscard]] QString scratch() const override { return m_scratch.path(); }

private:
    // Members are initialised in this order and destroyed in reverse: the URL must come first and
    // the pool before what is built on it, while the client, declared after the server, goes
    // before it.
    QString m_database;
    std::shared_ptr<PgPool> m_pool;
    PgAccounts m_accounts;
    PgObjects m_objects;
    std::unique_ptr<PgDocumentStore> m_store;
    ServerProcess m_server;
    std::unique_ptr<ServerCloud> m_client;
    QSet<QString> m_made;
    SystemClock m_clock;
    QTemporaryDir m_scratch;
};

} // namespace

std::unique_ptr<TestBackend> TestBackend::make(BackendKind kind)
{
    if (kind == BackendKind::Local)
        return std::make_unique<LocalBackend>();
    return std::make_unique<ServerBackendForTests>();
}

} // namespace bx::test
