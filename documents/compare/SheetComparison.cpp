/*
 * Finds what changed between two workbooks. compareWorkbooks pairs the sheets, by equal name first
 * and then by likeness, and hands each pair to compareSheets, which turns rows into numbers,
 * aligns the two sequences and lets pairBlock match the rows between equal stretches.
 * appendSheetChanges then walks the aligned rows and writes a flat list of changes. The results
 * hold pointers into the caller's sheets, and a change's row is an index into the aligned rows, so
 * a comparison and its changes belong together.
 */
#include "documents/compare/SheetComparison.h"

#include "lib/diff/SequenceAlignment.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace bx::compare {

QString SheetComparison::name() const
{
    return later != nullptr ? later->name : earlier != nullptr ? earlier->name : QString();
}

QString columnLetters(int column)
{
    QString letters;
    // There is no zero digit in this numbering, so each step works on c - 1. For column 27, c is
    // 28: 27 % 26 = 1 gives B, then c = 27 / 26 = 1 gives A, and the result is "AB". A column of
    // -1 gives an empty text.
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        letters.prepend(QChar(u'A' + (c - 1) % 26));
    return letters;
}

QString sheetPrefix(const QString& name)
{
    if (name.isEmpty())
        return {};
    const bool plain = std::all_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber() || c == u'_'; });
    if (plain)
        return name + QLatin1Char('!');
    QString quoted = name;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QStringLiteral("'!");
}

