/*
 * Answers questions about versions by scanning the record lists it is given, keeping nothing
 * between calls. The two version lookups share one filter, which drops drafts, the version itself
 * and whatever was not published strictly earlier, and then take the latest of the rest. The
 * comparison pairs documents by origin through copyOf, judges each pair with differ and yields the
 * rows that changedCount tallies. It does not look at version ids, so both lists must already be
 * narrowed to one version each, as documentsOf does.
 */
#include "Rounds.h"

#include "store/StorageLayout.h"

#include <QSet>

namespace bx::rounds {

namespace {

bool present(const BXVersionDocument& d)
{
    return d.status != DocumentStatus::Removed;
}

QString fileNameOf(const BXVersionDocument& d)
{
    return d.extension == StorageLayout::NoExtension ? d.name : d.name + QLatin1Char('.') + d.extension;
}

} // namespace

std::optional<BXVersion> lastReadBefore(const BXVersion& version, const std::vector<BXVersion>& versions,
                                        const std::vector<BXVersionUser>& receipts, const QString& userId)
{
    // The first pass adds and the second takes away, so the order of the receipts does not matter.
    // In a single loop, a read receipt standing after a removed one would put the version back.
    QSet<QString> read;
    for (const BXVersionUser& r : receipts)
        if (r.userId == userId && r.read && r.status != RecipientStatus::Removed)
            read.insert(r.versionId);
    // A removed record anywhere on a version hides it from the user, whatever else it holds.
    for (const BXVersionUser& r : receipts)
        if (r.userId == userId && r.status == RecipientStatus::Removed)
            read.remove(r.versionId);
    std::optional<BXVersion> last;
    for (const BXVersion& v : versions) {
        if (v.draft || v.versionId == version.versionId || !(v.published < version.published))
            continue;
        if (!read.contains(v.versionId))
            continue;
        // Only a strictly later version replaces the candidate, so among equal publication times
        // the first in the list stays.
        if (!last || last->published < v.published)
            last = v;
    }
    return last;
}

std::optional<BXVersion> previousSent(const BXVersion& version, const std::vector<BXVersion>& versions)
{
    std::optional<BXVersion> previous;
    for (const BXVersion& v : versions) {
        if (v.draft || v.versionId == version.versionId || !(v.published < version.published))
            continue;
        if (!previous || previous->published < v.published)
            previous = v;
    }
    return previous;
}

ReadBy readBy(const QString& versionId, const std::vector<BXVersionUser>& receipts)
{
    ReadBy counts;
    for (const BXVersionUser& r : receipts) {
        // Counts records, not distinct users: two live receipts of one user on this version add
        // two recipients.
        if (r.versionId != versionId || r.sender || r.status == RecipientStatus::Removed)
            continue;
        ++counts.recipients;
        if (r.read)
            ++counts.read;
    }
    return counts;
}

// Removed records are kept, because compareRounds needs them to tell that a document was taken
// out.
std::vector<BXVersionDocument> documentsOf(const QString& versionId, const std::vector<BXVersionDocument>& documents)
{
    std::vector<BXVersionDocument> of;
    for (const BXVersionDocument& d : documents)
        if (d.versionId == versionId)
            of.push_back(d);
    return of;
}

QString RoundRow::fileName() const
{
    return later ? fileNameOf(*later) : earlier ? fileNameOf(*earlier) : QString();
}

bool differ(const BXVersionDocument& earlier, const BXVersionDocument& later)
{
    // A carried-over copy shares its package; a replaced one was packed anew when it was sent.
    return earlier.reference != later.reference || earlier.size != later.size;
}

// The first live match wins. The status of `document` itself is not looked at, which lets
// compareRounds find the earlier copy of a document that is now removed.
std::optional<BXVersionDocument> copyOf(const BXVersionDocument& document, const std::vector<BXVersionDocument>& documents)
{
    for (const BXVersionDocument& d : documents)
        if (d.origin == document.origin && present(d))
            return d;
    return std::nullopt;
}

// With A, B and C earlier, and later A unchanged, B repacked and D new, the rows are A Unchanged,
// B Replaced, D Added and C Removed, and changedCount gives 3.
std::vector<RoundRow> compareRounds(const std::vector<BXVersionDocument>& earlier,
                                    const std::vector<BXVersionDocument>& later)
{
    std::vector<RoundRow> rows;
    QSet<QString> laterOrigins;
    for (const BXVersionDocument& d : later) {
        const std::optional<BXVersionDocument> before = copyOf(d, earlier);
        if (present(d))
            laterOrigins.insert(d.origin);
        RoundRow row;
        row.later = d;
        row.earlier = before;
        if (!present(d)) {
            if (!before)
                continue; // neither here nor there: nothing to tell
            row.change = Change::Removed;
            row.later.reset();
            // Marks the origin as reported; otherwise the second loop would find the live earlier
            // copy and add another Removed row.
            laterOrigins.insert(d.origin);
        } else if (!before) {
            row.change = Change::Added;
        } else {
            row.change = differ(*before, d) ? Change::Replaced : Change::Unchanged;
        }
        rows.push_back(std::move(row));
    }
    for (const BXVersionDocument& d : earlier) {
        if (!present(d) || laterOrigins.contains(d.origin))
            continue;
        // Several live earlier records of one origin thus give a single row.
        laterOrigins.insert(d.origin);
        RoundRow row;
        row.change = Change::Removed;
        row.earlier = d;
        rows.push_back(std::move(row));
    }
    return rows;
}

int changedCount(const std::vector<RoundRow>& rows)
{
    int changed = 0;
    for (const RoundRow& row : rows)
        if (row.change != Change::Unchanged)
            ++changed;
    return changed;
}

} // namespace bx::rounds
