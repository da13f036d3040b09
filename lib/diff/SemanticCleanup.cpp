#include "lib/diff/SemanticCleanup.h"

#include "lib/diff/SequenceDiff.h"

#include <QChar>

#include <algorithm>

namespace bx::diff::detail {

namespace {

// The texts the script runs between, as raw code units.
struct Texts
{
    const char16_t* a;
    qsizetype aSize;
    const char16_t* b;
    qsizetype bSize;
};

// After compact(), only the first and last equality may be empty, and no change is.
void shapeOf(const std::vector<Edit>& edits, Shape& s)
{
    s.eq.clear();
    s.changes.clear();
    s.eq.push_back(0);
    Change pending;
    for (const Edit& e : edits) {
        switch (e.operation) {
        case Operation::Equal:
            if (pending.del > 0 || pending.ins > 0) {
                s.changes.push_back(pending);
                s.eq.push_back(e.length);
                pending = {};
            } else {
                s.eq.back() += e.length;
            }
            break;
        case Operation::Delete:
            pending.del += e.length;
            break;
        case Operation::Insert:
            pending.ins += e.length;
            break;
        }
    }
    if (pending.del > 0 || pending.ins > 0) {
        s.changes.push_back(pending);
        s.eq.push_back(0);
    }
}

// Drops empty changes and joins the two changes around an emptied equality, in place.
void compact(Shape& s)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < s.changes.size(); ++i) {
        const Change c = s.changes[i];
        const qsizetype after = s.eq[i + 1];
        if (c.del == 0 && c.ins == 0) {
            s.eq[kept] += after;
        } else if (kept > 0 && s.eq[kept] == 0) {
            s.changes[kept - 1].del += c.del;
            s.changes[kept - 1].ins += c.ins;
            s.eq[kept] = after;
        } else {
            s.changes[kept] = c;
            s.eq[kept + 1] = after;
            ++kept;
        }
    }
    s.changes.resize(kept);
    s.eq.resize(kept + 1);
}

void factorCommonEnds(Shape& s, const Texts& t)
{
    qsizetype pa = 0;
    qsizetype pb = 0;
    for (std::size_t i = 0; i < s.changes.size(); ++i) {
        pa += s.eq[i];
        pb += s.eq[i];
        Change& c = s.changes[i];
        if (c.del > 0 && c.ins > 0) {
            const qsizetype prefix = commonPrefixLength(t.a + pa, t.b + pb, std::min(c.del, c.ins));
            s.eq[i] += prefix;
            c.del -= prefix;
            c.ins -= prefix;
            pa += prefix;
            pb += prefix;
            const qsizetype suffix = commonSuffixLength(t.a + pa, c.del, t.b + pb, c.ins);
            c.del -= suffix;
            c.ins -= suffix;
            s.eq[i + 1] += suffix;
        }
        pa += c.del;
        pb += c.ins;
    }
    compact(s);
}

// Folds every equality that is no longer than the larger side of the change on each side of
// it. Folding only grows changes, so a stack finds the same result as repeating until stable;
// the stack is the front of the shape itself, which never overtakes the part still to be read.
void foldShortEqualities(Shape& s)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < s.changes.size(); ++i) {
        s.changes[kept++] = s.changes[i];
        while (kept >= 2) {
            const qsizetype e = s.eq[kept - 1];
            Change& left = s.changes[kept - 2];
            const Change& right = s.changes[kept - 1];
            if (e > std::max(left.del, left.ins) || e > std::max(right.del, right.ins))
                break;
            left.del += e + right.del;
            left.ins += e + right.ins;
            --kept;
        }
        s.eq[kept] = s.eq[i + 1];
    }
    s.changes.resize(kept);
    s.eq.resize(kept + 1);
}

// Scripts that write words without spaces between them: each of their characters counts as a
// word of its own, or a completed word would be a whole sentence.
bool isWordChar(char16_t c)
{
    if (c < 0x80)
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
    if (QChar::isSurrogate(c))
        return false;
    const QChar ch(c);
    if (!ch.isLetterOrNumber() && !ch.isMark())
        return false;
    switch (ch.script()) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Khmer:
    case QChar::Script_Myanmar:
    case QChar::Script_Tibetan:
        return false;
    default:
        return true;
    }
}

bool isBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || (c >= 0x80 && QChar::isSpace(c));
}

// A replacement whose edge cuts a word takes in the rest of that word from the equality beside
// it (in both texts), so that "brow|n" against "gree|n" reads as "brown" against "green". Only a
// rest that is short beside the replacement is taken in: it costs its length twice in changed
// text, which a long rest ("Mä|ngel" against "Mae|ngel") would multiply; such a rest reads well
// as it is. Runs of word characters longer than this are not words and stay split.
constexpr qsizetype longestWord = 48;
// The rest taken in is at most this fraction of the smaller side of the replacement.
constexpr qsizetype restPerReplaced = 4;