namespace {

const QList<xlsx::Cell> NoCells;

/// The cells of every row index of a sheet, empty rows included; empty texts left out.
class RowTable
{
public:
    // Keeps pointers into the sheet's rows and copies nothing, so the sheet must stay alive and
    // unchanged while the table is in use. A null sheet gives a table of size 0.
    explicit RowTable(const xlsx::Sheet* sheet)
    {
        if (sheet == nullptr)
            return;
        m_rows.assign(std::size_t(std::max(sheet->rowCount, 0)), &NoCells);
        // Entries may come in any order, as the index decides the slot. One outside the row count
        // is skipped, and of two with the same index the last one wins.
        for (const xlsx::Row& row : sheet->rows)
            if (row.index >= 0 && row.index < sheet->rowCount)
                m_rows[std::size_t(row.index)] = &row.cells;
    }
    [[nodiscard]] int size() const { return int(m_rows.size()); }
    [[nodiscard]] const QList<xlsx::Cell>& cells(int row) const { return *m_rows[std::size_t(row)]; }

private:
    std::vector<const QList<xlsx::Cell>*> m_rows;
};

size_t rowHash(const QList<xlsx::Cell>& cells)
{
    // A row without text keeps this start value, so blank rows equal each other whether they have
    // no cells or only empty ones.
    size_t h = 0x9E3779B97F4A7C15ull;
    for (const xlsx::Cell& cell : cells) {
        if (cell.text.isEmpty())
            continue;
        // The column is mixed in before the text, so the same text in another column gives another
        // row hash.
        h = (h ^ size_t(cell.column)) * 0x100000001B3ull;
        h = qHash(cell.text, h);
    }
    return h;
}

/// Calls `visit(column, earlierText, laterText)` for every column where either row has a
/// non-empty cell; a missing cell reads as empty.
template <typename Visit>
void eachColumn(const QList<xlsx::Cell>& a, const QList<xlsx::Cell>& b, Visit&& visit)
{
    static const QString empty;
    qsizetype i = 0;
    qsizetype j = 0;
    // Both lists are walked together as in a merge, which needs each sorted by rising column.
    // Columns 0, 2 against 2, 3 give visits for 0 (earlier only), 2 (both) and 3 (later only).
    while (i < a.size() || j < b.size()) {
        // A finished list reads as INT_MAX, so the other one's columns come first until it ends
        // too. The loop condition rules out both being finished, so equal columns mean two real
        // cells.
        const int ca = i < a.size() ? a[i].column : INT_MAX;
        const int cb = j < b.size() ? b[j].column : INT_MAX;
        if (ca == cb) {
            visit(ca, a[i].text, b[j].text);
            ++i;
            ++j;
        } else if (ca < cb) {
            visit(ca, a[i].text, empty);
            ++i;
        } else {
            visit(cb, empty, b[j].text);
            ++j;
        }
    }
}

QList<int> changedColumns(const QList<xlsx::Cell>& a, const QList<xlsx::Cell>& b)
{
    QList<int> changed;
    eachColumn(a, b, [&](int column, const QString& x, const QString& y) {
        if (x != y)
            changed.append(column);
    });
    return changed;
}

int sharedCells(const QList<xlsx::Cell>& a, const QList<xlsx::Cell>& b)
{
    int shared = 0;
    eachColumn(a, b, [&](int, const QString& x, const QString& y) {
        // Two empty cells are equal but say nothing about whether the rows belong together.
        if (!x.isEmpty() && x == y)
            ++shared;
    });
    return shared;
}

/// Largest block of changed rows paired by the cells they share; larger blocks pair in order.
constexpr qsizetype MaxPairingCells = 40'000;

/// Pairs the earlier rows [a, a + k) with the later rows [b, b + l), appending to `out`.
void pairBlock(const RowTable& earlier, const RowTable& later, int a, int k, int b, int l, QList<AlignedRow>& out)
{
    // Widened before multiplying so that two large counts can't overflow int. 200 by 200 rows is
    // 40,000 and still uses the tables; 200 by 201 is 40,200 and is paired by position.
    if (qsizetype(k) * l > MaxPairingCells) {
        const int common = std::min(k, l);
        for (int i = 0; i < common; ++i)
            out.append({a + i, b + i});
        for (int i = common; i < k; ++i)
            out.append({a + i, -1});
        for (int j = common; j < l; ++j)
            out.append({-1, b + j});
        return;
    }
    // Best total of shared cells over order-keeping pairings; a pair must share a cell.
    const auto width = std::size_t(l + 1);
    // Holds the highest total for the first i earlier and the first j later rows. Row 0 and column
    // 0 stay 0, as an empty side can't be paired; `shared` has no such border, hence the - 1 in
    // its indexes.
    std::vector<int> best(std::size_t(k + 1) * width, 0);
    std::vector<int> shared(std::size_t(k) * std::size_t(l), 0);
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < l; ++j)
            shared[std::size_t(i) * std::size_t(l) + std::size_t(j)] =
                sharedCells(earlier.cells(a + i), later.cells(b + j));
    for (int i = 1; i <= k; ++i) {
        for (int j = 1; j <= l; ++j) {
            int value = std::max(best[std::size_t(i - 1) * width + std::size_t(j)],
                                 best[std::size_t(i) * width + std::size_t(j - 1)]);
            const int s = shared[std::size_t(i - 1) * std::size_t(l) + std::size_t(j - 1)];
            // Pairing these two rows builds on the total without either of them, so no row is used
            // twice and pairs can't cross.
            if (s > 0)
                value = std::max(value, best[std::size_t(i - 1) * width + std::size_t(j - 1)] + s);
            best[std::size_t(i) * width + std::size_t(j)] = value;
        }
    }
    if (best.back() == 0 && k == l) {
        // Rows that share nothing but stand in the same places are edited rows, not a deletion
        // and an insertion.
        for (int r = 0; r < k; ++r)
            out.append({a + r, b + r});
        return;
    }
    QList<AlignedRow> reversed;
    // Walks back from the full block to its start, repeating at each entry the choice that gave
    // its value. A pair is preferred when it explains the value as well as a gap does. Each step
    // lowers i or j, so the loop ends.
    int i = k;
    int j = l;
    while (i > 0 || j > 0) {
        const int here = best[std::size_t(i) * width + std::size_t(j)];
        if (i > 0 && j > 0) {
            const int s = shared[std::size_t(i - 1) * std::size_t(l) + std::size_t(j - 1)];
            if (s > 0 && here == best[std::size_t(i - 1) * width + std::size_t(j - 1)] + s) {
                reversed.append({a + i - 1, b + j - 1});
                --i;
                --j;
                continue;
            }
        }
        // Insertions are taken before deletions going backwards, so a deleted row comes first.
        if (j > 0 && (i == 0 || here == best[std::size_t(i) * width + std::size_t(j - 1)])) {
            reversed.append({-1, b + j - 1});
            --j;
        } else {
            reversed.append({a + i - 1, -1});
            --i;
        }
    }
    std::reverse(reversed.begin(), reversed.end());
    out.append(reversed);
}

} // namespace

