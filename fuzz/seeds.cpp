// Writes a small starting corpus for each fuzz target into <folder>/docx, /xlsx and /csv:
// valid files of each kind, in both input modes of the ZIP-based targets (FuzzInput.h).
#include "fuzz/FuzzInput.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Creates the folder when needed and replaces a file already there. An open failure or a short
// write ends the whole program with status 1, so main() calls it without checking anything.
void write(const QString& folder, const QString& name, const QByteArray& bytes)
{
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// The paragraphs cover list items, kept blanks, a tab, deleted text, a table cell that mixes an
// entity with CDATA, and a text box inside a choice with a fallback. The archive built in main()
// has no numbering part, so numId 1 and 2 refer to nothing there.
const QByteArray kDocument =
    R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><w:body>)"
    R"(<w:p><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr><w:r><w:t>one</w:t></w:r></w:p>)"
    R"(<w:p><w:r><w:t xml:space="preserve"> plain </w:t><w:tab/><w:delText>x</w:delText></w:r></w:p>)"
    R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell &amp; <![CDATA[data]]></w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
    R"(<w:p><w:r><mc:AlternateContent><mc:Choice><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent></mc:Choice><mc:Fallback><w:p/></mc:Fallback></mc:AlternateContent></w:r></w:p>)"
    R"(<w:p><w:pPr><w:numPr><w:numId w:val="2"/></w:numPr></w:pPr><w:r><w:t>two</w:t></w:r></w:p></w:body></w:document>)";

// Each r:id must match an Id in kRelationships: sheet "One" leads through rId1 to sheet1.xml,
// "Two" through rId2 to sheet2.xml.
const QByteArray kWorkbook =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr date1904="0"/><sheets><sheet name="One" sheetId="1" r:id="rId1"/><sheet name="Two" sheetId="2" r:id="rId2"/></sheets></workbook>)";
// The two sheet targets differ in form on purpose of coverage: one is relative to the xl folder,
// the other starts at the package root. Both must name entries of the archive built in main().
const QByteArray kRelationships =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet2.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
// Cells with t="s" refer to these strings by zero-based position: 0 is the text with an escaped
// carriage return, 1 is "rich", split over two runs and followed by a phonetic run.
const QByteArray kSharedStrings =
    R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2"><si><t>text_x000D_</t></si><si><r><t>ri</t></r><r><t>ch</t></r><rPh><t>x</t></rPh></si></sst>)";
// A cell's s attribute is a zero-based index into cellXfs, not a format id. So s="2" picks the
// third xf, whose numFmtId 164 leads to "[h]:mm:ss;@". Inserting an xf in the middle would change
// the format of the cells in kSheet1.
const QByteArray kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts><numFmt numFmtId="164" formatCode="[h]:mm:ss;@"/><numFmt numFmtId="165" formatCode="yyyy\-mm\-dd &quot;d&quot;"/></numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="21"/></cellXfs></styleSheet>)";
// Row 2 is left out, and the last two cells of row 3 have no reference, so only their order after
// B3 places them. With date1904="0", the value 45355 under a date format is 2024-03-04.
const QByteArray kSheet1 =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1:C3"/><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>10.5</v></c><c r="C1" t="b"><v>1</v></c></row><row r="3"><c r="A3" s="1"><v>45355</v></c><c r="B3" s="2"><v>1.5</v></c><c s="3"><v>45355.5</v></c><c s="4"><v>0.25</v></c></row></sheetData></worksheet>)";
// Neither the row nor its cells carry a reference here, and each cell has a different type: inline
// string, shared string, error, ISO date and formula string.
const QByteArray kSheet2 =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row><c t="inlineStr"><is><t>in</t></is></c><c t="s"><v>1</v></c><c t="e"><v>#N/A</v></c><c t="d"><v>2024-03-04T10:00:00Z</v></c><c t="str"><f>A1</f><v>s</v></c></row></sheetData></worksheet>)";

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    using bx::fuzz::inputFromParts;
    using bx::test::makeZip;

    const QByteArray docx = makeZip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", kDocument}});
    // The leading zero byte is not part of the archive. It is built with a count because a "\0"
    // literal would convert to an empty QByteArray.
    write(root + "/docx", "file", QByteArray(1, '\0') + docx);
    write(root + "/docx", "parts", inputFromParts({kDocument}));

    // The parts travel without their entry names, so only their position tells them apart. Keep
    // the order when adding one.
    const std::vector<QByteArray> parts = {kWorkbook, kRelationships, kSharedStrings, kStyles, kSheet1, kSheet2};
    const QByteArray xlsx = makeZip({{"xl/workbook.xml", kWorkbook},
                                     {"xl/_rels/workbook.xml.rels", kRelationships},
                                     {"xl/sharedStrings.xml", kSharedStrings},
                                     {"xl/styles.xml", kStyles},
                                     {"xl/worksheets/sheet1.xml", kSheet1},
                                     {"xl/worksheets/sheet2.xml", kSheet2}});
    write(root + "/xlsx", "file", QByteArray(1, '\0') + xlsx);
    write(root + "/xlsx", "parts", inputFromParts(parts));

    // By the rules in CsvParser.h this gives the records [name | a, "b" | 1.5] and [7 | 0 |
    // 1000.0], drops the empty line, and ends with a quoted field that is never closed.
    write(root + "/csv", "quoted", "name,\"a, \"\"b\"\"\",1.50\r\n007,-0,1e3\r\n\r\n\"open");
    // With no comma and no CR LF pair, this is a single field. The byte order mark stands in the
    // middle, where decodeUtf8Text() does not strip it.
    write(root + "/csv", "lone-lf", "a;b\nc;d\n\xEF\xBB\xBF\xC3\xA4");
    return 0;
}
