#include "lib/xlsx/SheetGrid.h"
#include "lib/xlsx/WorkbookReader.h"

#include "tests/lib/ZipFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace bx::xlsx {
namespace {

using test::makeZip;

// ---- Fixtures: workbooks built from pieces of SpreadsheetML

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Namespace of the r:id attribute that ties a <sheet> to its relationship. It differs from
// kRelType by the closing slash, so the two cannot be swapped.
constexpr const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Prefix of relationship types: the kind, such as "worksheet" or "styles", is appended straight
// after the slash.
constexpr const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The strings are pasted into the XML without escaping, so a test must write them as valid markup
// itself. That is also what lets a test hand in odd or contradictory markup.
struct SheetFixture
{
    std::string name;
    std::string rows;      // inside <sheetData>
    std::string before {}; // elements before <sheetData>, such as <dimension>
};

// Tests fill this with nested braces in the order of the fields, so a new field belongs at the end
// and needs a default.
struct Book
{
    std::vector<SheetFixture> sheets;
    std::string sharedStrings {}; // <si> items; no part when empty
    std::string styles {};        // the whole styles part; none when empty
    // Pasted in as whole attributes, for example date1904="1".
    std::string workbookPr {};    // attributes of <workbookPr>
};

std::string sheetXml(const SheetFixture& sheet)
{
    return std::string("<worksheet xmlns=\"") + kMain + "\">" + sheet.before + "<sheetData>" + sheet.rows
        + "</sheetData></worksheet>";
}

// Lays out the parts with the names and relationships the reader has to follow. Sheet i gets the
// part sheet(i+1).xml, the sheetId i+1 and the relationship rId(i+1), so the first sheet is
// sheet1.xml under rId1.
QByteArray xlsx(const Book& book)
{
    std::string workbook = std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel + "\"><workbookPr "
        + book.workbookPr + "/><sheets>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // Sheets and optional parts are added first; the workbook and its relationships come last,
    // because their text grows while the others are added.
    std::vector<test::ZipEntry> entries;
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        workbook += "<sheet name=\"" + book.sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        // This target is relative to the folder of the workbook part: worksheets/sheet1.xml means
        // xl/worksheets/sheet1.xml.
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelType + "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        entries.push_back({"xl/worksheets/sheet" + n + ".xml", QByteArray::fromStdString(sheetXml(book.sheets[i]))});
    }
    if (!book.sharedStrings.empty()) {
        rels += std::string("<Relationship Id=\"rIdS\" Type=\"") + kRelType + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
        // The declared counts of four thousand million stand far above the few items that follow,
        // so a reader that reserved space by them would fail in the tests that use shared strings.
        entries.push_back({"xl/sharedStrings.xml", QByteArray::fromStdString(std::string("<sst xmlns=\"") + kMain
                                                                             + "\" count=\"4000000000\" uniqueCount=\"4000000000\">"
                                                                             + book.sharedStrings + "</sst>")});
    }
    if (!book.styles.empty()) {
        // The styles target starts with a slash and so counts from the package root, unlike the
        // relative targets above. Both forms must lead to the right part.
        rels += std::string("<Relationship Id=\"rIdT\" Type=\"") + kRelType + "styles\" Target=\"/xl/styles.xml\"/>";
        entries.push_back({"xl/styles.xml", QByteArray::fromStdString(book.styles)});
    }
    entries.push_back({"xl/workbook.xml", QByteArray::fromStdString(workbook + "</sheets></workbook>")});
    entries.push_back({"xl/_rels/workbook.xml.rels", QByteArray::fromStdString(rels + "</Relationships>")});
    entries.push_back({"_rels/.rels", QByteArray::fromStdString(
                                          std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                                      "relationships\"><Relationship Id=\"rId1\" Type=\"")
                                          + kRelType + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>")});
    return makeZip(entries);
}

// ADD_FAILURE marks the test as failed but does not end it, so the caller goes on with an empty
// workbook. An ASSERT on the number of sheets before indexing stops the test there.
Workbook read(const QByteArray& file)
{
    auto workbook = readWorkbook(file);
    if (!workbook.ok()) {
        ADD_FAILURE() << workbook.error().text().toStdString();
        return {};
    }
    return std::move(workbook).value();
}

// The word passed here is what opens the heading line in front of the sheet's name, as in "Sheet
// Data". On an error the test fails and goes on with an empty string.
QString grid(const Sheet& sheet)
{
    auto text = sheetGridText(sheet, u"Sheet");
    if (!text.ok()) {
        ADD_FAILURE() << text.error().text().toStdString();
        return {};
    }
    return std::move(text).value();
}

// Styles by index: 0 General, 1 built-in date, 2 custom date-time, 3 built-in time,
// 4 custom elapsed hours, 5 custom scientific, 6 custom text that mentions days.
const std::string kStyles = std::string("<styleSheet xmlns=\"") + kMain + "\"><numFmts count=\"4\">"
    + R"(<numFmt numFmtId="164" formatCode="yyyy\-mm\-dd hh:mm"/>)"
    + R"(<numFmt numFmtId="165" formatCode="[h]:mm:ss"/>)"
    + R"(<numFmt numFmtId="166" formatCode="0.00E+00"/>)"
    + R"(<numFmt numFmtId="167" formatCode="#,##0.00&quot; days&quot;"/>)"
    + R"(</numFmts><cellXfs count="1000000000"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/>)"
    + R"(<xf numFmtId="164"/><xf numFmtId="21"/><xf numFmtId="165"/><xf numFmtId="166"/><xf numFmtId="167"/></cellXfs>)"
    + "</styleSheet>";

// Cells refer to these items by position, from 0 to 4. Item 1 is split into two runs, the second
// with a leading space that must survive. Item 2 carries a phonetic guide beside its text. In item
// 3, _x000D_ stands for a carriage return, while _x005F_ stands for an underscore, so what follows
// it must stay the literal text _x0041_ and not become "A". Item 4 is empty.
const std::string kSharedStrings = "<si><t>Hello</t></si>"
                                   "<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space=\"preserve\"> plain</t></r></si>"
                                   "<si><t>\xE6\x9D\xB1\xE4\xBA\xAC</t><rPh sb=\"0\" eb=\"2\"><t>toukyou</t></rPh></si>"
                                   "<si><t>line_x000D_break _x005F_x0041_</t></si>"
                                   "<si><t/></si>";

// ---- Cell values

struct CellCase
{
    // Becomes part of the test's name, so it must be unique in the suite and hold letters and
    // digits only.
    const char* name;
    std::string cell; // one <c> element at A1
    // The expected text in UTF-8; the test converts it before comparing.
    const char* text;
};

class CellTextTest : public testing::TestWithParam<CellCase>
{
};

TEST_P(CellTextTest, GivesTheTextForm)
{
    // Every case gets the same shared strings and styles, so the s and v values in the table below
    // index kSharedStrings and kStyles.
    const Workbook workbook = read(xlsx({{{"S", "<row r=\"1\">" + GetParam().cell + "</row>"}}, kSharedStrings, kStyles}));
    ASSERT_EQ(workbook.sheets.size(), 1);
    // Row and column count from 0, so A1 is (0, 0). A null result means that no cell is held
    // there, which differs from a cell with empty text; the empty shared string must give the
    // latter.
    const QString* text = workbook.sheets[0].cellText(0, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Values, CellTextTest,
    testing::Values(
        CellCase{"WholeNumber", "<c r=\"A1\"><v>10</v></c>", "10"},
        CellCase{"RealNumber", "<c r=\"A1\"><v>10.5</v></c>", "10.5"},
        CellCase{"RealWrittenWithZeroFraction", "<c r=\"A1\" t=\"n\"><v>3.0</v></c>", "3.0"},
        CellCase{"RealWithExponent", "<c r=\"A1\"><v>1.0000000000000001E-3</v></c>", "0.001"},
        CellCase{"NegativeWhole", "<c r=\"A1\"><v>-42</v></c>", "-42"},
        CellCase{"True", "<c r=\"A1\" t=\"b\"><v>1</v></c>", "true"},
        CellCase{"False", "<c r=\"A1\" t=\"b\"><v>0</v></c>", "false"},
        CellCase{"SharedString", "<c r=\"A1\" t=\"s\"><v>0</v></c>", "Hello"},
        CellCase{"SharedRichText", "<c r=\"A1\" t=\"s\"><v>1</v></c>", "Bold plain"},
        CellCase{"PhoneticGuideNotTaken", "<c r=\"A1\" t=\"s\"><v>2</v></c>", "\xE6\x9D\xB1\xE4\xBA\xAC"},
        CellCase{"OfficeEscapesUndone", "<c r=\"A1\" t=\"s\"><v>3</v></c>", "line\rbreak _x0041_"},
        CellCase{"EmptySharedString", "<c r=\"A1\" t=\"s\"><v>4</v></c>", ""},
        CellCase{"InlineString", "<c r=\"A1\" t=\"inlineStr\"><is><t>inline</t></is></c>", "inline"},
        CellCase{"InlineRichText", "<c r=\"A1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>", "inline"},
        CellCase{"FormulaText", "<c r=\"A1\" t=\"str\"><f>B1&amp;\"x\"</f><v>abc</v></c>", "abc"},
        CellCase{"FormulaNumber", "<c r=\"A1\"><f>1+1</f><v>2</v></c>", "2"},
        CellCase{"ErrorValue", "<c r=\"A1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>", "#DIV/0!"},
        CellCase{"BuiltInDate", "<c r=\"A1\" s=\"1\"><v>45355</v></c>", "2024-03-04T00:00:00.000Z"},
        CellCase{"CustomDateTime", "<c r=\"A1\" s=\"2\"><v>45355.75</v></c>", "2024-03-04T18:00:00.000Z"},
        CellCase{"BuiltInTime", "<c r=\"A1\" s=\"3\"><v>0.5</v></c>", "12:00:00"},
        CellCase{"ElapsedHours", "<c r=\"A1\" s=\"4\"><v>1.5</v></c>", "36:00:00"},
        CellCase{"ScientificFormatIsANumber", "<c r=\"A1\" s=\"5\"><v>12345</v></c>", "12345"},
        CellCase{"QuotedTextInFormatIsNoDate", "<c r=\"A1\" s=\"6\"><v>2.5</v></c>", "2.5"},
        CellCase{"DateFormatOnNegativeNumberShowsTheNumber", "<c r=\"A1\" s=\"1\"><v>-3</v></c>", "-3"},
        CellCase{"StyleBeyondTheListIsGeneral", "<c r=\"A1\" s=\"99\"><v>45355</v></c>", "45355"},
        CellCase{"IsoDateCell", "<c r=\"A1\" t=\"d\"><v>2024-03-04T10:00:00</v></c>", "2024-03-04T10:00:00.000Z"},
        CellCase{"IsoDateCellWithOffset", "<c r=\"A1\" t=\"d\"><v>2024-03-04T10:00:00+02:00</v></c>",
                 "2024-03-04T08:00:00.000Z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkbookReaderTest, DatesFollowThe1904DateSystem)
{
    // The 1904 system starts 1462 days later than the default one, so 45355 - 1462 = 43893 must
    // give the same day as the built-in date case above. The empty braces leave out the shared
    // strings part.
    const Workbook workbook =
        read(xlsx({{{"S", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>43893</v></c></row>"}}, {}, kStyles, "date1904=\"1\""}));
    ASSERT_EQ(workbook.sheets.size(), 1);
    EXPECT_EQ(*workbook.sheets[0].cellText(0, 0), QStringLiteral("2024-03-04T00:00:00.000Z"));
}

// ---- Sheets, counts and grids

TEST(WorkbookReaderTest, ListsSheetsInWorkbookOrder)
{
    // The names are in neither rising nor falling order, so sorting them would show.
    const Workbook workbook = read(xlsx({{{"Zeta", ""}, {"Alpha", ""}, {"Mid", ""}}}));
    EXPECT_EQ(workbook.sheetNames(), QStringList({"Zeta", "Alpha", "Mid"}));
    ASSERT_NE(workbook.sheet(u"Alpha"), nullptr);
    EXPECT_EQ(workbook.sheet(u"Alpha")->rowCount, 0);
    // Lookup by name is case-sensitive.
    EXPECT_EQ(workbook.sheet(u"alpha"), nullptr);
}

TEST(WorkbookReaderTest, EmptyCellsGiveTwoTabsAndCellsBeyondTheUsedRangeDoNotAppear)
{
    // A1 and C1 hold values, B2 a style only; nothing beyond row 2 or column C.
    const Workbook workbook = read(xlsx({{{"Data",
                                           "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"C1\" t=\"inlineStr\"><is><t>c</t></is></c></row>"
                                           "<row r=\"2\"><c r=\"B2\" s=\"1\"/></row>"}}}));
    // The styled but empty B2 still counts as used: without it the sheet would have one row.
    const Sheet& sheet = workbook.sheets.at(0);
    EXPECT_EQ(sheet.rowCount, 2);
    EXPECT_EQ(sheet.columnCount, 3);
    // A row starts with a line feed, a filled cell gives its text and one tab, and an empty cell
    // gives two tabs. The first row is therefore "1" and a tab, two tabs for B1, then "c" and a
    // tab; the second is three empty cells, six tabs.
    EXPECT_EQ(grid(sheet), QStringLiteral("\n\nSheet Data\n\n"
                                          "\n1\t\t\tc\t"
                                          "\n\t\t\t\t\t\t"));
}

TEST(WorkbookReaderTest, DeclaredDimensionIsNotTrusted)
{
    // Both the dimension and the spans attribute claim the full width of 16384 columns, and the
    // dimension 1048576 rows as well. The counts must come from the cells that are there, which
    // form a 3 by 3 diagonal.
    const Workbook workbook = read(xlsx({{{"Big",
                                           "<row r=\"1\" spans=\"1:16384\"><c r=\"A1\"><v>1</v></c></row>"
                                           "<row r=\"2\"><c r=\"B2\"><v>2</v></c></row>"
                                           "<row r=\"3\"><c r=\"C3\"><v>3</v></c></row>",
                                           "<dimension ref=\"A1:XFD1048576\"/>"}}}));
    const Sheet& sheet = workbook.sheets.at(0);
    EXPECT_EQ(sheet.rowCount, 3);
    EXPECT_EQ(sheet.columnCount, 3);
    EXPECT_EQ(grid(sheet), QStringLiteral("\n\nSheet Big\n\n\n1\t\t\t\t\t\n\t\t2\t\t\t\n\t\t\t\t3\t"));
}

TEST(WorkbookReaderTest, RowsAndCellsWithoutReferencesFollowTheirPredecessors)
{
    // A cell without a reference takes the column after the one before it, and a row without a
    // number the row after the last. The first row fills A1 and B1; in row 4 the cells land in A4,
    // D4 and E4; the last row becomes row 5. That gives five rows and five columns.
    const Workbook workbook = read(xlsx({{{"S",
                                           "<row><c><v>1</v></c><c><v>2</v></c></row>"
                                           "<row r=\"4\"><c><v>3</v></c><c r=\"D4\"><v>4</v></c><c><v>5</v></c></row>"
                                           "<row><c><v>6</v></c></row>"}}}));
    const Sheet& sheet = workbook.sheets.at(0);
    EXPECT_EQ(sheet.rowCount, 5);
    EXPECT_EQ(sheet.columnCount, 5);
    EXPECT_EQ(*sheet.cellText(0, 1), QStringLiteral("2"));
    EXPECT_EQ(*sheet.cellText(3, 0), QStringLiteral("3"));
    EXPECT_EQ(*sheet.cellText(3, 4), QStringLiteral("5"));
    EXPECT_EQ(*sheet.cellText(4, 0), QStringLiteral("6"));
    // Row 2 lies inside the used range but has no element in the file, so there is no cell to
    // point to.
    EXPECT_EQ(sheet.cellText(1, 0), nullptr);
}

TEST(WorkbookReaderTest, CellsOutOfOrderAreSortedAndTheLastOfTwoAtOnePlaceWins)
{
    // The rows come as 2 then 1, and the cells of row 2 as B then A. A1 is written twice, first 1
    // and then 2.
    const Workbook workbook = read(xlsx({{{"S",
                                           "<row r=\"2\"><c r=\"B2\"><v>4</v></c><c r=\"A2\"><v>3</v></c></row>"
                                           "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>"}}}));
    // B1 is empty within the two used columns, hence the three tabs after the 2: one ends A1 and
    // two stand for B1.
    EXPECT_EQ(grid(workbook.sheets.at(0)), QStringLiteral("\n\nSheet S\n\n\n2\t\t\t\n3\t4\t"));
}

TEST(WorkbookReaderTest, TenAgainstTenAndAHalfDifferOnlyByTheFraction)
{
    // The two files differ in the value of B1 alone, as in two versions of a document that are to
    // be compared as text.
    const auto sheetWith = [](const char* value) {
        return xlsx({{{"S", std::string("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c><c r=\"B1\"><v>") + value
                                + "</v></c></row>"}}});
    };
    const QString earlier = grid(read(sheetWith("10")).sheets.at(0));
    const QString later = grid(read(sheetWith("10.5")).sheets.at(0));
    EXPECT_TRUE(earlier.endsWith(QStringLiteral("\nx\t10\t")));
    // Putting 10 back in place of 10.5 must restore the earlier grid exactly, so nothing else in
    // the text may depend on whether the number is whole. The replacement works on a copy, because
    // replace() changes the string it is called on.
    EXPECT_EQ(QString(later).replace(QStringLiteral("10.5"), QStringLiteral("10")), earlier);
}

TEST(WorkbookReaderTest, NamespacePrefixesAreResolved)
{
    // The Open XML SDK writes the main namespace with the prefix "x".
    const std::string sheet = std::string("<x:worksheet xmlns:x=\"") + kMain
        + "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>sdk</x:t></x:is></x:c></x:row>"
          "</x:sheetData></x:worksheet>";
    // The relationship namespace is bound to "rel" here instead of the usual "r", and the id is a
    // plain "a". Only a reader that goes by namespace and not by prefix finds the sheet.
    const std::string workbook = std::string("<x:workbook xmlns:x=\"") + kMain + "\" xmlns:rel=\"" + kRel
        + "\"><x:sheets><x:sheet name=\"P\" sheetId=\"1\" rel:id=\"a\"/></x:sheets></x:workbook>";
    const std::string rels = std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                         "<Relationship Id=\"a\" Type=\"")
        + kRelType + "worksheet\" Target=\"/xl/sheets/p.xml\"/></Relationships>";
    // This package has no _rels/.rels, so the reader must also find xl/workbook.xml without it.
    // The sheet part lies outside the usual worksheets folder and is reached through its
    // relationship alone.
    const Workbook book = read(makeZip({{"xl/workbook.xml", QByteArray::fromStdString(workbook)},
                                        {"xl/_rels/workbook.xml.rels", QByteArray::fromStdString(rels)},
                                        {"xl/sheets/p.xml", QByteArray::fromStdString(sheet)}}));
    ASSERT_EQ(book.sheets.size(), 1);
    EXPECT_EQ(book.sheets[0].name, QStringLiteral("P"));
    EXPECT_EQ(*book.sheets[0].cellText(0, 0), QStringLiteral("sdk"));
}

TEST(SheetGridTest, TwoCellsFarApartMakeAGridTooLargeToBuild)
{
    const Workbook workbook =
        read(xlsx({{{"Far", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>"}}}));
    const Sheet& sheet = workbook.sheets.at(0);
    EXPECT_EQ(sheet.rowCount, 1048576);
    EXPECT_EQ(sheet.columnCount, 16384);
    const auto text = sheetGridText(sheet, u"Sheet");
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().code, GridTooLarge);
    EXPECT_TRUE(text.error().message.contains(QLatin1StringView("Far")));
}

// ---- Files that are not workbooks, and hostile ones

struct FaultCase
{
    const char* name;
    QByteArray file;
    QString code;
};

class WorkbookFaultTest : public testing::TestWithParam<FaultCase>
{
};

TEST_P(WorkbookFaultTest, FailsWithAClearError)
{
    const auto workbook = readWorkbook(GetParam().file);
    ASSERT_FALSE(workbook.ok());
    EXPECT_EQ(workbook.error().code, GetParam().code);
    EXPECT_FALSE(workbook.error().message.isEmpty());
}

// A workbook of one sheet whose part holds `sheetPart` as it is, or that lacks the part.
QByteArray oneSheetFile(const std::optional<std::string>& sheetPart)
{
    // The package is written by hand because xlsx() puts its own worksheet element around the
    // rows, while these cases need control over the whole part.
    std::vector<test::ZipEntry> entries = {
        {"xl/workbook.xml", QByteArray::fromStdString(std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel
                                                      + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>")},
        {"xl/_rels/workbook.xml.rels",
         QByteArray::fromStdString(std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                               "<Relationship Id=\"rId1\" Type=\"")
                                   + kRelType + "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>")},
    };
    // Without a value the relationship stays but points to a part that is not in the package. An
    // empty string would be different: it adds a part with no content.
    if (sheetPart)
        entries.push_back({"xl/worksheets/sheet1.xml", QByteArray::fromStdString(*sheetPart)});
    return makeZip(entries);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WorkbookFaultTest,
    testing::Values(
        FaultCase{"NotAZip", "a,b,c\r\n1,2,3\r\n", ooxml::code::NotZip},
        FaultCase{"OlderBinaryXls", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(1024, '\0'), ooxml::code::NotZip},
        FaultCase{"ZipWithoutWorkbook", makeZip({{"hello.txt", "hello"}}), code::NoWorkbook},
        FaultCase{"WorkbookWithoutSheets", xlsx({{}}), code::NoSheet},
        FaultCase{"MissingSheetPart", oneSheetFile(std::nullopt), code::BadWorkbook},
        FaultCase{"DuplicateSheetNames", xlsx({{{"Same", ""}, {"Same", ""}}}), code::BadWorkbook},
        FaultCase{"SharedStringThatDoesNotExist", xlsx({{{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>"}}, "<si><t>only</t></si>"}),
                  code::BadWorkbook},
        FaultCase{"ColumnPastTheLimit", xlsx({{{"S", "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"}}}), code::BadWorkbook},
        FaultCase{"RowPastTheLimit", xlsx({{{"S", "<row r=\"1048577\"><c><v>1</v></c></row>"}}}), code::BadWorkbook},
        FaultCase{"RowZero", xlsx({{{"S", "<row r=\"1\"><c r=\"A0\"><v>1</v></c></row>"}}}), code::BadWorkbook},
        FaultCase{"ReferenceWithoutColumn", xlsx({{{"S", "<row r=\"1\"><c r=\"12\"><v>1</v></c></row>"}}}), code::BadWorkbook},
        FaultCase{"SheetNotXml", oneSheetFile("<worksheet><sheetData><row>"), ooxml::code::NotXml},
        FaultCase{"SheetWithDoctype", oneSheetFile("<!DOCTYPE worksheet [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><worksheet/>"),
                  ooxml::code::Doctype},
        FaultCase{"SheetNotUtf8", oneSheetFile("<worksheet>\xFF</worksheet>"), ooxml::code::NotUtf8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkbookLimitsTest, CellsPastTheBoundFail)
{
    Limits limits;
    limits.maxCells = 2;
    const auto workbook = readWorkbook(xlsx({{{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"/><c r=\"C1\"><v>2</v></c></row>"},
                                             {"T", "<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>"}}}),
                                       limits);
    ASSERT_FALSE(workbook.ok());
    EXPECT_EQ(workbook.error().code, code::TooManyCells);
}

TEST(WorkbookLimitsTest, SheetPartInflatingPastTheBoundFails)
{
    std::string rows;
    for (int r = 1; rows.size() < (2u << 20); ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c><v>1</v></c><c><v>1</v></c><c><v>1</v></c></row>";
    Limits limits;
    limits.package.maxPartBytes = 1 << 20;
    const auto workbook = readWorkbook(xlsx({{{"S", rows}}}), limits);
    ASSERT_FALSE(workbook.ok());
    EXPECT_EQ(workbook.error().code, ooxml::code::PartTooLarge);
}

// A workbook whose `sheets` sheets all name the one part holding `rows`.
QByteArray sharedPartFile(const std::string& rows, int sheets)
{
    const std::string sheet = std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>" + rows + "</sheetData></worksheet>";
    // Sheet names run from S0 upwards and the sheet ids from 1, so both stay unique while r:id
    // repeats. Duplicate names would be refused before the sharing could be tested.
    std::string workbook = std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets>";
    for (int i = 0; i < sheets; ++i)
        workbook += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId1\"/>";
    workbook += "</sheets></workbook>";
    const std::string rels = std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                         "<Relationship Id=\"rId1\" Type=\"")
        + kRelType + "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
    return makeZip({{"xl/workbook.xml", QByteArray::fromStdString(workbook)},
                    {"xl/_rels/workbook.xml.rels", QByteArray::fromStdString(rels)},
                    {"xl/worksheets/sheet1.xml", QByteArray::fromStdString(sheet)}});
}

TEST(WorkbookLimitsTest, OneSheetPartNamedManyTimesIsReadAndCountedOnce)
{
    // Row r holds the number r in one cell, so rows differ from each other and the number of cells
    // equals the number of rows.
    std::string rows;
    for (int r = 1; rows.size() < (300u << 10); ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c><v>" + std::to_string(r) + "</v></c></row>";
    // Ten namings of a 300 KB part stay within a 2 MB bound on inflated bytes.
    Limits limits;
    // Inflating the part once per naming would take ten times 300 KiB, about 3000 KiB, and break
    // the bound of 2048 KiB. The test passes only if the part is inflated once.
    limits.package.maxTotalBytes = 2 << 20;
    const auto many = readWorkbook(sharedPartFile(rows, 10), limits);
    ASSERT_TRUE(many.ok()) << many.error().text().toStdString();
    // The same part named once gives the figures that the ten sheets are compared with.
    const auto one = readWorkbook(sharedPartFile(rows, 1), limits);
    ASSERT_TRUE(one.ok()) << one.error().text().toStdString();

    ASSERT_EQ(many->sheets.size(), 10);
    // Names belong to the single sheets and must stay apart, while counts and rows must match
    // those of the one reading.
    for (qsizetype i = 0; i < many->sheets.size(); ++i) {
        EXPECT_EQ(many->sheets[i].name, QStringLiteral("S%1").arg(i));
        EXPECT_EQ(many->sheets[i].rowCount, one->sheets[0].rowCount);
        EXPECT_EQ(many->sheets[i].rows, one->sheets[0].rows);
    }
    // The sheets share their cells: the workbook holds what one naming holds.
    EXPECT_GT(one->memoryBytes, 0);
    EXPECT_EQ(many->memoryBytes, one->memoryBytes);
    // So are the cells counted once against their bound.
    limits.maxCells = one->sheets[0].rowCount;
    // One cell stands in each row, so this bound equals the cells of a single reading; counting
    // them per naming would exceed it tenfold.
    EXPECT_TRUE(readWorkbook(sharedPartFile(rows, 10), limits).ok());
}

// The expected result is the same for all cases, so only a name and a file are needed here.
struct MemoryCase
{
    const char* name;
    QByteArray file;
};

// GoogleTest finds this function by the type of its argument and uses it to print the parameter,
// giving the short name instead of a dump of the struct.
void PrintTo(const MemoryCase& memoryCase, std::ostream* out)
{
    *out << memoryCase.name;
}

class WorkbookMemoryTest : public testing::TestWithParam<MemoryCase>
{
};

// Whatever takes the memory (a large part, many cells, long texts, shared strings, cells that
// must be sorted), a bound below what the workbook holds refuses it with the reader's error.
TEST_P(WorkbookMemoryTest, ABoundBelowWhatTheWorkbookHoldsRefusesIt)
{
    const auto whole = readWorkbook(GetParam().file);
    ASSERT_TRUE(whole.ok()) << whole.error().text().toStdString();
    ASSERT_GT(whole->memoryBytes, 0);

    Limits limits;
    limits.maxMemoryBytes = whole->memoryBytes - 1;
    const auto refused = readWorkbook(GetParam().file, limits);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, code::TooMuchMemory);
    EXPECT_TRUE(refused.error().message.contains(QString::number(limits.maxMemoryBytes))) << refused.error().message.toStdString();

    // With no room at all, not even the first part is inflated.
    limits.maxMemoryBytes = 0;
    const auto none = readWorkbook(GetParam().file, limits);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().code, code::TooMuchMemory);
}

// Numbers the rows from 1 and passes the same number to `cells`, which returns the markup inside
// that row.
std::string manyRows(int count, const std::function<std::string(int)>& cells)
{
    std::string rows;
    for (int r = 1; r <= count; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\">" + cells(r) + "</row>";
    return rows;
}

// The files spend their memory in different places. The inline texts add up to 50 x 5000
// characters. The shared strings are used in turn through r % 3, one of them 20000 characters
// long. In the case that needs sorting, the references run down from A1000 to A1 while the row
// numbers rise. The last case spreads its cells over two sheets, so the count must cover both.
INSTANTIATE_TEST_SUITE_P(
    Workbooks, WorkbookMemoryTest,
    testing::Values(
        MemoryCase{"NumbersInOrder", xlsx({{{"S", manyRows(2000, [](int r) { return "<c><v>" + std::to_string(r) + "</v></c><c><v>2.5</v></c>"; })}}})},
        MemoryCase{"LongInlineTexts",
                   xlsx({{{"S", manyRows(50, [](int) { return "<c t=\"inlineStr\"><is><t>" + std::string(5000, 'x') + "</t></is></c>"; })}}})},
        MemoryCase{"SharedStrings",
                   xlsx({{{"S", manyRows(500, [](int r) { return "<c t=\"s\"><v>" + std::to_string(r % 3) + "</v></c>"; })}},
                         "<si><t>" + std::string(20000, 'a') + "</t></si><si><t>b</t></si><si><t>c</t></si>"})},
        MemoryCase{"CellsOutOfOrder",
                   xlsx({{{"S", manyRows(1000, [](int r) { return "<c r=\"A" + std::to_string(1001 - r) + "\"><v>1</v></c>"; })}}})},
        MemoryCase{"TwoSheets", xlsx({{{"S", manyRows(800, [](int) { return std::string("<c><v>7</v></c>"); })},
                                       {"T", manyRows(800, [](int) { return std::string("<c><v>8</v></c>"); })}}})}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace bx::xlsx
