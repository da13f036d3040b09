/*
 * Turns the runs of a text diff into numbered changes with short excerpts, and adds up a list of
 * changes by kind. appendTextChanges works in passes: it finds the starting line of each run,
 * looks up moved blocks, then joins neighbouring runs that are not equal into one change. The runs
 * hold positions in `earlier` and `later`, so both must be the texts the diff was made from.
 */
#include "documents/compare/ChangeList.h"

#include "lib/diff/MovedBlocks.h"

#include <QHash>

#include <vector>

namespace bx {

ChangeTotals ChangeTotals::of(const QList<Change>& changes)
{
    ChangeTotals totals;
    for (const Change& change : changes) {
        switch (change.kind) {
        case Change::Kind::Inserted:
            ++totals.insertions;
            break;
        case Change::Kind::Deleted:
            ++totals.deletions;
            break;
        case Change::Kind::Replaced:
            ++totals.replacements;
            break;
        case Change::Kind::Moved:
            ++totals.moves;
            break;
        case Change::Kind::CellChanged:
            ++totals.changedCells;
            break;
        case Change::Kind::RowsInserted:
            // Rows count by their number, not by entry: one change with a rowCount of 5 adds 5.
            totals.insertedRows += change.rowCount;
            break;
        case Change::Kind::RowsDeleted:
            totals.deletedRows += change.rowCount;
            break;
        case Change::Kind::SheetAdded:
        case Change::Kind::SheetRemoved:
        case Change::Kind::SheetRenamed:
            ++totals.sheetChanges;
            break;
        }
    }
    return totals;
}

namespace compare {

QString excerpt(QStringView text)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), ExcerptLength) + 1);
    // Starting as true is what drops the leading blanks: "  a \n b" becomes "a b".
    bool blank = true; // drops leading blanks and collapses runs
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!blank)
                out += QLatin1Char(' ');
            blank = true;
        } else {
            out += c;
            blank = false;
        }
        // Waits for one character beyond the limit, so a collapsed text of exactly ExcerptLength
        // characters is kept without an ellipsis.
        if (out.size() > ExcerptLength) {
            out.truncate(ExcerptLength);
            // A surrogate pair is not cut in half.
            if (!out.isEmpty() && out.back().isHighSurrogate())
                out.chop(1);
            return out.trimmed() + QChar(0x2026);
        }
    }
    return out.trimmed();
}

namespace {

/// The line a change starts on: a change that begins with a line break shows on the next line.
int startLine(int line, QStringView text)
{
    return text.size() > 1 && text.front() == u'\n' ? line + 1 : line;
}

} // namespace

void appendTextChanges(QList<Change>& changes, const QList<diff::Span>& runs, QStringView earlier, QStringView later,
                       Change::Place place, qsizetype spanOffset)
{
    using diff::Operation;
    // The line each span starts on, in the earlier and in the later copy.
    std::vector<int> earlierLine(std::size_t(runs.size()));
    std::vector<int> laterLine(std::size_t(runs.size()));
    int inEarlier = 1;
    int inLater = 1;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        // Stored before the run's own breaks are added, since it is the line the run starts on.
        // Deleted text then advances only the earlier count and inserted text only the later one.
        earlierLine[std::size_t(i)] = inEarlier;
        laterLine[std::size_t(i)] = inLater;
        const diff::Span& run = runs[i];
        const int breaks = int(diff::spanText(run, earlier, later).count(u'\n'));
        if (run.operation != Operation::Insert)
            inEarlier += breaks;
        if (run.operation != Operation::Delete)
            inLater += breaks;
    }

    // Both maps are keyed by index in `runs`, so the loop below can ask about a run directly.
    QHash<qsizetype, diff::MovedBlock> movedTo; // by inserted span
    QHash<qsizetype, qsizetype> movedFrom;
    for (const diff::MovedBlock& block : diff::findMovedBlocks(runs, earlier, later)) {
        movedTo.insert(block.insertedSpan, block);
        movedFrom.insert(block.deletedSpan, block.insertedSpan);
    }
    // The line of position `at` of a text, counted from the start of span `span` on `line`.
    const auto lineAt = [&](QStringView text, qsizetype spanStart, int line, qsizetype at) {
        return at >= spanStart ? line + int(text.sliced(spanStart, at - spanStart).count(u'\n'))
                               : line - int(text.sliced(at, spanStart - at).count(u'\n'));
    };

    for (qsizetype i = 0; i < runs.size();) {
        if (runs[i].operation == Operation::Equal) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < runs.size() && runs[end].operation != Operation::Equal)
            ++end;
        // Skipped only when the deletion stands alone between equal runs; beside another changed
        // run it stays part of that group's change.
        if (end - i == 1 && movedFrom.contains(i)) {
            i = end; // listed once, where it went
            continue;
        }
        Change change;
        change.place = place;
        // Indexes in `runs` are shifted by spanOffset, here and in movedFromSpan, to fit the
        // caller's numbering of spans.
        change.firstSpan = spanOffset + i;
        change.spanCount = end - i;
        if (end - i == 1 && movedTo.contains(i)) {
            const diff::MovedBlock block = movedTo.value(i);
            const qsizetype from = block.deletedSpan;
            // The text starts where the block does, which need not be where the run does, but has
            // the run's length.
            const QStringView text = later.sliced(block.laterStart, runs[i].length);
            change.kind = Change::Kind::Moved;
            change.number = lineAt(later, runs[i].laterPos, laterLine[std::size_t(i)], block.laterStart);
            change.movedFrom = lineAt(earlier, runs[from].earlierPos, earlierLine[std::size_t(from)], block.earlierStart);
            change.movedFromSpan = spanOffset + from;
            change.earlierExcerpt = excerpt(text);
            change.laterExcerpt = change.earlierExcerpt;
            changes.append(std::move(change));
            i = end;
            continue;
        }
        QString deleted;
        QString inserted;
        // Deleted and inserted text is gathered separately, so a group of delete, insert, delete
        // becomes one replacement with both deletions in its earlier excerpt.
        for (qsizetype k = i; k < end; ++k) {
            const QStringView text = diff::spanText(runs[k], earlier, later);
            if (runs[k].operation == Operation::Delete)
                deleted += text;
            else
                inserted += text;
        }
        if (deleted.isEmpty()) {
            change.kind = Change::Kind::Inserted;
            change.number = startLine(laterLine[std::size_t(i)], inserted);
        } else if (inserted.isEmpty()) {
            change.kind = Change::Kind::Deleted;
            // Deleted text has no place in the later copy, so this number is a line of the earlier
            // one, unlike those of the other kinds.
            change.number = startLine(earlierLine[std::size_t(i)], deleted);
        } else {
            change.kind = Change::Kind::Replaced;
            change.number = laterLine[std::size_t(i)];
        }
        change.earlierExcerpt = excerpt(deleted);
        change.laterExcerpt = excerpt(inserted);
        changes.append(std::move(change));
        i = end;
    }
}

} // namespace compare

} // namespace bx
