/*
 * Builds a review: the inline body, the list of changes, and the link from a change to the spans
 * that show it. Text and DOCX copies use one run list for both body and changes, so the indices
 * agree from the start. Spreadsheet changes come from a separate cell comparison; placeInBody()
 * links them by working out where a row or cell stands in the grid text (GridPlaces) and which
 * spans cover that range (spansAt()). It must run last, when changes, sheets and workbooks are in
 * place.
 */
#include "documents/compare/Review.h"

#include "lib/csv/CsvParser.h"
#include "lib/docx/DocxText.h"

#include <algorithm>
#include <vector>

namespace bx::compare {

namespace {

Review reviewTexts(QStringView earlier, QStringView later, Change::Place place)
{
    Review review;
    const QList<diff::Span> runs = diff::differenceSpans(earlier, later, diff::Deadline::after(DifferenceBudget));
    appendRuns(review.spans, runs, earlier, later);
    appendTextChanges(review.changes, runs, earlier, later, place);
    return review;
}

/// Where the rows and cells of a sheet stand in its text grid (see xlsx::sheetGridText and
/// csv::gridText): after `header` code units, each row is a line feed and, per column, the
/// cell's text and a tab; `dense` grids give every row all `columns`, others only the row's own.
class GridPlaces
{
public:
    // Sums row lengths into row starts, with the end of the grid as an extra last entry. A row
    // missing from `rows` still takes its line feed and, in a dense grid, its tabs. Example:
    // dense, header 12, three columns, row 0 with "ab" in column 0 and "c" in column 2, row 1
    // missing: lengths 1+3+3=7 and 4, starts 12 and 19, end 23.
    GridPlaces(const xlsx::Sheet* sheet, qsizetype header, bool dense) : m_sheet(sheet), m_dense(dense)
    {
        if (sheet == nullptr)
            return;
        m_rowStarts.assign(std::size_t(sheet->rowCount) + 1, 0);
        std::vector<qsizetype> lengths(std::size_t(sheet->rowCount), 1 + (dense ? sheet->columnCount : 0));
        for (const xlsx::Row& row : sheet->rows) {
            if (row.index < 0 || row.index >= sheet->rowCount)
                continue;
            qsizetype length = lengths[std::size_t(row.index)];
            // Dense rows already count one tab per column in their starting length; the others add
            // a tab for each cell they have.
            for (const xlsx::Cell& cell : row.cells)
                length += cell.text.size() + (dense ? 0 : 1);
            lengths[std::size_t(row.index)] = length;
        }
        qsizetype at = header;
        for (std::size_t r = 0; r < lengths.size(); ++r) {
            m_rowStarts[r] = at;
            at += lengths[r];
        }
        m_rowStarts.back() = at;
    }

    // The range runs from the line feed of `first` to the start of the row after `last`. Both must
    // be rows of the sheet; nothing is checked here.
    [[nodiscard]] std::pair<qsizetype, qsizetype> rows(int first, int last) const
    {
        return {m_rowStarts[std::size_t(first)], m_rowStarts[std::size_t(last) + 1]};
    }

    // Skips the line feed, `column` tabs and the texts of the cells before. In the constructor's
    // example, column 2 of row 0 starts at 12+1+2=15 plus 2 for "ab", so "c" is 17 to 18. An
    // absent cell gives an empty range.
    [[nodiscard]] std::pair<qsizetype, qsizetype> cell(int row, int column) const
    {
        qsizetype at = m_rowStarts[std::size_t(row)] + 1 + column;
        qsizetype length = 0;
        // The binary search needs `rows` sorted by index.
        const auto it = std::lower_bound(m_sheet->rows.begin(), m_sheet->rows.end(), row,
                                         [](const xlsx::Row& r, int i) { return r.index < i; });
        if (it != m_sheet->rows.end() && it->index == row) {
            for (const xlsx::Cell& c : it->cells) {
                if (c.column < column)
                    at += c.text.size();
                else if (c.column == column)
                    length = c.text.size();
            }
        }
        // A short row in a grid that is not dense may lack the column: a lone "x" takes 3 units,
        // while column 4 would start at 6, so both ends are held to the row's end.
        return {std::min(at, m_rowStarts[std::size_t(row) + 1]), std::min(at + length, m_rowStarts[std::size_t(row) + 1])};
    }

