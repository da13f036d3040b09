#pragma once

#include <QStringView>

#include <vector>

namespace bx::diff::detail {

/// The lines of two texts as numbers, for the line-level pass. A line ends after its '\n'; the
/// last one may have none. Each earlier line is numbered by the first earlier line with the same
/// content; a later line gets the number of its equal in the earlier text, if any. Only lines
/// found in both texts take part in the line-level comparison, so only they are listed.
///
/// Offsets are 32-bit; build() refuses texts of 2^32 code units or more. The buffers are kept
/// between builds, so an index that is reused costs no fresh memory.
class LineIndex
{
public:
    /// Line i of a text covers code units [starts[i], starts[i + 1]).
    struct Side
    {
        std::vector<quint32> starts;
        std::vector<quint32> sharedIds;   // numbers of the lines found in both texts, in order
        std::vector<quint32> sharedLines; // their line indices in this text
    };

    [[nodiscard]] bool build(QStringView earlier, QStringView later);

    [[nodiscard]] const Side& earlier() const { return m_earlier; }
    [[nodiscard]] const Side& later() const { return m_later; }

private:
    static void split(QStringView text, std::vector<quint32>& starts);

    Side m_earlier;
    Side m_later;
    std::vector<quint64> m_slots;      // (upper hash bits << 32) | (first earlier line + 1); 0 empty
    std::vector<quint32> m_earlierIds; // per earlier line
    std::vector<quint8> m_inLater;     // per earlier line number: found in the later text
};

} // namespace bx::diff::detail
