// Feeds arbitrary text pairs to the engine and stops at the first difference that does not join
// back to its two texts. Input: one control byte, then the two texts as UTF-16 code units (any
// value, lone surrogates included), split at the first 0xFFFF unit.
//   control bit 0: tiny line threshold and cost limit, so short inputs reach every path
//   control bits 1-2: no deadline, an expired one, or one passing at reading (control >> 3)
#include "lib/diff/TextDiff.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class TickingClock final : public bx::diff::DeadlineClock
{
public:
    [[nodiscard]] TimePoint now() const override { return TimePoint(std::chrono::milliseconds(m_readings++)); }

private:
    mutable std::atomic<long long> m_readings{0};
};

bool splitsPair(QStringView text, qsizetype at)
{
    return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() && text[at].isLowSurrogate();
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t control = data[0];
    QString texts[2];
    int which = 0;
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        char16_t unit;
        std::memcpy(&unit, data + i, sizeof unit);
        if (unit == 0xFFFF && which == 0)
            which = 1;
        else
            texts[which].append(QChar(unit));
    }

    bx::diff::Options options;
    if (control & 1) {
        options.lineModeThreshold = 0;
        options.costLimit = 2;
    }
    const TickingClock clock;
    const int mode = (control >> 1) & 3;
    const bx::diff::Deadline deadline =
        mode == 0   ? bx::diff::Deadline::never()
        : mode == 1 ? bx::diff::Deadline::at(clock.now(), clock)
                    : bx::diff::Deadline::at(clock.now() + std::chrono::milliseconds(control >> 3), clock);

    const QList<bx::diff::Span> spans = bx::diff::differenceSpans(texts[0], texts[1], deadline, options);
    QString earlier;
    QString later;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        const bx::diff::Span& s = spans[i];
        check(s.length > 0);
        check(i == 0 || spans[i - 1].operation != s.operation);
        check(s.earlierPos == earlier.size() && s.laterPos == later.size());
        if (s.operation != bx::diff::Operation::Insert) {
            check(s.earlierPos + s.length <= texts[0].size());
            check(!splitsPair(texts[0], s.earlierPos));
            earlier += QStringView(texts[0]).sliced(s.earlierPos, s.length);
        }
        if (s.operation != bx::diff::Operation::Delete) {
            check(s.laterPos + s.length <= texts[1].size());
            check(!splitsPair(texts[1], s.laterPos));
            later += QStringView(texts[1]).sliced(s.laterPos, s.length);
        }
        if (s.operation == bx::diff::Operation::Equal)
            check(QStringView(texts[0]).sliced(s.earlierPos, s.length)
                  == QStringView(texts[1]).sliced(s.laterPos, s.length));
    }
    check(earlier == texts[0]);
    check(later == texts[1]);
    return 0;
}
