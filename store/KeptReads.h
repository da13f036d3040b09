#pragma once

// Internal to DBServices: what the case search and the storage figures keep between calls.

#include "store/records/BXCase.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"
#include "store/records/BXVersionUser.h"
#include "store/records/ComputedRecords.h"

#include <QHash>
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

/// Users' names lower-cased, each as read while the users' change counter stood at `counter`.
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
/// as read while the collection's change counter stood at `counter`.
template <typename Record>
struct CaseListings
{
    std::optional<qint64> counter;
    QHash<QString, std::shared_ptr<const std::vector<Record>>> byCase;

    /// Forgets everything read under another counter.
    void align(std::optional<qint64> now)
    {
        if (counter != now) {
            byCase.clear();
            counter = now;
        }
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
