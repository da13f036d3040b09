#pragma once

#include "store/Timestamp.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"

#include <QCoroTask>
#include <QString>

#include <vector>

namespace bx {

class DBServices;

/// One recipient of a version as the summary lists it.
struct VersionUserSummary
{
    /// First name, one blank, last name; the recipient's user id when the user record cannot
    /// be read.
    QString name;
    QString status;

    bool operator==(const VersionUserSummary&) const = default;
};

/// One document of a version as the summary lists it.
struct VersionDocSummary
{
    /// The document's file name (see documentFileName).
    QString name;
    QString status;

    bool operator==(const VersionDocSummary&) const = default;
};

/// One sent version of a case as the summary shows it. Recipients and documents are listed
/// only for versions the user takes part in.
struct VersionSummary
{
    /// Display name of the version's author.
    QString sender;
    QString note;
    Timestamp published;
    std::vector<VersionUserSummary> recipients;
    std::vector<VersionDocSummary> documents;

    bool operator==(const VersionSummary&) const = default;
};

/// "Added" (1), "Updated" (2), "Deleted" (3), "Unchanged" (any other code) for document and
/// recipient status codes alike.
QString statusLabel(qint64 status);
/// The document's name, followed by "." and its extension unless the extension is "-".
QString documentFileName(const BXVersionDocument& document);
/// A published time in local time as "dd/MM/yyyy 'at' HH:mm:ss" (04/03/2024 at 17:40:05).
QString publishedText(const Timestamp& published);
/// The case's versions ordered by published time, earliest first (equal times keep the
/// store's order).
void sortByPublished(std::vector<BXVersion>& versions);

/// The summary of every sent version of the case, earliest first, as `userId` may see it:
/// drafts are left out; for a version the user takes part in, its documents in the order read
/// and its recipients other than the sender, each named by the user record (or by the user id
/// when that record cannot be read). Store reads that fail give what could be read: a version
/// list that cannot be read gives no summary at all.
QCoro::Task<std::vector<VersionSummary>> gatherVersionSummaries(DBServices& services, QString caseId, QString userId);

} // namespace bx
