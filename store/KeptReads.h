#pragma once

// Internal to DBServices: what the case search and the storage figures keep between calls.

#include "store/records/BXCase.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"
#include "store/records/BXVersionUser.h"
#include "store/records/ComputedRecords.h"

#include <QHash>
#include <QMultiHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace bx {

/// The records one search of a user's active or archived cases reads, in the form the words are
/// matched against (lower-cased once), with the store's change counters read before them.
struct SearchRecords
{
    /// The counters of cases, versions, versionusers and versiondocuments, in that order.
    std::vector<qint64> counters;
    QString userId;
    bool open = false;

    std::vector<BXCase> candidates;
    /// Per candidate, its keywords lower-cased.
    std::vector<QStringList> candidateWords;
    /// Candidates by the id of the document they were read from.
    QHash<QString, std::size_t> candidateByDocument;

    struct VersionWords
    {
        QString caseId;
        QStringList words;
    };
    struct DocumentWords
    {
        QString caseId;
        QString name;
        QString extension;
    };
    struct RecipientUser
    {
        QString caseId;
        QString userId;
    };
    std::vector<VersionWords> versions;
    std::vector<DocumentWords> documents;
    std::vector<RecipientUser> recipients;
};

/// Users' names lower-cased (by user id, the id of the user's document), each as read while
/// the users' change counter stood at `counter` or later.
struct KnownNames
{
    std::optional<qint64> counter;
    QHash<QString, std::pair<QString, QString>> names;
};

/// getUserInfo's figures of users, found without any failure while the counters of cases,
/// versions, versionusers and versiondocuments stood at `counters`.
struct KnownUserInfo
{
    std::vector<qint64> counters;
    QHash<QString, BXUserInfo> byUser;
};

/// One collection's records of single cases (a query on caseId, in the store's order), each
/// as read while the collection's change counter stood at `counter` or later.
template <typename Record>
struct CaseListings
{
    struct Listing
    {
        std::shared_ptr<const std::vector<Record>> records;
        /// The ids of the documents the records were read from.
        QStringList documentIds;
    };

    std::optional<qint64> counter;
    QHash<QString, Listing> byCase;
    /// For each document id in a kept listing, the cases whose listings hold it (more than one
    /// when the document moved between the reads of two cases).
    QMultiHash<QString, QString> casesOfDocument;

    void keep(const QString& caseId, Listing listing)
    {
        drop(caseId);
        for (const QString& id : listing.documentIds)
            casesOfDocument.insert(id, caseId);
        byCase.insert(caseId, std::move(listing));
    }

    void drop(const QString& caseId)
    {
        const auto found = byCase.constFind(caseId);
        if (found == byCase.constEnd())
            return;
        for (const QString& id : found->documentIds)
            casesOfDocument.remove(id, caseId);
        byCase.erase(found);
    }

    /// Forgets everything and keeps from `now` on.
    void reset(std::optional<qint64> now)
    {
        byCase.clear();
        casesOfDocument.clear();
        counter = now;
    }

    /// Moves to the counter `now`, given every document written or removed since `counter`
    /// and the cases those documents belong to now: drops the listings of those cases and of
    /// every case whose listing holds one of the documents, and keeps the rest.
    void moveTo(qint64 now, const QStringList& changed, const QStringList& currentCases)
    {
        QStringList touched = currentCases;
        for (const QString& id : changed)
            touched.append(casesOfDocument.values(id));
        for (const QString& caseId : touched)
            drop(caseId);
        counter = now;
    }
};

/// The case-wide listings that the search and the storage figures share, so that a write to
/// one collection makes them read that collection again and no other.
struct KeptListings
{
    CaseListings<BXVersion> versions;
    CaseListings<BXVersionUser> recipients;
    CaseListings<BXVersionDocument> documents;

    /// Cases kept per collection; more are read without keeping them.
    static constexpr qsizetype MaxCases = 2000;
    /// Changes of more documents than this since the counter the listings are kept under make
    /// their collection read afresh: finding the cases they concern reads each of them.
    static constexpr qsizetype MaxFollowed = 256;
};

/// Everything DBServices keeps; used on the thread of its caller only.
struct KeptReads
{
    /// The last search of each (user, active or archived): a user switching between the two
    /// lists keeps both.
    std::vector<std::shared_ptr<const SearchRecords>> searches;
    KnownNames names;
    KnownUserInfo userInfo;
    KeptListings listings;

    static constexpr std::size_t MaxSearches = 4;
    static constexpr qsizetype MaxUsers = 64;
    static constexpr qsizetype MaxNames = 100000;
};

} // namespace bx
