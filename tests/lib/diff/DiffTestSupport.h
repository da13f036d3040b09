#pragma once

#include "lib/diff/TextDiff.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <iosfwd>
#include <random>

namespace bx::diff {
void PrintTo(Operation operation, std::ostream* os);
void PrintTo(const Run& run, std::ostream* os);
void PrintTo(const Span& span, std::ostream* os);
} // namespace bx::diff

namespace bx::diff::test {

/// A clock that moves one millisecond each time it is read, so a deadline at N ms passes at
/// the (N + 1)-th reading wherever in the computation that falls.
class TickingClock final : public DeadlineClock
{
public:
    [[nodiscard]] TimePoint now() const override
    {
        return TimePoint(std::chrono::milliseconds(m_readings.fetch_add(1)));
    }
    [[nodiscard]] Deadline passingAtReading(int reading) const
    {
        return Deadline::at(TimePoint(std::chrono::milliseconds(m_readings.load() + reading)), *this);
    }

private:
    mutable std::atomic<qint64> m_readings{0};
};

/// Checks what every difference must satisfy: non-empty runs, no two adjacent runs of the same
/// operation, equal and deleted runs joining to `earlier`, equal and inserted runs joining to
/// `later`, and no run boundary between the halves of a surrogate pair in either text.
[[nodiscard]] testing::AssertionResult isValidDifference(QStringView earlier, QStringView later,
                                                         const QList<Span>& spans);

/// Random text from a few characters, so that accidental matches are frequent.
[[nodiscard]] QString smallAlphabetText(std::mt19937& rng, int maxLength, QStringView alphabet);
/// Lines of prose-like words, `lines` long, with blank lines between paragraphs.
[[nodiscard]] QString proseText(std::mt19937& rng, int lines);
/// `text` with about `edits` word-level changes: words replaced, inserted, deleted, lines moved.
[[nodiscard]] QString editedText(std::mt19937& rng, const QString& text, int edits);
/// Mixed scripts: Latin, Cyrillic, CJK, emoji outside the BMP, combining marks, line breaks.
[[nodiscard]] QString mixedScriptText(std::mt19937& rng, int maxLength);

} // namespace bx::diff::test
