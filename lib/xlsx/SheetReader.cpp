/*
 * Turns the XML of one worksheet into a Sheet that stores the cells with a value, each as its text
 * form. readSheet() makes a single forward pass over the XmlReader, and the nesting depth decides
 * what an element may be: root, sheet data, row, cell, then value. A cell's state is gathered
 * until its end tag, when cellText() makes the text and add() stores it, charging it to the counts
 * in the caller's context. Cells out of order are set aside and merged by sortRows() at the end. A
 * fault ends the reading with an error and no partial sheet.
 */
#include "lib/xlsx/SheetReader.h"

#include "lib/csv/NumberText.h"
#include "lib/xlsx/SpreadsheetXml.h"
#include "lib/xlsx/WorkbookReader.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace bx::xlsx::detail {

namespace {

using ooxml::XmlReader;
using Token = XmlReader::Token;

// Accepted references stay within these bounds, so the row and column counts of a Sheet do too,
// which sheetGridText() relies on for its length arithmetic.
constexpr int kMaxRows = 1'048'576;
constexpr int kMaxColumns = 16'384;

// "B12" gives row 11 and column 1.
std::optional<std::pair<int, int>> parseReference(std::string_view ref)
{
    size_t i = 0;
    int column = 0;
    // Four letters are enough to tell that a column is out of range: the last valid one, "XFD", is
    // 24 * 676 + 6 * 26 + 4 = 16384, while "AAAA" is already 18279. Stopping there also keeps the
    // number far from overflow, however long the input is.
    for (; i < ref.size() && i < 4; ++i) {
        const char c = ref[i];
        if (c >= 'A' && c <= 'Z')
            column = column * 26 + (c - 'A' + 1);
        else if (c >= 'a' && c <= 'z')
            column = column * 26 + (c - 'a' + 1);
        else
            break;
    }
    if (i == 0 || column > kMaxColumns)
        return std::nullopt;
    const auto row = parseNumber(ref.substr(i), 1, kMaxRows);
    if (!row)
        return std::nullopt;
    return std::pair(*row - 1, column - 1);
}

std::optional<double> parseDouble(std::string_view text)
{
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end is compared as well:
    // "12abc" gives nothing, and neither do "inf" and "nan".
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// One cell with a value that came out of order, while a sheet is read.
struct Entry
{
    int row;
    int column;
    QString text;
};

// Element names as this document writes them, prefix included. Built once, at the root's start
// tag, where the prefixes are declared; later start tags are then compared as plain strings.
struct SheetNames
{
    explicit SheetNames(const XmlReader& xml)
        : sheetData(spreadsheetName(xml, "sheetData")), row(spreadsheetName(xml, "row")), cell(spreadsheetName(xml, "c")),
          value(spreadsheetName(xml, "v")), inlineString(spreadsheetName(xml, "is")),
          rich{spreadsheetName(xml, "t"), spreadsheetName(xml, "r")}
    {
    }
    std::string sheetData, row, cell, value, inlineString;
    RichText::Names rich;
};

// The cell being read.
struct CellState
{
    int row = 0;
    int column = 0;
    std::string type;
    int style = 0;
    // The "has" flags last until the next cell and make a second value or inline string be
    // skipped; the "in" flags hold only while the reader is inside that element.
    bool hasValue = false;
    bool inValue = false;
    std::string value;
    bool hasInline = false;
    bool inInline = false;

    // Starts the next cell, keeping the strings' buffers.
    void reset(int rowIndex)
    {
        row = rowIndex;
        column = style = 0;
        type.clear();
        value.clear();
        hasValue = inValue = hasInline = inInline = false;
    }
};

// Serves a single run(). It keeps references only, so the reader, the name and the context must
// outlive it.
class SheetReader
{
public:
    SheetReader(XmlReader& xml, const QString& name, const SheetContext& context) : m_xml(xml), m_name(name), m_context(context) {}

    bx::Result<Sheet> run()
    {
        XmlReader& xml = m_xml;
        const QString& name = m_name;
        std::optional<SheetNames> names;
        const auto badReference = [&](std::string_view ref) {
            return error(code::BadWorkbook, QStringLiteral("The sheet \"%1\" has a cell at \"%2\", outside the limits of a sheet.")
                                                .arg(name, fromUtf8(ref)));
        };

        Sheet sheet{name, 0, 0, {}};
        std::vector<Entry> late; // cells after the first one out of order, in document order
        // Both start one before the first index, so that a row or cell without a reference takes
        // the next place by a plain increment.
        int rowIndex = -1;
        int column = -1;
        CellState cell;
        RichText inlineText;
        std::string scratch;
        for (;;) {
            switch (xml.next()) {
            case Token::StartElement: {
                const int depth = xml.depth();
                const std::string_view element = xml.name();
                if (depth == 1) {
                    names.emplace(xml);
                } else if (depth == 2) {
                    // Elements beside the sheet data are skipped whole, end tag included, so depth
                    // 3 and deeper are reached only inside it.
                    if (element != names->sheetData && !xml.skipElement())
                        return xml.error();
                } else if (depth == 3) {
                    if (element != names->row) {
                        if (!xml.skipElement())
                            return xml.error();
                        break;
                    }
                    // rawAttribute() tells a missing "r" from an empty one. A row without it
                    // follows the one before: after row "5", which is index 4, it gets index 5.
                    if (const std::string_view r = attributeValue(xml, "r", scratch); xml.rawAttribute("r")) {
                        const auto number = parseNumber(r, 1, kMaxRows);
                        if (!number)
                            return badReference(r);
                        rowIndex = *number - 1;
                    } else if (++rowIndex >= kMaxRows) {
                        return badReference("row " + std::to_string(rowIndex + 1));
                    }
                    column = -1;
                } else if (depth == 4) {
                    if (element != names->cell) {
                        if (!xml.skipElement())
                            return xml.error();
                        break;
                    }
                    cell.reset(rowIndex);
                    if (const std::string_view r = attributeValue(xml, "r", scratch); xml.rawAttribute("r")) {
                        const auto position = parseReference(r);
                        if (!position)
                            return badReference(r);
                        // The cell's own reference decides its row, even against the row element
                        // around it. rowIndex is left alone, so a following cell without a
                        // reference goes to the row element's row, one column further on.
                        std::tie(cell.row, column) = *position;
                    } else if (++column >= kMaxColumns) {
                        return badReference("column " + std::to_string(column + 1));
                    }
                    cell.column = column;
                    cell.type.assign(attributeValue(xml, "t", scratch));
                    // A style that does not parse counts as style 0 and is no error.
                    cell.style = parseNumber(attributeValue(xml, "s", scratch), 0, std::numeric_limits<int>::max()).value_or(0);
                    // Cells without a value widen the sheet too, though they are not stored: a
                    // lone empty cell at D3 gives 3 rows and 4 columns.
                    sheet.rowCount = std::max(sheet.rowCount, cell.row + 1);
                    sheet.columnCount = std::max(sheet.columnCount, cell.column + 1);
                } else if (depth == 5) {
                    if (element == names->value && !cell.hasValue) {
                        cell.hasValue = cell.inValue = true;
                    } else if (element == names->inlineString && !cell.hasInline) {
                        cell.hasInline = cell.inInline = true;
                        inlineText.begin(5);
                    } else if (!xml.skipElement()) { // a formula, or a second value
                        return xml.error();
                    }
                } else if (cell.inInline) {
                    if (!inlineText.start(xml, names->rich))
                        return xml.error();
                } else if (!xml.skipElement()) {
                    return xml.error();
                }
                break;
            }
            case Token::EndElement:
                // Skipped elements consume their own end tag, so depth 5 here is the end of a
                // value or inline string that was entered.
                if (xml.depth() == 5) {
                    cell.inValue = cell.inInline = false;
                } else if (xml.depth() > 5 && cell.inInline) {
                    inlineText.end(xml);
                } else if (xml.depth() == 4) {
                    // The value is interpreted only at the cell's end, when both a value and an
                    // inline string have had their chance to appear, in whatever order.
                    auto text = cellText(cell, inlineText, name);
                    if (!text)
                        return text.error();
                    if (text->has_value()) {
                        if (auto added = add(sheet, late, cell.row, cell.column, std::move(**text)); !added)
                            return added.error();
                    }
                }
                break;
            case Token::Text:
                // One value may arrive in several pieces, since a CDATA section is a token of its
                // own, so each piece is appended.
                if (cell.inValue && xml.openElements() == 5)
                    xml.appendText(cell.value);
                else if (cell.inInline)
                    inlineText.text(xml);
                break;
            case Token::Invalid:
                return xml.error();
            case Token::End:
                if (!late.empty()) {
                    // Sorting holds every cell once more, as an Entry, for a moment.
                    qint64 sorting = qint64(late.size());
                    for (const Row& row : std::as_const(sheet.rows))
                        sorting += row.cells.size();
                    sorting *= qint64(sizeof(Entry));
                    // The temporary entries are charged before they are made, so a sheet that
                    // would pass the bound fails here and not during the sort.
                    if (auto taken = m_context.memory.take(sorting); !taken)
                        return taken.error();
                    sortRows(sheet, late);
                    m_context.memory.release(sorting);
                }
                return sheet;
            }
        }
    }

private:
    // Adds a cell with a value. Cells normally come in order and go straight into their row;
    // from the first one out of order on they wait in `late` for sortRows().
    bx::Status add(Sheet& sheet, std::vector<Entry>& late, int row, int column, QString text)
    {
        // The count lies in the context, so it runs on over all sheets read with the same one.
        if (++m_context.cells > m_context.maxCells)
            return error(code::TooManyCells, QStringLiteral("The workbook holds more than %1 cells.").arg(m_context.maxCells));
        const bool newRow = sheet.rows.isEmpty() || sheet.rows.back().index != row;
        // A cell out of order waits as an Entry, about as large as the Cell it becomes.
        if (auto taken = m_context.memory.take(qint64(sizeof(Cell)) + MemoryCount::text(text) + (newRow ? qint64(sizeof(Row)) : 0));
            !taken)
            return taken;
        // A cell at the same place as the last one fails the strict comparison and counts as out
        // of order too, which leaves duplicates to sortRows(). Looking at the last cell of the
        // last row is valid because a row is appended only together with its first cell.
        const bool inOrder = late.empty()
            && (sheet.rows.isEmpty() || sheet.rows.back().index < row
                || (sheet.rows.back().index == row && sheet.rows.back().cells.back().column < column));
        if (!inOrder) {
            late.push_back(Entry{row, column, std::move(text)});
        } else {
            if (sheet.rows.isEmpty() || sheet.rows.back().index != row)
                sheet.rows.append(Row{row, {}});
            sheet.rows.back().cells.append(Cell{column, std::move(text)});
        }
        return {};
    }

    // Puts all cells in row and column order; of two cells at one place the later one wins.
    static void sortRows(Sheet& sheet, std::vector<Entry>& late)
    {
        std::vector<Entry> entries;
        for (Row& row : sheet.rows) {
            for (Cell& cell : row.cells)
                entries.push_back(Entry{row.index, cell.column, std::move(cell.text)});
        }
        // The cells already in rows came earlier in the document than those in `late`, so they go
        // first; the stable sort then leaves duplicates in document order.
        std::move(late.begin(), late.end(), std::back_inserter(entries));
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.row < b.row || (a.row == b.row && a.column < b.column);
        });
        sheet.rows.clear();
        for (size_t i = 0; i < entries.size(); ++i) {
            Entry& entry = entries[i];
            // Only the last of a run of equal places is kept: of B2 as "x", then "y", then "z",
            // only "z" remains. A later cell without a value is not added at all, so it does not
            // erase an earlier one.
            if (i + 1 < entries.size() && entries[i + 1].row == entry.row && entries[i + 1].column == entry.column)
                continue;
            if (sheet.rows.isEmpty() || sheet.rows.back().index != entry.row)
                sheet.rows.append(Row{entry.row, {}});
            sheet.rows.back().cells.append(Cell{entry.column, std::move(entry.text)});
        }
    }

