// The raw Myers engine, before any clean-up: its scripts must be shortest edit scripts
// whenever the cost limit is not reached, and valid scripts always.
#include "lib/diff/SequenceDiff.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace bx::diff::detail {
namespace {

// Reference answer by dynamic programming, independent of the engine under test. It takes a.size()
// * b.size() steps, which is why the random inputs stay short.
template <typename T>
qsizetype longestCommonSubsequence(const std::vector<T>& a, const std::vector<T>& b)
{
    // After i rounds, row[j] is the answer for the first i elements of a and the first j of b.
    // Column 0 stays 0, for an empty b.
    std::vector<qsizetype> row(b.size() + 1, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // One row serves for the whole table, so the old value is saved before it is
            // overwritten; it is the diagonal of the next column. For "ab" and "ba" the row goes
            // from 0 0 0 to 0 0 1 and then 0 1 1, giving 1.
            const qsizetype above = row[j];
            row[j] = a[i - 1] == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

// What a script does when replayed: the two sequences it implies and its cost. Replacing one
// element counts as two edits, a deletion and an insertion.
struct Script
{
    qsizetype edits = 0;
    std::vector<quint32> rebuiltA;
    std::vector<quint32> rebuiltB;
};

// Runs the engine with a fresh workspace and replays its edits with one position in each input.
// at() throws if a script runs past an input, so that fails the test instead of reading beyond the
// end. Callers must still compare the rebuilt sequences with the inputs to catch a script that
// ends early.
template <typename T>
Script run(const std::vector<T>& a, const std::vector<T>& b, int costLimit, const Deadline& deadline)
{
    SequenceWorkspace workspace;
    EditList out;
    DeadlineWatch watch(deadline);
    diffSequences(a.data(), qsizetype(a.size()), b.data(), qsizetype(b.size()), watch, costLimit, workspace, out);
    Script s;
    std::size_t pa = 0;
    std::size_t pb = 0;
    for (const Edit& e : out.edits()) {
        for (qsizetype i = 0; i < e.length; ++i) {
            if (e.operation != Operation::Insert)
                s.rebuiltA.push_back(quint32(a.at(pa++)));
            // For an equal step the element is taken from a, at pa - 1 because the line above has
            // advanced pa. rebuiltB therefore matches b only if the equal steps are truly equal.
            if (e.operation != Operation::Delete)
                s.rebuiltB.push_back(quint32(e.operation == Operation::Equal ? a.at(pa - 1) : b.at(pb)));
            if (e.operation == Operation::Equal && a.at(pa - 1) != b.at(pb))
                ADD_FAILURE() << "equal step over differing elements";
            if (e.operation != Operation::Delete)
                ++pb;
        }
        if (e.operation != Operation::Equal)
            s.edits += e.length;
    }
    return s;
}

template <typename T>
std::vector<quint32> widened(const std::vector<T>& v)
{
    return std::vector<quint32>(v.begin(), v.end());
}

// Small alphabets give many equal elements in unrelated places, where a wrong middle snake or
// an off-by-one at the grid's edges shows as a longer script.
struct Alphabet
{
    int size;
    int maxLength;
};

class ShortestScriptTest : public testing::TestWithParam<Alphabet>
{};

TEST_P(ShortestScriptTest, isAsShortAsTheLongestCommonSubsequenceAllows)
{
    const Alphabet alphabet = GetParam();
    std::mt19937 rng(20240611u + unsigned(alphabet.size));
    std::uniform_int_distribution<int> length(0, alphabet.maxLength);
    std::uniform_int_distribution<int> symbol(0, alphabet.size - 1);
    for (int round = 0; round < 400; ++round) {
        std::vector<char16_t> a(std::size_t(length(rng)));
        std::vector<char16_t> b(std::size_t(length(rng)));
        for (auto& c : a)
            c = char16_t(u'a' + symbol(rng));
        for (auto& c : b)
            c = char16_t(u'a' + symbol(rng));
        // Each element outside the common subsequence costs one edit, and a common one is saved on
        // both sides. "ab" and "ba" share 1, so 2 + 2 - 2 * 1 = 2 edits.
        const qsizetype shortest = qsizetype(a.size() + b.size()) - 2 * longestCommonSubsequence(a, b);
        // A cost limit of 0 stands for no limit here: the script must be the shortest one.
        const Script s = run(a, b, 0, Deadline::never());
        ASSERT_EQ(s.rebuiltA, widened(a));
        ASSERT_EQ(s.rebuiltB, widened(b));
        ASSERT_EQ(s.edits, shortest) << "round " << round;
        // A limit of half the edits per direction still finds the middle snake.
        const Script limited = run(a, b, int(shortest / 2 + 1), Deadline::never());
        ASSERT_EQ(limited.edits, shortest) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Alphabets, ShortestScriptTest,
                         testing::Values(Alphabet{2, 40}, Alphabet{3, 60}, Alphabet{4, 120}, Alphabet{26, 80}));

TEST(SequenceDiffTest, lineNumbersAreComparedLikeCharacters)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<quint32> line(0, 5);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 49, so empty sides occur as well.
        std::vector<quint32> a(std::size_t(rng() % 50));
        std::vector<quint32> b(std::size_t(rng() % 50));
        for (auto& v : a)
            v = line(rng);
        for (auto& v : b)
            v = line(rng);
        const Script s = run(a, b, 0, Deadline::never());
        ASSERT_EQ(s.rebuiltA, a);
        ASSERT_EQ(s.rebuiltB, b);
        ASSERT_EQ(s.edits, qsizetype(a.size() + b.size()) - 2 * longestCommonSubsequence(a, b));
    }
}

// Past the cost limit the region is cut at the furthest points reached: longer scripts are
// allowed, invalid ones never, including at the smallest limits.
TEST(SequenceDiffTest, costLimitKeepsScriptsValid)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> symbol(0, 2);
    // The number of edits is not checked here, because a region that was cut may give a longer
    // script than the shortest.
    for (int limit : {1, 2, 3, 5, 8}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<char16_t> a(std::size_t(rng() % 90));
            std::vector<char16_t> b(std::size_t(rng() % 90));
            for (auto& c : a)
                c = char16_t(u'x' + symbol(rng));
            for (auto& c : b)
                c = char16_t(u'x' + symbol(rng));
            const Script s = run(a, b, limit, Deadline::never());
            ASSERT_EQ(s.rebuiltA, widened(a)) << "limit " << limit;
            ASSERT_EQ(s.rebuiltB, widened(b)) << "limit " << limit;
        }
    }
}

