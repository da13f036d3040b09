#pragma once

#include "lib/diff/TextDiff.h"

#include <vector>

namespace bx::diff::detail {

/// One step of an edit script: `length` elements kept, removed from the earlier sequence or
/// added from the later one. Positions are implicit: equal and deleted steps advance through the
/// earlier sequence, equal and inserted steps through the later one.
struct Edit
{
    Operation operation;
    qsizetype length;

    friend bool operator==(const Edit&, const Edit&) = default;
};

/// An edit script built by appending; a step with the operation of the last one extends it, an
/// empty step is dropped, so the script never holds two adjacent steps of the same operation.
class EditList
{
public:
    void add(Operation operation, qsizetype length)
    {
        if (length <= 0)
            return;
        if (!m_edits.empty() && m_edits.back().operation == operation)
            m_edits.back().length += length;
        else
            m_edits.push_back({operation, length});
    }

    [[nodiscard]] const std::vector<Edit>& edits() const { return m_edits; }
    [[nodiscard]] std::vector<Edit>& edits() { return m_edits; }
    /// Empties the list and keeps its memory for the next script.
    void clear() { m_edits.clear(); }

private:
    std::vector<Edit> m_edits;
};

/// The script's steps as spans, each with its positions in both sequences.
inline QList<Span> spansOf(const std::vector<Edit>& edits)
{
    QList<Span> spans;
    spans.reserve(qsizetype(edits.size()));
    qsizetype pa = 0;
    qsizetype pb = 0;
    for (const Edit& e : edits) {
        spans.append(Span{e.operation, pa, pb, e.length});
        if (e.operation != Operation::Insert)
            pa += e.length;
        if (e.operation != Operation::Delete)
            pb += e.length;
    }
    return spans;
}

} // namespace bx::diff::detail