    // The text form of a cell's value, or nothing when it has no value.
    bx::Result<std::optional<QString>> cellText(const CellState& cell, const RichText& inlineText, const QString& sheetName) const
    {
        const std::string_view type = cell.type;
        // One RichText serves the whole sheet and begins anew only at an inline string, so without
        // hasInline this could return the text of an earlier cell. An inline cell that has just a
        // plain value is handled further down.
        if (type == "inlineStr" && cell.hasInline)
            return std::optional(inlineText.result());
        if (!cell.hasValue)
            return std::optional<QString>();
        const std::string& raw = cell.value;

        if (type == "s") {
            const auto index = parseNumber(raw, 0, std::numeric_limits<int>::max());
            if (!index || size_t(*index) >= m_context.sharedStrings.size()) {
                return error(code::BadWorkbook, QStringLiteral("A cell of the sheet \"%1\" refers to shared string \"%2\", "
                                                               "which does not exist.")
                                                    .arg(sheetName, fromUtf8(raw)));
            }
            // The copy shares its buffer with the table's string, so MemoryCount::text() counts
            // nothing for it in add().
            return std::optional(m_context.sharedStrings[size_t(*index)]);
        }
        if (type == "str" || type == "inlineStr")
            return std::optional(decodeEscapes(fromUtf8(raw)));
        if (type == "e")
            return std::optional(fromUtf8(raw));
        if (type == "b") {
            if (raw == "1" || raw == "true")
                return std::optional(QStringLiteral("true"));
            if (raw == "0" || raw == "false")
                return std::optional(QStringLiteral("false"));
            return std::optional(fromUtf8(raw));
        }
        if (type == "d")
            return std::optional(isoDateText(raw));
        // An empty number is no value and the cell is not stored, whereas an empty string cell
        // above still yields a text.
        if (raw.empty())
            return std::optional<QString>();
        return std::optional(numberText(raw, cell.style));
    }

