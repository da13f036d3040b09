#pragma once

#include "lib/docx/XmlReader.h"
#include "lib/xlsx/NumberFormats.h"
#include "lib/xlsx/Workbook.h"

#include "lib/base/Result.h"

#include <vector>

namespace bx::xlsx::detail {

/// The bytes of memory a workbook holds while it is read, counted against a bound
/// (Limits::maxMemoryBytes) before they are taken.
class MemoryCount
{
public:
    explicit MemoryCount(qint64 bound) : m_bound(bound) {}

    /// Counts `bytes` more; fails with code::TooMuchMemory when that passes the bound.
    [[nodiscard]] bx::Status take(qint64 bytes);
    void release(qint64 bytes) { m_held -= bytes; }
    [[nodiscard]] qint64 held() const { return m_held; }
    /// What may still be taken.
    [[nodiscard]] qint64 room() const { return m_bound - m_held; }
    [[nodiscard]] bx::Error error() const;

    /// The heap bytes of one block of `payload` bytes: the block's header and the allocator's
    /// own overhead and rounding included.
    [[nodiscard]] static qint64 block(qint64 payload);
    /// The heap bytes a text holds of its own; none when it shares its characters with
    /// another text (a shared string) or has none.
    [[nodiscard]] static qint64 text(const QString& text);

private:
    qint64 m_bound;
    qint64 m_held = 0;
};

/// What reading a sheet needs from the rest of its workbook.
struct SheetContext
{
    const std::vector<QString>& sharedStrings;
    const std::vector<ValueFormat>& styleFormats; ///< by cell style index
    bool date1904 = false;
    qint64 maxCells = 0;
    qint64& cells; ///< cells with a value read so far in the workbook, counted on
    MemoryCount& memory; ///< what the workbook holds so far, counted on
};

/// The sheet `name` from its part, read as a stream by `xml` (worksheet / sheetData / row / c /
/// v or is): its cells' text forms, sorted, with the counts that the cells' positions give.
[[nodiscard]] bx::Result<Sheet> readSheet(ooxml::XmlReader& xml, const QString& name, const SheetContext& context);

} // namespace bx::xlsx::detail
