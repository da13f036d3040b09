#include "lib/docx/DocxText.h"

#include "tests/lib/ZipFixture.h"

#include <gtest/gtest.h>

namespace bx::docx {
namespace {

using test::makeZip;

// ---- Fixtures: documents built from pieces of WordprocessingML

const std::string kNamespaces =
    R"( xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
    R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
    R"( xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math")"
    R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")";

std::string p(const std::string& text)
{
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

std::string numbered(const std::string& listId, const std::string& text)
{
    return R"(<w:p><w:pPr><w:pStyle w:val="ListParagraph"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val=")" + listId
        + R"("/></w:numPr></w:pPr><w:r><w:t>)" + text + "</w:t></w:r></w:p>";
}

std::string cell(const std::string& content)
{
    return "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr>" + content + "</w:tc>";
}

std::string table(const std::vector<std::vector<std::string>>& rows)
{
    std::string out = "<w:tbl><w:tblPr/>";
    for (const auto& row : rows) {
        out += "<w:tr>";
        for (const auto& content : row)
            out += cell(content);
        out += "</w:tr>";
    }
    return out + "</w:tbl>";
}

std::string documentXml(const std::string& body)
{
    return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           "\r\n<w:document"
        + kNamespaces + "><w:body>" + body + "<w:sectPr/></w:body></w:document>";
}

