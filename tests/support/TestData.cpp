/*
 * Builds store records from field structs and, on request, writes them to a document store for
 * tests. The static make functions fill a record without touching the store, while the member
 * functions pass the made record to stored, which hands its JSON to put and then returns the
 * record. The overloads that take a version first copy its ids and publishing time into the
 * fields, then go the same way. Writes block until the store has answered, so records are in place
 * in the order a test calls for them.
 */
#include "TestData.h"

#include "store/DBServices.h"
#include "store/cloud/DocumentStore.h"
#include "tests/support/TempCloud.h"

#include <stdexcept>

namespace bx::test {

TestData::TestData(DocumentStore& store) : m_store(store) { }

BXUser TestData::make(const UserFields& fields)
{
    BXUser u;
    u.userId = fields.id;
    u.created = fields.created;
    u.lastLogin = fields.created;
    u.firstName = fields.firstName;
    u.lastName = fields.lastName;
    u.country = fields.country;
    u.email = fields.email.isEmpty() ? fields.id + QStringLiteral("@example.com") : fields.email;
    u.company = fields.company;
    u.telephone = fields.telephone;
    u.guest = fields.guest;
    u.language = fields.language;
    return u;
}

BXCase TestData::make(const CaseFields& fields)
{
    BXCase c;
    c.caseId = fields.id;
    c.lastVersion = fields.lastVersion;
    c.name = fields.name;
    // Splitting keeps empty parts: "Contract review" gives two keywords, but two blanks in a row
    // add an empty keyword, and an empty name gives a list holding one empty string.
    c.keywords = fields.name.split(QLatin1Char(' '));
    c.created = fields.created;
    c.updated = fields.created;
    c.open = fields.open;
    c.locked = fields.locked;
    c.lockOwner = fields.lockOwner;
    c.participants = fields.participants;
    return c;
}

BXVersion TestData::make(const VersionFields& fields)
{
    BXVersion v;
    v.versionId = fields.id;
    v.caseId = fields.caseId;
    v.published = fields.published;
    v.name = fields.author;
    v.note = fields.note;
    v.keywords = fields.author.split(QLatin1Char(' '));
    v.draft = fields.draft;
    v.participants = fields.participants;
    return v;
}

BXVersionDocument TestData::make(const DocumentFields& fields)
{
    BXVersionDocument d;
    d.versionDocumentId = fields.id;
    d.caseId = fields.caseId;
    d.versionId = fields.versionId;
    d.name = fields.name;
    d.extension = fields.extension;
    d.reference = fields.reference;
    d.created = fields.created;
    d.lastUpdated = fields.lastUpdated;
    d.size = fields.size;
    d.origin = fields.origin.isEmpty() ? fields.id : fields.origin;
    d.status = fields.status;
    // An explicit orgStatus wins, even when it contradicts the status. Without one, Removed gives
    // Added, Updated gives Unchanged, and a status such as Added is taken over as it is.
    d.orgStatus = fields.orgStatus.value_or(fields.status == DocumentStatus::Removed       ? DocumentStatus::Added
                                                : fields.status == DocumentStatus::Updated ? DocumentStatus::Unchanged
                                                                                           : fields.status);
    return d;
}

BXVersionUser TestData::make(const RecipientFields& fields)
{
    BXVersionUser r;
    r.id = fields.id;
    r.userId = fields.userId;
    r.caseId = fields.caseId;
    r.versionId = fields.versionId;
    r.sender = fields.sender;
    r.received = fields.received;
    r.read = fields.read;
    r.status = fields.status;
    // Recipients have one special case fewer than documents: Removed falls back to Added, and
    // other statuses are copied.
    r.orgStatus = fields.orgStatus.value_or(fields.status == RecipientStatus::Removed ? RecipientStatus::Added : fields.status);
    return r;
}

BXUser TestData::user(const UserFields& fields)
{
    // The member pointer tells stored which field holds the record's id, since each record type
    // names it differently.
    return stored(DBServices::Users, make(fields), &BXUser::userId);
}

BXCase TestData::caseOf(const CaseFields& fields)
{
    return stored(DBServices::Cases, make(fields), &BXCase::caseId);
}

BXVersion TestData::version(const VersionFields& fields)
{
    return stored(DBServices::Versions, make(fields), &BXVersion::versionId);
}

BXVersionDocument TestData::document(const DocumentFields& fields)
{
    return stored(DBServices::VersionDocuments, make(fields), &BXVersionDocument::versionDocumentId);
}

BXVersionUser TestData::recipient(const RecipientFields& fields)
{
    return stored(DBServices::VersionUsers, make(fields), &BXVersionUser::id);
}

BXVersionDocument TestData::document(const BXVersion& version, DocumentFields fields)
{
    // The fields came by value, so the caller's struct stays unchanged. Whatever the caller set
    // for these four fields is overwritten.
    fields.caseId = version.caseId;
    fields.versionId = version.versionId;
    fields.created = version.published;
    fields.lastUpdated = version.published;
    return document(fields);
}

BXVersionUser TestData::recipient(const BXVersion& version, RecipientFields fields)
{
    fields.caseId = version.caseId;
    fields.versionId = version.versionId;
    fields.received = version.published;
    return recipient(fields);
}

void TestData::put(const QString& collection, const QString& id, const Document& data)
{
    // Waiting here turns the asynchronous write into a plain call, so a failure can be thrown in
    // the test's own stack.
    const Status written = await(m_store.set(collection, id, data));
    if (!written)
        throw std::runtime_error(QStringLiteral("writing %1/%2: %3").arg(collection, id, written.error().text()).toStdString());
}

} // namespace bx::test
