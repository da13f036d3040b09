// Reading a 5 MB file of each kind the comparison screens take: the text of a DOCX, the
// workbook of an XLSX and the text grids of its sheets, and the text grid of a CSV file.
// The files are generated once, before timing, from a fixed seed: prose from a vocabulary of
// made-up words with numbered lists and tables; a sheet of numbers, dates and shared strings;
// records with quoted fields and numbers. Each case reports its input size and the length of
// the text it produces; throughput is per byte of the file as stored.
#include "BenchSmoke.h"
#include "lib/csv/CsvParser.h"
#include "lib/csv/Utf8Text.h"
#include "lib/docx/DocxText.h"
#include "lib/xlsx/SheetGrid.h"
#include "lib/xlsx/WorkbookReader.h"

#include "tests/lib/ZipFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Each case asks for its input file, which a seeded generator builds on first use and a
// function-local static then keeps, so the loops time only the readers. Generated DOCX and XLSX
// files are built twice, the second time scaled so that the zipped size comes near this target;
// the CSV is stored plain and simply grows until it reaches it. After its loop a case passes the
// file and the length of its last result to the shared reporting function.
const qsizetype kTargetSize = bx::bench::sized<qsizetype>(5 * 1000 * 1000, 50 * 1000);

// A seeded source of words and sentences. Every instance starts from the same seed, so two builds
// of a file begin with the same content and differ only in length. The words hold only the letters
// a to z, which is why the builders can put them into XML and CSV without escaping.
class Words
{
public:
    Words() : m_random(6)
    {
        // The letters run from frequent to rare. Taking the smaller of two even draws favours the
        // front: "e" comes up with probability 1 - (25/26)^2, about 7.5%, against 0.15% for "z".
        // This skew matters because evenly drawn letters would compress less well than prose does.
        const std::string letters = "etaoinshrdlcumwfgypbvkjxqz";
        for (int i = 0; i < 3000; ++i) {
            std::string word;
            // Gives 2 to 10 letters.
            const int length = 2 + int(m_random() % 9);
            for (int k = 0; k < length; ++k)
                word += letters[std::min<size_t>(m_random() % letters.size(), m_random() % letters.size())];
            m_words.push_back(word);
        }
    }
    // The same smaller-of-two draw makes early words common and late ones rare; the mean index is
    // near 1,000 of 3,000. Both draws are reduced by the same size, so the order in which the
    // compiler evaluates them does not change the result.
    const std::string& word() { return m_words[std::min(m_random() % m_words.size(), m_random() % m_words.size())]; }
    std::string sentence(int words)
    {
        std::string out;
        for (int i = 0; i < words; ++i)
            out += (i ? " " : "") + word();
        return out;
    }
    unsigned next() { return unsigned(m_random()); }

private:
    std::mt19937 m_random;
    std::vector<std::string> m_words;
};

// Builds the file from as much generated content as `amount` asks for, then scales the
// amount once so that the stored file comes out at about the target size.
QByteArray sized(const std::function<QByteArray(qsizetype)>& build)
{
    // The probe never exceeds the target, so a small target does not cost a 2 MB build first.
    const qsizetype probe = std::min<qsizetype>(2 * 1000 * 1000, kTargetSize);
    const QByteArray first = build(probe);
    // Assumes that stored size grows in proportion to the amount. If 2,000,000 bytes of XML are
    // stored as 500,000, the second build is asked for 2,000,000 * 5,000,000 / 500,000 =
    // 20,000,000 bytes.
    return build(qsizetype(double(probe) * double(kTargetSize) / double(first.size())));
}

