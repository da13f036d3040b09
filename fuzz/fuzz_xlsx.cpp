/*
 * Feeds fuzzer input to the workbook reader, as a raw file or as parts packed into an archive, and
 * turns each sheet it yields into grid text. Refusing the input is a normal outcome, but a refusal
 * without a message traps, and so does a sheet that breaks the order or bounds of its rows and
 * cells.
 */
#include "fuzz/FuzzInput.h"
#include "lib/xlsx/SheetGrid.h"
#include "lib/xlsx/WorkbookReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<std::string> names = {"xl/workbook.xml",     "xl/_rels/workbook.xml.rels",
                                                   "xl/sharedStrings.xml", "xl/styles.xml",
                                                   "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"};
    const QByteArray file = bx::fuzz::fileFromInput(data, size, names);
    bx::xlsx::Limits limits;
    limits.package.maxPartBytes = 16 << 20;
    limits.package.maxTotalBytes = 32 << 20;
    limits.maxCells = 1 << 20;
    limits.maxMemoryBytes = 256 << 20;
    const auto workbook = bx::xlsx::readWorkbook(file, limits);
    if (!workbook.ok()) {
        if (workbook.error().message.isEmpty())
            __builtin_trap();
        return 0;
    }
    for (const auto& sheet : workbook->sheets) {
        // Rows and cells come sorted, without duplicates and inside the counts.
        int lastRow = -1;
        for (const auto& row : sheet.rows) {
            if (row.index <= lastRow || row.index >= sheet.rowCount || row.cells.isEmpty())
                __builtin_trap();
            lastRow = row.index;
            // Starts again for each row, so column 0 is accepted first, while column 3 after
            // column 3 traps.
            int lastColumn = -1;
            for (const auto& cell : row.cells) {
                if (cell.column <= lastColumn || cell.column >= sheet.columnCount)
                    __builtin_trap();
                lastColumn = cell.column;
            }
        }
        // Going on after a refused grid is intended: only an empty message counts as a failure.
        const auto grid = bx::xlsx::sheetGridText(sheet, u"Sheet", 4 << 20);
        if (!grid.ok() && grid.error().message.isEmpty())
            __builtin_trap();
    }
    return 0;
}
