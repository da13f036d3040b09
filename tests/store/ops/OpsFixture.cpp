/*
 * Seeds and reads back documents through the back end's peer store, while db, the service under
 * test, runs on the same back end's cloud. A test puts records in with put, patch or addObject,
 * calls db, then checks the outcome with stored, storedWhere or count. The helpers wait for the
 * store's answer, and a failed write or query marks the test as failed. Crash-report entries are
 * filtered into log lines and context entries.
 */
#include "OpsFixture.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace bx::test {

// m_backend is declared before data and db in the class, so it exists when both are built from it
// and is destroyed after them.
OpsBase::OpsBase(BackendKind kind) : m_backend(TestBackend::make(kind)), db(m_backend->cloud(), m_backend->clock()) {}

void OpsBase::TearDown()
{
    // Tasks the service left running could still use db, which is destroyed once the test has been
    // torn down.
    settle();
}

void OpsBase::put(const QString& collection, const QString& id, const Document& data)
{
    Status written = await(store().set(collection, id, data));
    // ASSERT returns from this helper only: the test is marked failed, but its next statement
    // still runs.
    ASSERT_TRUE(written) << written.error().text().toStdString();
}

void OpsBase::patch(const QString& collection, const QString& id, const Document& fields)
{
    Status written = await(store().update(collection, id, fields));
    ASSERT_TRUE(written) << written.error().text().toStdString();
}

void OpsBase::makeFile(const QString& path, bool writeProtected)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("content");
    file.close();
    if (writeProtected) {
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    }
}

void OpsBase::addObject(const QString& path)
{
    const QString file = scratch() + "/object.bin";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write("package bytes");
    out.close();
    Status stored = m_backend->putObject(path, file);
    ASSERT_TRUE(stored) << stored.error().text().toStdString();
}

bool OpsBase::objectExists(const QString& path) const
{
    return m_backend->objectExists(path);
}

std::optional<Document> OpsBase::stored(const QString& collection, const QString& id) const
{
    auto snapshot = await(store().get(collection, id));
    EXPECT_TRUE(snapshot) << snapshot.error().text().toStdString();
    // A failed read gives nullopt just as absent data does; the EXPECT above tells the two apart.
    return snapshot ? snapshot->data : std::nullopt;
}

std::vector<Document> OpsBase::storedWhere(const QString& collection, const QString& field, const Value& value) const
{
    auto found = await(store().query(Query{collection, {Condition::equals(field, value)}, {}}));
    EXPECT_TRUE(found) << found.error().text().toStdString();
    std::vector<Document> documents;
    if (found)
        for (auto& snapshot : *found)
            documents.push_back(snapshot.data.value_or(Document{}));
    return documents;
}

qint64 OpsBase::count(const QString& collection) const
{
    auto found = await(store().query(Query{collection, {}, {}}));
    EXPECT_TRUE(found);
    // A failed query gives -1, so a test expecting 0 cannot mistake it for an empty collection.
    return found ? static_cast<qint64>(found->size()) : -1;
}

void OpsBase::settle()
{
    EXPECT_TRUE(waitUntil([this] { return db.detachedTasksRunning() == 0; }));
}

QStringList OpsBase::logLines() const
{
    QStringList lines;
    for (const auto& e : m_backend->crashEntries())
        if (e["type"].toString() == "log")
            lines << e["line"].toString();
    return lines;
}

QStringList OpsBase::context() const
{
    QStringList entries;
    for (const auto& e : m_backend->crashEntries()) {
        if (e["type"].toString() == "key")
            entries << e["name"].toString() + "=" + e["value"].toString();
        else if (e["type"].toString() == "user")
            entries << "user=" + e["id"].toString();
    }
    return entries;
}

} // namespace bx::test