// `xmlBytes` bounds the XML before zipping. The size is tested only between blocks, so the result
// runs over by at most one block and the closing tags.
QByteArray makeDocx(qsizetype xmlBytes)
{
    Words words;
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
    // Writes a paragraph of two runs, so a reader has to join text across formatting changes. A
    // `listId` of 0 means no numbering; the three bold words are drawn after the caller's text.
    const auto paragraph = [&](const std::string& text, int listId) {
        xml += "<w:p><w:pPr>";
        if (listId)
            xml += "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + std::to_string(listId) + "\"/></w:numPr>";
        xml += "<w:spacing w:after=\"120\"/></w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"Calibri\"/></w:rPr><w:t xml:space=\"preserve\">"
            + text + "</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>" + words.sentence(3) + "</w:t></w:r></w:p>";
    };
    for (int block = 0; qsizetype(xml.size()) < xmlBytes; ++block) {
        // Of every five blocks one is four list items, one a table of 3 by 4 cells and three are
        // plain paragraphs of 40 to 99 words. The list id changes with the block: blocks 0, 5 and
        // 10 use ids 1, 6 and 4.
        switch (block % 5) {
        case 0:
            for (int i = 0; i < 4; ++i)
                paragraph(words.sentence(12 + int(words.next() % 30)), 1 + block % 7);
            break;
        case 1:
            xml += "<w:tbl>";
            for (int r = 0; r < 3; ++r) {
                xml += "<w:tr>";
                for (int c = 0; c < 4; ++c) {
                    xml += "<w:tc>";
                    paragraph(words.sentence(3), 0);
                    xml += "</w:tc>";
                }
                xml += "</w:tr>";
            }
            xml += "</w:tbl>";
            break;
        default:
            paragraph(words.sentence(40 + int(words.next() % 60)), 0);
        }
    }
    xml += "<w:sectPr/></w:body></w:document>";
    return bx::test::makeZip({{"word/document.xml", QByteArray::fromStdString(xml)}});
}

// `sheetBytes` bounds only the sheet's XML. The string table has a fixed size, so it weighs less
// as the sheet grows.
QByteArray makeXlsx(qsizetype sheetBytes)
{
    constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    constexpr const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    Words words;
    std::string shared = std::string("<sst xmlns=\"") + kMain + "\">";
    // The count must match the `% 2000` used for shared-string cells below, or a cell could point
    // past the table.
    for (int i = 0; i < 2000; ++i)
        shared += "<si><t>" + words.sentence(1 + i % 4) + "</t></si>";
    shared += "</sst>";

    std::string sheet = std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData>";
    std::mt19937 random(7);
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    for (int r = 1; qsizetype(sheet.size()) < sheetBytes; ++r) {
        const std::string row = std::to_string(r);
        sheet += "<row r=\"" + row + "\">";
        const char* columns = "ABCDEFGHIJ";
        for (int c = 0; c < 10; ++c) {
            const std::string ref = std::string(1, columns[c]) + row;
            // Columns A to J repeat five kinds twice: shared string, integer, date, real number
            // and boolean.
            switch (c % 5) {
            case 0:
                sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(random() % 2000) + "</v></c>";
                break;
            case 1:
                sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(random() % 100000) + "</v></c>";
                break;
            case 2:
                // `s="1"` picks the second `xf` of the styles part, whose format 14 is a built-in
                // date format; without it these values would be plain numbers.
                sheet += "<c r=\"" + ref + "\" s=\"1\"><v>" + std::to_string(40000 + random() % 10000) + "</v></c>";
                break;
            case 3:
                // One in four of these cells is left out altogether, so references can jump from C
                // to E and a reader must place cells by reference, not by count.
                if (random() % 4) // some empty cells
                    sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(real(random)) + "</v></c>";
                break;
            default:
                sheet += "<c r=\"" + ref + "\" t=\"b\"><v>" + std::to_string(random() % 2) + "</v></c>";
            }
        }
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";

    const std::string workbook = std::string("<workbook xmlns=\"") + kMain
        + "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
          "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const std::string rels = std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">")
        + "<Relationship Id=\"rId1\" Type=\"" + kRelType + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        + "<Relationship Id=\"rId2\" Type=\"" + kRelType + "sharedStrings\" Target=\"sharedStrings.xml\"/>"
        + "<Relationship Id=\"rId3\" Type=\"" + kRelType + "styles\" Target=\"styles.xml\"/></Relationships>";
    const std::string styles = std::string("<styleSheet xmlns=\"") + kMain
        + "\"><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    return bx::test::makeZip({{"xl/workbook.xml", QByteArray::fromStdString(workbook)},
                              {"xl/_rels/workbook.xml.rels", QByteArray::fromStdString(rels)},
                              {"xl/sharedStrings.xml", QByteArray::fromStdString(shared)},
                              {"xl/styles.xml", QByteArray::fromStdString(styles)},
                              {"xl/worksheets/sheet1.xml", QByteArray::fromStdString(sheet)}});
}

// Each record has five fields and ends in CRLF. The second field holds a comma and doubled quotes
// inside quotes, so splitting at commas alone would give the wrong fields.
QByteArray makeCsv()
{
    Words words;
    std::mt19937 random(8);
    std::string csv;
    while (qsizetype(csv.size()) < kTargetSize) {
        csv += words.word() + ",\"" + words.sentence(4) + ", \"\"quoted\"\"\"," + std::to_string(random() % 1000) + "."
            + std::to_string(random() % 100) + "0," + std::to_string(random() % 100000) + "," + words.sentence(3) + "\r\n";
    }
    return QByteArray::fromStdString(csv);
}

