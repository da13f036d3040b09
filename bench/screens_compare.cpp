// The comparison screens' review tools, under the offscreen platform:
// - opening a text comparison of about 1 MB and 5 MB with 1,000 scattered changes: the inline
//   view as it was (difference, spans, styled body) against the review (the same plus the
//   change list with its moves, the span positions and the list widget filled);
// - a workbook pair of 100,000 cells with 1,000 changed cells and 50 inserted rows, read and
//   compared cell by cell (the inline grids' difference included);
// - stepping to the next change on the open 5 MB comparison.
//
// Targets: the review within 1.2 times the inline view; the workbook pair under 1 s; a step
// under 16 ms.
#include "BenchSmoke.h"
#include "app/Theme.h"
#include "documents/compare/Review.h"
#include "screens/compare_files/CompareScreen.h"
#include "screens/compare_files/TxtCompareScreen.h"
#include "tests/lib/ZipFixture.h"
#include "tests/support/ScriptedPlatform.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>

using namespace bx;

namespace {

// Created on the first call and removed with its contents at program exit, so the input files
// outlive the benchmarks that read them.
QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

// Returns the full path for the benchmarks to open. Writing a name again replaces the file. A
// failed or short write ends the program, since a truncated input would give plausible but wrong
// times.
QString write(const QString& name, const QByteArray& bytes)
{
    const QString path = folder().filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

/// Two texts of about `size` bytes, lines of about 60 characters, with `changes` lines edited
/// at even distances.
std::pair<QString, QString> textPair(qsizetype size, int changes)
{
    QByteArray earlier;
    int lines = 0;
    while (earlier.size() < size) {
        earlier += "Clause " + QByteArray::number(lines) + " of the agreement binds both parties alike.\n";
        ++lines;
    }
    QByteArray later;
    // "both" becomes "all the", three bytes more per edited line, so eight per change leaves room
    // and the text grows without reallocating.
    later.reserve(earlier.size() + changes * 8);
    const int every = std::max(1, lines / changes);
    int line = 0;
    for (const QByteArray& text : earlier.split('\n')) {
        // The text ends in a line break, so split() yields one empty piece after the last line.
        // Copying it would add a blank line to the later text, a change nobody asked for.
        if (line < lines) {
            QByteArray copy = text;
            if (line % every == every / 2)
                copy.replace("both", "all the");
            later += copy + '\n';
        }
        ++line;
    }
    // The size in the name keeps pairs of different sizes apart in the shared folder.
    const QString tag = QString::number(size);
    return {write(QStringLiteral("old-%1.txt").arg(tag), earlier), write(QStringLiteral("new-%1.txt").arg(tag), later)};
}

const std::pair<QString, QString>& texts(qsizetype size)
{
    // Repeated runs and the stepping benchmark reuse a pair once it is written. The key is the
    // size asked for, even where sized() makes the text smaller. References to map elements
    // survive later insertions, so callers may hold on to the result.
    static std::map<qsizetype, std::pair<QString, QString>> made;
    auto it = made.find(size);
    if (it == made.end())
        it = made.emplace(size, textPair(bench::sized<qsizetype>(size, 20'000), bench::sized(1000, 20))).first;
    return it->second;
}

// The baseline for the review below: same files, same font. Files and font are prepared before the
// loop, so only the comparison and the body are timed, together with releasing them at the end of
// each iteration.
void BM_openInlineView(benchmark::State& state)
{
    const auto& [oldFile, newFile] = texts(state.range(0));
    const QFont font = Theme::font(compare::BodyFontSize);
    for (auto _ : state) {
        auto spans = compare::compareTextFiles(oldFile, newFile);
        auto body = compare::buildBody(*spans, font, QThread::currentThread());
        benchmark::DoNotOptimize(body.get());
    }
}

void BM_openReviewWithChangeList(benchmark::State& state)
{
    const auto& [oldFile, newFile] = texts(state.range(0));
    const QFont font = Theme::font(compare::BodyFontSize);
    std::size_t changes = 0;
    for (auto _ : state) {
        auto review = compare::reviewTextFiles(oldFile, newFile);
        std::vector<int> starts;
        auto body = compare::buildBody(*review, font, QThread::currentThread(), starts);
        // Built, filled and destroyed in each iteration, so all three count towards the time. It
        // is never shown, so no painting does.
        QListWidget list;
        // The two excerpts go into one arg() call, which replaces both places in a single pass; a
        // "%3" inside the earlier excerpt is therefore left as text.
        QStringList entries;
        for (const Change& change : review->changes)
            entries.append(QStringLiteral("line %1 \u2013 \u201C%2\u201D \u2192 \u201C%3\u201D")
                               .arg(change.number)
                               .arg(change.earlierExcerpt, change.laterExcerpt));
        list.addItems(entries);
        changes = std::size_t(review->changes.size());
        benchmark::DoNotOptimize(body.get());
    }
    state.counters["changes"] = double(changes);
}

/// A workbook of one sheet "Prices" with the given rows of cells (numbers as numbers).
QByteArray workbook(const QList<QList<int>>& rows)
{
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    QByteArray data;
    data.reserve(rows.size() * 200);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        data += "<row r=\"" + QByteArray::number(r + 1) + "\">";
        // References are a column letter and a row counted from 1: r = 0, c = 2 gives "C1". One
        // letter is enough for 26 columns, so a row must not be longer; the caller uses ten.
        for (qsizetype c = 0; c < rows[r].size(); ++c)
            data += "<c r=\"" + QByteArray(1, char('A' + c)) + QByteArray::number(r + 1) + "\"><v>"
                + QByteArray::number(rows[r][c]) + "</v></c>";
        data += "</row>";
    }
    // The three parts are tied together by rId1: the workbook names the sheet with it, and the
    // relationships file leads from it to sheet1.xml. Changing the id or the path in one place
    // breaks the link.
    return test::makeZip(
        {{"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                             "relationships\"><sheets><sheet name=\"Prices\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                        "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
         {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + main + "\"><sheetData>" + data + "</sheetData></worksheet>"}});
}

void BM_workbookByCell(benchmark::State& state)
{
    const int rowCount = bench::sized(10'000, 100);
    const int changed = bench::sized(1000, 10);
    const int inserted = bench::sized(50, 2);
    QList<QList<int>> earlier;
    for (int r = 0; r < rowCount; ++r) {
        QList<int> row;
        for (int c = 0; c < 10; ++c)
            row.append(r * 10 + c);
        earlier.append(row);
    }
    QList<QList<int>> later = earlier;
    // At full size change i falls in row i * 10, column (i * 7) % 10: i = 3 turns 301 in row 30,
    // column 1 into 1,000,301. Original values stay below 100,000, so no edited value equals one
    // of them. This must come before the insertions, which shift the row numbers.
    for (int i = 0; i < changed; ++i)
        later[qsizetype(i) * rowCount / changed][(i * 7) % 10] += 1'000'000;
    // From the bottom up, so that each insertion leaves the rows above it in place: first 9803 for
    // i = 50, last 196 for i = 1. The negative values occur in no original row and differ between
    // inserted rows.
    for (int i = inserted; i > 0; --i)
        later.insert(qsizetype(i) * rowCount / (inserted + 1), QList<int>(10, -i));
    const QString oldFile = write(QStringLiteral("old.xlsx"), workbook(earlier));
    const QString newFile = write(QStringLiteral("new.xlsx"), workbook(later));
    const compare::SheetTexts texts{QStringLiteral("Sheet:"), QStringLiteral("old"), QStringLiteral("new"),
                                    QStringLiteral("unequal"), QStringLiteral("missing"), QStringLiteral("no"),
                                    QStringLiteral("Prices.xlsx")};
    ChangeTotals totals;
    for (auto _ : state) {
        auto review = compare::reviewWorkbookFiles(oldFile, newFile, texts, compare::DefaultWorkbookMemoryBytes);
        if (!review) {
            state.SkipWithError(qPrintable(review.error().message));
            return;
        }
        totals = ChangeTotals::of(review->changes);
    }
    // Shows whether the comparison found the edits and insertions made above; the figures are
    // those of the last iteration.
    state.counters["changedCells"] = totals.changedCells;
    state.counters["insertedRows"] = totals.insertedRows;
}

void BM_stepToNextChange(benchmark::State& state)
{
    const auto& [oldFile, newFile] = texts(5'000'000);
    test::ScriptedPlatform platform;
    auto started = platform.start([](MyApp&) -> QWidget* { return new QWidget; });
    MyApp* app = started.value();
    platform.window().resize(1000, 700);
    platform.window().show();
    DocComparisonInfo info;
    info.newVersionDocument.name = QStringLiteral("Agreement");
    info.newVersionDocument.extension = QStringLiteral("txt");
    info.oldFile = oldFile;
    info.newFile = newFile;
    auto* screen = new TxtCompareScreen(*app, info);
    app->pushScreen(screen);
    // Opening the comparison is left out of the measurement. The event loop is kept turning while
    // the screen works, for two minutes at most.
    QElapsedTimer waiting;
    waiting.start();
    while (screen->state() == CompareScreen::State::Working && waiting.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (screen->state() != CompareScreen::State::Shown || screen->changes().isEmpty()) {
        state.SkipWithError("the comparison was not shown");
        return;
    }
    const int count = int(screen->changes().size());
    for (auto _ : state) {
        // After the last change it starts again at the first, so that every iteration has a change
        // to go to, however many iterations are run.
        if (screen->currentChange() + 1 >= count)
            screen->goToChange(0);
        else
            screen->nextChange();
        // The step is done when the window has painted it.
        QCoreApplication::processEvents();
    }
    state.counters["changes"] = count;
}

} // namespace

// Wall-clock time, so that work done on other threads counts too. The fixed iteration count
// replaces the library's own calibration.
BENCHMARK(BM_openInlineView)->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(bench::sized(5, 1))->Repetitions(bench::sized(3, 1))->ReportAggregatesOnly(true);
BENCHMARK(BM_openReviewWithChangeList)->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(bench::sized(5, 1))->Repetitions(bench::sized(3, 1))->ReportAggregatesOnly(true);
BENCHMARK(BM_workbookByCell)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::sized(5, 1))
    ->Repetitions(bench::sized(3, 1))->ReportAggregatesOnly(true);
// All steps run on one opened screen; a repetition would open the comparison again.
BENCHMARK(BM_stepToNextChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::sized(200, 3));

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the application object is constructed, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Sends Qt's standard locations to test folders, so the application started by the stepping
    // benchmark does not use the user's own through them.
    QStandardPaths::setTestModeEnabled(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
