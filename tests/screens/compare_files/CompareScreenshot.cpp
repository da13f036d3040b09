// Opens a comparison screen on files it writes itself and saves a picture of the window, or
// measures how a large text comparison treats the window. Not a test; a tool for looking:
//   compare_screenshot docx <out.png>     DocCompareScreen on two generated DOCX files
//   compare_screenshot xlsx-limit <out.png>
//                                         ExcelCompareScreen refusing two workbooks that
//                                         together pass a memory bound of 2 MB
//   compare_screenshot changes <out.png>  TxtCompareScreen with its change list, at the second change
//   compare_screenshot side <out.png>     the same comparison side by side
//   compare_screenshot sheet <out.png>    ExcelCompareScreen side by side: the aligned grids
//   compare_screenshot large              TxtCompareScreen on about 5 MB of text: time until
//                                         shown and the longest stall of the event loop
// Run under Xvfb with QT_QPA_PLATFORM=xcb (or offscreen, which draws the same).
#include "screens/compare_files/DocCompareScreen.h"
#include "screens/compare_files/ExcelCompareScreen.h"
#include "screens/compare_files/TxtCompareScreen.h"
#include "screens/compare_files/SideBySideView.h"

#include "tests/lib/ZipFixture.h"
#include "tests/support/ScriptedPlatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace bx;

