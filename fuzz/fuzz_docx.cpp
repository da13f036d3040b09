/*
 * Feeds fuzzer input to the DOCX text extractor, as a raw file or as the document part of a
 * generated archive, and traps when a failure has no message.
 */
#include "fuzz/FuzzInput.h"
#include "lib/docx/DocxText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<std::string> names = {"word/document.xml"};
    const QByteArray file = bx::fuzz::fileFromInput(data, size, names);
    bx::ooxml::Limits limits;
    limits.maxPartBytes = 16 << 20;
    limits.maxTotalBytes = 32 << 20;
    const auto text = bx::docx::extractText(file, limits);
    if (!text.ok() && text.error().message.isEmpty())
        __builtin_trap(); // every failure explains itself
    return 0;
}
