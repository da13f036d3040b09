#pragma once

// A store-operations fixture: a real local cloud in a temporary folder, the service on it, an
// application documents folder, and helpers that seed records exactly as a peer would store
// them (whole documents through toJson) and read back what the operations wrote.
#include "store/DBServices.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"
#include "tests/support/TestData.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace bx::test {

class StoreOps : public ::testing::Test
{
protected:
    StoreOps();
    void TearDown() override;

    [[nodiscard]] QString appDirectory() const { return m_appFolder.path(); }
    [[nodiscard]] DocumentStore& store() const { return temp.cloud().store(); }

    // Seeding: records through `data`; these write raw documents.
    void put(const QString& collection, const QString& id, const Document& data);
    /// Changes keys of a stored document the way a faulty peer might.
    void patch(const QString& collection, const QString& id, const Document& fields);
    /// Writes a small file at `path` with its folders; write-protected as local copies are, if asked.
    static void makeFile(const QString& path, bool writeProtected = false);
    /// Stores a small object at `path` in object storage.
    void addObject(const QString& path);
    [[nodiscard]] bool objectExists(const QString& path) const;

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

    TempCloud temp;
    TestData data{temp.cloud().store()};
    DBServices db;

private:
    QTemporaryDir m_appFolder;
};

} // namespace bx::test