SheetComparison compareSheets(const xlsx::Sheet* earlier, const xlsx::Sheet* later, const diff::Deadline& deadline)
{
    SheetComparison result;
    result.earlier = earlier;
    result.later = later;
    result.columnCount = std::max(earlier != nullptr ? earlier->columnCount : 0, later != nullptr ? later->columnCount : 0);
    const RowTable a(earlier);
    const RowTable b(later);

    // Equal rows share a number; the sequences of numbers are aligned like lines of text.
    QHash<size_t, quint32> ids;
    // The numbering is shared by both sheets, so an equal row gets the same number on either side.
    // Numbers count up from 0 in order of first appearance: rows x, y, x give 0, 1, 0.
    const auto numbers = [&ids](const RowTable& table) {
        std::vector<quint32> out(std::size_t(table.size()));
        for (int r = 0; r < table.size(); ++r) {
            const size_t hash = rowHash(table.cells(r));
            auto it = ids.constFind(hash);
            if (it == ids.constEnd())
                it = ids.insert(hash, quint32(ids.size()));
            out[std::size_t(r)] = *it;
        }
        return out;
    };
    const std::vector<quint32> na = numbers(a);
    const std::vector<quint32> nb = numbers(b);
    const QList<diff::Span> spans = diff::alignSequences(na, nb, deadline);

    result.rows.reserve(std::max(a.size(), b.size()));
    for (qsizetype s = 0; s < spans.size();) {
        const diff::Span& span = spans[s];
        if (span.operation == diff::Operation::Equal) {
            for (qsizetype i = 0; i < span.length; ++i)
                result.rows.append({int(span.earlierPos + i), int(span.laterPos + i)});
            ++s;
            continue;
        }
        // A run of deletions and insertions between two equal stretches.
        const int ea = int(span.earlierPos);
        // Both starts are taken from the run's first span, whichever kind it is. The loop below
        // sums the lengths per side and moves s past the run, so several alternating spans form
        // one block.
        const int lb = int(span.laterPos);
        int k = 0;
        int l = 0;
        for (; s < spans.size() && spans[s].operation != diff::Operation::Equal; ++s)
            (spans[s].operation == diff::Operation::Delete ? k : l) += int(spans[s].length);
        pairBlock(a, b, ea, k, lb, l, result.rows);
    }

    result.changedColumns.resize(result.rows.size());
    for (qsizetype i = 0; i < result.rows.size(); ++i) {
        const AlignedRow& row = result.rows[i];
        // Rows matched by number are compared too. Numbers rest on hashes, so if two different
        // rows ever hashed alike, their differing cells would still be listed here.
        if (row.earlier >= 0 && row.later >= 0)
            result.changedColumns[i] = changedColumns(a.cells(row.earlier), b.cells(row.later));
    }
    return result;
}

void appendSheetChanges(QList<Change>& changes, const SheetComparison& sheet, int sheetIndex)
{
    const QString prefix = sheetPrefix(sheet.name());
    const auto cellText = [](const xlsx::Sheet* s, int row, int column) {
        const QString* text = s != nullptr && row >= 0 ? s->cellText(row, column) : nullptr;
        return text != nullptr ? *text : QString();
    };
    const auto rowCells = [](const xlsx::Sheet* s, int row) {
        QStringList texts;
        if (s == nullptr || row < 0)
            return texts;
        for (int c = 0; c < s->columnCount && texts.size() < 8; ++c) {
            const QString* text = s->cellText(row, c);
            if (text != nullptr && !text->isEmpty())
                texts.append(*text);
        }
        return texts;
    };
    for (qsizetype i = 0; i < sheet.rows.size();) {
        const AlignedRow& row = sheet.rows[i];
        const bool inserted = row.earlier < 0;
        const bool deleted = row.later < 0;
        if (inserted || deleted) {
            // A run ends where the kind changes or a row has both sides. Aligned rows {4, -1}, {5,
            // -1}, {-1, 4} in a sheet named Prices give a deletion at Prices!5:6 and then an
            // insertion at Prices!5:5.
            qsizetype end = i;
            while (end < sheet.rows.size() && (inserted ? sheet.rows[end].earlier < 0 : sheet.rows[end].later < 0))
                ++end;
            const int first = inserted ? row.later : row.earlier;
            const int last = inserted ? sheet.rows[end - 1].later : sheet.rows[end - 1].earlier;
            Change change;
            change.kind = inserted ? Change::Kind::RowsInserted : Change::Kind::RowsDeleted;
            // An unnamed sheet (a CSV file) numbers its rows as lines.
            change.place = prefix.isEmpty() ? Change::Place::Line : Change::Place::Address;
            change.number = first + 1;
            change.address = prefix + QString::number(first + 1) + QLatin1Char(':') + QString::number(last + 1);
            change.rowCount = int(end - i);
            // Only the first row of the run is quoted, from the copy that has it.
            const QString cells = excerpt(rowCells(inserted ? sheet.later : sheet.earlier, first).join(u' '));
            (inserted ? change.laterExcerpt : change.earlierExcerpt) = cells;
            change.sheet = sheetIndex;
            // The position among the aligned rows, not a row number of either sheet.
            change.row = int(i);
            changes.append(std::move(change));
            i = end;
            continue;
        }
        for (const int column : sheet.changedColumns[i]) {
            Change change;
            change.kind = Change::Kind::CellChanged;
            change.place = Change::Place::Address;
            change.address = prefix + columnLetters(column) + QString::number(row.later + 1);
            change.earlierExcerpt = excerpt(cellText(sheet.earlier, row.earlier, column));
            change.laterExcerpt = excerpt(cellText(sheet.later, row.later, column));
            change.sheet = sheetIndex;
            change.row = int(i);
            change.column = column;
            changes.append(std::move(change));
        }
        ++i;
    }
}

