/*
 * Turns a case's stored versions into the plain records that the summary is laid out from, and
 * supplies the short texts those records hold. gatherVersionSummaries() reads the version list,
 * sorts it and walks it once, awaiting documents, recipients and user records as it goes. Two
 * things are carried along the walk: the names already read, and the last version the user took
 * part in with its documents. The round report compares against that carried version, so the walk
 * has to run from earliest to latest.
 */
#include "VersionSummary.h"

#include "store/DBServices.h"
#include "store/Rounds.h"
#include "store/StorageLayout.h"

#include <QHash>

#include <algorithm>

namespace bx {

// A removed document reads "Deleted" here but "Removed" in changeLabel(), so the two sets of words
// are not interchangeable.
QString statusLabel(qint64 status)
{
    switch (status) {
    case DocumentStatus::Added:
        return QStringLiteral("Added");
    case DocumentStatus::Updated:
        return QStringLiteral("Updated");
    case DocumentStatus::Removed:
        return QStringLiteral("Deleted");
    default:
        return QStringLiteral("Unchanged");
    }
}

QString documentFileName(const BXVersionDocument& document)
{
    if (document.extension == StorageLayout::NoExtension)
        return document.name;
    return document.name + QLatin1Char('.') + document.extension;
}

QString publishedText(const Timestamp& published)
{
    // The quotes keep "at" literal; without them Qt would read the "a" as its am/pm marker.
    return published.toLocal().toString(QStringLiteral("dd/MM/yyyy 'at' HH:mm:ss"));
}

void sortByPublished(std::vector<BXVersion>& versions)
{
    std::stable_sort(versions.begin(), versions.end(),
                     [](const BXVersion& a, const BXVersion& b) { return a.published < b.published; });
}

QString changeLabel(int change)
{
    // A number outside the enumeration matches no case, leaves the switch and ends as "Unchanged"
    // too.
    switch (rounds::Change(change)) {
    case rounds::Change::Added:
        return QStringLiteral("Added");
    case rounds::Change::Removed:
        return QStringLiteral("Removed");
    case rounds::Change::Replaced:
        return QStringLiteral("Replaced");
    case rounds::Change::Unchanged:
        break;
    }
    return QStringLiteral("Unchanged");
}

QString roundItemText(const RoundDocSummary& row)
{
    QString text = row.name + QStringLiteral(" - ") + row.change;
    // A count of 0 is still written, as ", 0 changes"; only a missing count adds nothing.
    if (row.changes)
        text += *row.changes == 1 ? QStringLiteral(", 1 change") : QStringLiteral(", %1 changes").arg(*row.changes);
    return text;
}

// The ids and the counter are taken by value so that they live in the coroutine across its
// suspensions; `services` is a reference and must stay alive until the task finishes.
QCoro::Task<std::vector<VersionSummary>> gatherVersionSummaries(DBServices& services, QString caseId, QString userId,
                                                                ChangeCounter countChanges)
{
    QCoro::Task<std::vector<BXVersion>> listing = services.findManyVersionsBycaseId(caseId);
    std::vector<BXVersion> versions = co_await listing;
    sortByPublished(versions);

    // A user named in many versions is read once; a record that cannot be read is asked for
    // again in the next version, where it may be readable.
    QHash<QString, QString> names;
    std::vector<VersionSummary> summaries;
    // The previous version the user took part in, with its documents, for the round reports.
    std::optional<BXVersion> previous;
    std::vector<BXVersionDocument> previousDocuments;
    for (const BXVersion& version : versions) {
        // A skipped draft never becomes `previous`, so no round is compared against one.
        if (version.draft)
            continue;
        VersionSummary summary{version.name, version.note, version.published, {}, {}, std::nullopt};
        if (version.participants.contains(userId)) {
            QCoro::Task<std::vector<BXVersionDocument>> readingDocuments =
                services.findManyVersionDocuments(version.versionId);
            const std::vector<BXVersionDocument> documents = co_await readingDocuments;
            for (const BXVersionDocument& document : documents)
                summary.documents.push_back({documentFileName(document), statusLabel(document.status)});
            // With the user in versions 1 and 3 but not 2, version 1 gets no report and version 3
            // is compared with version 1.
            if (previous) {
                std::vector<RoundDocSummary> round;
                for (const rounds::RoundRow& row : rounds::compareRounds(previousDocuments, documents)) {
                    RoundDocSummary item{row.fileName(), changeLabel(int(row.change)), std::nullopt};
                    // An empty counter tests false, which leaves the count unset and the row as
                    // plain "Replaced".
                    if (row.change == rounds::Change::Replaced && countChanges) {
                        QCoro::Task<std::optional<int>> counting = countChanges(*row.earlier, *previous, *row.later, version);
                        item.changes = co_await counting;
                    }
                    round.push_back(std::move(item));
                }
                summary.round = std::move(round);
            }
            // Moved on only after the comparison above; done earlier, the version would be
            // compared with itself.
            previous = version;
            previousDocuments = documents;

            QCoro::Task<std::vector<BXVersionUser>> readingRecipients =
                services.findManyVersionUsersByVersion(version.versionId);
            const std::vector<BXVersionUser> recipients = co_await readingRecipients;
            for (const BXVersionUser& recipient : recipients) {
                if (recipient.sender)
                    continue;
                auto known = names.constFind(recipient.userId);
                if (known == names.constEnd()) {
                    QCoro::Task<Result<BXUser>> readingUser =
                        services.findRecord<BXUser>(DBServices::Users, recipient.userId);
                    const Result<BXUser> user = co_await readingUser;
                    if (!user) {
                        summary.recipients.push_back({recipient.userId, statusLabel(recipient.status)});
                        continue;
                    }
                    // insert() returns the new entry's position, so the line after this block
                    // serves both a fresh and a remembered name.
                    known = names.insert(recipient.userId, user->displayName());
                }
                summary.recipients.push_back({*known, statusLabel(recipient.status)});
            }
        }
        // Versions without the user are listed too, with sender, note and time but empty lists and
        // no round.
        summaries.push_back(std::move(summary));
    }
    co_return summaries;
}

} // namespace bx
