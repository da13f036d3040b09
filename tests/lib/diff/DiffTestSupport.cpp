/*
 * Prints differences readably in test failures, checks that a list of spans is a correct
 * difference, and makes random texts to compare. The checker walks the spans once with a position
 * in each text and rebuilds both texts on the way. The generators take all their randomness from
 * the caller's engine, so a fixed seed repeats a run and each call moves the engine on for the
 * next. The prose generator and the editor draw from one word list, so edits bring in words that
 * also occur elsewhere in the text.
 */
#include "DiffTestSupport.h"

#include <QStringList>

#include <ostream>

namespace bx::diff {

// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads must stay in the
// namespace of the types they print.
void PrintTo(Operation operation, std::ostream* os)
{
    switch (operation) {
    case Operation::Equal:
        *os << "Equal";
        return;
    case Operation::Delete:
        *os << "Delete";
        return;
    case Operation::Insert:
        *os << "Insert";
        return;
    }
}

void PrintTo(const Run& run, std::ostream* os)
{
    PrintTo(run.operation, os);
    // Works on a copy, so the run keeps its real line breaks and tabs while the message stays on
    // one line.
    QString shown = run.text;
    shown.replace(u'\n', QStringLiteral("\\n")).replace(u'\t', QStringLiteral("\\t"));
    *os << "(\"" << shown.toStdString() << "\")";
}

void PrintTo(const Span& span, std::ostream* os)
{
    PrintTo(span.operation, os);
    *os << "{earlier " << span.earlierPos << ", later " << span.laterPos << ", length " << span.length << "}";
}

} // namespace bx::diff

namespace bx::diff::test {

namespace {
bool splitsPair(QStringView text, qsizetype at)
{
    // The two range tests come first because both neighbours are then read. The start and end of a
    // text never split a pair, and neither does a lone surrogate.
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
}
} // namespace

// Stops at the first broken rule and names the run. An empty list passes only when both texts are
// empty, because the joined texts are compared at the end.
testing::AssertionResult isValidDifference(QStringView earlier, QStringView later, const QList<Span>& spans)
{
    QString joinedEarlier;
    QString joinedLater;
    qsizetype pa = 0;
    qsizetype pb = 0;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        const Span& s = spans[i];
        if (s.length <= 0)
            return testing::AssertionFailure() << "run " << i << " is empty";
        if (i > 0 && spans[i - 1].operation == s.operation)
            return testing::AssertionFailure() << "runs " << i - 1 << " and " << i << " have the same operation";
        // Both positions must match, even on the side the run doesn't use. After a deletion of
        // length 3 at (0, 0), an insertion has to say (3, 0).
        if (s.earlierPos != pa || s.laterPos != pb)
            return testing::AssertionFailure() << "run " << i << " is not where the runs before it end";
        if (s.operation != Operation::Insert) {
            // Only the start of a run is tested. Its end is where the next run on that side
            // starts, or the end of the text.
            if (splitsPair(earlier, pa))
                return testing::AssertionFailure() << "run " << i << " splits a surrogate pair of the earlier text";
            // Must precede sliced(), which requires the range to lie inside the text.
            if (pa + s.length > earlier.size())
                return testing::AssertionFailure() << "run " << i << " runs past the earlier text";
            joinedEarlier += earlier.sliced(pa, s.length);
            pa += s.length;
        }
        if (s.operation != Operation::Delete) {
            if (splitsPair(later, pb))
                return testing::AssertionFailure() << "run " << i << " splits a surrogate pair of the later text";
            if (pb + s.length > later.size())
                return testing::AssertionFailure() << "run " << i << " runs past the later text";
            const QStringView text = later.sliced(pb, s.length);
            // pa has already moved past this run, so the earlier text is read from s.earlierPos.
            // The range was checked in the block above.
            if (s.operation == Operation::Equal && text != earlier.sliced(s.earlierPos, s.length))
                return testing::AssertionFailure() << "equal run " << i << " differs between the texts";
            joinedLater += text;
            pb += s.length;
        }
    }
    // Catches spans that stop before the end of the text, which no check inside the loop sees.
    if (joinedEarlier != earlier)
        return testing::AssertionFailure() << "equal and deleted runs do not join to the earlier text";
    if (joinedLater != later)
        return testing::AssertionFailure() << "equal and inserted runs do not join to the later text";
    return testing::AssertionSuccess();
}

