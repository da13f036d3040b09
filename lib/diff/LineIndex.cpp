/*
 * Turns two texts into sequences of line numbers, so that equal lines can be compared as integers.
 * Both texts are split first, then the earlier one's lines go into a hash table that gives equal
 * lines the same id. The later lines are looked up there, and those found mark their id. A last
 * pass over the earlier lines keeps the marked ones, so both sides end up with only the lines they
 * share.
 */
#include "lib/diff/LineIndex.h"

#include <bit>
#include <cstring>
#include <limits>

namespace bx::diff::detail {

namespace {

quint64 hashLine(const char16_t* p, qsizetype left)
{
    // Eight bytes per multiplication; lines only need to spread over the table, equality is
    // always checked on the content.
    constexpr quint64 k = 0x9E3779B97F4A7C15ull;
    // The length seeds the hash because the tail is padded with zeros; otherwise trailing null
    // characters would not count.
    quint64 h = quint64(left) * k;
    while (left >= 4) {
        quint64 chunk;
        std::memcpy(&chunk, p, sizeof chunk);
        h = std::rotl((h ^ chunk) * k, 29);
        p += 4;
        left -= 4;
    }
    quint64 tail = 0;
    for (qsizetype i = 0; i < left; ++i)
        tail |= quint64(p[i]) << (16 * i);
    h = (h ^ tail) * k;
    // Folds high bits into the low ones, which choose the slot.
    return h ^ (h >> 31);
}

} // namespace

// Stores one more offset than there are lines, so line i spans starts[i] to starts[i + 1], line
// feed included. "a\nb" gives 0, 2, 3; "a\n" gives 0, 2 with no empty last line; an empty text
// gives just 0.
void LineIndex::split(QStringView text, std::vector<quint32>& starts)
{
    starts.clear();
    starts.push_back(0);
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype end = text.indexOf(u'\n', from);
        from = end < 0 ? text.size() : end + 1;
        starts.push_back(quint32(from));
    }
}

bool LineIndex::build(QStringView earlier, QStringView later)
{
    // Keeps offsets and the line number plus one within 32 bits. A refusal leaves the previous
    // index untouched.
    constexpr auto limit = qsizetype(std::numeric_limits<quint32>::max() - 1);
    if (earlier.size() >= limit || later.size() >= limit)
        return false;
    split(earlier, m_earlier.starts);
    split(later, m_later.starts);
    const std::size_t linesA = m_earlier.starts.size() - 1;
    const std::size_t linesB = m_later.starts.size() - 1;

    // At most half the slots fill up, so probing always reaches an empty one and ends. Three lines
    // give 8 slots; the power of two lets the mask replace a modulo.
    m_slots.assign(std::bit_ceil(2 * linesA + 2), 0);
    const std::size_t mask = m_slots.size() - 1;
    const char16_t* a = earlier.utf16();
    const char16_t* b = later.utf16();
    const auto& sa = m_earlier.starts;
    const auto& sb = m_later.starts;
    const auto sameAsEarlierLine = [&](quint32 line, const char16_t* p, qsizetype length) {
        return qsizetype(sa[line + 1] - sa[line]) == length
               && std::memcmp(a + sa[line], p, std::size_t(length) * 2) == 0;
    };

    m_earlierIds.resize(linesA);
    for (std::size_t i = 0; i < linesA; ++i) {
        const char16_t* p = a + sa[i];
        const qsizetype length = sa[i + 1] - sa[i];
        const quint64 h = hashLine(p, length);
        const quint64 tag = h & 0xFFFFFFFF00000000ull;
        for (std::size_t slot = std::size_t(h) & mask;; slot = (slot + 1) & mask) {
            const quint64 s = m_slots[slot];
            if (s == 0) {
                // The upper half holds hash bits that spare most content comparisons; the lower
                // half holds the line plus one, so a used slot is never 0.
                m_slots[slot] = tag | (i + 1);
                m_earlierIds[i] = quint32(i);
                break;
            }
            const auto first = quint32(s) - 1;
            if ((s & 0xFFFFFFFF00000000ull) == tag && sameAsEarlierLine(first, p, length)) {
                // A repeated line takes the id of its first occurrence: lines a, b, a get 0, 1, 0.
                m_earlierIds[i] = first;
                break;
            }
        }
    }

    m_inLater.assign(linesA, 0);
    m_later.sharedIds.clear();
    m_later.sharedLines.clear();
    for (std::size_t j = 0; j < linesB; ++j) {
        const char16_t* p = b + sb[j];
        const qsizetype length = sb[j + 1] - sb[j];
        const quint64 h = hashLine(p, length);
        const quint64 tag = h & 0xFFFFFFFF00000000ull;
        for (std::size_t slot = std::size_t(h) & mask;; slot = (slot + 1) & mask) {
            const quint64 s = m_slots[slot];
            // Later lines are never inserted, so an empty slot proves the line absent.
            if (s == 0)
                break; // this line is not in the earlier text
            const auto first = quint32(s) - 1;
            if ((s & 0xFFFFFFFF00000000ull) == tag && sameAsEarlierLine(first, p, length)) {
                m_inLater[first] = 1;
                m_later.sharedIds.push_back(first);
                m_later.sharedLines.push_back(quint32(j));
                break;
            }
        }
    }

    m_earlier.sharedIds.clear();
    m_earlier.sharedLines.clear();
    for (std::size_t i = 0; i < linesA; ++i) {
        if (m_inLater[m_earlierIds[i]]) {
            m_earlier.sharedIds.push_back(m_earlierIds[i]);
            m_earlier.sharedLines.push_back(quint32(i));
        }
    }
    return true;
}

} // namespace bx::diff::detail