    [[nodiscard]] bool valid() const { return m_sheet != nullptr; }

private:
    const xlsx::Sheet* m_sheet;
    bool m_dense;
    std::vector<qsizetype> m_rowStarts;
};

/// The spans of `runs` that show [from, to] of one grid (`later` or the earlier one): from the
/// first to the last changed span there, or the span holding `from` when none changed.
std::pair<qsizetype, qsizetype> spansAt(const QList<diff::Span>& runs, bool later, qsizetype from, qsizetype to)
{
    const auto position = [later](const diff::Span& s) { return later ? s.laterPos : s.earlierPos; };
    const auto length = [later](const diff::Span& s) {
        const bool own = later ? s.operation != diff::Operation::Delete : s.operation != diff::Operation::Insert;
        return own ? s.length : 0;
    };
    // Finds the last span that starts at or before `from`. Several can share a start: with later
    // positions 0, 5 (a deletion), 5 (an insertion) and 9, `from` 5 lands on index 2 and the loop
    // below steps back to 1.
    auto it = std::upper_bound(runs.begin(), runs.end(), from,
                               [&](qsizetype p, const diff::Span& s) { return p < position(s); });
    qsizetype start = std::max<qsizetype>(0, (it - runs.begin()) - 1);
    // A change at the very start of the range may sit just before it.
    while (start > 0 && position(runs[start - 1]) == from)
        --start;
    qsizetype first = -1;
    qsizetype last = -1;
    // Both ends are inclusive, so a change that just touches the range counts. A cell emptied in
    // the later copy needs this: its range is empty, and the deletion there has length 0.
    for (qsizetype i = start; i < runs.size() && position(runs[i]) <= to; ++i) {
        const diff::Span& s = runs[i];
        if (s.operation == diff::Operation::Equal || position(s) + length(s) < from)
            continue;
        if (first < 0)
            first = i;
        last = i;
    }
    if (first < 0)
        return {start, 1};
    // Equal spans between the first and the last change are included: changes at 3 and 5 give {3,
    // 3}.
    return {first, last - first + 1};
}

/// Points the changes of the review's spreadsheet at their spans in the inline body.
/// `label` is the grid's word for "sheet" (workbooks), null for a CSV grid, which has no header.
void placeInBody(Review& review, const QList<SheetSection>& sections, const QString* label)
{
    // The header of a sheet's grid: two line feeds, the label, a blank, the name, two line feeds.
    const auto headerOf = [label](const QString& name) -> qsizetype {
        // Must match the grid's header exactly, or the offsets of all rows shift. Label "Sheet"
        // and name "Prices" give 2+5+1+6+2=16.
        return label != nullptr ? 2 + label->size() + 1 + name.size() + 2 : 0;
    };
    const bool dense = label != nullptr;
    for (Change& change : review.changes) {
        if (change.sheet < 0)
            continue;
        const SheetComparison& sheet = review.sheets[change.sheet];
        // Sections pair sheets of the same name, so the changes of a renamed, added or removed
        // sheet find none and keep the span fields they came with.
        const auto section = std::find_if(sections.begin(), sections.end(), [&](const SheetSection& s) {
            return sheet.earlier != nullptr && sheet.later != nullptr && s.name == sheet.earlier->name
                && s.name == sheet.later->name;
        });
        if (section == sections.end())
            continue;
        if (change.row < 0) {
            change.firstSpan = section->firstSpan;
            change.spanCount = 1;
            continue;
        }
        const AlignedRow& row = sheet.rows[change.row];
        // A row is looked up in the later grid if it exists there; a deleted row has a place only
        // in the earlier one.
        const bool later = row.later >= 0;
        const GridPlaces places(later ? sheet.later : sheet.earlier,
                                headerOf(later ? sheet.later->name : sheet.earlier->name), dense);
        std::pair<qsizetype, qsizetype> range;
        if (change.kind == Change::Kind::CellChanged) {
            range = places.cell(row.later, change.column);
        } else {
            // The entry covers consecutive aligned rows: `row` 4 with `rowCount` 3 ends at row 6.
            const AlignedRow& lastRow = sheet.rows[change.row + change.rowCount - 1];
            range = places.rows(later ? row.later : row.earlier, later ? lastRow.later : lastRow.earlier);
        }
        const auto [first, count] = spansAt(section->runs, later, range.first, range.second);
        change.firstSpan = section->firstSpan + first;
        change.spanCount = count;
    }
}

} // namespace

Result<Review> reviewTextFiles(const QString& oldFile, const QString& newFile)
{
    auto later = readUtf8File(newFile);
    if (!later)
        return later.error();
    auto earlier = readUtf8File(oldFile);
    if (!earlier)
        return earlier.error();
    return reviewTexts(*earlier, *later, Change::Place::Line);
}

Result<Review> reviewDocxFiles(const QString& oldFile, const QString& newFile)
{
    auto laterBytes = readFile(newFile);
    if (!laterBytes)
        return laterBytes.error();
    auto earlierBytes = readFile(oldFile);
    if (!earlierBytes)
        return earlierBytes.error();
    auto later = docx::extractText(*laterBytes);
    if (!later)
        return later.error();
    auto earlier = docx::extractText(*earlierBytes);
    if (!earlier)
        return earlier.error();
    return reviewTexts(*earlier, *later, Change::Place::Paragraph);
}

namespace {

/// A CSV file's records as one unnamed sheet: a row per record, a cell per field.
xlsx::Workbook csvWorkbook(QStringView text)
{
    xlsx::Sheet sheet;
    const QList<csv::Record> records = csv::parse(text);
    sheet.rowCount = int(records.size());
    sheet.rows.reserve(records.size());
    for (qsizetype r = 0; r < records.size(); ++r) {
        xlsx::Row row;
        row.index = int(r);
        row.cells.reserve(records[r].size());
        for (qsizetype c = 0; c < records[r].size(); ++c)
            row.cells.append({int(c), records[r][c].text});
        // The widest record sets the column count; shorter records keep only their own cells, in
        // line with the CSV grid not being dense.
        sheet.columnCount = std::max(sheet.columnCount, int(records[r].size()));
        sheet.rows.append(std::move(row));
    }
    xlsx::Workbook book;
    book.sheets.append(std::move(sheet));
    return book;
}

} // namespace

Result<Review> reviewCsvFiles(const QString& oldFile, const QString& newFile)
{
    auto laterText = readUtf8File(newFile);
    if (!laterText)
        return laterText.error();
    auto earlierText = readUtf8File(oldFile);
    if (!earlierText)
        return earlierText.error();
    // Both texts stay in memory, unlike in compareCsvFiles(), because csvWorkbook() parses them
    // again below.
    const QString later = csv::gridText(*laterText);
    const QString earlier = csv::gridText(*earlierText);

    Review review;
    review.spreadsheet = true;
    QList<SheetSection> sections{SheetSection{QString(), 0, diff::differenceSpans(earlier, later, diff::Deadline::after(DifferenceBudget))}};
    appendRuns(review.spans, sections.front().runs, earlier, later);

    // The workbooks go on the heap before the comparison because its result points at their
    // sheets; moving the shared pointers into the review later leaves those sheets where they are.
    auto earlierBook = std::make_shared<xlsx::Workbook>(csvWorkbook(*earlierText));
    auto laterBook = std::make_shared<xlsx::Workbook>(csvWorkbook(*laterText));
    review.sheets.append(compareSheets(&earlierBook->sheets.front(), &laterBook->sheets.front(),
                                       diff::Deadline::after(DifferenceBudget)));
    appendSheetChanges(review.changes, review.sheets.front(), 0);
    review.earlierBook = std::move(earlierBook);
    review.laterBook = std::move(laterBook);
    placeInBody(review, sections, nullptr);
    return review;
}

Result<Review> reviewWorkbookFiles(const QString& oldFile, const QString& newFile, const SheetTexts& texts,
                                   qint64 maxMemoryBytes)
{
    auto later = readWorkbookFile(newFile, maxMemoryBytes);
    if (!later)
        return later.error();
    auto earlier = readWorkbookFile(oldFile, maxMemoryBytes - later->memoryBytes);
    if (!earlier)
        return earlier.error();
    QList<SheetSection> sections;
    // When the later copy has more sheets, `sections` stays empty: the cell comparison below still
    // runs, but placeInBody() links none of its changes to the body.
    auto spans = workbookSpans(*earlier, *later, texts, maxGridLengthFor(maxMemoryBytes, *earlier, *later), &sections);
    if (!spans)
        return spans.error();

    Review review;
    review.spreadsheet = true;
    review.spans = std::move(*spans);
    auto earlierBook = std::make_shared<const xlsx::Workbook>(std::move(*earlier));
    auto laterBook = std::make_shared<const xlsx::Workbook>(std::move(*later));
    // One budget covers the cell comparison of the whole workbook, while workbookSpans() starts a
    // new one per sheet.
    review.sheets = compareWorkbooks(*earlierBook, *laterBook, review.changes, diff::Deadline::after(DifferenceBudget));
    review.earlierBook = std::move(earlierBook);
    review.laterBook = std::move(laterBook);
    placeInBody(review, sections, &texts.sheetName);
    return review;
}

} // namespace bx::compare