namespace {

// Builds a package with a single part, word/document.xml. The body goes in as it is, so callers
// must pass well-formed WordprocessingML, as paragraph() returns it; a stray tag would spoil the
// whole part.
QByteArray docx(const QByteArray& body)
{
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
        + body + "</w:body></w:document>";
    return test::makeZip({{"word/document.xml", xml}});
}

// A listId of 0 gives a plain paragraph, and another value adds a numbering reference at the top
// level (ilvl 0). The text is not escaped, so it must not contain & or <. xml:space="preserve"
// keeps leading and trailing spaces as part of the text.
QByteArray paragraph(const QByteArray& text, int listId = 0)
{
    const QByteArray numbering = listId ? "<w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + QByteArray::number(listId)
            + "\"/></w:numPr></w:pPr>"
                                        : QByteArray();
    return "<w:p>" + numbering + "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// Returns the full path, so a call can stand directly as an argument of info(). A failure ends the
// program through qFatal, which is why no caller checks the result. The QFile closes on return, so
// the bytes are flushed before anyone opens the path. An existing file of that name is
// overwritten.
QString write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

// Both sides get the same name and extension and differ in file and publication time alone. The
// times are constants rather than the current time, so they do not change between runs.
DocComparisonInfo info(const QString& oldFile, const QString& newFile, const QString& extension)
{
    DocComparisonInfo info;
    info.newVersionDocument.name = QStringLiteral("Contract");
    info.newVersionDocument.extension = extension;
    // Copied only after name and extension are set; moved further up, it would leave the old side
    // without them.
    info.oldVersionDocument = info.newVersionDocument;
    info.oldVersion.published = Timestamp::fromDateTime(QDateTime(QDate(2024, 3, 4), QTime(9, 5), Qt::UTC));
    info.newVersion.published = Timestamp::fromDateTime(QDateTime(QDate(2024, 11, 21), QTime(17, 45), Qt::UTC));
    info.oldFile = oldFile;
    info.newFile = newFile;
    return info;
}

/// A workbook of one sheet named `name` whose sheetData holds `rows`.
QByteArray oneSheetBook(const QByteArray& name, const QByteArray& rows)
{
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray relationships = "http://schemas.openxmlformats.org/package/2006/relationships";
    // The three parts are tied together by strings that must agree: the sheet's r:id "rId1" is the
    // relationship's Id, and its Target, relative to xl/, leads to xl/worksheets/sheet1.xml.
    // Change one and the sheet can no longer be found. Name and rows are inserted without
    // escaping.
    return test::makeZip(
        {{"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                             "relationships\"><sheets><sheet name=\"" + name + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"" + relationships + "\"><Relationship Id=\"rId1\" Type=\"http://"
                                        "schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                                        "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
         {"xl/worksheets/sheet1.xml", "<worksheet xmlns=\"" + main + "\"><sheetData>" + rows + "</sheetData></worksheet>"}});
}

/// A workbook of one sheet "Figures" with `rows` rows of ten numbers.
QByteArray figuresWorkbook(int rows)
{
    QByteArray data;
    for (int r = 0; r < rows; ++r) {
        // Rows and cells carry no r attribute here, so their position follows from their order
        // alone. Each cell holds r * 10 + c: row index 2, column index 3 holds 23, and 1000 rows
        // count from 0 to 9999.
        data += "<row>";
        for (int c = 0; c < 10; ++c)
            data += "<c><v>" + QByteArray::number(r * 10 + c) + "</v></c>";
        data += "</row>";
    }
    return oneSheetBook("Figures", data);
}

/// A workbook of one sheet "Prices" with inline-string and number cells.
QByteArray sheetBook(const QList<QStringList>& rows)
{
    QByteArray data;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        data += "<row r=\"" + QByteArray::number(r + 1) + "\">";
        for (qsizetype c = 0; c < rows[r].size(); ++c) {
            // References count rows from 1 and name columns with one letter: r = 1, c = 2 gives
            // "C2". That holds for at most 26 columns; a 27th would yield a character after Z.
            const QByteArray ref = QByteArray(1, char('A' + c)) + QByteArray::number(r + 1);
            bool number = false;
            // Only the success flag matters; the converted value is dropped and the cell keeps the
            // original spelling. "10" becomes a number cell and "Apple" an inline string, which
            // needs no shared strings part in the package. Cell text is not escaped either.
            rows[r][c].toDouble(&number);
            data += number ? "<c r=\"" + ref + "\"><v>" + rows[r][c].toUtf8() + "</v></c>"
                           : "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + rows[r][c].toUtf8() + "</t></is></c>";
        }
        data += "</row>";
    }
    return oneSheetBook("Prices", data);
}

} // namespace

// Exit codes: 64 for a wrong mode, 1 when the platform does not start, 2 when the comparison is
// still working at the time limit, 3 when the picture cannot be saved. The picture modes return 0
// even if the screen ends in an error, and print its text; "large" returns 1 in that case.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // Sends standard paths to test locations, away from the user's own settings and data. It has
    // to come before the platform starts, so that no path is looked up earlier.
    QStandardPaths::setTestModeEnabled(true);
    const QStringList args = QCoreApplication::arguments();
    // value(1) yields an empty string when no argument was given, which is not among the modes and
    // so leads to the usage text.
    const QString mode = args.value(1);
    const QStringList modes{QStringLiteral("docx"), QStringLiteral("xlsx-limit"), QStringLiteral("large"),
                            QStringLiteral("changes"), QStringLiteral("side"), QStringLiteral("sheet")};
    if (!modes.contains(mode)) {
        std::fprintf(stderr, "usage: compare_screenshot docx|xlsx-limit|changes|side|sheet <out.png> | large\n");
        return 64;
    }
    // Declared before the platform and so destroyed after it: the generated files stay on disk
    // until the platform is gone, then the directory is removed.
    QTemporaryDir dir;
    test::ScriptedPlatform platform;
    auto started = platform.start([](MyApp&) { return new QWidget; });
    if (!started)
        return 1;
    // The first star unwraps the result of start(), the second follows the pointer inside it,
    // hence the check of started beforehand.
    MyApp& app = **started;
    platform.window().resize(1000, 700);
    platform.window().show();
    (void)QTest::qWaitForWindowExposed(&platform.window());

