#pragma once

// Writes records into a store the way a peer stores them: whole documents through toJson, one
// record per call, every field named. A field left out keeps the default written next to it;
// the defaults are plausible filler that no test should depend on, so a test names every
// field it checks. Needs nothing but the store's records: store tests link it without the
// interface.
#include "store/Timestamp.h"
#include "store/Value.h"
#include "store/records/BXCase.h"
#include "store/records/BXUser.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"
#include "store/records/BXVersionUser.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace bx {
class DocumentStore;
}

namespace bx::test {

struct UserFields
{
    QString id{};
    QString firstName{};
    QString lastName{};
    /// Empty: "<id>@example.com".
    QString email{};
    QString company = QStringLiteral("-");
    QString telephone = QStringLiteral("-");
    QString country = QStringLiteral("Germany");
    QString language = QStringLiteral("en");
    bool guest = false;
    /// Also the last sign-in.
    Timestamp created = Timestamp::fromMicros(1709640000000000);
};

struct CaseFields
{
    QString id{};
    /// The keywords are the name split at every blank.
    QString name = QStringLiteral("Contract review");
    QStringList participants{};
    QString lastVersion = QStringLiteral("-");
    bool open = true;
    bool locked = false;
    QString lockOwner = QStringLiteral("-");
    /// Also the last change.
    Timestamp created = Timestamp::fromMicros(1709640000000000);
};

struct VersionFields
{
    QString id{};
    QString caseId{};
    /// The author's display name, stored as the version's name; the keywords are its words.
    QString author{};
    QStringList participants{};
    bool draft = false;
    Timestamp published = Timestamp::fromMicros(1709647629120000);
    QString note{};
};

struct DocumentFields
{
    QString id{};
    QString caseId{};
    QString versionId{};
    QString name{};
    QString extension{};
    qint64 status = DocumentStatus::Added;
    /// Unset: the status the document had when it came into its version (Added for a removed
    /// one, Unchanged for a replaced one, else its status).
    std::optional<qint64> orgStatus{};
    qint64 size = 10;
    /// Empty: the document's own id.
    QString origin{};
    QString reference = QStringLiteral("-");
    Timestamp created = Timestamp::fromMicros(1709647629120000);
    Timestamp lastUpdated = Timestamp::fromMicros(1709650000000000);
};

struct RecipientFields
{
    QString id{};
    QString caseId{};
    QString versionId{};
    QString userId{};
    bool sender = false;
    bool read = false;
    qint64 status = RecipientStatus::Added;
    /// Unset: Added for a removed recipient, else its status.
    std::optional<qint64> orgStatus{};
    Timestamp received = Timestamp::fromMicros(1709647629120000);
};

class TestData
{
public:
    /// `store` outlives this builder.
    explicit TestData(DocumentStore& store);

    // The record the fields describe, not stored.
    [[nodiscard]] static BXUser make(const UserFields& fields);
    [[nodiscard]] static BXCase make(const CaseFields& fields);
    [[nodiscard]] static BXVersion make(const VersionFields& fields);
    [[nodiscard]] static BXVersionDocument make(const DocumentFields& fields);
    [[nodiscard]] static BXVersionUser make(const RecipientFields& fields);

    // Stores the record under its id and returns it. A failed write throws std::runtime_error
    // naming the record, so a test stops at the step that broke.
    BXUser user(const UserFields& fields);
    BXCase caseOf(const CaseFields& fields);
    BXVersion version(const VersionFields& fields);
    BXVersionDocument document(const DocumentFields& fields);
    BXVersionUser recipient(const RecipientFields& fields);

    /// In `version`: its case and version ids, created and changed when it was published.
    BXVersionDocument document(const BXVersion& version, DocumentFields fields);
    /// In `version`: its case and version ids, received when it was published.
    BXVersionUser recipient(const BXVersion& version, RecipientFields fields);

private:
    template <typename Record>
    Record stored(const QString& collection, Record record, QString Record::*id)
    {
        put(collection, record.*id, record.toJson());
        return record;
    }
    void put(const QString& collection, const QString& id, const Document& data);

    DocumentStore& m_store;
};

} // namespace bx::test