    QString numberText(const std::string& raw, int style) const
    {
        const ValueFormat format = size_t(style) < m_context.styleFormats.size() ? m_context.styleFormats[size_t(style)] : ValueFormat::Number;
        if (format != ValueFormat::Number) {
            // Text that is not a number, or a serial out of range, falls through to the plain
            // number form and at last to the text as written. A serial of 1.5 gives "12:00:00" as
            // a time of day and "36:00:00" as elapsed time.
            if (const auto serial = parseDouble(raw)) {
                const auto text = format == ValueFormat::DateTime ? serialDateTimeText(*serial, m_context.date1904)
                                                                  : serialTimeText(*serial, format == ValueFormat::ElapsedTime);
                if (text)
                    return *text;
            }
        }
        if (auto canonical = csv::canonicalNumber(std::string_view(raw)))
            return std::move(*canonical);
        return fromUtf8(raw);
    }

    // A date cell ("t" is "d") holds an ISO 8601 text; one without a zone is universal time.
    static QString isoDateText(const std::string& raw)
    {
        const QString written = fromUtf8(raw);
        QDateTime moment = QDateTime::fromString(written, Qt::ISODateWithMs);
        if (!moment.isValid())
            return written;
        // setTimeSpec() keeps the clock reading and changes only its meaning, while toUTC()
        // converts: 10:00 without a zone stays 10:00, and 10:00 at +02:00 becomes 08:00. Without
        // this step the result would depend on the time zone of the machine.
        if (moment.timeSpec() == Qt::LocalTime)
            moment.setTimeSpec(Qt::UTC);
        return moment.toUTC().toString(Qt::ISODateWithMs);
    }

