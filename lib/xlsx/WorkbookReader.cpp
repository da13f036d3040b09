/*
 * Turns the bytes of an XLSX package into a Workbook. readWorkbook() opens the package and hands
 * it to a Reader, whose run() finds the workbook part, reads the sheet list and the date system,
 * then the shared strings and the cell formats, and last the worksheets, which need all of these.
 * The part readers share one pattern: read() fetches the bytes and counts them, a scope guard
 * gives the count back, and a loop over the XML tokens picks elements by depth and name. The
 * counts of cells and memory run on through the whole workbook, and the first error ends the
 * reading.
 */
#include "lib/xlsx/WorkbookReader.h"

#include "lib/docx/XmlReader.h"
#include "lib/xlsx/NumberFormats.h"
#include "lib/xlsx/SheetReader.h"
#include "lib/xlsx/SpreadsheetXml.h"

#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace bx::xlsx {

namespace {

using namespace detail;
using ooxml::XmlReader;
using Token = XmlReader::Token;

// The attribute that ties a sheet to its relationship lies in one of these two namespaces,
// depending on whether the file is transitional or strict.
constexpr std::string_view kRelationshipsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kStrictRelationshipsNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";

class Reader
{
public:
    Reader(ooxml::Package& package, const Limits& limits) : m_package(package), m_limits(limits), m_memory(limits.maxMemoryBytes) {}

    bx::Result<Workbook> run()
    {
        // The usual place of the workbook part, kept when the package's relationships name no
        // office document with a target.
        std::string workbookPart = "xl/workbook.xml";
        auto rootRelationships = ooxml::readRelationships(m_package, "");
        if (!rootRelationships)
            return rootRelationships.error();
        for (const ooxml::Relationship& r : *rootRelationships) {
            // Only the end of the type is compared, because transitional and strict files put
            // different prefixes before the same last segment.
            if (r.type.ends_with("/officeDocument") && !r.target.empty()) {
                workbookPart = r.target;
                break;
            }
        }
        if (!m_package.contains(workbookPart))
            return error(code::NoWorkbook, QStringLiteral("The archive holds no workbook; it is not an XLSX file."));
        auto sheets = readWorkbookPart(workbookPart);
        if (!sheets)
            return sheets.error();
        auto relationships = ooxml::readRelationships(m_package, workbookPart);
        if (!relationships)
            return relationships.error();

        // A workbook has one shared-string table and one style sheet; further ones are not read.
        bool sharedStringsRead = false;
        bool stylesRead = false;
        for (const ooxml::Relationship& r : *relationships) {
            // This test comes before the flags are set, so a relationship that leads nowhere does
            // not keep a later, usable one from being read. A workbook with neither part goes on
            // with empty lists.
            if (r.target.empty() || !m_package.contains(r.target))
                continue;
            if (r.type.ends_with("/sharedStrings") && !sharedStringsRead) {
                sharedStringsRead = true;
                if (auto read = readSharedStrings(r.target); !read)
                    return read.error();
            } else if (r.type.ends_with("/styles") && !stylesRead) {
                stylesRead = true;
                if (auto read = readStyles(r.target); !read)
                    return read.error();
            }
        }

        Workbook workbook;
        std::unordered_map<std::string, Sheet> sheetsByPart;
        QSet<QString> names;
        for (const auto& sheetEntry : *sheets) {
            const QString& name = sheetEntry.first;
            const std::string& id = sheetEntry.second;
            // The comparison is exact: "Data" and "data" count as two names.
            if (names.contains(name))
                return error(code::BadWorkbook, QStringLiteral("The workbook has two sheets named \"%1\".").arg(name));
            names.insert(name);
            // Sheets refer to their parts only by relationship id; the first relationship with
            // that id decides.
            const auto relationship = std::find_if(relationships->cbegin(), relationships->cend(),
                                                   [&](const ooxml::Relationship& r) { return r.id == id; });
            if (relationship == relationships->cend() || relationship->target.empty())
                return error(code::BadWorkbook, QStringLiteral("The sheet \"%1\" has no part in the archive.").arg(name));
            if (!relationship->type.ends_with("/worksheet")) { // a chart sheet, dialog sheet...: no cells
                // The empty entry keeps the sheet's place, so positions in the list still match
                // the workbook's order.
                workbook.sheets.append(Sheet{name, 0, 0, {}});
                continue;
            }
            if (!m_package.contains(relationship->target))
                return error(code::BadWorkbook, QStringLiteral("The sheet \"%1\" has no part in the archive.").arg(name));
            // Sheets that name one part share its cells: it is inflated and counted once.
            if (const auto known = sheetsByPart.find(relationship->target); known != sheetsByPart.end()) {
                // Copying a QList shares its data until one side is changed, so the copy takes no
                // second set of cells, and neither count is raised for it.
                Sheet sheet = known->second;
                sheet.name = name;
                workbook.sheets.append(std::move(sheet));
                continue;
            }
            auto sheet = readSheet(name, relationship->target);
            if (!sheet)
                return sheet.error();
            // The map's copy has to be made before the next line moves the sheet away; the other
            // way round it would keep a moved-from sheet.
            sheetsByPart.emplace(relationship->target, *sheet);
            workbook.sheets.append(std::move(sheet).value());
        }
        if (workbook.sheets.isEmpty())
            return error(code::NoSheet, QStringLiteral("The workbook has no sheet."));
        // The part buffers were given back as each part reader returned, so what is left is the
        // count of the shared strings and whatever reading the sheets added.
        workbook.memoryBytes = m_memory.held();
        return workbook;
    }

private:
    /// A part's bytes, counted as held until released with release().
    bx::Result<QByteArray> read(const std::string& partName)
    {
        // The room left is the limit for this one read, so a part that inflates to more than
        // memory allows is refused by the package. A count already past its bound gives a limit of
        // 0, not a negative one.
        auto bytes = m_package.read(partName, std::max<qint64>(m_memory.room(), 0));
        // With room for 40 MB and a part bound of 100 MB, a part refused as too large ran out of
        // memory room; with room for 500 MB it was the part's own bound that stopped it.
        if (!bytes) {
            // Passing what memory has room for is the memory's bound, not the part's.
            if (bytes.error().code == ooxml::code::PartTooLarge && m_memory.room() < m_limits.package.maxPartBytes)
                return m_memory.error();
            return bytes.error();
        }
        if (auto taken = m_memory.take(held(*bytes)); !taken)
            return taken.error();
        return bytes;
    }
    void release(const QByteArray& bytes) { m_memory.release(held(bytes)); }
    // Counts the capacity, not the size. release() works the figure out again from the same array,
    // so the array must not be altered in between or the count would drift.
    static qint64 held(const QByteArray& bytes) { return MemoryCount::block(bytes.capacity()); }