QString smallAlphabetText(std::mt19937& rng, int maxLength, QStringView alphabet)
{
    const int length = std::uniform_int_distribution<int>(0, maxLength)(rng);
    // The alphabet must not be empty, or the upper bound would be -1. Picks are single UTF-16
    // units, so an alphabet with surrogate pairs would yield loose halves.
    std::uniform_int_distribution<qsizetype> pick(0, alphabet.size() - 1);
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i)
        text += alphabet[pick(rng)];
    return text;
}

namespace {
const QStringList& words()
{
    static const QStringList list =
        QStringLiteral("the a of and to in is was for on that with as by at from this be or an are it which not have "
                       "contract party shall agreement notice term payment clause version document section between "
                       "within days written consent provided however any such other each upon under herein pursuant")
            .split(u' ');
    return list;
}
} // namespace

QString proseText(std::mt19937& rng, int lines)
{
    std::uniform_int_distribution<qsizetype> pick(0, words().size() - 1);
    std::uniform_int_distribution<int> lineWords(3, 12);
    // One line in six is followed by a blank one, so the text can have more line breaks than
    // `lines`.
    std::uniform_int_distribution<int> paragraphEnd(0, 5);
    QString text;
    for (int l = 0; l < lines; ++l) {
        const int count = lineWords(rng);
        for (int w = 0; w < count; ++w) {
            if (w > 0)
                text += u' ';
            text += words()[pick(rng)];
        }
        text += u'\n';
        if (paragraphEnd(rng) == 0)
            text += u'\n';
    }
    return text;
}

QString editedText(std::mt19937& rng, const QString& text, int edits)
{
    QStringList lines = text.split(u'\n');
    // Keeps the upper bound lines.size() - 1 from falling below zero. No edit below removes a
    // line, so it holds for the whole loop.
    if (lines.isEmpty())
        return text;
    std::uniform_int_distribution<qsizetype> pickWord(0, words().size() - 1);
    for (int e = 0; e < edits; ++e) {
        const qsizetype at = std::uniform_int_distribution<qsizetype>(0, lines.size() - 1)(rng);
        QStringList lineWords = lines[at].split(u' ');
        const qsizetype w = std::uniform_int_distribution<qsizetype>(0, lineWords.size() - 1)(rng);
        switch (std::uniform_int_distribution<int>(0, 4)(rng)) {
        case 0:
            lineWords[w] = words()[pickWord(rng)];
            break;
        case 1:
            lineWords.insert(w, words()[pickWord(rng)]);
            break;
        case 2:
            // Removing the only word leaves an empty line in place; the line itself stays.
            lineWords.removeAt(w);
            break;
        case 3: {
            const qsizetype to = std::uniform_int_distribution<qsizetype>(0, lines.size() - 1)(rng);
            lines.move(at, to);
            // Continues the outer loop and skips the write-back below, which after a move would
            // overwrite whichever line now stands at `at`. The inserted line in the default case
            // needs the same.
            continue;
        }
        default:
            lines.insert(at, words()[pickWord(rng)] + u' ' + words()[pickWord(rng)]);
            continue;
        }
        lines[at] = lineWords.join(u' ');
    }
    return lines.join(u'\n');
}

QString mixedScriptText(std::mt19937& rng, int maxLength)
{
    // Several emoji share their high surrogate: U+1F600 and U+1F601 differ only in the low half,
    // so a comparison by units finds half a character in common. Whole pieces are appended, so no
    // pair is split here, and a text can have up to twice maxLength units.
    static const QStringList pieces = {
        QStringLiteral("a"),          QStringLiteral("b"),  QStringLiteral(" "),          QStringLiteral("\n"),
        QStringLiteral("д"),          QStringLiteral("ж"),  QStringLiteral("文"),         QStringLiteral("字"),
        QStringLiteral("😀"),          QStringLiteral("😁"),  QStringLiteral("\U0001F44D"), QStringLiteral("e\u0301"),
        QStringLiteral("\U00020BB7"), QStringLiteral("\t"), QStringLiteral("é"),
    };
    const int length = std::uniform_int_distribution<int>(0, maxLength)(rng);
    std::uniform_int_distribution<qsizetype> pick(0, pieces.size() - 1);
    QString text;
    for (int i = 0; i < length; ++i)
        text += pieces[pick(rng)];
    return text;
}

} // namespace bx::diff::test
