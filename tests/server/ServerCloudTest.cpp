#include "tests/server/ServerProcess.h"

#include "store/cloud/server/WireProtocol.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QCborArray>
#include <QFile>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

Document sample(const QString& owner)
{
    return Document{
        {"participants", Value::textList({owner})},
        {"text", Value("Grüße 漢字")},
        {"sql", Value("x'); DROP TABLE documents; --")},
        {"big", Value(qint64(9007199254740993))},
        {"negative", Value(-42)},
        {"wholeReal", Value(3.0)},
        {"flag", Value(false)},
        {"nothing", Value()},
        {"when", Value(Timestamp::fromMicros(1709647629120456))},
        {"list", Value(ValueList{Value("a"), Value(1), Value(true)})},
        {"map", Value(ValueMap{{"inner", Value(ValueList{})}})},
    };
}

class ServerCloudTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.running()); }

    /// A new client signed up as `email`.
    std::unique_ptr<ServerCloud> signedUp(const QString& email)
    {
        auto client = server.client();
        auto account = await(client->auth().createAccount(email, QStringLiteral("a-password")));
        EXPECT_TRUE(account) << account.error().text().toStdString();
        return client;
    }

    QString uidOf(CloudApp& app) { return await(app.auth().currentAccount())->uid; }

    ServerProcess server;
};

} // namespace

TEST_F(ServerCloudTest, StoreOperationsKeepEveryValueTypeExactly)
{
    auto ann = signedUp("ann@example.org");
    const QString uid = uidOf(*ann);
    DocumentStore& store = ann->store();
    auto id = await(store.newDocumentId("cases"));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 20);

    ASSERT_TRUE(await(store.set("cases", *id, sample(uid))));
    auto read = await(store.get("cases", *id));
    ASSERT_TRUE(read && read->exists());
    EXPECT_EQ(*read->data, sample(uid)); // SQL text included, verbatim
    EXPECT_EQ(read->data->at("wholeReal").type(), Value::Type::Real);
    EXPECT_FALSE(await(store.get("cases", "missing"))->exists());

    ASSERT_TRUE(await(store.update("cases", *id, Document{{"flag", Value(true)}})));
    auto changed = await(store.updateIf("cases", *id, *read->data, Document{{"text", Value("stale")}}));
    ASSERT_TRUE(changed);
    EXPECT_FALSE(*changed); // the document changed since it was read
    auto fresh = await(store.get("cases", *id));
    auto written = await(store.updateIf("cases", *id, *fresh->data, Document{{"text", Value("fresh")}}));
    ASSERT_TRUE(written);
    EXPECT_TRUE(*written);
    auto missing = await(store.update("cases", "nothing-here", Document{{"flag", Value(true)}}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "not-found");

    auto found = await(store.query(Query{"cases", {Condition::contains("participants", uid)}, {}}));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().data->at("text"), Value("fresh"));

    ASSERT_TRUE(await(store.remove("cases", *id)));
    EXPECT_FALSE(await(store.get("cases", *id))->exists());
}

TEST_F(ServerCloudTest, SignUpSignInKeptSessionsAndSecondInstances)
{
    auto ann = signedUp("ann@example.org");
    auto again = await(server.client()->auth().createAccount("ann@example.org", "another-password"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "email-already-in-use");

    auto other = server.client();
    auto wrong = await(other->auth().signIn("ann@example.org", "not-the-password"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code, "wrong-password");
    EXPECT_FALSE(await(other->auth().currentAccount()));
    ASSERT_TRUE(await(other->auth().signIn("ann@example.org", "a-password")));

    // A secondary instance has a sign-in of its own.
    auto second = ann->createSecondaryInstance();
    EXPECT_FALSE(await(second->auth().currentAccount()));
    auto token = await(ann->auth().keepSession());
    ASSERT_TRUE(token);
    auto resumed = await(second->auth().resumeSession(*token));
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->uid, uidOf(*ann));
    auto verified = await(second->auth().isEmailVerified(*resumed));
    ASSERT_TRUE(verified);
    EXPECT_FALSE(*verified);

    // Signing out ends the kept session everywhere; the other sign-in stays.
    ASSERT_TRUE(await(ann->auth().signOut()));
    auto ended = await(server.client()->auth().resumeSession(*token));
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().code, "session-expired");
    EXPECT_TRUE(await(other->store().newDocumentId("cases")));

    // A new password ends the old session and gives this instance a new one.
    auto otherToken = *await(other->auth().keepSession());
    ASSERT_TRUE(await(other->auth().changePassword("a-new-password")));
    EXPECT_FALSE(await(server.client()->auth().resumeSession(otherToken)));
    EXPECT_TRUE(await(other->store().newDocumentId("cases")));
    EXPECT_TRUE(await(server.client()->auth().signIn("ann@example.org", "a-new-password")));
}

