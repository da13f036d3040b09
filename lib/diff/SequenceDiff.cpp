#include "lib/diff/SequenceDiff.h"

#include <algorithm>
#include <cstring>

namespace bx::diff::detail {

// Long equal stretches are compared a block at a time with memcmp, which the C library
// vectorises; the block that differs is then searched eight bytes, then one element, at a time.
constexpr std::size_t equalBlockBytes = 4096;

template <typename T>
qsizetype commonPrefixLength(const T* a, const T* b, qsizetype limit)
{
    constexpr qsizetype block = qsizetype(equalBlockBytes / sizeof(T));
    constexpr qsizetype chunk = qsizetype(sizeof(quint64) / sizeof(T));
    qsizetype i = 0;
    while (i + block <= limit && std::memcmp(a + i, b + i, equalBlockBytes) == 0)
        i += block;
    while (i + chunk <= limit) {
        quint64 x;
        quint64 y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        if (x != y)
            break;
        i += chunk;
    }
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

template <typename T>
qsizetype commonSuffixLength(const T* a, qsizetype n, const T* b, qsizetype m)
{
    constexpr qsizetype block = qsizetype(equalBlockBytes / sizeof(T));
    constexpr qsizetype chunk = qsizetype(sizeof(quint64) / sizeof(T));
    const qsizetype limit = std::min(n, m);
    qsizetype i = 0;
    while (i + block <= limit && std::memcmp(a + n - i - block, b + m - i - block, equalBlockBytes) == 0)
        i += block;
    while (i + chunk <= limit) {
        quint64 x;
        quint64 y;
        std::memcpy(&x, a + n - i - chunk, sizeof x);
        std::memcpy(&y, b + m - i - chunk, sizeof y);
        if (x != y)
            break;
        i += chunk;
    }
    while (i < limit && a[n - 1 - i] == b[m - 1 - i])
        ++i;
    return i;
}

template qsizetype commonPrefixLength<char16_t>(const char16_t*, const char16_t*, qsizetype);
template qsizetype commonSuffixLength<char16_t>(const char16_t*, qsizetype, const char16_t*, qsizetype);

namespace {

/// First position of needle[0, nn) in hay[0, hn), or -1; also -1 when the search gives up
/// after too many hash collisions, which only costs the caller its shortcut.
template <typename T>
qsizetype findSequence(const T* hay, qsizetype hn, const T* needle, qsizetype nn)
{
    if (nn > hn)
        return -1;
    constexpr quint64 base = 0x100000001B3ull;
    quint64 wanted = 0;
    quint64 window = 0;
    quint64 top = 1; // base^(nn - 1)
    for (qsizetype i = 0; i < nn; ++i) {
        wanted = wanted * base + quint64(needle[i]);
        window = window * base + quint64(hay[i]);
        if (i > 0)
            top *= base;
    }
    qsizetype checkBudget = 4 * (hn + nn);
    for (qsizetype i = 0;; ++i) {
        if (window == wanted) {
            if (std::equal(needle, needle + nn, hay + i))
                return i;
            checkBudget -= nn;
            if (checkBudget < 0)
                return -1;
        }
        if (i + nn >= hn)
            return -1;
        window = (window - quint64(hay[i]) * top) * base + quint64(hay[i + nn]);
    }
}

template <typename T>
class SequenceDiffer
{
public:
    SequenceDiffer(const T* a, const T* b, DeadlineWatch& deadline, int costLimit, SequenceWorkspace& workspace,
                   EditList& out)
        : m_a(a), m_b(b), m_deadline(deadline), m_costLimit(costLimit), m_work(workspace), m_out(out)
    {
    }

    void run(qsizetype n, qsizetype m)
    {
        auto& tasks = m_work.tasks;
        tasks.clear();
        tasks.push_back({0, 0, n, m, false});
        while (!tasks.empty()) {
            const SequenceWorkspace::Task task = tasks.back();
            tasks.pop_back();
            if (task.equalOnly)
                m_out.add(Operation::Equal, task.n);
            else
                compareRegion(task.x, task.y, task.n, task.m);
        }
    }

private:
    // Where a region is cut: one point, two points (with a middle region between them), or
    // nowhere because the deadline passed.
    struct Cut
    {
        enum Kind { One, Two, None } kind;
        qsizetype x1 = 0;
        qsizetype y1 = 0;
        qsizetype x2 = 0;
        qsizetype y2 = 0;
    };

    void push(qsizetype x, qsizetype y, qsizetype n, qsizetype m) { m_work.tasks.push_back({x, y, n, m, false}); }

    void coarse(qsizetype n, qsizetype m)
    {
        m_out.add(Operation::Delete, n);
        m_out.add(Operation::Insert, m);
    }

    void compareRegion(qsizetype x, qsizetype y, qsizetype n, qsizetype m)
    {
        const qsizetype prefix = commonPrefixLength(m_a + x, m_b + y, std::min(n, m));
        m_out.add(Operation::Equal, prefix);
        x += prefix;
        y += prefix;
        n -= prefix;
        m -= prefix;
        const qsizetype suffix = commonSuffixLength(m_a + x, n, m_b + y, m);
        n -= suffix;
        m -= suffix;
        // The stack is last in, first out: the suffix goes below whatever the region splits into.
        if (suffix > 0)
            m_work.tasks.push_back({0, 0, suffix, 0, true});

        if (n == 0 || m == 0 || m_deadline.passedAfter(prefix + suffix + n + m)) {
            coarse(n, m);
            return;
        }
        if (containedShortcut(x, y, n, m))
            return;

        const Cut cut = bisect(m_a + x, n, m_b + y, m);
        switch (cut.kind) {
        case Cut::One:
            if (cut.x1 < 0 || cut.y1 < 0 || cut.x1 > n || cut.y1 > m || cut.x1 + cut.y1 == 0
                || (cut.x1 == n && cut.y1 == m))
                break;
            push(x + cut.x1, y + cut.y1, n - cut.x1, m - cut.y1);
            push(x, y, cut.x1, cut.y1);
            return;
        case Cut::Two:
            if (cut.x1 + cut.y1 == 0 || cut.x1 > cut.x2 || cut.y1 > cut.y2 || cut.x2 > n || cut.y2 > m
                || (cut.x2 == n && cut.y2 == m))
                break;
            push(x + cut.x2, y + cut.y2, n - cut.x2, m - cut.y2);
            push(x + cut.x1, y + cut.y1, cut.x2 - cut.x1, cut.y2 - cut.y1);
            push(x, y, cut.x1, cut.y1);
            return;
        case Cut::None:
            break;
        }
        coarse(n, m);
    }

    // A side that is much shorter than the other and occurs in it whole needs no search: the
    // rest of the longer side is the whole difference, and a minimal one.
    bool containedShortcut(qsizetype x, qsizetype y, qsizetype n, qsizetype m)
    {
        const bool earlierShorter = n < m;
        const qsizetype shorter = earlierShorter ? n : m;
        const qsizetype longer = earlierShorter ? m : n;
        if (2 * shorter > longer)
            return false;
        const qsizetype at =
            earlierShorter ? findSequence(m_b + y, m, m_a + x, n) : findSequence(m_a + x, n, m_b + y, m);
        if (at < 0) {
            if (shorter != 1)
                return false;
            coarse(n, m); // one element that the other side lacks: nothing in common
            return true;
        }
        const Operation extra = earlierShorter ? Operation::Insert : Operation::Delete;
        m_out.add(extra, at);
        m_out.add(Operation::Equal, shorter);
        m_out.add(extra, longer - shorter - at);
        return true;
    }

    // One step of the search in one direction: extends every diagonal of step d by one edit and
    // its snake. `v` holds the furthest x per diagonal (-1: unreachable); [lo, hi] is the
    // diagonal range of the previous step on entry and of this step on return. Diagonal k holds
    // the points with x - y == k, in the direction's own coordinates (reversed for the backward
    // search). `meet` is called for every reached point and returns true to stop.
    template <bool Backward, typename Meet>
    bool step(qsizetype d, qsizetype* v, qsizetype& lo, qsizetype& hi, const T* a, qsizetype n, const T* b, qsizetype m,
              Meet&& meet)
    {
        qsizetype kLo = std::max(-d, -m);
        qsizetype kHi = std::min(d, n);
        if ((kLo + d) & 1)
            ++kLo;
        if ((kHi + d) & 1)
            --kHi;
        for (qsizetype k = kLo; k <= kHi; k += 2) {
            qsizetype x = -1;
            if (d == 0) {
                x = 0;
            } else {
                if (k - 1 >= lo && k - 1 <= hi) {
                    const qsizetype right = v[k - 1];
                    if (right >= 0 && right < n)
                        x = right + 1;
                }
                if (k + 1 >= lo && k + 1 <= hi) {
                    const qsizetype down = v[k + 1];
                    if (down >= 0 && down - (k + 1) < m && down > x)
                        x = down;
                }
                if (x < 0) {
                    v[k] = -1;
                    continue;
                }
            }
            qsizetype y = x - k;
            if constexpr (Backward) {
                while (x < n && y < m && a[n - 1 - x] == b[m - 1 - y]) {
                    ++x;
                    ++y;
                }
            } else {
                while (x < n && y < m && a[x] == b[y]) {
                    ++x;
                    ++y;
                }
            }
            v[k] = x;
            if (meet(k, x, y))
                return true;
        }
        lo = kLo;
        hi = kHi;
        return false;
    }

    // The furthest point (largest x + y) that a search direction reached in range [lo, hi].
    static void furthest(const qsizetype* v, qsizetype lo, qsizetype hi, qsizetype& bestX, qsizetype& bestY)
    {
        qsizetype best = -1;
        for (qsizetype k = lo; k <= hi; k += 2) {
            const qsizetype x = v[k];
            if (x >= 0 && 2 * x - k > best) {
                best = 2 * x - k;
                bestX = x;
                bestY = x - k;
            }
        }
    }

    // Searches forward from (0, 0) and backward from (n, m) at once until the two furthest
    // reaching paths of one diagonal overlap; the forward end of that diagonal then lies on a
    // shortest edit path (Myers 1986, section 4b).
    Cut bisect(const T* a, qsizetype n, const T* b, qsizetype m)
    {
        const qsizetype maxSteps = (n + m + 1) / 2;
        const qsizetype limit = m_costLimit > 0 ? std::min<qsizetype>(maxSteps, m_costLimit) : maxSteps;
        const auto width = std::size_t(2 * limit + 3);
        if (m_work.forward.size() < width) {
            m_work.forward.resize(width);
            m_work.reverse.resize(width);
        }
        qsizetype* vf = m_work.forward.data() + limit + 1;
        qsizetype* vr = m_work.reverse.data() + limit + 1;
        const qsizetype delta = n - m;
        const bool odd = (delta & 1) != 0;
        qsizetype fLo = 0;
        qsizetype fHi = 0;
        qsizetype rLo = 0;
        qsizetype rHi = 0;
        Cut cut{Cut::None};

        for (qsizetype d = 0; d <= limit; ++d) {
            if ((d & 15) == 15 && m_deadline.passedAfter(16 * (2 * d + 1)))
                return Cut{Cut::None};
            // A forward point on diagonal k faces the backward diagonal delta - k.
            const bool forwardMet =
                step<false>(d, vf, fLo, fHi, a, n, b, m, [&](qsizetype k, qsizetype x, qsizetype y) {
                    if (!odd || d == 0)
                        return false;
                    const qsizetype kr = delta - k;
                    if (kr < rLo || kr > rHi || vr[kr] < 0 || x + vr[kr] < n)
                        return false;
                    cut = Cut{Cut::One, x, y};
                    return true;
                });
            if (forwardMet)
                return cut;
            const bool backwardMet = step<true>(d, vr, rLo, rHi, a, n, b, m, [&](qsizetype k, qsizetype x, qsizetype) {
                if (odd)
                    return false;
                const qsizetype kf = delta - k;
                if (kf < fLo || kf > fHi || vf[kf] < 0 || vf[kf] + x < n)
                    return false;
                cut = Cut{Cut::One, vf[kf], vf[kf] - kf};
                return true;
            });
            if (backwardMet)
                return cut;
        }
        if (limit == maxSteps)
            return Cut{Cut::None}; // cannot happen: the paths meet within maxSteps

        // Too expensive: cut at the furthest points both searches reached; the outer parts
        // then cost at most `limit` edits each and the middle is searched again.
        qsizetype fx = 0;
        qsizetype fy = 0;
        qsizetype rx = 0;
        qsizetype ry = 0;
        furthest(vf, fLo, fHi, fx, fy);
        furthest(vr, rLo, rHi, rx, ry);
        const qsizetype bx = n - rx;
        const qsizetype by = m - ry;
        if (fx <= bx && fy <= by && (fx != bx || fy != by) && fx + fy > 0 && rx + ry > 0)
            return Cut{Cut::Two, fx, fy, bx, by};
        if (fx + fy >= rx + ry)
            return Cut{Cut::One, fx, fy};
        return Cut{Cut::One, bx, by};
    }

    const T* m_a;
    const T* m_b;
    DeadlineWatch& m_deadline;
    int m_costLimit;
    SequenceWorkspace& m_work;
    EditList& m_out;
};

} // namespace

template <typename T>
void diffSequences(const T* a, qsizetype n, const T* b, qsizetype m, DeadlineWatch& deadline, int costLimit,
                   SequenceWorkspace& workspace, EditList& out)
{
    SequenceDiffer<T>(a, b, deadline, costLimit, workspace, out).run(n, m);
}

template void diffSequences<char16_t>(const char16_t*, qsizetype, const char16_t*, qsizetype, DeadlineWatch&, int,
                                      SequenceWorkspace&, EditList&);
template void diffSequences<quint32>(const quint32*, qsizetype, const quint32*, qsizetype, DeadlineWatch&, int,
                                     SequenceWorkspace&, EditList&);

} // namespace bx::diff::detail
