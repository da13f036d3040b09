#pragma once

#include "lib/docx/OfficePackage.h"
#include "lib/xlsx/Workbook.h"

#include <QByteArrayView>

namespace bx::xlsx {

/// Machine codes of the workbook reader's own errors (Error::code); those of the package
/// layer (not a ZIP archive, not XML, a bound passed) are in bx::ooxml::code.
namespace code {
/// the archive holds no workbook part
inline const QString NoWorkbook = QStringLiteral("no-workbook");
/// the workbook lists no sheet
inline const QString NoSheet = QStringLiteral("no-sheet");
/// parts contradict each other
inline const QString BadWorkbook = QStringLiteral("bad-workbook");
/// more cells than Limits::maxCells
inline const QString TooManyCells = QStringLiteral("too-many-cells");
/// reading would hold more than Limits::maxMemoryBytes
inline const QString TooMuchMemory = QStringLiteral("too-much-memory");
} // namespace code

struct Limits
{
    ooxml::Limits package;
    /// Cells with a value the whole workbook may hold. Memory grows with the cells actually
    /// in the file (a few dozen bytes each), never with a dimension a sheet declares.
    qint64 maxCells = 20'000'000;
    /// Bytes of memory reading may hold at once: the part being inflated and parsed, the shared
    /// strings, and the rows and cells kept. They are counted from what is made (entries and
    /// the lengths of their texts, with the heap's overhead per block), an estimate of the heap
    /// rather than a measure of the process, so the bound holds before the memory is taken.
    /// A caller that holds several workbooks at once gives each what its own bound has left
    /// after the others (Workbook::memoryBytes).
    qint64 maxMemoryBytes = qint64(1) << 30;
};

/// The workbook in the bytes of an XLSX file (Office Open XML, transitional or strict): its
/// sheets in workbook order with their cells' text forms (see Cell), shared and inline strings
/// and rich text included, and dates told from numbers by the cells' number formats (built-in
/// and custom) and the workbook's date system. Fails when the bytes are not a ZIP archive
/// (a workbook in the older binary format included), hold no workbook or no sheet, when parts
/// are not well-formed UTF-8 XML or contradict each other (a cell reference past the sheet's
/// limits, a shared string that does not exist, two sheets of one name), and when a bound of
/// `limits` is passed. A part that several sheets name is read once: those sheets share its
/// cells, and it counts once against every bound.
[[nodiscard]] bx::Result<Workbook> readWorkbook(QByteArrayView bytes, const Limits& limits = {});

} // namespace bx::xlsx
