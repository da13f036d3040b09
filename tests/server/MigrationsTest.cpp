#include "server/Migrator.h"
#include "server/PgDocumentDatabase.h"
#include "tests/server/ServerDatabase.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using namespace bx;
using namespace bx::test;

namespace {

std::vector<int> numbers(const std::vector<Migration>& migrations)
{
    std::vector<int> list;
    for (const Migration& m : migrations)
        list.push_back(m.number);
    return list;
}

qint64 count(PgConnection& c, const QByteArray& sql)
{
    auto rows = c.exec(sql);
    if (!rows) {
        ADD_FAILURE() << rows.error().text().toStdString();
        return -1;
    }
    return rows->integer(0, 0);
}

bool tableExists(PgConnection& c, const QString& name)
{
    auto rows = c.exec("SELECT to_regclass($1) IS NOT NULL", {name});
    return rows && rows->flag(0, 0);
}

} // namespace

TEST(Migrations, ApplyOnceAndThenNothing)
{
    auto c = openConnection(sharedPgCluster().createDatabase());
    const int latest = schemaMigrations().back().number;
    EXPECT_EQ(*schemaVersion(*c), 0);

    auto first = migrateSchema(*c);
    ASSERT_TRUE(first) << first.error().text().toStdString();
    EXPECT_EQ(numbers(first->applied), numbers(schemaMigrations()));
    EXPECT_EQ(first->version, latest);
    for (const char* table : {"documents", "document_index", "change_log", "accounts", "action_codes", "mail_outbox",
                              "crash_reports", "objects", "object_chunks", "reminders"})
        EXPECT_TRUE(tableExists(*c, table)) << table;

    auto again = migrateSchema(*c);
    ASSERT_TRUE(again) << again.error().text().toStdString();
    EXPECT_TRUE(again->applied.empty());
    EXPECT_EQ(again->version, latest);
    EXPECT_EQ(count(*c, "SELECT count(*) FROM schema_migrations"), latest);
}

// Two server processes starting at once both run the migrations: one applies them, the other
// waits on the lock and then finds nothing left to do; neither fails.
TEST(Migrations, TwoProcessesAtOnceApplyEachMigrationOnce)
{
    const QString url = sharedPgCluster().createDatabase();
    auto a = openConnection(url);
    auto b = openConnection(url);
    std::optional<Result<MigrationReport>> fromA, fromB;
    std::latch start(2);
    std::thread threadA([&] {
        start.arrive_and_wait();
        fromA.emplace(migrateSchema(*a));
    });
    std::thread threadB([&] {
        start.arrive_and_wait();
        fromB.emplace(migrateSchema(*b));
    });
    threadA.join();
    threadB.join();

    ASSERT_TRUE(*fromA) << (*fromA).error().text().toStdString();
    ASSERT_TRUE(*fromB) << (*fromB).error().text().toStdString();
    EXPECT_EQ((**fromA).applied.size() + (**fromB).applied.size(), schemaMigrations().size());
    EXPECT_EQ((**fromA).version, schemaMigrations().back().number);
    EXPECT_EQ((**fromB).version, schemaMigrations().back().number);
    EXPECT_EQ(count(*a, "SELECT count(*) FROM schema_migrations"), schemaMigrations().back().number);
}

// A database made by an older program gets only the newer migrations, and keeps its data; a
// migration that fails leaves no part of itself behind.
TEST(Migrations, UpgradeKeepsDataAndAFailedMigrationLeavesNothing)
{
    const QString url = sharedPgCluster().createDatabase();
    auto c = openConnection(url);
    const std::vector<Migration> released = {schemaMigrations().front()};
    ASSERT_TRUE(migrateSchema(*c, released));
    PgDocumentDatabase documents(std::make_shared<PgPool>(url, 1));
    const Document kept{{"name", Value("kept")}};
    ASSERT_TRUE(documents.set("cases", "c1", kept));

    std::vector<Migration> upgraded = released;
    upgraded.push_back(Migration{2, "cases get a note", {"ALTER TABLE documents ADD COLUMN note text"}});
    auto upgrade = migrateSchema(*c, upgraded);
    ASSERT_TRUE(upgrade) << upgrade.error().text().toStdString();
    EXPECT_EQ(numbers(upgrade->applied), std::vector<int>({2}));
    EXPECT_EQ(upgrade->version, 2);
    EXPECT_EQ(*documents.get("cases", "c1")->data, kept);

    std::vector<Migration> broken = upgraded;
    broken.push_back(Migration{3, "half done", {"CREATE TABLE extra (x integer)", "ALTER TABLE missing ADD y integer"}});
    auto failed = migrateSchema(*c, broken);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().stackTrace().contains("migration 3")) << failed.error().stackTrace().toStdString();
    EXPECT_FALSE(tableExists(*c, "extra"));
    EXPECT_EQ(*schemaVersion(*c), 2);

    // Migrations are numbered without gaps; a list that skips one is refused before any runs.
    auto gap = migrateSchema(*c, {Migration{2, "no first", {"SELECT 1"}}});
    ASSERT_FALSE(gap);
    EXPECT_EQ(gap.error().code, QStringLiteral("invalid-argument"));
}