TEST_F(ServerCloudTest, ObjectsTravelInChunksAndAppearOnlyWhole)
{
    auto ann = signedUp("ann@example.org");
    const QString uid = uidOf(*ann);
    ASSERT_TRUE(await(ann->store().set("cases", "C1", Document{{"participants", Value::textList({uid})}})));
    ASSERT_TRUE(await(ann->store().set(
        "versions", "V1",
        Document{{"caseId", Value("C1")}, {"draft", Value(true)}, {"participants", Value::textList({uid})}})));

    // Two and a half chunks, with a pattern that shows a misplaced chunk.
    QByteArray bytes(wire::MaxChunkBytes * 5 / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7 + i / 4096) & 0xff);
    const QString local = server.scratch() + "/package.bin";
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    auto stored = await(ann->storage().upload("Root/C1/V1/doc.encrypted", local));
    ASSERT_TRUE(stored) << stored.error().text().toStdString();
    const QString back = server.scratch() + "/back.bin";
    ASSERT_TRUE(await(ann->storage().download("Root/C1/V1/doc.encrypted", back)));
    QFile read(back);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_TRUE(read.readAll() == bytes);

    auto missing = await(ann->storage().download("Root/C1/V1/none", server.scratch() + "/none.bin"));
    EXPECT_FALSE(missing);
    EXPECT_FALSE(QFile::exists(server.scratch() + "/none.bin"));
    ASSERT_TRUE(await(ann->storage().remove("Root/C1/V1/doc.encrypted")));
    EXPECT_FALSE(await(ann->storage().download("Root/C1/V1/doc.encrypted", back)));

    for (const char* path : {"Root/C1/../V1/x", "Root/C1//x", "Root\\C1\\V1\\x", "Root/C1/V1/./x"}) {
        auto refused = await(ann->storage().upload(QString::fromUtf8(path), local));
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().code, "invalid-path") << path;
    }
}

TEST_F(ServerCloudTest, LiveQuerySeesAnotherClientsWrite)
{
    auto ann = signedUp("ann@example.org");
    const QString uid = uidOf(*ann);
    auto annElsewhere = server.client();
    ASSERT_TRUE(await(annElsewhere->auth().signIn("ann@example.org", "a-password")));

    auto live = ann->store().listen(Query{"cases", {Condition::contains("participants", uid)}, {}});
    std::vector<QueryResult> changes;
    QObject::connect(live.get(), &LiveQuery::changed, [&](const QueryResult& r) { changes.push_back(r); });
    ASSERT_TRUE(waitUntil([&] { return changes.size() == 1; }));
    EXPECT_TRUE(changes.at(0).empty());

    ASSERT_TRUE(await(annElsewhere->store().set("cases", "C1", sample(uid))));
    ASSERT_TRUE(waitUntil([&] { return changes.size() == 2; }));
    const QueryResult result = changes.at(1);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(*result.front().data, sample(uid));
}

TEST_F(ServerCloudTest, RefusesForgedTokensOversizedAndMalformedBodies)
{
    auto ann = signedUp("ann@example.org");
    const QByteArray idRequest = wire::encode(QCborMap{{wire::key::Collection, "cases"}});

    auto [forged, forgedBody] = rawPost(server.url(), wire::path::NewId, idRequest, "not-a-session-token");
    EXPECT_EQ(forged, 401);
    EXPECT_EQ(wire::toError(QCborValue::fromCbor(forgedBody), {}).code, "session-expired");
    auto [anonymous, anonymousBody] = rawPost(server.url(), wire::path::NewId, idRequest);
    EXPECT_EQ(anonymous, 401);
    EXPECT_EQ(wire::toError(QCborValue::fromCbor(anonymousBody), {}).code, "unauthenticated");

    const QByteArray token = await(ann->auth().keepSession())->toUtf8();
    auto [tooLarge, tooLargeBody] =
        rawPost(server.url(), wire::path::Set, QByteArray(wire::DefaultMaxBodyBytes + 1, 'x'), token);
    EXPECT_EQ(tooLarge, 413);
    EXPECT_EQ(wire::toError(QCborValue::fromCbor(tooLargeBody), {}).code, "too-large");

    for (const QByteArray& body : {QByteArray("\xa1\x61"), QByteArray("not cbor at all"), QByteArray("\x01"),
                                   idRequest + QByteArray("\x01")}) {
        auto [status, answer] = rawPost(server.url(), wire::path::NewId, body, token);
        EXPECT_EQ(status, 400) << body.toHex().toStdString();
        EXPECT_EQ(wire::toError(QCborValue::fromCbor(answer), {}).code, "malformed");
    }
    // The server still serves after all that.
    EXPECT_TRUE(await(ann->store().newDocumentId("cases")));
}

TEST_F(ServerCloudTest, WithoutAServerOperationsFailWithNetwork)
{
    ServerCloudOptions options;
    // Port 9 (discard) on loopback: nothing listens there on a test machine, and a second
    // address shows that every address is tried.
    options.urls = {QUrl("http://127.0.0.1:9"), QUrl("http://[::1]:9")};
    ServerCloud cloud(options);
    auto signedIn = await(cloud.auth().signIn("ann@example.org", "a-password"));
    ASSERT_FALSE(signedIn);
    EXPECT_EQ(signedIn.error().code, "network");
    EXPECT_FALSE(await(cloud.auth().currentAccount()));
    auto written = await(cloud.store().set("cases", "C1", Document{}));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, "network");

    // A failed address gives way to the next one that answers.
    options.urls = {QUrl("http://127.0.0.1:9"), server.url()};
    ServerCloud failover(options);
    EXPECT_TRUE(await(failover.auth().createAccount("bob@example.org", "a-password")));

    options.urls = {QUrl("http://example.org")};
    EXPECT_TRUE(ServerCloud::checkOptions(options)); // plain HTTP only on loopback
}