    // The view passed on does not own its characters: callers keep `bytes` alive and unchanged for
    // as long as they parse.
    XmlReader reader(const QByteArray& bytes, const std::string& partName) const
    {
        return XmlReader(std::string_view(bytes.data(), size_t(bytes.size())), m_limits.package.maxXmlDepth,
                         ooxml::partLabel(partName));
    }

    // The sheets' names and relationship ids, in workbook order; notes the date system.
    bx::Result<std::vector<std::pair<QString, std::string>>> readWorkbookPart(const std::string& partName)
    {
        const auto bytes = read(partName);
        if (!bytes)
            return bytes.error();
        // Its place between `bytes` and the XML reader matters: on each way out the reader is
        // destroyed first, then the count is given back while the buffer can still be measured,
        // and then the buffer goes.
        const auto releasing = qScopeGuard([&] { release(*bytes); });
        XmlReader xml = reader(*bytes, partName);
        std::string sheetsName, sheetName, propertiesName, idName;
        bool inSheets = false;
        std::vector<std::pair<QString, std::string>> sheets;
        for (;;) {
            switch (xml.next()) {
            case Token::StartElement:
                if (xml.depth() == 1) {
                    // The prefix a part uses is known only at its root element, so the full names
                    // are built there once and compared as plain strings from then on.
                    sheetsName = spreadsheetName(xml, "sheets");
                    sheetName = spreadsheetName(xml, "sheet");
                    propertiesName = spreadsheetName(xml, "workbookPr");
                    idName = xml.qualifiedName(kRelationshipsNs, kStrictRelationshipsNs, "r", "id");
                } else if (xml.depth() == 2) {
                    // Set anew at each child of the root, so a sheet element counts only directly
                    // inside the list of sheets and not under some later sibling.
                    inSheets = xml.name() == sheetsName;
                    if (xml.name() == propertiesName) {
                        const std::string date1904 = xml.attribute("date1904");
                        // Must be known before a worksheet is read, since readSheet() passes it on
                        // with the formats. Any other text leaves the flag false.
                        m_date1904 = date1904 == "1" || date1904 == "true";
                    }
                } else if (xml.depth() == 3 && inSheets && xml.name() == sheetName) {
                    // The id is not checked here; run() looks it up and fails when no relationship
                    // carries it.
                    sheets.emplace_back(fromUtf8(xml.attribute("name")), xml.attribute(idName));
                }
                break;
            case Token::Invalid:
                return xml.error();
            case Token::End:
                return sheets;
            default:
                break;
            }
        }
    }

