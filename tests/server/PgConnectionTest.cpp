#include "server/PgConnection.h"
#include "tests/server/ServerDatabase.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

class PgConnectionTest : public ::testing::Test
{
protected:
    std::unique_ptr<PgConnection> connection = openConnection(sharedPgCluster().createDatabase());
};

} // namespace

// Each kind of parameter goes to the server and back unchanged, whatever it holds.
TEST_F(PgConnectionTest, ParametersComeBackExactly)
{
    const QString sqlText = QStringLiteral("'); DROP TABLE documents; -- Grüße 漢字 \\x00");
    const QByteArray binary("\0\x01\xff'\"\\", 6);
    const Timestamp when = Timestamp::fromMicros(1709647629120456);

    auto texts = connection->exec("SELECT $1, $2", {sqlText, PgParam::text("")});
    ASSERT_TRUE(texts) << texts.error().text().toStdString();
    EXPECT_EQ(texts->text(0, 0), sqlText);
    EXPECT_EQ(texts->text(0, 1), QString());
    EXPECT_FALSE(texts->isNull(0, 1));

    auto others = connection->exec("SELECT $1, $2, $3, $4, $5, $6, $7::text",
                                   {PgParam::bytes(binary), PgParam::integer(std::numeric_limits<qint64>::min()),
                                    PgParam::integer(std::numeric_limits<qint64>::max()), PgParam::flag(true),
                                    PgParam::flag(false), PgParam::timestamp(when), PgParam::null()});
    ASSERT_TRUE(others) << others.error().text().toStdString();
    EXPECT_EQ(others->bytes(0, 0), binary);
    EXPECT_EQ(others->integer(0, 1), std::numeric_limits<qint64>::min());
    EXPECT_EQ(others->integer(0, 2), std::numeric_limits<qint64>::max());
    EXPECT_TRUE(others->flag(0, 3));
    EXPECT_FALSE(others->flag(0, 4));
    EXPECT_EQ(others->timestamp(0, 5), when);
    EXPECT_TRUE(others->isNull(0, 6));

    auto arrays = connection->exec("SELECT t, i, b FROM unnest($1::text[], $2::bigint[], $3::bytea[]) AS u(t, i, b)",
                                   {PgParam::textArray({sqlText, "b"}), PgParam::integerArray({-1, 1LL << 40}),
                                    PgParam::bytesArray({binary, QByteArray()})});
    ASSERT_TRUE(arrays) << arrays.error().text().toStdString();
    ASSERT_EQ(arrays->size(), 2);
    EXPECT_EQ(arrays->text(0, 0), sqlText);
    EXPECT_EQ(arrays->integer(1, 1), 1LL << 40);
    EXPECT_EQ(arrays->bytes(0, 2), binary);
    EXPECT_EQ(arrays->bytes(1, 2), QByteArray());
    auto empty = connection->exec("SELECT count(*) FROM unnest($1::text[])", {PgParam::textArray({})});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->integer(0, 0), 0);
}

// A failed statement says what failed and why, in terms of the schema, and never repeats a
// value it was given: values may be passwords, addresses or documents.
TEST_F(PgConnectionTest, ErrorsNameTheFailureButNeverAValue)
{
    const QString secret = QStringLiteral("secret-4f1c9e");
    ASSERT_TRUE(connection->exec("CREATE TABLE items (k text PRIMARY KEY, n integer NOT NULL)"));
    ASSERT_TRUE(connection->exec("INSERT INTO items VALUES ($1, 1)", {secret}));

    struct Case
    {
        const char* name;
        QByteArray sql;
        PgParams params;
        QString code;
        QString mentions;
    };
    const std::vector<Case> cases = {
        {"value of the wrong type", "SELECT $1::integer", {secret}, "internal", "22P02"},
        {"unique violation", "INSERT INTO items VALUES ($1, 2)", {secret}, "already-exists", "items_pkey"},
        {"not-null violation", "INSERT INTO items VALUES ($1 || 'x', NULL)", {secret}, "internal", "column n"},
        {"unknown column", "SELECT missing FROM items WHERE k = $1", {secret}, "internal", "\"missing\" does not exist"},
        {"division by zero", "SELECT 1 / 0 FROM items WHERE k = $1", {secret}, "internal", "22012"},
    };
    for (const Case& c : cases) {
        auto result = connection->exec(c.sql, c.params);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().code, c.code) << c.name;
        const QString everything = result.error().text() + result.error().stackTrace();
        EXPECT_TRUE(everything.contains(c.mentions)) << c.name << ": " << everything.toStdString();
        EXPECT_FALSE(everything.contains(secret)) << c.name << ": " << everything.toStdString();
    }
}

// Work that fails leaves nothing behind; work that quietly ignores a failed statement is a
// failure too, since the server has aborted the transaction.
TEST_F(PgConnectionTest, TransactionsCommitAllOrNothing)
{
    ASSERT_TRUE(connection->exec("CREATE TABLE items (k text PRIMARY KEY)"));
    auto insert = [](const char* key) {
        return [key](PgConnection& c) -> Status {
            if (auto done = c.exec("INSERT INTO items VALUES ($1)", {key}); !done)
                return done.error();
            return {};
        };
    };
    EXPECT_TRUE(connection->transaction(insert("kept")));
    Status refused = connection->transaction([&](PgConnection& c) -> Status {
        (void)insert("undone")(c);
        return Error("the work changed its mind", "invalid-argument");
    });
    EXPECT_EQ(refused.error().code, QStringLiteral("invalid-argument"));
    Status ignored = connection->transaction([&](PgConnection& c) -> Status {
        (void)insert("ignored")(c);
        (void)insert("kept")(c); // fails: the key exists
        return {};
    });
    EXPECT_FALSE(ignored);
    EXPECT_FALSE(connection->inTransaction());

    auto keys = connection->exec("SELECT string_agg(k, ',' ORDER BY k) FROM items");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->text(0, 0), QStringLiteral("kept"));
}

TEST(PgConnectionOpen, UnreachableServerOrBadAddressIsAClearErrorWithoutThePassword)
{
    const struct
    {
        QString url;
        QString code;
    } cases[] = {
        {QStringLiteral("postgresql://postgres:pa55word@127.0.0.1:%1/none").arg(sharedPgCluster().port()), "unavailable"},
        {QStringLiteral("postgresql://postgres:pa55word@127.0.0.1:1/none"), "unavailable"},
        {QStringLiteral("postgresql://postgres:pa55word@127.0.0.1:%zz/none"), "invalid-argument"},
        {QStringLiteral("host=127.0.0.1 password=pa55word port"), "invalid-argument"},
    };
    for (const auto& c : cases) {
        auto opened = PgConnection::open(c.url);
        ASSERT_FALSE(opened) << c.url.toStdString();
        EXPECT_EQ(opened.error().code, c.code) << c.url.toStdString();
        EXPECT_FALSE(opened.error().text().contains("pa55word")) << opened.error().text().toStdString();
    }
}