    XmlReader& m_xml;
    const QString& m_name;
    const SheetContext& m_context;
};

} // namespace

// Adds before it compares, so a refused amount stays counted; the callers here give up reading on
// a refusal. Reaching the bound exactly is still accepted.
bx::Status MemoryCount::take(qint64 bytes)
{
    m_held += bytes;
    if (m_held > m_bound)
        return error();
    return {};
}

bx::Error MemoryCount::error() const
{
    return detail::error(code::TooMuchMemory,
                         QStringLiteral("The workbook is too large to read: it needs more than %1 bytes of memory.").arg(m_bound));
}

// Estimates what a heap block of `payload` bytes really takes. For 22 bytes, header and rounding
// give 48, and the allocator's share makes it 64.
qint64 MemoryCount::block(qint64 payload)
{
    constexpr qint64 kHeader = 16;    // a shared block's reference count, flags and capacity
    constexpr qint64 kAllocator = 16; // the allocator's own header, and its rounding to 16
    return ((payload + kHeader + 15) & ~qint64(15)) + kAllocator;
}

qint64 MemoryCount::text(const QString& text)
{
    // Literals report a capacity of 0, and a buffer shared with another string adds no memory of
    // its own. The text must therefore be measured while it is the sole owner of its buffer.
    if (text.capacity() == 0 || !text.isDetached())
        return 0;
    // The extra unit is the terminating null that QString keeps behind its capacity: 10 characters
    // take 22 bytes.
    return block(qint64(text.capacity() + 1) * qint64(sizeof(char16_t)));
}

// `xml` must not have passed the root's start tag yet, because the element names are set up there
// and needed from depth 2 on.
bx::Result<Sheet> readSheet(XmlReader& xml, const QString& name, const SheetContext& context)
{
    return SheetReader(xml, name, context).run();
}

} // namespace bx::xlsx::detail
