/*
 * Checks how CSV text becomes records, how the same text becomes a flat grid string, and how raw
 * bytes are decoded before either. The parse cases are tables of input and expected records,
 * compared in a compact written form. The grid tests use fixed strings first, then random text for
 * which the grid is rebuilt from the parsed records and must match. The decoding tests cover
 * accepted text and refused byte sequences separately.
 */
#include "lib/csv/CsvParser.h"
#include "lib/csv/Utf8Text.h"

#include <gtest/gtest.h>

#include <random>

namespace bx::csv {
namespace {

// Records written compactly: fields joined with "|", number fields marked with "#".
QStringList render(const QList<Record>& records)
{
    // The mark makes the kind of a field visible: 007 read as a number is written #7, the quoted
    // "1.50" stays 1.50. A "|" within a field is not escaped, so cases should avoid it.
    QStringList out;
    for (const Record& record : records) {
        QStringList fields;
        for (const Field& field : record)
            fields.append((field.number == NumberKind::None ? QString() : QStringLiteral("#")) + field.text);
        out.append(fields.join(u'|'));
    }
    return out;
}

struct ParseCase
{
    // Becomes part of the test's name, for which GoogleTest accepts letters, digits and
    // underscores, without repeats in a suite.
    const char* name;
    const char* text;
    QStringList records;
};

class CsvParseTest : public testing::TestWithParam<ParseCase>
{
};

TEST_P(CsvParseTest, ReadsRecordsAndFields)
{
    EXPECT_EQ(render(parse(QString::fromUtf8(GetParam().text))), GetParam().records);
}

// Only CR LF ends a record; either character alone is ordinary text. A comma opens another field
// even at the end of a line, so "a," has two fields, and a line with nothing on it gives no
// record, whereas an empty pair of quotes does.
INSTANTIATE_TEST_SUITE_P(
    Settings, CsvParseTest,
    testing::Values(
        ParseCase{"CommasAndCrLf", "a,b\r\nc", {"a|b", "c"}},
        ParseCase{"QuotedSeparatorsAndLineBreaks", "\"a,b\r\nc\",d", {"a,b\r\nc|d"}},
        ParseCase{"DoubledQuoteStandsForOne", "\"say \"\"hi\"\"\",x", {"say \"hi\"|x"}},
        ParseCase{"QuotedNumberStaysText", "\"1.50\",1.50,007", {"1.50|#1.5|#7"}},
        ParseCase{"LoneLineFeedsMakeOneRecord", "a,b\nc,d\n", {"a|b\nc|d\n"}},
        ParseCase{"LoneCarriageReturnIsText", "a\rb,c", {"a\rb|c"}},
        ParseCase{"EmptyLinesDropped", "\r\na\r\n\r\n\r\nb\r\n", {"a", "b"}},
        ParseCase{"SeparatorAtTheEndOpensAnEmptyField", "a,\r\n,", {"a|", "|"}},
        ParseCase{"EmptyQuotedFieldIsAField", "\"\"", {""}},
        ParseCase{"SemicolonsAreText", "a;b;1\r\n1;2;3", {"a;b;1", "1;2;3"}},
        ParseCase{"BlanksAroundNumbersMakeText", " 1,2 ", {" 1|2 "}},
        ParseCase{"NothingGivesNoRecord", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Broken quoting gives a result instead of an error. A quote has meaning only at the start of a
// field, and a field that began with one stays text: "1"2 becomes 12 without the number mark.
INSTANTIATE_TEST_SUITE_P(
    MalformedIsTolerated, CsvParseTest,
    testing::Values(ParseCase{"TextAfterClosingQuoteKept", "\"a\"b,c", {"ab|c"}},
                    ParseCase{"UnclosedQuoteRunsToTheEnd", "\"abc\r\nd,e", {"abc\r\nd,e"}},
                    ParseCase{"QuoteInsideUnquotedFieldIsText", "a\"b,c\"", {"a\"b|c\""}},
                    ParseCase{"LoneQuote", "\"", {""}},
                    ParseCase{"QuotedNumberWithTrailingText", "\"1\"2", {"12"}},
                    ParseCase{"CarriageReturnAtTheEnd", "a\r", {"a\r"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CsvGridTest, WritesOneLinePerRecordAndATabAfterEachField)
{
    // The second record ends in a comma and so has three fields, the last one empty; that explains
    // the two tabs at its end.
    EXPECT_EQ(gridText(u"a,1.50\r\n\"x\",007,\r\n"), QStringLiteral("\na\t1.5\t\nx\t7\t\t"));
    EXPECT_EQ(gridText(u""), QString());
}

TEST(CsvGridTest, CopiesThatDifferOnlyInQuotingOrNumberWritingGiveTheSameGrid)
{
    // Each pair differs in writing but not in content, for instance +2.0 against "2." or an extra
    // empty line, so comparing two grids shows real changes only.
    const std::pair<const char16_t*, const char16_t*> pairs[] = {
        {u"name,1.5\r\n", u"\"name\",1.50\r\n"},
        {u"7,+2.0", u"007,2."},
        {u"a\r\n\r\nb", u"a\r\nb\r\n"},
        {u"\"x\"\"y\"", u"x\"y"},
    };
    for (const auto& [earlier, later] : pairs)
        EXPECT_EQ(gridText(earlier), gridText(later)) << QString::fromUtf16(earlier).toStdString();
}

TEST(CsvGridTest, SemicolonFileGivesOneFieldPerLine)
{
    // Without commas a line is one field, and 1;2 is not a number, so it is kept as written.
    EXPECT_EQ(gridText(u"a;b\r\n1;2\r\n"), QStringLiteral("\na;b\t\n1;2\t"));
}

TEST(CsvGridTest, LoneLineFeedFileGivesOneGridLine)
{
    EXPECT_EQ(gridText(u"a,b\nc,d\n"), QStringLiteral("\na\tb\nc\td\n\t"));
}

// gridText() reads without keeping records; it must agree with parse() on any input,
// malformed ones above all.
TEST(CsvGridTest, AgreesWithTheParsedRecords)
{
    // Commas, quotes and line break characters appear twice and make up 8 of the 18 characters, so
    // most of the random texts hit the difficult rules.
    const char16_t alphabet[] = u",,\"\"\r\n\r\n01.5e-+ a;";
    // The fixed seed repeats the same texts in every run, so a failure can be reproduced.
    std::mt19937 random(6);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int length = int(random() % 24);
        // Lengths run from 0 to 23. Subtracting one from the array size leaves out the terminating
        // null.
        for (int i = 0; i < length; ++i)
            text += QChar(alphabet[random() % (std::size(alphabet) - 1)]);
        QString expected;
        for (const Record& record : parse(text)) {
            expected += u'\n';
            for (const Field& field : record)
                expected += field.text + u'\t';
        }
        ASSERT_EQ(gridText(text), expected) << text.toStdString();
    }
}

TEST(Utf8TextTest, DecodesWellFormedTextAndDropsTheByteOrderMark)
{
    // Holds characters of one to four bytes behind the mark, which must not appear in the result.
    auto text = decodeUtf8Text("\xEF\xBB\xBFK\xC3\xA4se,\xE2\x82\xAC,\xF0\x9F\x98\x80");
    ASSERT_TRUE(text.ok()) << text.error().text().toStdString();
    EXPECT_EQ(*text, QStringLiteral("Käse,€,😀"));
}

TEST(Utf8TextTest, RefusesBytesThatAreNotUtf8)
{
    // The last entry needs its length given because it contains a null byte. Its literal is split
    // so that the "a" is not read as another hex digit of \xFE.
    const QByteArray broken[] = {
        "caf\xE9",               // Latin-1
        "\xC3\x28",              // a lead byte without its continuation
        "\x80",                  // a stray continuation byte
        "\xC0\xAF",              // an overlong form of "/"
        "\xED\xA0\x80",          // a surrogate
        "\xF4\x90\x80\x80",      // past U+10FFFF
        "ok\xE2\x82",            // cut short at the end
        QByteArray("\xFF\xFE" "a\0", 4), // UTF-16
    };
    for (const QByteArray& bytes : broken) {
        const auto text = decodeUtf8Text(bytes);
        ASSERT_FALSE(text.ok()) << bytes.toHex().toStdString();
        EXPECT_EQ(text.error().code, QLatin1StringView(kNotUtf8));
        EXPECT_FALSE(text.error().message.isEmpty());
    }
}

} // namespace
} // namespace bx::csv