    if (mode == QLatin1String("xlsx-limit")) {
        // Each workbook has 10,000 number cells. The last argument is the bound in bytes: 2 << 20
        // is 2,097,152.
        auto* screen = new ExcelCompareScreen(app, info(write(dir, QStringLiteral("old.xlsx"), figuresWorkbook(1000)),
                                                        write(dir, QStringLiteral("new.xlsx"), figuresWorkbook(1000)), QStringLiteral("xlsx")),
                                              nullptr, qint64(2) << 20);
        app.pushScreen(screen);
        // qWaitFor keeps the event loop running, so the screen can make progress meanwhile.
        // Waiting for the end of Working rather than for Shown lets a refusal finish the wait too,
        // instead of running into the 20 seconds.
        if (!QTest::qWaitFor([screen] { return screen->state() != CompareScreen::State::Working; }, 20'000))
            return 2;
        QTest::qWait(200);
        const QString out = args.value(2, QStringLiteral("compare-xlsx-limit.png"));
        if (!platform.window().grab().save(out))
            return 3;
        std::printf("%s: %s\n", qPrintable(out), screen->state() == CompareScreen::State::Shown ? "shown" : qPrintable(screen->errorText()));
        return 0;
    }

    if (mode == QLatin1String("changes") || mode == QLatin1String("side") || mode == QLatin1String("sheet")) {
        CompareScreen* screen = nullptr;
        if (mode == QLatin1String("sheet")) {
            // Between the two books Kiwi is added, Fig is removed, Pear's price goes from 20 to 25
            // and Plum's stock from 9 to 8. Pear and Plum also slide down one row, while Lime is
            // in row 6 in both.
            const QByteArray earlier = sheetBook({{"Item", "Price", "Stock"}, {"Apple", "10", "5"}, {"Pear", "20", "7"},
                                                  {"Plum", "30", "9"}, {"Fig", "42", "1"}, {"Lime", "12", "4"}});
            const QByteArray later = sheetBook({{"Item", "Price", "Stock"}, {"Apple", "10", "5"}, {"Kiwi", "15", "3"},
                                                {"Pear", "25", "7"}, {"Plum", "30", "8"}, {"Lime", "12", "4"}});
            platform.preferences.writeText(compare::SideBySidePreference, QStringLiteral("true"));
            screen = new ExcelCompareScreen(app, info(write(dir, QStringLiteral("old.xlsx"), earlier),
                                                      write(dir, QStringLiteral("new.xlsx"), later), QStringLiteral("xlsx")));
        } else {
            const QByteArray earlier = "Service agreement\n\nThe supplier delivers the goods within 30 days.\n"
                                       "The supplier keeps the goods insured until delivery.\n"
                                       "Prices are fixed for one year.\nPayment is due on delivery.\n"
                                       "Either party may end the agreement with three months' notice.\nSigned in Berlin.\n";
            const QByteArray later = "Service agreement\n\nThe supplier delivers the goods within 14 days.\n"
                                     "Prices are fixed for one year.\nPayment is due on delivery.\n"
                                     "The supplier keeps the goods insured until delivery.\n"
                                     "An invoice is sent with every delivery.\n"
                                     "Either party may end the agreement with three months' notice.\nSigned in Munich.\n";
            // Written for both modes, before the screen is created, so the layout never depends on
            // a value already stored.
            platform.preferences.writeText(compare::SideBySidePreference,
                                           mode == QLatin1String("side") ? QStringLiteral("true") : QStringLiteral("false"));
            screen = new TxtCompareScreen(app, info(write(dir, QStringLiteral("old.txt"), earlier),
                                                    write(dir, QStringLiteral("new.txt"), later), QStringLiteral("txt")));
        }
        app.pushScreen(screen);
        if (!QTest::qWaitFor([screen] { return screen->state() != CompareScreen::State::Working; }, 20'000))
            return 2;
        // The side-by-side view has its own readiness, separate from the state, so it needs a
        // second wait. A timeout here is ignored and the picture is taken anyway.
        if (mode != QLatin1String("changes"))
            (void)QTest::qWaitFor([screen] { return screen->sideBySideView()->isBuilt(); }, 20'000);
        // The index counts from 0, so 1 selects the second change.
        screen->goToChange(1);
        QTest::qWait(300);
        const QString out = args.value(2, QStringLiteral("compare-%1.png").arg(mode));
        if (!platform.window().grab().save(out))
            return 3;
        std::printf("%s: %s, %lld changes\n", qPrintable(out),
                    screen->state() == CompareScreen::State::Shown ? "shown" : qPrintable(screen->errorText()),
                    qlonglong(screen->changes().size()));
        return 0;
    }

    if (mode == QLatin1String("docx")) {
        const QByteArray earlier = docx(paragraph("Service agreement") + paragraph("The supplier delivers the goods within 30 days.")
                                        + paragraph("Payment is due on delivery.", 1) + paragraph("Prices include tax.", 1)
                                        + paragraph("Signed in Berlin."));
        const QByteArray later = docx(paragraph("Service agreement") + paragraph("The supplier delivers the goods within 14 days.")
                                      + paragraph("An invoice is sent with every delivery.", 1)
                                      + paragraph("Payment is due on delivery.", 1) + paragraph("Prices include tax.", 1)
                                      + paragraph("Signed in Munich."));
        auto* screen = new DocCompareScreen(app, info(write(dir, QStringLiteral("old.docx"), earlier),
                                                      write(dir, QStringLiteral("new.docx"), later), QStringLiteral("docx")));
        app.pushScreen(screen);
        if (!QTest::qWaitFor([screen] { return screen->state() != CompareScreen::State::Working; }, 20'000))
            return 2;
        QTest::qWait(200);
        const QString out = args.value(2, QStringLiteral("compare-docx.png"));
        if (!platform.window().grab().save(out))
            return 3;
        std::printf("%s: %s\n", qPrintable(out), screen->state() == CompareScreen::State::Shown ? "shown" : qPrintable(screen->errorText()));
        return 0;
    }

    // Only "large" gets this far, since the other modes have returned. The 80,000 lines come to
    // about 4.7 million bytes.
    QByteArray earlier;
    for (int i = 0; i < 80'000; ++i)
        earlier += "Line " + QByteArray::number(i) + " of a long document, with some words to compare.\n";
    QByteArray later = earlier;
    for (int i = 0; i < 80'000; i += 997)
        later.replace("Line " + QByteArray::number(i) + " of", "Row " + QByteArray::number(i) + " in");
    later += "The end.\n";
    const QString oldFile = write(dir, QStringLiteral("old.txt"), earlier);
    const QString newFile = write(dir, QStringLiteral("new.txt"), later);

    // The longest gap between two ticks of a 5 ms timer is the longest the window was frozen.
    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    qint64 stallEnded = 0;
    QElapsedTimer total;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // restart() returns the milliseconds since the previous tick and begins the next
        // measurement in one step. The gap includes the timer's own interval, so an idle loop
        // shows about 5 ms, not 0.
        const qint64 gap = sinceTick.restart();
        if (gap > longestStall)
            longestStall = gap, stallEnded = total.elapsed();
    });
    // Both clocks must run before the first tick reads them, and all three start before the screen
    // is created, so that time spent in its constructor counts as well.
    total.start();
    sinceTick.start();
    ticker.start();
    auto* screen = new TxtCompareScreen(app, info(oldFile, newFile, QStringLiteral("txt")));
    app.pushScreen(screen);
    if (!QTest::qWaitFor([screen] { return screen->state() != CompareScreen::State::Working; }, 60'000))
        return 2;
    const qint64 shown = total.elapsed();
    QScrollBar* bar = screen->bodyView()->verticalScrollBar();
    QElapsedTimer scrolling;
    scrolling.start();
    // Visits 21 positions, both ends included: with a maximum of 1000 they are 0, 50, 100 up to
    // 1000. Multiplying before dividing makes the last step land exactly on the maximum. The
    // ticker still runs, so a stall while scrolling counts too; an end time later than the shown
    // time reveals it.
    for (int step = 0; step <= 20; ++step) {
        bar->setValue(bar->maximum() * step / 20);
        // Lets the view repaint at each position. These waits alone add at least 210 ms to the
        // printed scrolling time.
        QTest::qWait(10);
    }
    std::printf("text %lld + %lld bytes, %lld spans: shown after %lld ms, longest event-loop stall %lld ms "
                "(ending at %lld ms), 21 scroll steps in %lld ms\n",
                qlonglong(earlier.size()), qlonglong(later.size()), qlonglong(screen->spans().size()), shown, longestStall, stallEnded,
                scrolling.elapsed());
    return screen->state() == CompareScreen::State::Shown ? 0 : 1;
}