    // Appends the items in file order, because cells refer to a shared string by its position in
    // the list. Children of the root that are not items are skipped whole and take up no position.
    bx::Status readSharedStrings(const std::string& partName)
    {
        const auto bytes = read(partName);
        if (!bytes)
            return bytes.error();
        const auto releasing = qScopeGuard([&] { release(*bytes); });
        XmlReader xml = reader(*bytes, partName);
        std::string itemName;
        RichText::Names names;
        RichText item;
        bool inItem = false;
        // The declared "count" and "uniqueCount" are not trusted: the list grows with the items.
        for (;;) {
            switch (xml.next()) {
            case Token::StartElement:
                if (xml.depth() == 1) {
                    itemName = spreadsheetName(xml, "si");
                    names = {spreadsheetName(xml, "t"), spreadsheetName(xml, "r")};
                } else if (xml.depth() == 2) {
                    inItem = xml.name() == itemName;
                    if (inItem)
                        item.begin(2);
                    else if (!xml.skipElement())
                        return xml.error();
                } else if (inItem && !item.start(xml, names)) {
                    return xml.error();
                }
                break;
            case Token::EndElement:
                if (xml.depth() == 2 && inItem) {
                    // An item is added even when its text is empty: leaving it out would shift the
                    // index of the items after it.
                    m_sharedStrings.push_back(item.result());
                    // Counted per item, so an overlong list stops at the item that passes the
                    // bound and not after the whole part.
                    if (auto taken = m_memory.take(qint64(sizeof(QString)) + MemoryCount::text(m_sharedStrings.back())); !taken)
                        return taken;
                    inItem = false;
                } else if (inItem) {
                    item.end(xml);
                }
                break;
            case Token::Text:
                if (inItem)
                    item.text(xml);
                break;
            case Token::Invalid:
                return xml.error();
            case Token::End:
                return {};
            }
        }
    }

    // Works in two steps: while parsing it only collects the custom formats and the format id of
    // each cell style, and at the end of the document it resolves those ids into m_styleFormats.
    bx::Status readStyles(const std::string& partName)
    {
        const auto bytes = read(partName);
        if (!bytes)
            return bytes.error();
        const auto releasing = qScopeGuard([&] { release(*bytes); });
        XmlReader xml = reader(*bytes, partName);
        std::string formatsName, formatName, stylesName, styleName;
        std::string_view section;
        std::unordered_map<int, ValueFormat> custom;
        std::vector<int> styleFormatIds;
        for (;;) {
            switch (xml.next()) {
            case Token::StartElement:
                if (xml.depth() == 1) {
                    formatsName = spreadsheetName(xml, "numFmts");
                    formatName = spreadsheetName(xml, "numFmt");
                    stylesName = spreadsheetName(xml, "cellXfs");
                    styleName = spreadsheetName(xml, "xf");
                } else if (xml.depth() == 2) {
                    section = xml.name();
                    if (section != formatsName && section != stylesName && !xml.skipElement())
                        return xml.error();
                } else if (xml.depth() == 3 && section == formatsName && xml.name() == formatName) {
                    // A format whose id is negative, not a number or beyond int is left out. When
                    // two formats have the same id, the later one replaces the earlier.
                    const auto id = parseNumber(xml.attribute("numFmtId"), 0, std::numeric_limits<int>::max());
                    if (id)
                        custom[*id] = formatOfCode(xml.attribute("formatCode"));
                } else if (xml.depth() == 3 && section == stylesName && xml.name() == styleName) {
                    // An unreadable id becomes 0 and is not skipped, because a cell's style index
                    // is a position in this list and each style must keep its own.
                    styleFormatIds.push_back(parseNumber(xml.attribute("numFmtId"), 0, std::numeric_limits<int>::max()).value_or(0));
                } else if (!xml.skipElement()) {
                    return xml.error();
                }
                break;
            case Token::Invalid:
                return xml.error();
            case Token::End:
                // Formats may be defined after the styles that use them; a custom format may
                // also redefine a built-in id.
                for (const int id : styleFormatIds) {
                    // If the file defines format 164, a style with id 164 gets that one, while a
                    // style with id 14 goes to builtInFormat(14) unless the file defines 14 as
                    // well.
                    const auto found = custom.find(id);
                    m_styleFormats.push_back(found != custom.end() ? found->second : builtInFormat(id));
                }
                return {};
            default:
                break;
            }
        }
    }

    bx::Result<Sheet> readSheet(const QString& name, const std::string& partName)
    {
        const auto bytes = read(partName);
        if (!bytes)
            return bytes.error();
        const auto releasing = qScopeGuard([&] { release(*bytes); });
        XmlReader xml = reader(*bytes, partName);
        // The context holds references to the reader's lists and counters. As m_cells and m_memory
        // carry over from sheet to sheet, the bounds apply to the workbook as a whole and not to
        // each sheet.
        const detail::SheetContext context{m_sharedStrings, m_styleFormats, m_date1904, m_limits.maxCells, m_cells, m_memory};
        // The qualification is needed: inside this class the plain name finds the member function
        // and not the free one.
        return detail::readSheet(xml, name, context);
    }

    // The package and the limits are only referred to and must outlive the reader; readWorkbook()
    // sees to that by creating and running it within one expression.
    ooxml::Package& m_package;
    const Limits& m_limits;
    std::vector<QString> m_sharedStrings;
    std::vector<ValueFormat> m_styleFormats; // by cell style index
    bool m_date1904 = false;
    qint64 m_cells = 0;
    MemoryCount m_memory;
};

} // namespace

bx::Result<Workbook> readWorkbook(QByteArrayView bytes, const Limits& limits)
{
    auto package = ooxml::Package::open(bytes, limits.package);
    if (!package)
        return package.error();
    return Reader(*package, limits).run();
}

} // namespace bx::xlsx
