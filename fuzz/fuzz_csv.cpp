#include "lib/csv/CsvParser.h"
#include "lib/csv/Utf8Text.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = bx::csv::decodeUtf8Text(bytes);
    // Invalid bytes are refused by the decoder; the parser still gets the text, replaced, so
    // that it sees every input.
    const QString text = decoded.ok() ? *decoded : QString::fromUtf8(bytes);
    if (decoded.ok() && text != QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes))
        __builtin_trap();

    // gridText() reads without keeping records: it must agree with parse(), and never grow
    // past a few times the input.
    QString expected;
    for (const auto& record : bx::csv::parse(text)) {
        expected += u'\n';
        for (const auto& field : record)
            expected += field.text + u'\t';
    }
    const QString grid = bx::csv::gridText(text);
    if (grid != expected || grid.size() > 8 * text.size() + 8)
        __builtin_trap();
    return 0;
}