// Both orders are run, so the short side is once the inserted-into text and once what remains
// after deletions. The sentence has 43 units and the word 3, leaving 40 edits, well under the
// limit of 256.
TEST(SequenceDiffTest, aShortSideFoundInTheLongOneCostsOnlyTheRest)
{
    const std::u16string longer = u"the quick brown fox jumps over the lazy dog";
    const std::u16string shorter = u"fox";
    const std::vector<char16_t> a(shorter.begin(), shorter.end());
    const std::vector<char16_t> b(longer.begin(), longer.end());
    EXPECT_EQ(run(a, b, 256, Deadline::never()).edits, qsizetype(longer.size() - shorter.size()));
    EXPECT_EQ(run(b, a, 256, Deadline::never()).edits, qsizetype(longer.size() - shorter.size()));
}

// The texts differ at index 10 only, with 10 equal units before and 6 after. The length 17 isn't a
// multiple of 4, so reading four 16-bit units at a time leaves one over, and the full match must
// still stop at exactly 17.
TEST(SequenceDiffTest, commonEndsAreCountedInWholeWordsAndSingleUnits)
{
    const std::u16string a = u"abcdefghij-klmnop";
    const std::u16string b = u"abcdefghij+klmnop";
    EXPECT_EQ(commonPrefixLength(a.data(), b.data(), qsizetype(a.size())), 10);
    EXPECT_EQ(commonSuffixLength(a.data(), qsizetype(a.size()), b.data(), qsizetype(b.size())), 6);
    // The lengths decide where the ends are: the first 3 units end in c and the first 5 in e, so
    // nothing is shared although the buffer is the same.
    EXPECT_EQ(commonSuffixLength(a.data(), 3, b.data(), 5), 0);
    EXPECT_EQ(commonPrefixLength(a.data(), a.data(), qsizetype(a.size())), qsizetype(a.size()));
}

} // namespace
} // namespace bx::diff::detail
