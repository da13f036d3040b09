#include "OpsFixture.h"

#include "store/cloud/local/LocalObjectStorage.h"

#include <QFile>
#include <QFileInfo>

namespace bx::test {

StoreOps::StoreOps() : db(temp.cloud(), temp.clock()) {}

void StoreOps::TearDown()
{
    settle();
}

void StoreOps::put(const QString& collection, const QString& id, const Document& data)
{
    Status written = await(store().set(collection, id, data));
    ASSERT_TRUE(written) << written.error().text().toStdString();
}

void StoreOps::patch(const QString& collection, const QString& id, const Document& fields)
{
    Status written = await(store().update(collection, id, fields));
    ASSERT_TRUE(written) << written.error().text().toStdString();
}

BXUser StoreOps::addUser(const QString& id, const QString& firstName, const QString& lastName, const QString& email)
{
    BXUser u;
    u.userId = id;
    u.created = Timestamp::fromMicros(1709640000000000);
    u.lastLogin = u.created;
    u.firstName = firstName;
    u.lastName = lastName;
    u.country = "Germany";
    u.email = email.isEmpty() ? id + "@example.invalid" : email;
    u.company = "-";
    u.telephone = "-";
    u.language = "en";
    put(DBServices::Users, id, u.toJson());
    return u;
}

BXCase StoreOps::addCase(const QString& id, const QString& name, const QStringList& participants, bool open,
                         const QString& lastVersion)
{
    BXCase c;
    c.caseId = id;
    c.lastVersion = lastVersion;
    c.name = name;
    c.keywords = name.split(' ');
    c.created = Timestamp::fromMicros(1709640000000000);
    c.updated = c.created;
    c.open = open;
    c.locked = false;
    c.lockOwner = "-";
    c.participants = participants;
    put(DBServices::Cases, id, c.toJson());
    return c;
}

BXVersion StoreOps::addVersion(const QString& id, const QString& caseId, const QString& author,
                               const QStringList& participants, bool draft)
{
    BXVersion v;
    v.versionId = id;
    v.caseId = caseId;
    v.published = Timestamp::fromMicros(1709647629120000);
    v.name = author;
    v.note = "";
    v.keywords = author.split(' ');
    v.draft = draft;
    v.participants = participants;
    put(DBServices::Versions, id, v.toJson());
    return v;
}

BXVersionDocument StoreOps::addDocument(const QString& id, const QString& caseId, const QString& versionId,
                                        const QString& name, const QString& extension, qint64 size, qint64 status,
                                        const QString& reference)
{
    BXVersionDocument d;
    d.versionDocumentId = id;
    d.caseId = caseId;
    d.versionId = versionId;
    d.name = name;
    d.extension = extension;
    d.reference = reference;
    d.created = Timestamp::fromMicros(1709647629120000);
    d.lastUpdated = Timestamp::fromMicros(1709000000123456);
    d.size = size;
    d.origin = id;
    d.status = status;
    d.orgStatus = status == DocumentStatus::Removed ? DocumentStatus::Added : status;
    put(DBServices::VersionDocuments, id, d.toJson());
    return d;
}

BXVersionUser StoreOps::addRecipient(const QString& id, const QString& caseId, const QString& versionId,
                                     const QString& userId, bool sender, bool read, qint64 status)
{
    BXVersionUser r;
    r.id = id;
    r.userId = userId;
    r.caseId = caseId;
    r.versionId = versionId;
    r.sender = sender;
    r.received = Timestamp::fromMicros(1709647629120000);
    r.read = read;
    r.status = status;
    r.orgStatus = status == RecipientStatus::Removed ? RecipientStatus::Added : status;
    put(DBServices::VersionUsers, id, r.toJson());
    return r;
}

void StoreOps::addObject(const QString& path)
{
    const QString file = temp.scratch() + "/object.bin";
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write("package bytes");
    out.close();
    auto stored = await(temp.cloud().storage().upload(path, file));
    ASSERT_TRUE(stored) << stored.error().text().toStdString();
}

bool StoreOps::objectExists(const QString& path) const
{
    auto file = temp.cloud().objects().objectFile(path);
    return file && QFileInfo::exists(*file);
}

std::optional<Document> StoreOps::stored(const QString& collection, const QString& id) const
{
    auto snapshot = await(store().get(collection, id));
    EXPECT_TRUE(snapshot) << snapshot.error().text().toStdString();
    return snapshot ? snapshot->data : std::nullopt;
}

std::vector<Document> StoreOps::storedWhere(const QString& collection, const QString& field, const Value& value) const
{
    auto found = await(store().query(Query{collection, {Condition::equals(field, value)}, {}}));
    EXPECT_TRUE(found) << found.error().text().toStdString();
    std::vector<Document> documents;
    if (found)
        for (auto& snapshot : *found)
            documents.push_back(snapshot.data.value_or(Document{}));
    return documents;
}

qint64 StoreOps::count(const QString& collection) const
{
    auto found = await(store().query(Query{collection, {}, {}}));
    EXPECT_TRUE(found);
    return found ? static_cast<qint64>(found->size()) : -1;
}

void StoreOps::settle()
{
    EXPECT_TRUE(waitUntil([this] { return db.detachedTasksRunning() == 0; }));
}

QStringList StoreOps::logLines() const
{
    QStringList lines;
    for (const auto& e : temp.crashEntries())
        if (e["type"].toString() == "log")
            lines << e["line"].toString();
    return lines;
}

QStringList StoreOps::context() const
{
    QStringList entries;
    for (const auto& e : temp.crashEntries()) {
        if (e["type"].toString() == "key")
            entries << e["name"].toString() + "=" + e["value"].toString();
        else if (e["type"].toString() == "user")
            entries << "user=" + e["id"].toString();
    }
    return entries;
}

} // namespace bx::test
