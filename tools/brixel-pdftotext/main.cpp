// brixel-pdftotext <input.pdf> <output.txt>
// Writes the text of a PDF file, page after page, as UTF-8. The application runs it as a child
// process with limits on time, memory and output size, so a hostile PDF can only end this
// process. Exit status 0 on success, 2 when the input cannot be read as a PDF, 3 when the
// output cannot be written, 64 on wrong usage.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

void quiet(const std::string&, void*) {}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: brixel-pdftotext <input.pdf> <output.txt>\n");
        return 64;
    }
    poppler::set_debug_error_function(quiet, nullptr);
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(argv[1]));
    if (!document) {
        std::fprintf(stderr, "not a readable PDF file\n");
        return 2;
    }
    if (document->is_locked()) {
        std::fprintf(stderr, "the PDF file is protected by a password\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::fprintf(stderr, "cannot create the output file\n");
        return 3;
    }
    const int pages = document->pages();
    for (int index = 0; index < pages; ++index) {
        std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page)
            continue;
        const poppler::byte_array text = page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
        if (index > 0 && std::fputc('\n', out) == EOF) {
            std::fclose(out);
            return 3;
        }
        if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
            std::fclose(out);
            return 3;
        }
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write the output file\n");
        return 3;
    }
    return 0;
}
