#pragma once

#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"
#include "store/records/BXVersionUser.h"

#include <QString>

#include <optional>
#include <vector>

namespace bx {

/// What the rounds of a case tell their readers, worked out from the records alone: which
/// version a user last read before another, how many of a version's recipients have read it,
/// and how the documents of two versions differ. Pure: every function may run on any thread.
namespace rounds {

/// The latest sent version published before `version` on which `userId` has a read receipt
/// (a record with read set that was not removed; the author's own record counts, since the
/// author knows what he sent). Versions the user skipped, or was removed from, are passed
/// over; nothing when the user has read none of the earlier versions.
std::optional<BXVersion> lastReadBefore(const BXVersion& version, const std::vector<BXVersion>& versions,
                                        const std::vector<BXVersionUser>& receipts, const QString& userId);

/// The sent version published just before `version`, if any.
std::optional<BXVersion> previousSent(const BXVersion& version, const std::vector<BXVersion>& versions);

/// Recipients of a version other than the sender and not removed, and how many have read it.
struct ReadBy
{
    int read = 0;
    int recipients = 0;
    bool operator==(const ReadBy&) const = default;
};
ReadBy readBy(const QString& versionId, const std::vector<BXVersionUser>& receipts);

/// The records of one version among records of many.
std::vector<BXVersionDocument> documentsOf(const QString& versionId, const std::vector<BXVersionDocument>& documents);

/// How a document of a round stands against the earlier version.
enum class Change { Added, Removed, Replaced, Unchanged };

/// One document of a round: its copy in the earlier and in the later version (matched by
/// `origin`, removed copies counting as absent); at least one of them is there.
struct RoundRow
{
    Change change = Change::Unchanged;
    std::optional<BXVersionDocument> earlier;
    std::optional<BXVersionDocument> later;
    /// For a replaced document: the changed passages between the two copies, once counted.
    std::optional<int> changes;

    /// The later copy's file name, else the earlier one's (name, "." and the extension unless "-").
    [[nodiscard]] QString fileName() const;
    bool operator==(const RoundRow&) const = default;
};

/// Every document of the two versions once: the later version's in its order (added,
/// replaced or unchanged; removed when it was taken out there), then the earlier version's
/// documents the later one no longer holds (removed). A copy counts as replaced when its
/// package or size differ from the earlier copy's.
std::vector<RoundRow> compareRounds(const std::vector<BXVersionDocument>& earlier,
                                    const std::vector<BXVersionDocument>& later);

/// Rows other than unchanged.
int changedCount(const std::vector<RoundRow>& rows);

/// The copy of `document` (same origin, not removed) among `documents`.
std::optional<BXVersionDocument> copyOf(const BXVersionDocument& document, const std::vector<BXVersionDocument>& documents);

/// Whether two copies of one document hold different content.
bool differ(const BXVersionDocument& earlier, const BXVersionDocument& later);

} // namespace rounds

} // namespace bx