namespace {

/// The share of rows of `a` with an equal row in `b`, over the larger row count.
double likeness(const xlsx::Sheet& a, const xlsx::Sheet& b)
{
    const RowTable ta(&a);
    const RowTable tb(&b);
    // Two sheets without rows count as alike; returning here also keeps the division below from
    // being 0 / 0.
    if (ta.size() == 0 && tb.size() == 0)
        return 1;
    QSet<size_t> rows;
    for (int r = 0; r < tb.size(); ++r)
        if (!tb.cells(r).isEmpty())
            rows.insert(rowHash(tb.cells(r)));
    // Rows without cells are never alike but still count in the divisor. With 10 and 12 rows, and
    // 6 of the earlier ones found in the later sheet, the result is 6 / 12 = 0.5. A row that
    // repeats in `a` counts each time, even if `b` has it once.
    int alike = 0;
    for (int r = 0; r < ta.size(); ++r)
        if (!ta.cells(r).isEmpty() && rows.contains(rowHash(ta.cells(r))))
            ++alike;
    return double(alike) / double(std::max(ta.size(), tb.size()));
}

} // namespace

QList<SheetComparison> compareWorkbooks(const xlsx::Workbook& earlier, const xlsx::Workbook& later,
                                        QList<Change>& changes, const diff::Deadline& deadline)
{
    // Which later sheet each earlier one is compared with; -1 for none.
    std::vector<qsizetype> partner(std::size_t(earlier.sheets.size()), -1);
    std::vector<bool> taken(std::size_t(later.sheets.size()), false);
    for (qsizetype e = 0; e < earlier.sheets.size(); ++e) {
        for (qsizetype l = 0; l < later.sheets.size(); ++l) {
            if (!taken[std::size_t(l)] && later.sheets[l].name == earlier.sheets[e].name) {
                partner[std::size_t(e)] = l;
                taken[std::size_t(l)] = true;
                break;
            }
        }
    }
    // Runs after all names are settled, since a sheet that looks alike may be the namesake of
    // another.
    std::vector<bool> renamed(std::size_t(earlier.sheets.size()), false);
    for (qsizetype e = 0; e < earlier.sheets.size(); ++e) {
        if (partner[std::size_t(e)] >= 0)
            continue;
        qsizetype best = -1;
        double bestLikeness = 0.5;
        for (qsizetype l = 0; l < later.sheets.size(); ++l) {
            if (taken[std::size_t(l)])
                continue;
            const double alike = likeness(earlier.sheets[e], later.sheets[l]);
            // Exactly half is enough, and among equally alike sheets the last is picked. Each
            // earlier sheet chooses in turn, so a choice isn't undone when a following sheet would
            // fit better.
            if (alike >= bestLikeness) {
                best = l;
                bestLikeness = alike;
            }
        }
        if (best >= 0) {
            partner[std::size_t(e)] = best;
            taken[std::size_t(best)] = true;
            renamed[std::size_t(e)] = true;
        }
    }

    QList<SheetComparison> sheets;
    // The sheet's own entry goes in before its row and cell changes. SheetRenamed needs both
    // pointers, as its address reads both names.
    const auto add = [&](const xlsx::Sheet* a, const xlsx::Sheet* b, std::optional<Change::Kind> kind) {
        const int index = int(sheets.size());
        sheets.append(compareSheets(a, b, deadline));
        if (kind) {
            Change change;
            change.kind = *kind;
            change.place = Change::Place::Address;
            change.address = *kind == Change::Kind::SheetRenamed ? a->name + QStringLiteral(" \u2192 ") + b->name
                                                                 : sheets.back().name();
            change.earlierExcerpt = a != nullptr ? a->name : QString();
            change.laterExcerpt = b != nullptr ? b->name : QString();
            change.sheet = index;
            changes.append(std::move(change));
        }
        if (a != nullptr && b != nullptr)
            appendSheetChanges(changes, sheets.back(), index);
    };
    for (qsizetype e = 0; e < earlier.sheets.size(); ++e) {
        const qsizetype l = partner[std::size_t(e)];
        if (l < 0)
            add(&earlier.sheets[e], nullptr, Change::Kind::SheetRemoved);
        else
            add(&earlier.sheets[e], &later.sheets[l],
                renamed[std::size_t(e)] ? std::optional(Change::Kind::SheetRenamed) : std::nullopt);
    }
    for (qsizetype l = 0; l < later.sheets.size(); ++l)
        if (!taken[std::size_t(l)])
            add(nullptr, &later.sheets[l], Change::Kind::SheetAdded);
    return sheets;
}

} // namespace bx::compare
