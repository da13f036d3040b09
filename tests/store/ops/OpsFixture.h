#pragma once

// A store-operations fixture: a real back end (a local cloud in a temporary folder, or a
// brixel-server process on a PostgreSQL database), the service on it, an application documents
// folder, and helpers that seed records exactly as a peer would store them (whole documents
// through toJson) and read back what the operations wrote.
//
// StoreOps runs its tests on every back end (TEST_P); LocalStoreOps is for what only the local
// cloud has, such as its folder (TEST_F).
#include "store/DBServices.h"
#include "tests/server/TestBackends.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"
#include "tests/support/TestData.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace bx::test {

class OpsBase : public ::testing::Test
{
protected:
    explicit OpsBase(BackendKind kind);
    void TearDown() override;

    [[nodiscard]] QString appDirectory() const { return m_appFolder.path(); }
    /// The peer's view of the documents: every record, past any access rule.
    [[nodiscard]] DocumentStore& store() const { return m_backend->peerStore(); }
    /// The cloud the service under test runs on.
    [[nodiscard]] CloudApp& cloud() const { return m_backend->cloud(); }
    [[nodiscard]] const Clock& clock() const { return m_backend->clock(); }
    [[nodiscard]] QString scratch() const { return m_backend->scratch(); }
    [[nodiscard]] bool onServer() const { return m_backend->kind() == BackendKind::Server; }
    /// The service acts as `uid` from here on (the server's client signs in as that user).
    void actAs(const QString& uid) { m_backend->actAs(uid); }

    // Seeding: records through `data`; these write raw documents.
    void put(const QString& collection, const QString& id, const Document& data);
    /// Changes keys of a stored document the way a faulty peer might.
    void patch(const QString& collection, const QString& id, const Document& fields);
    /// Writes a small file at `path` with its folders; write-protected as local copies are, if asked.
    static void makeFile(const QString& path, bool writeProtected = false);
    /// Stores a small object at `path` in object storage.
    void addObject(const QString& path);
    [[nodiscard]] bool objectExists(const QString& path) const;
    /// Stores the file at `path` in object storage, past any access rule.
    Status putObject(const QString& path, const QString& localFile) { return m_backend->putObject(path, localFile); }
    /// The bytes of the stored object; empty when there is none.
    [[nodiscard]] QByteArray objectBytes(const QString& path) const { return m_backend->objectBytes(path); }
    /// Every stored object's path, sorted.
    [[nodiscard]] QStringList objectPaths() const { return m_backend->objectPaths(); }

    // Reading back.
    [[nodiscard]] std::optional<Document> stored(const QString& collection, const QString& id) const;
    /// Every stored document of the collection whose `field` equals `value`, in the store's order.
    [[nodiscard]] std::vector<Document> storedWhere(const QString& collection, const QString& field, const Value& value) const;
    template <typename Record>
    [[nodiscard]] std::vector<Record> recordsWhere(const QString& collection, const QString& field, const Value& value) const
    {
        std::vector<Record> records;
        for (const auto& data : storedWhere(collection, field, value)) {
            auto record = Record::fromJson(data);
            EXPECT_TRUE(record) << record.error().text().toStdString();
            if (record)
                records.push_back(std::move(*record));
        }
        return records;
    }
    [[nodiscard]] qint64 count(const QString& collection) const;

    /// Waits until the tasks the service started without waiting have ended.
    void settle();

    // The crash-report log.
    [[nodiscard]] QStringList logLines() const;
    /// "name=value" for keys and "user=id" for the user identifier, in the order they were set.
    [[nodiscard]] QStringList context() const;
    [[nodiscard]] TempCloud* localCloud() const { return m_backend->local(); }

private:
    std::unique_ptr<TestBackend> m_backend;

protected:
    TestData data{m_backend->peerStore()};
    DBServices db;

private:
    QTemporaryDir m_appFolder;
};

class StoreOps : public OpsBase, public ::testing::WithParamInterface<BackendKind>
{
protected:
    StoreOps() : OpsBase(GetParam()) {}
};

/// Tests of what only the local cloud has; `temp` is its folder.
class LocalStoreOps : public OpsBase
{
protected:
    LocalStoreOps() : OpsBase(BackendKind::Local), temp(*localCloud()) {}
    TempCloud& temp;
};

/// Runs the parameterised tests of `Fixture` on the local cloud and on the server.
#define BRIXEL_ON_EVERY_BACKEND(Fixture)                                                                          \
    INSTANTIATE_TEST_SUITE_P(Backends, Fixture, ::testing::Values(::bx::test::BackendKind::Local, ::bx::test::BackendKind::Server), \
                             [](const auto& info) { return ::bx::test::backendName(info.param); })

} // namespace bx::test
