#pragma once

#include "lib/base/Result.h"
#include "server/DocumentCondition.h"
#include "store/cloud/Account.h"
#include "store/cloud/Query.h"

#include <QCoroTask>

#include <optional>

namespace bx {

class DocumentStore;

/// What a caller asks to do; a set is a Create when no document has the id, else a Replace.
enum class Operation { Get, Query, Create, Replace, Update, Remove };
enum class ObjectOperation { Upload, Download, Remove };

/// The access rules of the server, written once as a table (AccessRules.cpp): each collection
/// and operation names the rule that must hold, and anything without a rule is refused. The
/// rules read the records they need (the case of a version, the version of a document) from
/// the store as it stands. Live queries are held to the query rules.
///
/// Every refusal is code "permission-denied" with a message that names the collection and the
/// operation, never the content of another user's records.
class AccessRules
{
public:
    explicit AccessRules(DocumentStore& store) : m_store(store) {}

    /// What an allowed access was decided on: the document as the rules read it (nothing when
    /// there is none), which a get hands out without reading it again, and every document the
    /// rules read by id, the accessed one first. A write made while those stand as read
    /// (ServerBackend::write) is one the rules allow at the moment it commits.
    struct Allowed
    {
        std::optional<Document> stored;
        DocumentConditions readDocuments;
    };

    /// A get, or a write: `change` is the written document (Create, Replace) or the changed
    /// fields (Update); Remove gives none.
    QCoro::Task<Result<Allowed>> mayAccess(Account caller, Operation operation, QString collection, QString id,
                                           Document change = {});
    /// A query or a live query: it must carry a condition that confines it to the caller's
    /// records.
    QCoro::Task<Status> mayQuery(Account caller, Query query);
    /// An object below "Root/<caseId>/<versionId>/".
    QCoro::Task<Status> mayObject(Account caller, ObjectOperation operation, QString path);

    /// The collection names the rules know.
    static QStringList collections();

private:
    DocumentStore& m_store;
};

} // namespace bx
