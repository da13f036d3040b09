// The text difference as its users see it: the documented cases give the documented runs, the
// clean-up shows whole words on sensible boundaries, and every result is a correct difference,
// whatever the input and wherever the deadline falls.
#include "DiffTestSupport.h"

#include <QStringList>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>

namespace bx::diff {
namespace {

using test::isValidDifference;
using test::TickingClock;

// eq, del and ins let an expected result be written as a list of runs in reading order.
Run eq(const QString& text)
{
    return {Operation::Equal, text};
}
Run del(const QString& text)
{
    return {Operation::Delete, text};
}
Run ins(const QString& text)
{
    return {Operation::Insert, text};
}

// One row for both case suites below. The name becomes part of the test's name, so GoogleTest
// needs it to be unique within its suite and made of letters, digits and underscores.
struct Case
{
    const char* name;
    QString earlier;
    QString later;
    QList<Run> runs;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the struct's members as bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class DocumentedCaseTest : public testing::TestWithParam<Case>
{};

TEST_P(DocumentedCaseTest, givesTheExpectedRuns)
{
    const Case& c = GetParam();
    // Without a deadline the result depends on the texts and the default options alone, so a slow
    // machine cannot change it.
    EXPECT_EQ(difference(c.earlier, c.later, Deadline::never()), c.runs);
}

// Where a deletion and an insertion meet, the deletion is listed first. Several rows pick one of
// many correct answers: for "a cow", inserting "cow\na " after "a cat\na " would also rebuild the
// later text, but the expected run is the whole line. The two emoji share their high surrogate, so
// comparing single UTF-16 units would keep half a character equal; the expected runs replace both
// units together.
INSTANTIATE_TEST_SUITE_P(
    TextDifference, DocumentedCaseTest,
    testing::Values(
        Case{"identicalTextsAreOneEqualRun",
             QStringLiteral("Line one\nLine two\n"),
             QStringLiteral("Line one\nLine two\n"),
             {eq(QStringLiteral("Line one\nLine two\n"))}},
        Case{"twoEmptyTextsHaveNoRuns", QString(), QString(), {}},
        Case{"emptyEarlierTextIsOneInsertion",
             QString(),
             QStringLiteral("Everything is new.\n"),
             {ins(QStringLiteral("Everything is new.\n"))}},
        Case{"emptyLaterTextIsOneDeletion", QStringLiteral("All gone."), QString(), {del(QStringLiteral("All gone."))}},
        Case{"wordReplacedInsideASentence",
             QStringLiteral("The cat sat on the mat."),
             QStringLiteral("The dog sat on the mat."),
             {eq(QStringLiteral("The ")), del(QStringLiteral("cat")), ins(QStringLiteral("dog")),
              eq(QStringLiteral(" sat on the mat."))}},
        Case{"appendedLinesFollowTheEarlierText",
             QStringLiteral("first line\nsecond line\n"),
             QStringLiteral("first line\nsecond line\nthird line\nfourth line\n"),
             {eq(QStringLiteral("first line\nsecond line\n")), ins(QStringLiteral("third line\nfourth line\n"))}},
        Case{"appendedLinesAfterAnUnterminatedLastLine",
             QStringLiteral("first\nsecond"),
             QStringLiteral("first\nsecond\nthird"),
             {eq(QStringLiteral("first\nsecond")), ins(QStringLiteral("\nthird"))}},
        Case{"wordsWithSomeLettersInCommonChangeWhole",
             QStringLiteral("The quick brown fox"),
             QStringLiteral("The quick green fox"),
             {eq(QStringLiteral("The quick ")), del(QStringLiteral("brown")), ins(QStringLiteral("green")),
              eq(QStringLiteral(" fox"))}},
        // Taking a rest as long as the replacement into it would triple the changed text.
        Case{"sharedWordEndLongerThanTheChangeStaysEqual",
             QStringLiteral("Good nature."),
             QStringLiteral("Good future."),
             {eq(QStringLiteral("Good ")), del(QStringLiteral("na")), ins(QStringLiteral("fu")),
              eq(QStringLiteral("ture."))}},
        Case{"spellingChangeInsideAWordStaysSmall",
             QStringLiteral("Die Mängel der Straße."),
             QStringLiteral("Die Maengel der Strasse."),
             {eq(QStringLiteral("Die M")), del(QStringLiteral("ä")), ins(QStringLiteral("ae")),
              eq(QStringLiteral("ngel der Stra")), del(QStringLiteral("ß")), ins(QStringLiteral("ss")),
              eq(QStringLiteral("e."))}},
        Case{"sharedSuffixOfReplacedWordsStaysEqual",
             QStringLiteral("with due consideration of"),
             QStringLiteral("with due termination of"),
             {eq(QStringLiteral("with due ")), del(QStringLiteral("consider")), ins(QStringLiteral("termin")),
              eq(QStringLiteral("ation of"))}},
        Case{"shortEqualitiesBetweenChangesAreFolded",
             QStringLiteral("I like apples and pears."),
             QStringLiteral("I like bananas or grapes."),
             {eq(QStringLiteral("I like ")), del(QStringLiteral("apples and pears")),
              ins(QStringLiteral("bananas or grapes")), eq(QStringLiteral("."))}},
        Case{"equalitiesLongerThanTheChangesStay",
             QStringLiteral("The contract ends on 1 May."),
             QStringLiteral("The agreement ends on 3 June."),
             {eq(QStringLiteral("The ")), del(QStringLiteral("contract")), ins(QStringLiteral("agreement")),
              eq(QStringLiteral(" ends on ")), del(QStringLiteral("1 May")), ins(QStringLiteral("3 June")),
              eq(QStringLiteral("."))}},
        Case{"insertedLineStartsAtALineStart",
             QStringLiteral("a cat\na dog\n"),
             QStringLiteral("a cat\na cow\na dog\n"),
             {eq(QStringLiteral("a cat\n")), ins(QStringLiteral("a cow\n")), eq(QStringLiteral("a dog\n"))}},
        Case{"deletedRepeatedWordIsTheFirst",
             QStringLiteral("the the end"),
             QStringLiteral("the end"),
             {del(QStringLiteral("the ")), eq(QStringLiteral("the end"))}},
        Case{"numberGainsDecimals",
             QStringLiteral("10"),
             QStringLiteral("10.5"),
             {eq(QStringLiteral("10")), ins(QStringLiteral(".5"))}},
        Case{"tabsAndLineBreaksStayInRuns",
             QStringLiteral("a\tb\tc\n1\t2\t3\n"),
             QStringLiteral("a\tb\tc\n1\t20\t3\n"),
             {eq(QStringLiteral("a\tb\tc\n1\t2")), ins(QStringLiteral("0")), eq(QStringLiteral("\t3\n"))}},
        Case{"emojiIsReplacedWhole",
             QStringLiteral("Mood: \U0001F600!"),
             QStringLiteral("Mood: \U0001F601!"),
             {eq(QStringLiteral("Mood: ")), del(QStringLiteral("\U0001F600")), ins(QStringLiteral("\U0001F601")),
              eq(QStringLiteral("!"))}},
        Case{"chineseCharactersChangeOneByOne",
             QStringLiteral("我们今天去公园"),
             QStringLiteral("我们明天去公园"),
             {eq(QStringLiteral("我们")), del(QStringLiteral("今")), ins(QStringLiteral("明")),
              eq(QStringLiteral("天去公园"))}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Both entry points get the same input, so a run must be the text its span stands for, with the
// same operation at the same index.
TEST(TextDifferenceTest, spansPointAtTheRunsTexts)
{
    const QString earlier = QStringLiteral("one two three four");
    const QString later = QStringLiteral("one 2 three four five");
    const QList<Span> spans = differenceSpans(earlier, later, Deadline::never());
    // The qualified name is needed inside a test body: testing::Test has a member function called
    // Run, which hides the type.
    const QList<bx::diff::Run> runs = difference(earlier, later, Deadline::never());
    // Stops the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(spans.size(), runs.size());
    for (qsizetype i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].operation, runs[i].operation);
        EXPECT_EQ(spanText(spans[i], earlier, later), runs[i].text);
    }
    EXPECT_TRUE(isValidDifference(earlier, later, spans));
}

// Cases that only a coarse region shows: with an expired deadline the differing region is one
// deletion and one insertion, and the clean-up still pulls out an overlap of at least half.
class CoarseCaseTest : public testing::TestWithParam<Case>
{};

// The clock starts at 0 ms and the deadline is set at 0 ms, so the very first reading already
// finds it passed. No real time is involved, which makes the coarse result repeatable.
TEST_P(CoarseCaseTest, givesTheExpectedRuns)
{
    const Case& c = GetParam();
    const TickingClock clock;
    EXPECT_EQ(difference(c.earlier, c.later, clock.passingAtReading(0)), c.runs);
}

// In the first row the common ends "<p>one " and "</p>" are kept, but the rest is replaced as a
// block although " three" is in both. In the next two rows the overlap "xxxx" is 4 of 8
// characters, exactly half, and becomes an equal run; which side it lies on decides whether the
// deletion or the insertion comes first. In "abcdefx" and "xghijkl" the shared "x" is 1 of 7, so
// it stays inside the changes.
INSTANTIATE_TEST_SUITE_P(
    ExpiredDeadline, CoarseCaseTest,
    testing::Values(
        Case{"commonEndsStayEqual",
             QStringLiteral("<p>one two three</p>"),
             QStringLiteral("<p>one 2 three four</p>"),
             {eq(QStringLiteral("<p>one ")), del(QStringLiteral("two three")), ins(QStringLiteral("2 three four")),
              eq(QStringLiteral("</p>"))}},
        Case{"deletionEndingAsTheInsertionStarts",
             QStringLiteral("abc-xxxx"),
             QStringLiteral("xxxx+def"),
             {del(QStringLiteral("abc-")), eq(QStringLiteral("xxxx")), ins(QStringLiteral("+def"))}},
        Case{"insertionEndingAsTheDeletionStarts",
             QStringLiteral("xxxx-abc"),
             QStringLiteral("def+xxxx"),
             {ins(QStringLiteral("def+")), eq(QStringLiteral("xxxx")), del(QStringLiteral("-abc"))}},
        Case{"overlapShorterThanHalfStaysChanged",
             QStringLiteral("abcdefx"),
             QStringLiteral("xghijkl"),
             {del(QStringLiteral("abcdefx")), ins(QStringLiteral("xghijkl"))}},
        Case{"emptyEarlierTextIsStillOneInsertion", QString(), QStringLiteral("new"), {ins(QStringLiteral("new"))}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Counterpart of the first coarse case: with the same texts and no deadline, the shared " three"
// is found and splits the change in two.
TEST(TextDifferenceTest, beforeTheDeadlineTheSameTextsAreComparedFinely)
{
    // The parentheses around the expected list are required, because the preprocessor would take
    // the commas between its braces for macro argument separators.
    EXPECT_EQ(
        difference(QStringLiteral("<p>one two three</p>"), QStringLiteral("<p>one 2 three four</p>"),
                   Deadline::never()),
        (QList<bx::diff::Run>{eq(QStringLiteral("<p>one ")), del(QStringLiteral("two")), ins(QStringLiteral("2")),
                              eq(QStringLiteral(" three")), ins(QStringLiteral(" four")), eq(QStringLiteral("</p>"))}));
}

// Two unrelated texts of two letters need tens of millions of steps to compare exactly; the
// deadline must stop the search itself, not only the next region.
TEST(TextDifferenceTest, deadlineStopsASearchThatIsUnderWay)
{
    std::mt19937 rng(5);
    // Different characters at the start, and again at the end, leave no common prefix or suffix to
    // set aside. The coarse answer is then exactly one deletion of the whole earlier text and one
    // insertion of the whole later one.
    QString earlier = QStringLiteral("<");
    QString later = QStringLiteral(">");
    for (int i = 0; i < 20000; ++i) {
        earlier += (rng() & 1) ? u'a' : u'b';
        later += (rng() & 1) ? u'a' : u'b';
    }
    earlier += u'<';
    later += u'>';
    const TickingClock clock;
    // Asks for the exact character comparison: at this threshold no text is long enough for the
    // line pass, so it is the deadline that has to end the search.
    Options exact;
    exact.costLimit = 0;
    exact.lineModeThreshold = std::numeric_limits<qsizetype>::max();
    // The first readings come before the search starts (at the start and for the region).
    EXPECT_EQ(difference(earlier, later, clock.passingAtReading(10), exact),
              (QList<bx::diff::Run>{del(earlier), ins(later)}));
}

// Trimming drops whatever blank space proseText leaves at the ends, so each paragraph is followed
// by exactly one blank line.
QString paragraphs(std::mt19937& rng, int count)
{
    QString text;
    for (int p = 0; p < count; ++p)
        text += test::proseText(rng, 4).trimmed() + QStringLiteral("\n\n");
    return text;
}

// The line pass must find the same changes as comparing every character when the edits are
// few and far apart: it only narrows where the character comparison looks.
TEST(TextDifferenceTest, linePassFindsScatteredEditsExactly)
{
    std::mt19937 rng(99);
    const QString earlier = paragraphs(rng, 300);
    QString later = earlier;
    // The three positions are worked out once, from the length before any insertion. Each
    // insertion adds 8 characters, so the later positions fall slightly further from the end than
    // the formulas suggest, which does no harm as the edits stay far apart.
    for (qsizetype at : {later.size() / 10, later.size() / 2, later.size() - 50}) {
        // Goes back to just after the last blank at or before the position, so a whole word is
        // inserted and none is split. With no blank found, lastIndexOf gives -1 and the word goes
        // to index 0.
        const qsizetype wordStart = later.lastIndexOf(u' ', at) + 1;
        later.insert(wordStart, QStringLiteral("notably "));
    }
    // Reference settings: the threshold keeps the line pass out, so the same texts are compared
    // character by character.
    Options characters;
    characters.lineModeThreshold = std::numeric_limits<qsizetype>::max();
    characters.costLimit = 0;
    const QList<bx::diff::Run> byLines = difference(earlier, later, Deadline::never());
    EXPECT_EQ(byLines, difference(earlier, later, Deadline::never(), characters));
    // Equal results alone could both be too fragmented. Three inserted words must also give just
    // three runs that are not equal text.
    EXPECT_EQ(
        std::count_if(byLines.begin(), byLines.end(), [](const auto& r) { return r.operation != Operation::Equal; }),
        3);
}

TEST(TextDifferenceTest, movedParagraphIsOneDeletionAndOneEqualInsertion)
{
    std::mt19937 rng(3);
    QStringList parts;
    // Each paragraph ends with its own line break and join() adds another, so the last one has the
    // same form as the others and moving one changes nothing but the order.
    for (int p = 0; p < 40; ++p)
        parts.append(test::proseText(rng, 5).trimmed() + u'\n');
    const QString earlier = parts.join(u'\n');
    // Takes the paragraph at index 10 and puts it at index 30; those from 11 to 30 each move down
    // by one.
    parts.move(10, 30);
    const QString later = parts.join(u'\n');
    const QList<bx::diff::Run> runs = difference(earlier, later, Deadline::never());
    QList<QString> deleted;
    QList<QString> inserted;
    for (const auto& run : runs) {
        if (run.operation == Operation::Delete)
            deleted.append(run.text);
        else if (run.operation == Operation::Insert)
            inserted.append(run.text);
    }
    // Both counts are asserted before front() is called, which is not allowed on an empty list.
    ASSERT_EQ(deleted.size(), 1);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(deleted.front(), inserted.front());
    // After the move, parts[30] is the moved paragraph. The run may be longer, since the blank
    // line that separates it from its neighbour moves too.
    EXPECT_GE(deleted.front().size(), parts[30].size());
}

// ---- Validity on random and adversarial pairs, deadline or not ----

struct Pair
{
    QString earlier;
    QString later;
};

// Sixteen pairs chosen for ambiguity or for awkward boundaries. The "adversarial" entry below uses
// each in both directions, so its number of rounds has to follow the length of this list.
std::vector<Pair> adversarialPairs()
{
    // A generator of its own with a fixed seed, so the prose is the same whichever test asks for
    // it.
    const QString prose = [] {
        std::mt19937 rng(1);
        return test::proseText(rng, 60);
    }();
    QString reversed = prose;
    std::reverse(reversed.begin(), reversed.end());
    QStringList lines = prose.split(u'\n');
    std::mt19937 shuffle(2);
    // The standard fixes the output of mt19937 but not how shuffle uses it, so the line order can
    // differ between standard libraries.
    std::shuffle(lines.begin(), lines.end(), shuffle);
    QString thinned;
    // Drops the characters at 3, 10, 17 and so on, one in seven, giving many tiny deletions with
    // short equal stretches between them.
    for (qsizetype i = 0; i < prose.size(); ++i)
        if (i % 7 != 3)
            thinned += prose[i];
    QString crlf = prose;
    crlf.replace(u'\n', QStringLiteral("\r\n"));
    QString oneLine = prose;
    oneLine.replace(u'\n', u' ');
    // Repeated letters allow many equally short answers: the extra "a" of 301 could be inserted
    // anywhere. The emoji pairs put surrogate halves where a careless boundary would split them,
    // while the pair built from 0xD83D and 0xDE00 holds the halves apart, with an "a" between, so
    // they form no pair at all.
    return {
        {QString(300, u'a'), QString(301, u'a')},
        {QString(1000, u'a'), QString(1000, u'b')},
        {QStringLiteral("ab").repeated(300), QStringLiteral("ba").repeated(300)},
        {QString(500, u'a') + u'b', u'b' + QString(500, u'a')},
        {prose, reversed},
        {prose, lines.join(u'\n')},
        {prose, prose + prose},
        {prose, thinned},
        {prose, crlf},
        {prose, oneLine},
        {QString(400, u'\n'), QString(400, u' ')},
        {QStringLiteral("\U0001F600").repeated(60), QStringLiteral("\U0001F601").repeated(60)},
        {QStringLiteral("x\U0001F600y").repeated(40), QStringLiteral("x\U0001F601\U0001F600").repeated(40)},
        {QString(QChar(0xD83D)) + u'a' + QChar(0xDE00), QString(QChar(0xDE00)) + u'a' + QChar(0xD83D)},
        {QStringLiteral("x"), prose},
        {prose.left(prose.size() / 2), prose.mid(prose.size() / 4)},
    };
}

// validityTestName uses these values as array indexes, so its list of names must keep this order.
enum class DeadlineKind { Never, Expired, PassesDuringComparison };

// A source of text pairs. The name serves as part of the test's name and also as the seed, so
// renaming an entry changes its random texts.
struct PropertyParam
{
    const char* name;
    std::function<Pair(std::mt19937&, int round)> pair;
    int rounds;
};

void PrintTo(const PropertyParam& p, std::ostream* os)
{
    *os << p.name;
}

// The order of the tuple is shared by the structured binding in the test, the name function and
// the Combine call; all of them change together.
class ValidityTest : public testing::TestWithParam<std::tuple<PropertyParam, DeadlineKind, bool>>
{};

TEST_P(ValidityTest, equalAndDeletedRunsGiveTheEarlierTextAndEqualAndInsertedTheLater)
{
    const auto& [param, deadlineKind, smallLimits] = GetParam();
    // All rounds of a test draw from this one generator, so a random pair depends on the rounds
    // before it and a failing round cannot be reached by starting there. std::hash may differ
    // between standard libraries, and the texts with it.
    std::mt19937 rng(std::hash<std::string>{}(param.name));
    Options options;
    // With the clock read as often as possible, a deadline a few readings away can fall inside
    // even a short comparison.
    options.clockReadingInterval = 1;
    // Brings the limits down to the size of these inputs; some pairs have at most 60 characters a
    // side and might otherwise stay below them.
    if (smallLimits) {
        options.lineModeThreshold = 0;
        options.costLimit = 2;
    }
    for (int round = 0; round < param.rounds; ++round) {
        const Pair pair = param.pair(rng, round);
        // A new clock each round starts again at 0, so readings made in one round do not use up
        // the next one's deadline.
        const TickingClock clock;
        // The last kind picks 0 to 39 ms, so the deadline passes somewhere from the 1st to the
        // 40th reading; a comparison that needs fewer readings ends before it. The extra draw from
        // rng also means that later random pairs differ from those of the other two kinds.
        const Deadline deadline = deadlineKind == DeadlineKind::Never     ? Deadline::never()
                                  : deadlineKind == DeadlineKind::Expired ? clock.passingAtReading(0)
                                                                          : clock.passingAtReading(int(rng() % 40));
        const QList<Span> spans = differenceSpans(pair.earlier, pair.later, deadline, options);
        // The assertion ends the test at the first bad round and reports its number.
        ASSERT_TRUE(isValidDifference(pair.earlier, pair.later, spans)) << "round " << round;
    }
}

// Cheap generators get more rounds than those with long texts. Each of the seven entries runs with
// three deadline kinds and two limit settings, 42 tests in all.
const PropertyParam propertyParams[] = {
    {"twoLetters",
     [](std::mt19937& rng, int) {
         // Braces evaluate their items from left to right, so the earlier text is always drawn
         // first and the pair is reproducible.
         return Pair{test::smallAlphabetText(rng, 60, u"ab"), test::smallAlphabetText(rng, 60, u"ab")};
     },
     300},
    {"lettersBlanksAndLines",
     [](std::mt19937& rng, int) {
         // Blanks, line breaks and full stops among the letters give the clean-up word, line and
         // sentence boundaries to choose from.
         return Pair{test::smallAlphabetText(rng, 300, u"ab \n."), test::smallAlphabetText(rng, 300, u"ab \n.")};
     },
     150},
    {"editedProse",
     [](std::mt19937& rng, int) {
         const QString text = test::proseText(rng, 80);
         // Asks for 0 to 11 edits, so pairs with no requested change occur as well.
         return Pair{text, test::editedText(rng, text, int(rng() % 12))};
     },
     60},
    {"unrelatedProse",
     [](std::mt19937& rng, int) {
         return Pair{test::proseText(rng, 40), test::proseText(rng, 40)};
     },
     30},
    {"mixedScripts",
     [](std::mt19937& rng, int) {
         return Pair{test::mixedScriptText(rng, 80), test::mixedScriptText(rng, 80)};
     },
     300},
    {"editedMixedScripts",
     [](std::mt19937& rng, int) {
         const QString text = test::mixedScriptText(rng, 200);
         QString later = text;
         // The conditional avoids a remainder by zero when the text is empty. Positions count
         // UTF-16 units, so an insertion can land between the halves of an emoji and leave each
         // half alone in the later text.
         for (int e = 0; e < 4; ++e)
             later.insert(later.isEmpty() ? 0 : qsizetype(rng() % later.size()), test::mixedScriptText(rng, 4));
         return Pair{text, later};
     },
     200},
    {"adversarial",
     [](std::mt19937&, int round) {
         // Static, so the list is built on the first call and reused by later rounds and tests.
         static const std::vector<Pair> pairs = adversarialPairs();
         const Pair& p = pairs[std::size_t(round) % pairs.size()];
         // Rounds 0 to 15 give the pairs as listed and 16 to 31 give them swapped: round 16 takes
         // pair 0 again with its texts exchanged, so that insertions become deletions.
         return std::size_t(round) < pairs.size() ? p : Pair{p.later, p.earlier};
     },
     32},
};

// Builds names such as "twoLetters_expiredDeadline_smallLimits". All three parts are needed to
// keep the combined names unique, as GoogleTest requires; without small limits the last part is
// left out.
std::string validityTestName(const testing::TestParamInfo<ValidityTest::ParamType>& info)
{
    static const char* const deadlines[] = {"noDeadline", "expiredDeadline", "deadlineDuringComparison"};
    return std::string(std::get<0>(info.param).name) + "_" + deadlines[int(std::get<1>(info.param))]
           + (std::get<2>(info.param) ? "_smallLimits" : "");
}

// Bool() supplies false and true for smallLimits, so every source and deadline kind runs with the
// default limits and with the small ones.
INSTANTIATE_TEST_SUITE_P(RandomAndAdversarialPairs, ValidityTest,
                         testing::Combine(testing::ValuesIn(propertyParams),
                                          testing::Values(DeadlineKind::Never, DeadlineKind::Expired,
                                                          DeadlineKind::PassesDuringComparison),
                                          testing::Bool()),
                         validityTestName);

} // namespace
} // namespace bx::diff
