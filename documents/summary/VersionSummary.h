#pragma once

#include "store/Timestamp.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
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

/// One document of a round as the summary lists it: how it stands against the previous
/// version the user took part in.
struct RoundDocSummary
{
    QString name;
    /// "Added", "Removed", "Replaced" or "Unchanged".
    QString change;
    /// The changed passages of a replaced document, when they could be counted.
    std::optional<int> changes;

    bool operator==(const RoundDocSummary&) const = default;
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
    /// The round report against the previous version the user took part in: only for a
    /// version the user takes part in that has such a previous version.
    std::optional<std::vector<RoundDocSummary>> round;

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
///
/// `countChanges`, when given, counts the changed passages of each replaced document of a round
/// (earlier copy and its version, later copy and its version); nothing when it cannot.
using ChangeCounter = std::function<QCoro::Task<std::optional<int>>(BXVersionDocument earlier, BXVersion earlierVersion,
                                                                    BXVersionDocument later, BXVersion laterVersion)>;
QCoro::Task<std::vector<VersionSummary>> gatherVersionSummaries(DBServices& services, QString caseId, QString userId,
                                                                ChangeCounter countChanges = {});

/// "Added", "Removed", "Replaced", "Unchanged".
QString changeLabel(int change);
/// A round row as the summary writes it: "report.docx - Replaced, 3 changes".
QString roundItemText(const RoundDocSummary& row);

} // namespace bx