// The static matters because the library may call a benchmark function several times while it
// settles the iteration count; the file is still built once.
const QByteArray& docxFile()
{
    static const QByteArray file = sized(makeDocx);
    return file;
}

const QByteArray& xlsxFile()
{
    static const QByteArray file = sized(makeXlsx);
    return file;
}

const QByteArray& csvFile()
{
    static const QByteArray file = makeCsv();
    return file;
}

// `outputLength` is 0 for cases that produce no text.
void report(benchmark::State& state, const QByteArray& file, qsizetype outputLength)
{
    state.SetBytesProcessed(qint64(state.iterations()) * file.size());
    state.counters["fileMB"] = double(file.size()) / 1e6;
    state.counters["outputMChars"] = double(outputLength) / 1e6;
}

void docxText(benchmark::State& state)
{
    const QByteArray& file = docxFile();
    qsizetype length = 0;
    for (auto _ : state) {
        auto text = bx::docx::extractText(file);
        if (!text.ok()) {
            // After `SkipWithError` the function has to leave the loop itself, and the result
            // holds no text to measure.
            state.SkipWithError(text.error().message.toUtf8().constData());
            return;
        }
        length = text->size();
        benchmark::DoNotOptimize(text);
    }
    report(state, file, length);
}
BENCHMARK(docxText)->Unit(benchmark::kMillisecond);

void xlsxWorkbook(benchmark::State& state)
{
    const QByteArray& file = xlsxFile();
    qsizetype cells = 0;
    for (auto _ : state) {
        auto workbook = bx::xlsx::readWorkbook(file);
        if (!workbook.ok()) {
            state.SkipWithError(workbook.error().message.toUtf8().constData());
            return;
        }
        // Reset each time, so the counter gives the cells of one workbook, not a sum over
        // iterations. Sheet 0 is the only sheet the generator writes.
        cells = 0;
        for (const auto& row : workbook->sheets[0].rows)
            cells += row.cells.size();
        benchmark::DoNotOptimize(workbook);
    }
    report(state, file, 0);
    state.counters["cells"] = double(cells);
}
BENCHMARK(xlsxWorkbook)->Unit(benchmark::kMillisecond);

// Repeats the whole workbook read, so the cost of the grids is the difference from the case above.
void xlsxWorkbookAndGrids(benchmark::State& state)
{
    const QByteArray& file = xlsxFile();
    qsizetype length = 0;
    for (auto _ : state) {
        auto workbook = bx::xlsx::readWorkbook(file);
        if (!workbook.ok()) {
            state.SkipWithError(workbook.error().message.toUtf8().constData());
            return;
        }
        length = 0;
        for (const auto& sheet : workbook->sheets) {
            auto grid = bx::xlsx::sheetGridText(sheet, u"Sheet");
            length += grid.ok() ? grid->size() : 0;
            benchmark::DoNotOptimize(grid);
        }
    }
    report(state, file, length);
}
BENCHMARK(xlsxWorkbookAndGrids)->Unit(benchmark::kMillisecond);

// Decoding is inside the timed loop, so the figure covers the path from stored bytes to grid text.
void csvGrid(benchmark::State& state)
{
    const QByteArray& file = csvFile();
    qsizetype length = 0;
    for (auto _ : state) {
        auto text = bx::csv::decodeUtf8Text(file);
        const QString grid = bx::csv::gridText(*text);
        length = grid.size();
        benchmark::DoNotOptimize(grid);
    }
    report(state, file, length);
}
BENCHMARK(csvGrid)->Unit(benchmark::kMillisecond);

// Shares the decoding step with the grid case, so the two differ only in what is built from the
// text.
void csvRecords(benchmark::State& state)
{
    const QByteArray& file = csvFile();
    qsizetype records = 0;
    for (auto _ : state) {
        auto text = bx::csv::decodeUtf8Text(file);
        const auto parsed = bx::csv::parse(*text);
        records = parsed.size();
        benchmark::DoNotOptimize(parsed);
    }
    report(state, file, 0);
    state.counters["records"] = double(records);
}
BENCHMARK(csvRecords)->Unit(benchmark::kMillisecond);

} // namespace

// Files are built only when their case runs, so a filter that selects only CSV cases builds no
// DOCX or XLSX.
BENCHMARK_MAIN();
