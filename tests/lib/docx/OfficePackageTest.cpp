#include "lib/docx/OfficePackage.h"
#include "lib/docx/XmlReader.h"

#include "tests/lib/ZipFixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace bx::ooxml {
namespace {

using test::makeZip;

TEST(PartNameTest, ResolvesRelationshipTargets)
{
    const struct
    {
        std::string_view source, target, part;
    } cases[] = {
        {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"xl/workbook.xml", "../docProps/app.xml", "docProps/app.xml"},
        {"xl/workbook.xml", "./styles.xml", "xl/styles.xml"},
        {"xl/workbook.xml", "../../../../etc/passwd", "etc/passwd"}, // never above the root
        {"", "xl/workbook.xml", "xl/workbook.xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolvePartName(c.source, c.target), c.part) << c.source << " + " << c.target;
    EXPECT_EQ(relationshipsPartName("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
    EXPECT_EQ(relationshipsPartName(""), "_rels/.rels");
}

TEST(PackageTest, ReadsRelationshipsResolvedAgainstTheirSource)
{
    const QByteArray zip = makeZip({{"xl/_rels/workbook.xml.rels",
                                     R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                                     R"(<Relationship Id="rId1" Type="t/worksheet" Target="worksheets/sheet1.xml"/>)"
                                     R"(<Relationship Id="rId2" Type="t/hyperlink" Target="https://example.com/" TargetMode="External"/>)"
                                     R"(</Relationships>)"}});
    auto package = Package::open(zip);
    ASSERT_TRUE(package.ok()) << package.error().text().toStdString();
    const auto relationships = readRelationships(*package, "xl/workbook.xml");
    ASSERT_TRUE(relationships.ok()) << relationships.error().text().toStdString();
    ASSERT_EQ(relationships->size(), 2u);
    EXPECT_EQ((*relationships)[0].id, "rId1");
    EXPECT_EQ((*relationships)[0].target, "xl/worksheets/sheet1.xml");
    EXPECT_EQ((*relationships)[1].target, ""); // external: no part
    EXPECT_TRUE(readRelationships(*package, "xl/other.xml")->empty());
}

TEST(PackageTest, PartNamesMatchWithoutRegardToCaseWhenNoExactMatch)
{
    const QByteArray zip = makeZip({{"Word/Document.xml", "<a/>"}});
    auto package = Package::open(zip);
    ASSERT_TRUE(package.ok());
    EXPECT_TRUE(package->contains("word/document.xml"));
    EXPECT_FALSE(package->contains("word/styles.xml"));
}

TEST(PackageTest, AllPartsTogetherAreBounded)
{
    // A workbook may name one large part many times; each reading counts.
    const QByteArray part(600 * 1024, 'x');
    const QByteArray zip = makeZip({{"a.xml", part}, {"b.xml", part}});
    auto package = Package::open(zip, Limits{2 << 20, 1 << 20, 256});
    ASSERT_TRUE(package.ok());
    EXPECT_TRUE(package->read("a.xml").ok());
    const auto second = package->read("b.xml");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, code::PackageTooLarge);
}

TEST(PackageTest, DamagedEntryFails)
{
    QByteArray zip = makeZip({{"word/document.xml", "<a>hello</a>", true}});
    zip.replace("hello", "jello"); // the checksum no longer matches
    auto package = Package::open(zip);
    ASSERT_TRUE(package.ok());
    const auto part = package->read("word/document.xml");
    ASSERT_FALSE(part.ok());
    EXPECT_EQ(part.error().code, code::BadPart);
}

// ---- The XML reader

// Reads `xml` to its end; the error code, or nothing when it is well-formed.
std::optional<QString> readToEnd(std::string_view xml, int maxDepth)
{
    XmlReader reader(xml, maxDepth, QStringLiteral("\"part.xml\""));
    for (;;) {
        switch (reader.next()) {
        case XmlReader::Token::End:
            return std::nullopt;
        case XmlReader::Token::Invalid:
            EXPECT_TRUE(reader.error().message.contains(QLatin1StringView("part.xml"))) << reader.error().message.toStdString();
            return reader.error().code;
        default:
            break;
        }
    }
}

struct XmlCase
{
    const char* name;
    std::string_view xml;
    int maxDepth;
    QString code; // empty: well-formed
};

class XmlReaderTest : public testing::TestWithParam<XmlCase>
{
};

TEST_P(XmlReaderTest, AcceptsWellFormedPartsOnly)
{
    const auto code = readToEnd(GetParam().xml, GetParam().maxDepth);
    if (GetParam().code.isEmpty())
        EXPECT_FALSE(code.has_value()) << code->toStdString();
    else
        EXPECT_EQ(code.value_or(QStringLiteral("<none>")), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, XmlReaderTest,
    testing::Values(XmlCase{"DepthAtTheBound", "<a><b><c/></b></a>", 3, {}},
                    XmlCase{"SiblingsDoNotAddUp", "<a><b/><b></b><b x='1'/></a>", 2, {}},
                    XmlCase{"QuotesInsideOtherQuotes", "<a x=\"'/>\" y='\">'><b z=\"a/\"></b></a>", 2, {}},
                    XmlCase{"MarkupInCommentsAndCdataIsText",
                            "<?xml version=\"1.0\"?>\n<!-- <b><!DOCTYPE x> -->\n<a><![CDATA[<b><c>&nope;]]></a>\n<!-- end -->\n", 1, {}},
                    XmlCase{"ByteOrderMark", "\xEF\xBB\xBF<a/>", 1, {}},
                    XmlCase{"EveryKindOfReference", "<a x='&lt;&gt;&amp;&quot;&apos;&#65;&#x1F600;'>&#9;&#xA;</a>", 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Refused, XmlReaderTest,
    testing::Values(XmlCase{"DepthPastTheBound", "<a><b><c/></b></a>", 2, code::XmlTooDeep},
                    XmlCase{"Doctype", "<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", 9, code::Doctype},
                    XmlCase{"NotUtf8", "<a>\xE9</a>", 9, code::NotUtf8},
                    XmlCase{"Utf16", std::string_view("\xFF\xFE<\0a\0/\0>\0", 10), 9, code::NotUtf8},
                    XmlCase{"Empty", "", 9, code::NotXml},
                    XmlCase{"OnlyBlanks", " \n ", 9, code::NotXml},
                    XmlCase{"TextOutsideTheRoot", "words<a/>", 9, code::NotXml},
                    XmlCase{"TwoRoots", "<a/><b/>", 9, code::NotXml},
                    XmlCase{"MismatchedEndTag", "<a><b></a></b>", 9, code::NotXml},
                    XmlCase{"StrayEndTag", "</a>", 9, code::NotXml},
                    XmlCase{"UnclosedElement", "<a><b>", 9, code::NotXml},
                    XmlCase{"UnclosedStartTag", "<a><b x=\"1\"", 9, code::NotXml},
                    XmlCase{"UnclosedComment", "<a><!-- x</a>", 9, code::NotXml},
                    XmlCase{"CdataOutsideTheRoot", "<![CDATA[x]]><a/>", 9, code::NotXml},
                    XmlCase{"UnknownEntity", "<a>&nbsp;</a>", 9, code::NotXml},
                    XmlCase{"NulCharacterReference", "<a>&#0;</a>", 9, code::NotXml},
                    XmlCase{"SurrogateReference", "<a>&#xD800;</a>", 9, code::NotXml},
                    XmlCase{"HugeReference", "<a>&#99999999999;</a>", 9, code::NotXml},
                    XmlCase{"BareAmpersand", "<a>fish & chips</a>", 9, code::NotXml},
                    XmlCase{"LessThanInAttribute", "<a x='<'/>", 9, code::NotXml},
                    XmlCase{"UnquotedAttribute", "<a x=1/>", 9, code::NotXml},
                    XmlCase{"AttributesRunTogether", "<a x='1'y='2'/>", 9, code::NotXml},
                    XmlCase{"AttributeWithoutValue", "<a x/>", 9, code::NotXml},
                    XmlCase{"TagWithoutName", "<a>< b/></a>", 9, code::NotXml},
                    XmlCase{"MarkupDeclaration", "<!ENTITY x 'y'><a/>", 9, code::NotXml}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XmlReaderTest, ReportsElementsAndDecodedText)
{
    const std::string_view xml = "<r xmlns=\"urn:d\" xmlns:q=\"urn:q\"><q:t a=\"1&amp;2&#10;x\ty\r\nz\">A&lt;B&#x20AC;\r\nC"
                                 "<![CDATA[<&>\r\n]]></q:t><e/></r>";
    XmlReader reader(xml, 9, QStringLiteral("\"p\""));
    using T = XmlReader::Token;
    std::vector<std::string> events;
    for (T token = reader.next(); token != T::End && token != T::Invalid; token = reader.next()) {
        if (token == T::StartElement) {
            events.push_back(std::string(1, '<').append(reader.name()).append("@").append(std::to_string(reader.depth())));
            if (reader.depth() == 1) {
                EXPECT_EQ(reader.qualifiedName("urn:q", {}, "w", "t"), "q:t");
                EXPECT_EQ(reader.qualifiedName("urn:d", {}, "w", "t"), "t");
                EXPECT_EQ(reader.qualifiedName("urn:none", "urn:q", "w", "t"), "q:t");
                EXPECT_EQ(reader.qualifiedName("urn:none", {}, "w", "t"), "w:t");
            }
            if (reader.name() == "q:t") {
                EXPECT_EQ(reader.attribute("a"), "1&2\nx y z"); // a referenced line feed stays, white space does not
                EXPECT_EQ(reader.attribute("missing"), "");
            }
        } else if (token == T::EndElement) {
            events.push_back(std::string(1, '>').append(reader.name()));
        } else {
            std::string text;
            reader.appendText(text);
            events.push_back(std::string(1, '\'').append(text).append("'@").append(std::to_string(reader.openElements())));
        }
    }
    EXPECT_EQ(reader.next(), T::End);
    EXPECT_EQ(events, (std::vector<std::string>{"<r@1", "<q:t@2", "'A<B\xE2\x82\xAC\nC'@2", "'<&>\n'@2", ">q:t", "<e@2", ">e", ">r"}));
}

TEST(XmlReaderTest, SkipsAnElementWithWhatItHolds)
{
    XmlReader reader("<a><b><c>x</c><b/></b><d/></a>", 9, QStringLiteral("\"p\""));
    ASSERT_EQ(reader.next(), XmlReader::Token::StartElement); // a
    ASSERT_EQ(reader.next(), XmlReader::Token::StartElement); // b
    ASSERT_TRUE(reader.skipElement());
    ASSERT_EQ(reader.next(), XmlReader::Token::StartElement);
    EXPECT_EQ(reader.name(), "d");

    XmlReader broken("<a><b><c></b></a>", 9, QStringLiteral("\"p\""));
    ASSERT_EQ(broken.next(), XmlReader::Token::StartElement);
    ASSERT_EQ(broken.next(), XmlReader::Token::StartElement);
    EXPECT_FALSE(broken.skipElement());
    EXPECT_EQ(broken.error().code, code::NotXml);
}

} // namespace
} // namespace bx::ooxml