void completeWords(Shape& s, const Texts& t)
{
    qsizetype pa = 0;
    qsizetype pb = 0;
    for (std::size_t i = 0; i < s.changes.size(); ++i) {
        Change& c = s.changes[i];
        qsizetype ga = pa + s.eq[i];
        qsizetype gb = pb + s.eq[i];
        if (c.del > 0 && c.ins > 0) {
            const qsizetype longestRest = std::min({c.del, c.ins, restPerReplaced * longestWord}) / restPerReplaced;
            qsizetype& before = s.eq[i];
            if (before > 0 && isWordChar(t.a[ga - 1]) && (isWordChar(t.a[ga]) || isWordChar(t.b[gb]))) {
                qsizetype w = 0;
                while (w < before && w <= longestRest && isWordChar(t.a[ga - 1 - w]))
                    ++w;
                if (w <= longestRest) {
                    before -= w;
                    c.del += w;
                    c.ins += w;
                    ga -= w;
                    gb -= w;
                }
            }
            qsizetype& after = s.eq[i + 1];
            const qsizetype ea = ga + c.del;
            const qsizetype eb = gb + c.ins;
            if (after > 0 && isWordChar(t.a[ea]) && (isWordChar(t.a[ea - 1]) || isWordChar(t.b[eb - 1]))) {
                qsizetype w = 0;
                while (w < after && w <= longestRest && isWordChar(t.a[ea + w]))
                    ++w;
                if (w <= longestRest) {
                    after -= w;
                    c.del += w;
                    c.ins += w;
                }
            }
        }
        pa = ga + c.del;
        pb = gb + c.ins;
    }
    compact(s);
}

// How well a run boundary at `pos` in `text` reads: higher is better. `emptied` means the
// equality on that side vanishes, which removes a run altogether.
int boundaryScore(const char16_t* text, qsizetype size, qsizetype pos, bool emptied)
{
    if (emptied || pos == 0 || pos == size)
        return 7;
    const char16_t l = text[pos - 1];
    const char16_t r = text[pos];
    if (l == u'\r' && r == u'\n')
        return 0; // never between the two halves of a line break
    if (l == u'\n') {
        const bool blankLine =
            r == u'\n' || r == u'\r'
            || (pos >= 2 && (text[pos - 2] == u'\n' || (text[pos - 2] == u'\r' && pos >= 3 && text[pos - 3] == u'\n')));
        return blankLine ? 6 : 5;
    }
    if (r == u'\n' || r == u'\r')
        return 4;
    if ((l == u'.' || l == u'!' || l == u'?') && isBlank(r))
        return 3;
    if (isBlank(l) || isBlank(r))
        return 2;
    if (!isWordChar(l) || !isWordChar(r))
        return 1;
    return 0;
}

// A lone insertion or deletion can slide along its text wherever the character it gives up at
// one end equals the one it takes in at the other; it goes where its two ends score best (the
// rightmost of equals).
void slideLoneEdits(Shape& s, const Texts& t)
{
    qsizetype pa = 0;
    qsizetype pb = 0;
    for (std::size_t i = 0; i < s.changes.size(); ++i) {
        const Change c = s.changes[i];
        qsizetype& before = s.eq[i];
        qsizetype& after = s.eq[i + 1];
        if ((c.del == 0) != (c.ins == 0)) {
            const bool deletion = c.ins == 0;
            const char16_t* text = deletion ? t.a : t.b;
            const qsizetype size = deletion ? t.aSize : t.bSize;
            const qsizetype len = deletion ? c.del : c.ins;
            qsizetype p = (deletion ? pa : pb) + before;
            qsizetype left = before;
            qsizetype right = after;
            while (left > 0 && text[p - 1] == text[p + len - 1]) {
                --p;
                --left;
                ++right;
            }
            const auto score = [&](qsizetype shift) {
                return boundaryScore(text, size, p + shift, left + shift == 0)
                       + boundaryScore(text, size, p + shift + len, right - shift == 0);
            };
            int best = score(0);
            qsizetype bestShift = 0;
            for (qsizetype shift = 1; shift <= right && text[p + shift - 1] == text[p + shift - 1 + len]; ++shift) {
                const int value = score(shift);
                if (value >= best) {
                    best = value;
                    bestShift = shift;
                }
            }
            before = left + bestShift;
            after = right - bestShift;
        }
        pa += before + c.del;
        pb += before + c.ins;
    }
    compact(s);
}