QByteArray docxWithPart(const QByteArray& documentPart)
{
    return makeZip({{"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
                    {"word/document.xml", documentPart}});
}

QByteArray docx(const std::string& body)
{
    return docxWithPart(QByteArray::fromStdString(documentXml(body)));
}

// ---- What the text is

struct TextCase
{
    const char* name;
    std::string body;
    const char* text;
};

class DocxTextTest : public testing::TestWithParam<TextCase>
{
};

TEST_P(DocxTextTest, ExtractsTheText)
{
    const auto text = extractText(docx(GetParam().body));
    ASSERT_TRUE(text.ok()) << text.error().text().toStdString();
    EXPECT_EQ(*text, QString::fromUtf8(GetParam().text));
}

const std::string kTextBox = "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wps:wsp><wps:txbx>"
                             "<w:txbxContent>"
    + p("in the box")
    + "</w:txbxContent></wps:txbx></wps:wsp></w:drawing></mc:Choice><mc:Fallback><w:pict><w:txbxContent>"
    + p("in the box") + "</w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r>";

INSTANTIATE_TEST_SUITE_P(
    Paragraphs, DocxTextTest,
    testing::Values(
        TextCase{"OneLinePerParagraphNoFinalLineFeed", p("one") + p("two"), "one\ntwo"},
        TextCase{"RunsJoinedWithNothingBetween",
                 "<w:p><w:r><w:t>Hel</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>lo</w:t></w:r></w:p>", "Hello"},
        TextCase{"PreservedBlankKept", "<w:p><w:r><w:t>a</w:t><w:t xml:space=\"preserve\"> </w:t><w:t>b</w:t></w:r></w:p>",
                 "a b"},
        TextCase{"TabsBreaksDeletionsAndFieldCodesNotTaken",
                 "<w:p><w:r><w:t>a</w:t><w:tab/><w:br/></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
                 "<w:r><w:instrText> PAGE </w:instrText></w:r><w:ins><w:r><w:t>b</w:t></w:r></w:ins></w:p>",
                 "ab"},
        TextCase{"EmptyParagraphIsAnEmptyLine", p("a") + "<w:p/>" + p("b"), "a\n\nb"},
        TextCase{"EscapesAndCdataDecoded", "<w:p><w:r><w:t>&amp;&lt;&#x20AC;<![CDATA[<x>]]></w:t></w:r></w:p>", "&<€<x>"},
        TextCase{"MathTextNotTaken", "<w:p><w:r><w:t>x=</w:t></w:r><m:oMath><m:r><m:t>1</m:t></m:r></m:oMath></w:p>", "x="},
        TextCase{"TextBoxParagraphsAreLinesOfTheirOwnReadOnce",
                 "<w:p><w:r><w:t>before</w:t></w:r>" + kTextBox + "<w:r><w:t>after</w:t></w:r></w:p>" + p("next"),
                 "beforeafter\nin the box\nnext"},
        TextCase{"OnlyTheFirstChoiceOfAlternativeContent",
                 "<mc:AlternateContent><mc:Choice Requires=\"w14\">" + p("new") + "</mc:Choice><mc:Choice Requires=\"w15\">"
                     + p("newer") + "</mc:Choice><mc:Fallback>" + p("old") + "</mc:Fallback></mc:AlternateContent>",
                 "new"},
        TextCase{"EmptyBody", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Numbering, DocxTextTest,
    testing::Values(
        TextCase{"NumberingRestartsPerListId", numbered("1", "a") + numbered("1", "b") + numbered("2", "c") + numbered("2", "d"),
                 "1. a\n2. b\n1. c\n2. d"},
        TextCase{"NumberingSurvivesAPlainParagraph", numbered("5", "a") + p("note") + numbered("5", "b"), "1. a\nnote\n2. b"},
        TextCase{"NumberingRestartsWhenAListReturnsAfterAnother", numbered("1", "a") + numbered("2", "b") + numbered("1", "c"),
                 "1. a\n1. b\n1. c"},
        TextCase{"ListIdZeroSwitchesNumberingOff", numbered("1", "a") + numbered("0", "b") + numbered("1", "c"),
                 "1. a\nb\n2. c"},
        TextCase{"NumberedEmptyParagraphCounts", numbered("3", "") + numbered("3", "x"), "1. \n2. x"},
        TextCase{"NumberingFromRunPropertiesIgnored",
                 "<w:p><w:r><w:rPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:rPr><w:t>a</w:t></w:r></w:p>", "a"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Tables, DocxTextTest,
    testing::Values(
        TextCase{"TableCellsOneLineEach", p("above") + table({{p("a"), p("b")}, {p("c"), p("d")}}) + p("below"),
                 "above\na\nb\nc\nd\nbelow"},
        TextCase{"CellWithTwoParagraphsGivesTwoLines", table({{p("a") + p("b"), p("c")}}), "a\nb\nc"},
        TextCase{"NestedTableInReadingOrder", table({{p("a") + table({{p("x"), p("y")}}), p("b")}}), "a\nx\ny\nb"},
        TextCase{"NumberedCellsCountAcrossCells", table({{numbered("4", "a"), numbered("4", "b")}}), "1. a\n2. b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocxTextTest, MainNamespaceFoundUnderAnyPrefix)
{
    const char* parts[] = {
        R"(<document xmlns="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><body><p><r><t>a</t></r></p><p><r><t>b</t></r></p></body></document>)",
        R"(<ns0:document xmlns:ns0="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><ns0:body><ns0:p><ns0:r><ns0:t>a</ns0:t></ns0:r></ns0:p><ns0:p><ns0:r><ns0:t>b</ns0:t></ns0:r></ns0:p></ns0:body></ns0:document>)",
        R"(<w:document xmlns:w="http://purl.oclc.org/ooxml/wordprocessingml/main"><w:body><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p></w:body></w:document>)",
    };
    for (const char* part : parts) {
        const auto text = extractText(docxWithPart(part));
        ASSERT_TRUE(text.ok()) << text.error().text().toStdString();
        EXPECT_EQ(*text, QStringLiteral("a\nb")) << part;
    }
}

TEST(DocxTextTest, ArchiveWithoutDocumentPartGivesTheEmptyText)
{
    const auto text = extractText(makeZip({{"word/styles.xml", "<styles/>"}}));
    ASSERT_TRUE(text.ok()) << text.error().text().toStdString();
    EXPECT_EQ(*text, QString());
}

TEST(DocxTextTest, FormattingChangesLeaveTheTextAlone)
{
    const auto plain = extractText(docx("<w:p><w:r><w:t>Hello world</w:t></w:r></w:p>"));
    const auto styled = extractText(docx("<w:p><w:r><w:rPr><w:b/><w:color w:val=\"FF0000\"/></w:rPr><w:t>Hello</w:t></w:r>"
                                         "<w:r><w:rPr><w:rFonts w:ascii=\"Arial\"/></w:rPr><w:t xml:space=\"preserve\"> world</w:t></w:r></w:p>"));
    ASSERT_TRUE(plain.ok() && styled.ok());
    EXPECT_EQ(*plain, *styled);
}

// ---- Files that are not what they claim to be

struct FaultCase
{
    const char* name;
    QByteArray file;
    QString code;
};

class DocxFaultTest : public testing::TestWithParam<FaultCase>
{
};

TEST_P(DocxFaultTest, FailsWithAClearError)
{
    const auto text = extractText(GetParam().file);
    ASSERT_FALSE(text.ok()) << text->toStdString();
    EXPECT_EQ(text.error().code, GetParam().code);
    EXPECT_FALSE(text.error().message.isEmpty());
}

QByteArray truncated(QByteArray bytes)
{
    bytes.truncate(bytes.size() / 2);
    return bytes;
}

std::string nested(int depth)
{
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<w:sdt><w:sdtContent>";
        close = "</w:sdtContent></w:sdt>" + close;
    }
    return open + p("deep") + close;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DocxFaultTest,
    testing::Values(
        FaultCase{"NotAZip", "This is plain text, not a document.", ooxml::code::NotZip},
        FaultCase{"EmptyFile", QByteArray(), ooxml::code::NotZip},
        FaultCase{"OlderBinaryFormat", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0'),
                  ooxml::code::NotZip},
        FaultCase{"TruncatedZip", truncated(docx(p("some text") + p("more text"))), ooxml::code::NotZip},
        FaultCase{"DocumentPartNotXml", docxWithPart("<w:document><w:body><w:p>"), ooxml::code::NotXml},
        FaultCase{"DocumentPartPlainText", docxWithPart("just words"), ooxml::code::NotXml},
        FaultCase{"DocumentPartTwoRoots", docxWithPart("<a/><b/>"), ooxml::code::NotXml},
        FaultCase{"DocumentPartNotUtf8", docxWithPart(QByteArray::fromStdString(documentXml(p("caf\xE9")))),
                  ooxml::code::NotUtf8},
        FaultCase{"DocumentPartUtf16", docxWithPart(QByteArray("\xFF\xFE<\0a\0/\0>\0", 10)), ooxml::code::NotUtf8},
        FaultCase{"EntityExpansionDoctype",
                  docxWithPart("<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
                               "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><w:document><w:body><w:p><w:r><w:t>&b;</w:t>"
                               "</w:r></w:p></w:body></w:document>"),
                  ooxml::code::Doctype},
        FaultCase{"NestedTooDeep", docx(nested(200)), ooxml::code::XmlTooDeep}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DocxLimitsTest, PartInflatingPastTheBoundFailsWhateverItDeclares)
{
    // A few kilobytes that inflate to 4 MB of paragraphs, declaring a size of 100 bytes.
    std::string body;
    while (body.size() < (4u << 20))
        body += p("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    QByteArray bomb = makeZip({{"word/document.xml", QByteArray::fromStdString(documentXml(body))}});
    test::declareFirstEntrySize(bomb, 100);
    ooxml::Limits limits;
    limits.maxPartBytes = 1 << 20;

    const auto text = extractText(bomb, limits);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().code, ooxml::code::PartTooLarge);
    EXPECT_TRUE(text.error().message.contains(QLatin1StringView("word/document.xml"))) << text.error().message.toStdString();
}

TEST(DocxLimitsTest, NestingUpToTheBoundIsRead)
{
    // 2 levels of document and body, 2 per content control, 3 for the paragraph with its run.
    const auto text = extractText(docx(nested((ooxml::Limits().maxXmlDepth - 5) / 2)));
    ASSERT_TRUE(text.ok()) << text.error().text().toStdString();
    EXPECT_EQ(*text, QStringLiteral("deep"));
}

} // namespace
} // namespace bx::docx