// Moves a code unit from an equality into the change beside it (on both sides of the change)
// wherever the boundary between them falls inside a surrogate pair in either text.
void keepSurrogatePairs(Shape& s, const Texts& t)
{
    qsizetype pa = 0;
    qsizetype pb = 0;
    for (std::size_t i = 0; i < s.changes.size(); ++i) {
        Change& c = s.changes[i];
        qsizetype ga = pa + s.eq[i];
        qsizetype gb = pb + s.eq[i];
        qsizetype& before = s.eq[i];
        if (before > 0 && QChar::isHighSurrogate(t.a[ga - 1])
            && ((ga < t.aSize && QChar::isLowSurrogate(t.a[ga])) || (gb < t.bSize && QChar::isLowSurrogate(t.b[gb])))) {
            --before;
            ++c.del;
            ++c.ins;
            --ga;
            --gb;
        }
        qsizetype& after = s.eq[i + 1];
        const qsizetype ea = ga + c.del;
        const qsizetype eb = gb + c.ins;
        if (after > 0 && QChar::isLowSurrogate(t.a[ea])
            && ((ea > 0 && QChar::isHighSurrogate(t.a[ea - 1])) || (eb > 0 && QChar::isHighSurrogate(t.b[eb - 1])))) {
            --after;
            ++c.del;
            ++c.ins;
        }
        pa = ga + c.del;
        pb = gb + c.ins;
    }
    compact(s);
}

// Length of the longest end of x[0, xn) that is also a start of y[0, yn), if at least `need`,
// else 0. Candidates are the places where the start of y occurs in the end of x, longest
// first; after comparing about four times the longest candidate's length in vain (a periodic
// text) it gives up, which only forgoes an overlap.
qsizetype overlapLength(const char16_t* x, qsizetype xn, const char16_t* y, qsizetype yn, qsizetype need)
{
    const qsizetype longest = std::min(xn, yn);
    if (need < 1 || longest < need)
        return 0;
    const qsizetype probe = std::min<qsizetype>(need, 16);
    const QStringView window(x + xn - longest, longest - need + probe);
    const QStringView start(y, probe);
    qsizetype budget = 4 * longest;
    for (qsizetype from = 0;;) {
        const qsizetype at = window.indexOf(start, from);
        if (at < 0)
            return 0;
        const qsizetype length = longest - at;
        const qsizetype same = commonPrefixLength(x + xn - length, y, length);
        if (same == length)
            return length;
        budget -= same + 1;
        if (budget < 0)
            return 0;
        from = at + 1;
    }
}

bool splitsPair(const char16_t* text, qsizetype size, qsizetype at)
{
    return at > 0 && at < size && QChar::isHighSurrogate(text[at - 1]) && QChar::isLowSurrogate(text[at]);
}

void emitWithOverlaps(const Shape& s, const Texts& t, std::vector<Edit>& edits)
{
    edits.clear();
    const auto add = [&edits](Operation operation, qsizetype length) {
        if (length <= 0)
            return;
        if (!edits.empty() && edits.back().operation == operation)
            edits.back().length += length;
        else
            edits.push_back({operation, length});
    };
    qsizetype pa = 0;
    qsizetype pb = 0;
    for (std::size_t i = 0; i < s.changes.size(); ++i) {
        add(Operation::Equal, s.eq[i]);
        pa += s.eq[i];
        pb += s.eq[i];
        const Change c = s.changes[i];
        const char16_t* del = t.a + pa;
        const char16_t* ins = t.b + pb;
        qsizetype forward = 0;  // end of the deletion = start of the insertion
        qsizetype backward = 0; // end of the insertion = start of the deletion
        if (c.del > 0 && c.ins > 0) {
            const qsizetype need = (std::min(c.del, c.ins) + 1) / 2;
            forward = overlapLength(del, c.del, ins, c.ins, need);
            backward = overlapLength(ins, c.ins, del, c.del, need);
            if (splitsPair(del, c.del, c.del - forward) || splitsPair(ins, c.ins, forward))
                forward = 0;
            if (splitsPair(ins, c.ins, c.ins - backward) || splitsPair(del, c.del, backward))
                backward = 0;
        }
        if (forward > 0 && forward >= backward) {
            add(Operation::Delete, c.del - forward);
            add(Operation::Equal, forward);
            add(Operation::Insert, c.ins - forward);
        } else if (backward > 0) {
            add(Operation::Insert, c.ins - backward);
            add(Operation::Equal, backward);
            add(Operation::Delete, c.del - backward);
        } else {
            add(Operation::Delete, c.del);
            add(Operation::Insert, c.ins);
        }
        pa += c.del;
        pb += c.ins;
    }
    add(Operation::Equal, s.eq.back());
}

} // namespace

void cleanUpSemantically(std::vector<Edit>& edits, QStringView earlier, QStringView later, Shape& s)
{
    const Texts t{earlier.utf16(), earlier.size(), later.utf16(), later.size()};
    shapeOf(edits, s);
    factorCommonEnds(s, t);
    foldShortEqualities(s);
    factorCommonEnds(s, t);
    completeWords(s, t);
    slideLoneEdits(s, t);
    keepSurrogatePairs(s, t);
    emitWithOverlaps(s, t, edits);
}

} // namespace bx::diff::detail
