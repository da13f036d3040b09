// The four comparison screens on real widgets under the offscreen platform, each opened on files
// the test writes: the heading, the spans' texts and their colours, weights and lines through,
// and the error shown for a copy that cannot be read.
#include "screens/compare_files/CSVCompareScreen.h"
#include "screens/compare_files/DocCompareScreen.h"
#include "screens/compare_files/ExcelCompareScreen.h"
#include "screens/compare_files/TxtCompareScreen.h"
#include "lib/docx/OfficePackage.h"
#include "lib/xlsx/WorkbookReader.h"

#include "app/Theme.h"
#include "tests/lib/ZipFixture.h"
#include "tests/support/ScriptedPlatform.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThreadPool>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

#include <memory>

using namespace bx;
using Style = StyledSpan::Style;

namespace {

/// What a reader sees of a stretch of the body: its text and how it is drawn.
struct Piece
{
    QString text;
    QColor colour;
    bool bold = false;
    bool struck = false;

    friend bool operator==(const Piece&, const Piece&) = default;
};

// Lets showsPieces print whole lists when a check fails; the colour appears as its hex name, such
// as #0d9488 for Teal.
QDebug operator<<(QDebug debug, const Piece& piece)
{
    return debug << "Piece(" << piece.text << piece.colour.name() << (piece.bold ? "bold" : "regular")
                 << (piece.struck ? "struck" : "") << ")";
}

// Compared with what the screen really draws, so a change of colour in the screen has to be
// repeated here.
const QColor Black(Qt::black);
const QColor Teal(0x0D, 0x94, 0x88);
const QColor Red(0xD4, 0x0D, 0x3A);
const QColor Blue(0x0D, 0x4A, 0xD4);

// Builders for the expected pieces. Changed text is bold in both directions, and only deleted text
// is struck; plain text and notices differ in colour alone.
Piece equal(const QString& text) { return {text, Black, false, false}; }
Piece inserted(const QString& text) { return {text, Teal, true, false}; }
Piece deleted(const QString& text) { return {text, Red, true, true}; }
Piece notice(const QString& text) { return {text, Blue, false, false}; }

// The kept spans and the drawn fragments both pass through here, so it does not matter how finely
// the screen splits its text. The expected list is compared with the kept one as written, so a
// test must write it already merged: equal("a"), equal("b") would fail against the single piece
// "ab".
void appendPiece(QList<Piece>& pieces, Piece piece)
{
    // An empty piece in another style would otherwise stand between two neighbours drawn alike and
    // keep them from merging.
    if (piece.text.isEmpty())
        return;
    if (!pieces.isEmpty() && pieces.back().colour == piece.colour && pieces.back().bold == piece.bold
        && pieces.back().struck == piece.struck)
        pieces.back().text += piece.text;
    else
        pieces.append(std::move(piece));
}

/// The body's document as drawn, line breaks left out (they carry nothing to see); neighbours
/// drawn alike are merged.
QList<Piece> drawnPieces(const QTextDocument& document)
{
    QList<Piece> pieces;
    // Line feeds become boundaries between blocks and belong to no fragment, so one colour running
    // over several lines comes back as a single piece.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Text without a foreground of its own yields the default brush, whose colour is
            // black, and so still matches Black.
            appendPiece(pieces, Piece{fragment.text(), format.foreground().color(), format.fontWeight() >= QFont::Bold,
                                      format.fontStrikeOut()});
        }
    }
    return pieces;
}

/// The expected pieces, line breaks left out in the same way.
QList<Piece> withoutLineBreaks(const QList<Piece>& expected)
{
    QList<Piece> pieces;
    // Taken by copy because the text is changed. A piece of line feeds alone becomes empty and is
    // dropped by appendPiece, after which its neighbours may merge.
    for (Piece piece : expected) {
        piece.text.remove(QLatin1Char('\n'));
        appendPiece(pieces, piece);
    }
    return pieces;
}

/// The spans the screen keeps, as pieces with line breaks.
QList<Piece> spanPieces(const QList<StyledSpan>& spans)
{
    QList<Piece> pieces;
    for (const StyledSpan& span : spans) {
        switch (span.style) {
        case Style::Equal:
        // Notice counts as plain black text and merges with Equal neighbours; the blue pieces
        // built by notice() stand for Refusal instead.
        case Style::Notice:
            appendPiece(pieces, equal(span.text));
            break;
        case Style::Inserted:
            appendPiece(pieces, inserted(span.text));
            break;
        case Style::Deleted:
            appendPiece(pieces, deleted(span.text));
            break;
        case Style::Refusal:
            appendPiece(pieces, notice(span.text));
            break;
        }
    }
    return pieces;
}

// Both versions and both documents share one case id; the versions differ in their own id and in
// the time of publication.
BXVersion version(const QString& id, const QDateTime& published)
{
    BXVersion v;
    v.versionId = id;
    v.caseId = QStringLiteral("case1");
    v.published = Timestamp::fromDateTime(published);
    v.name = QStringLiteral("Ann Smith");
    return v;
}

BXVersionDocument document(const QString& id, const QString& name, const QString& extension)
{
    BXVersionDocument d;
    d.versionDocumentId = id;
    d.caseId = QStringLiteral("case1");
    d.name = name;
    d.extension = extension;
    return d;
}

// ---- Office files

QByteArray docx(const QStringList& paragraphs)
{
    QByteArray body;
    // One run per paragraph. xml:space keeps blanks at the ends of a text, and the HTML escaping
    // writes entities that XML knows too.
    for (const QString& paragraph : paragraphs)
        body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + paragraph.toHtmlEscaped().toUtf8()
            + "</w:t></w:r></w:p>";
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
        + body + "</w:body></w:document>";
    // The package has no relationship part, so the document can be found by its usual path alone.
    return test::makeZip({{"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
                          {"word/document.xml", xml}});
}

struct SheetData
{
    QString name;
    QList<QStringList> rows; // inline strings; "" leaves the cell out
};

// Builds a complete workbook package. Sheet i gets the number n = i + 1, which links the r:id in
// the workbook, the Id in the relationships and the part name sheetN.xml; if one of them drifts,
// the sheet no longer leads to its cells.
QByteArray xlsxFile(const QList<SheetData>& sheets)
{
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    // Common start of the relationship types; "worksheet" and "officeDocument" are added where
    // they are used.
    const QByteArray relType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    QByteArray workbook = "<workbook xmlns=\"" + main
        + "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    QByteArray rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::vector<test::ZipEntry> entries;
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        // The name goes in unescaped, unlike the cell texts, so it must hold no markup characters.
        workbook += "<sheet name=\"" + sheets[i].name.toUtf8() + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + relType + "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        QByteArray data;
        for (qsizetype r = 0; r < sheets[i].rows.size(); ++r) {
            data += "<row r=\"" + QByteArray::number(r + 1) + "\">";
            for (qsizetype c = 0; c < sheets[i].rows[r].size(); ++c) {
                const QString& value = sheets[i].rows[r][c];
                // A skipped cell leaves a gap and does not shift the others, because later cells
                // carry their own reference: {"", "x"} in the first row gives B1 alone.
                if (value.isEmpty())
                    continue;
                // The column letter is counted from A, so r = 1 and c = 1 give B2. This holds for
                // at most 26 columns.
                const QByteArray ref = QByteArray(1, char('A' + c)) + QByteArray::number(r + 1);
                bool number = false;
                // Called just for its flag: "10.5" becomes a number cell, "Pen" an inline string.
                // The cell gets the text as the test wrote it, not the parsed value.
                value.toDouble(&number);
                data += number ? "<c r=\"" + ref + "\"><v>" + value.toUtf8() + "</v></c>"
                               : "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + value.toHtmlEscaped().toUtf8() + "</t></is></c>";
            }
            data += "</row>";
        }
        entries.push_back({"xl/worksheets/sheet" + n.toStdString() + ".xml",
                           "<worksheet xmlns=\"" + main + "\"><sheetData>" + data + "</sheetData></worksheet>"});
    }
    entries.push_back({"xl/workbook.xml", workbook + "</sheets></workbook>"});
    entries.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
    // The entry point of the package: it leads to the workbook, whose own relationships lead on to
    // the sheets.
    entries.push_back({"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                      "<Relationship Id=\"rId1\" Type=\""
                          + relType + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
    return test::makeZip(entries);
}

// The order matters: the values index the extension tables in Session and travel as int through
// the test data.
enum class Kind { Txt, Doc, Excel, Csv };

/// A started application whose first screen is a plain page; comparison screens go on top.
struct Session
{
    QTemporaryDir folder;
    std::unique_ptr<test::ScriptedPlatform> platform = std::make_unique<test::ScriptedPlatform>();
    // Taken from the platform's start and not deleted here; stays null if the start fails.
    MyApp* app = nullptr;

    Session()
    {
        // Set before the start, so that the application comes up under a known locale.
        platform->systemLocale.locale = QStringLiteral("en_GB");
        // The bare widget is the first page, which gives a comparison screen something to return
        // to when it is popped.
        auto started = platform->start([](MyApp&) { return new QWidget; });
        if (started)
            app = *started;
    }
    // Ends the application while the temporary folder still exists, so the files it was given
    // outlive it.
    ~Session() { platform.reset(); }

    // Writing a name again replaces the file, which tests that open two comparisons in one session
    // rely on. A failed write ends the whole run, since later results would mean nothing.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Name and extension together form the file name that headings and refusals show, such as
    // "Quarterly report.xlsx". The times are in UTC, so the heading has to convert them.
    DocComparisonInfo info(const QString& oldFile, const QString& newFile, const QString& extension) const
    {
        DocComparisonInfo info;
        info.oldVersionDocument = document(QStringLiteral("d1"), QStringLiteral("Quarterly report"), extension);
        info.newVersionDocument = document(QStringLiteral("d2"), QStringLiteral("Quarterly report"), extension);
        info.oldVersion = version(QStringLiteral("v1"), QDateTime(QDate(2024, 3, 4), QTime(9, 5), Qt::UTC));
        info.newVersion = version(QStringLiteral("v2"), QDateTime(QDate(2024, 11, 21), QTime(17, 45), Qt::UTC));
        info.oldFile = oldFile;
        info.newFile = newFile;
        return info;
    }

    /// Opens the screen of `kind` on the two files and waits until it has finished.
    CompareScreen* open(Kind kind, const QByteArray& earlier, const QByteArray& later)
    {
        // Indexed by Kind, like the table in openFiles: a new kind needs an entry in both and a
        // case in the switch.
        static const char* extensions[] = {"txt", "docx", "xlsx", "csv"};
        const QString extension = QString::fromLatin1(extensions[int(kind)]);
        return openFiles(kind, write(QStringLiteral("old.") + extension, earlier), write(QStringLiteral("new.") + extension, later));
    }
    // Takes paths rather than contents, so a test can also pass a file that does not exist.
    CompareScreen* openFiles(Kind kind, const QString& oldFile, const QString& newFile)
    {
        static const char* extensions[] = {"txt", "docx", "xlsx", "csv"};
        DocComparisonInfo comparison = info(oldFile, newFile, QString::fromLatin1(extensions[int(kind)]));
        CompareScreen* screen = nullptr;
        switch (kind) {
        case Kind::Txt:
            screen = new TxtCompareScreen(*app, comparison);
            break;
        case Kind::Doc:
            screen = new DocCompareScreen(*app, comparison);
            break;
        case Kind::Excel:
            screen = new ExcelCompareScreen(*app, comparison);
            break;
        case Kind::Csv:
            screen = new CSVCompareScreen(*app, comparison);
            break;
        }
        // The application takes the screen over: popping it deletes it. Screens opened earlier in
        // the same session stay below.
        app->pushScreen(screen);
        // Waiting runs the event loop, so the worker's result can arrive. After 20 seconds the
        // screen is returned still in Working, and the caller's check of the state is what fails.
        if (!QTest::qWaitFor([screen] { return screen->state() != CompareScreen::State::Working; }, 20'000))
            qWarning("the comparison did not finish");
        return screen;
    }
};

/// The body as drawn and as kept both equal `expected`.
bool showsPieces(CompareScreen* screen, const QList<Piece>& expected)
{
    // Prints the screen's error first; otherwise a failed read would look like a mere difference
    // in the pieces.
    if (screen->state() != CompareScreen::State::Shown) {
        qWarning() << "not shown:" << screen->errorText();
        return false;
    }
    const QList<Piece> kept = spanPieces(screen->spans());
    // Two checks are needed: the kept spans prove the line breaks, which the drawn pieces lose,
    // while the drawn pieces prove the real colours, weights and lines through.
    const QList<Piece> drawn = drawnPieces(*screen->bodyView()->document());
    if (kept != expected)
        qWarning() << "kept:" << kept << "\nexpected:" << expected;
    if (drawn != withoutLineBreaks(expected))
        qWarning() << "drawn:" << drawn << "\nexpected:" << withoutLineBreaks(expected);
    return kept == expected && drawn == withoutLineBreaks(expected);
}

} // namespace

// Allows a list of pieces as the "expected" column of the data table. It stands outside the
// unnamed namespace because the macro specialises a Qt template.
Q_DECLARE_METATYPE(QList<Piece>)

class CompareScreensTest : public QObject
{
    Q_OBJECT

private slots:
    // Sends Qt's standard locations to test folders, away from the user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void headingNamesTheDocumentAndLocalTimesWithTheSystemsMonthNames()
    {
        // The session has already started under en_GB, so the change of locale below reaches just
        // what is read afterwards, such as the month names.
        Session session;
        // Interface in English, regional setting German: months come out in German.
        session.platform->systemLocale.locale = QStringLiteral("de_DE");
        CompareScreen* screen = session.open(Kind::Txt, "same", "same");
        QCOMPARE(screen->state(), CompareScreen::State::Shown);
        // TZ is Europe/Berlin: 09:05 UTC in March is 10:05, 17:45 UTC in November is 18:45.
        QCOMPARE(screen->headingText(),
                 QStringLiteral("\nComparing versions of Quarterly report.txt published on\nOlder version: 4 März 2024, "
                                "10:05\nNewer version: 21 November 2024, 18:45"));
        // The object names "heading", "back" and "error" are the link between screen and tests;
        // renaming one makes findChild return null.
        auto* heading = screen->findChild<QLabel*>(QStringLiteral("heading"));
        QCOMPARE(heading->palette().color(QPalette::WindowText), Theme::BrandPurple);
        QVERIFY(heading->alignment() & Qt::AlignHCenter);
        QCOMPARE(session.app->currentScreen(), screen);

        // The back action returns to the page below.
        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("back")), Qt::LeftButton);
        // Just the addresses are compared, because the screen may already be deleted after the
        // click.
        QVERIFY(session.app->currentScreen() != screen);
    }

    void textDifferences_data()
    {
        // The column names must match the QFETCH names in textDifferences, which runs once for
        // each row with a fresh session.
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<QByteArray>("later");
        QTest::addColumn<QList<Piece>>("expected");

        QTest::newRow("identical") << QByteArray("one\ttwo\nthree") << QByteArray("one\ttwo\nthree")
                                   << QList<Piece>{equal("one\ttwo\nthree")};
        // Two empty files give no span at all. The document still has one empty block, but a block
        // without fragments adds no piece.
        QTest::newRow("both empty") << QByteArray() << QByteArray() << QList<Piece>{};
        // Inserted and deleted spans end with one extra blank. Here it follows the line feed, so
        // it is drawn on a line of its own.
        QTest::newRow("empty earlier") << QByteArray() << QByteArray("all new\n")
                                       << QList<Piece>{inserted("all new\n ")};
        // The common start is "The ", then "cat" and "dog" get their extra blank. The rest keeps
        // its own leading blank, so two blanks stand before "sat".
        QTest::newRow("word replaced") << QByteArray("The cat sat on the mat.") << QByteArray("The dog sat on the mat.")
                                       << QList<Piece>{equal("The "), deleted("cat "), inserted("dog "),
                                                       equal(" sat on the mat.")};
        QTest::newRow("lines appended") << QByteArray("first line\nsecond line\n")
                                        << QByteArray("first line\nsecond line\nthird line\nfourth line\n")
                                        << QList<Piece>{equal("first line\nsecond line\n"),
                                                        inserted("third line\nfourth line\n ")};
        // The change falls between whole characters, although each of them takes three bytes in
        // UTF-8.
        QTest::newRow("non-Latin") << QByteArray("Grüße, 東京") << QByteArray("Grüße, 大阪")
                                   << QList<Piece>{equal("Grüße, "), deleted("東京 "), inserted("大阪 ")};
    }
    void textDifferences()
    {
        QFETCH(QByteArray, earlier);
        QFETCH(QByteArray, later);
        QFETCH(QList<Piece>, expected);
        Session session;
        QVERIFY(showsPieces(session.open(Kind::Txt, earlier, later), expected));
    }

    void docxComparesParagraphTextOnly()
    {
        Session session;
        // A new paragraph in the middle: one teal run ending with a line feed, its blank
        // starting the next line; the bold formatting of every run plays no part.
        CompareScreen* screen = session.open(Kind::Doc, docx({"Alpha", "Gamma"}), docx({"Alpha", "Beta", "Gamma"}));
        // Paragraphs are separated by a line feed, with none after the last: the text ends at
        // "Gamma".
        QVERIFY(showsPieces(screen, {equal("Alpha\n"), inserted("Beta\n "), equal("Gamma")}));
    }

    void csvIgnoresQuotingAndNumberForms()
    {
        Session session;
        // The two files differ as bytes but not as values: the quotes vanish and 1.50 becomes 1.5.
        // In the shown text a row begins with a line feed and a cell ends with a tab.
        CompareScreen* same = session.open(Kind::Csv, "name,price\r\n\"pen\",1.50\r\n", "\"name\",price\r\npen,1.5\r\n");
        QVERIFY(showsPieces(same, {equal("\nname\tprice\t\npen\t1.5\t")}));

        // Reuses the file names of the first comparison, which is over by now because open waits
        // for it.
        CompareScreen* appended = session.open(Kind::Csv, "a,b\r\n", "a,b\r\nc,d\r\n");
        QVERIFY(showsPieces(appended, {equal("\na\tb\t"), inserted("\nc\td\t ")}));
    }

    void workbookSheetBySheet()
    {
        Session session;
        // Asks the application for its wording, so the test checks the layout of the text and does
        // not depend on the translations.
        const QString label = session.app->translate(u"sheetName");
        // The digits 2 are the sheet counts of the two copies; just %1 and %2 are filled in.
        const QString counts = QStringLiteral("2 %1 2 %2\n").arg(session.app->translate(u"oldSheetsNumber"),
                                                                session.app->translate(u"newSheetsNumber"));
        // "Prices": 10 becomes 10.5. "Notes" is renamed, so it cannot be compared.
        const QByteArray earlier = xlsxFile({{"Prices", {{"Item", "Price"}, {"Pen", "10"}}}, {"Notes", {{"x"}}}});
        const QByteArray later = xlsxFile({{"Prices", {{"Item", "Price"}, {"Pen", "10.5"}}}, {"Remarks", {{"x"}}}});
        CompareScreen* screen = session.open(Kind::Excel, earlier, later);
        const QString refusal = QStringLiteral("\n\n 'Notes' %1 'Quarterly report.xlsx'. %2\n")
                                    .arg(session.app->translate(u"doesNotExists"), session.app->translate(u"comparisonNotPossible"));
        // The counts, the sheet heading and the unchanged cells are drawn alike and merge into one
        // piece. It stops inside the cell after "10"; ".5" is the inserted part, and the lone tab
        // closes that cell.
        QVERIFY(showsPieces(screen, {equal(counts + QStringLiteral("\n\n%1 Prices\n\n\nItem\tPrice\t\nPen\t10").arg(label)),
                                     inserted(".5 "), equal("\t"), notice(refusal)}));

        // More sheets in the later copy: the counts and one notice, nothing compared.
        CompareScreen* more = session.open(Kind::Excel, xlsxFile({{"A", {{"1"}}}}), xlsxFile({{"A", {{"2"}}}, {"B", {{"3"}}}}));
        // Cell A1 holds 1 in one copy and 2 in the other, yet neither value appears: the differing
        // counts end the comparison before any cell.
        QVERIFY(showsPieces(more, {equal(QStringLiteral("1 %1 2 %2\n").arg(session.app->translate(u"oldSheetsNumber"),
                                                                            session.app->translate(u"newSheetsNumber"))),
                                   notice(QLatin1Char('\n') + session.app->translate(u"unequalSheets") + QLatin1Char('\n'))}));
    }

    void oneMemoryBoundCoversBothWorkbooksOfAComparison()
    {
        Session session;
        // 50,000 numbers: their cells take several times the bytes of the part that holds them.
        QList<QStringList> rows;
        // The values run from 0 to 49,999, so xlsxFile writes number cells throughout.
        for (int r = 0; r < 5000; ++r) {
            QStringList row;
            for (int c = 0; c < 10; ++c)
                row.append(QString::number(r * 10 + c));
            rows.append(row);
        }
        const QByteArray large = xlsxFile({{"A", rows}});
        const QByteArray small = xlsxFile({{"A", {{"1"}}}});
        // Read once outside a screen to learn what the cells really take, so the bound follows the
        // reader's own accounting and no fixed figure has to be kept up to date.
        const auto read = xlsx::readWorkbook(large);
        QVERIFY(read.ok());
        auto package = ooxml::Package::open(large);
        QVERIFY(package.ok());
        // The capacity of this buffer goes into the bound, not its size, because the allocated
        // bytes are what occupies memory.
        const auto part = package->read("xl/worksheets/sheet1.xml");
        QVERIFY(part.ok());
        // Room for one large workbook while it is read (its file, its part as the reader holds
        // it, and its cells) and half of its cells once more: not for two.
        const qint64 bound = read->memoryBytes * 3 / 2 + large.size() + part->capacity() + 4096;
        // Repeats the steps of Session::openFiles, which has no parameter for a bound. If the
        // cells of one workbook took 8 MB, the bound would leave 12 MB for cells, while two such
        // workbooks need 16.
        const auto openComparison = [&](const QByteArray& earlier, const QByteArray& later) {
            const QString oldFile = session.write(QStringLiteral("old.xlsx"), earlier);
            const QString newFile = session.write(QStringLiteral("new.xlsx"), later);
            auto* screen = new ExcelCompareScreen(*session.app, session.info(oldFile, newFile, QStringLiteral("xlsx")), nullptr, bound);
            session.app->pushScreen(screen);
            if (!QTest::qWaitFor([screen] { return screen->state() != CompareScreen::State::Working; }, 20'000))
                qWarning("the comparison did not finish");
            return screen;
        };

        // Shows first that the bound suffices for one large workbook. Without this check, the
        // failure below could come from a bound too small for even one.
        CompareScreen* one = openComparison(large, small);
        QVERIFY2(one->state() == CompareScreen::State::Shown, qPrintable(one->errorText()));
        CompareScreen* two = openComparison(large, large);
        // The same large file passed a moment ago, so the refusal comes from counting both
        // workbooks together.
        QCOMPARE(two->state(), CompareScreen::State::Failed);
        QVERIFY2(two->errorText().startsWith(QStringLiteral("Error: The workbook is too large to read")), qPrintable(two->errorText()));
    }

    void unreadableCopiesShowTheReadersError_data()
    {
        // The kind is stored as an int and cast back to Kind in the test, which spares the enum a
        // meta-type of its own.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("message");
        // The byte E9 announces a three-byte character in UTF-8, but a blank follows, so the text
        // cannot be decoded.
        const QByteArray notUtf8("caf\xe9 au lait");
        // The last column is a word the error must contain, whatever its case; the rest of the
        // wording stays free.
        QTest::newRow("txt not UTF-8") << int(Kind::Txt) << notUtf8 << QStringLiteral("UTF-8");
        QTest::newRow("csv not UTF-8") << int(Kind::Csv) << notUtf8 << QStringLiteral("UTF-8");
        QTest::newRow("docx not a ZIP") << int(Kind::Doc) << QByteArray("\xd0\xcf\x11\xe0 old binary format")
                                        << QStringLiteral("ZIP");
        // The ZIP itself opens, so this row gets past the package and fails on the unclosed
        // elements inside.
        QTest::newRow("docx not XML") << int(Kind::Doc)
                                      << test::makeZip({{"word/document.xml", "<w:document><w:body>"}})
                                      << QStringLiteral("XML");
        QTest::newRow("xlsx not a ZIP") << int(Kind::Excel) << QByteArray("\xd0\xcf\x11\xe0 old binary format")
                                        << QStringLiteral("ZIP");
    }
    void unreadableCopiesShowTheReadersError()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, bad);
        QFETCH(QString, message);
        Session session;
        // The earlier copy is readable and just the later one is bad, so the error has to come
        // from the second file. Text and CSV share the same good content.
        const QByteArray good = kind == int(Kind::Doc) ? docx({"text"}) : kind == int(Kind::Excel) ? xlsxFile({{"A", {{"1"}}}}) : "text";
        CompareScreen* screen = session.open(Kind(kind), good, bad);
        QCOMPARE(screen->state(), CompareScreen::State::Failed);
        QVERIFY2(screen->errorText().startsWith(QStringLiteral("Error: ")), qPrintable(screen->errorText()));
        QVERIFY2(screen->errorText().contains(message, Qt::CaseInsensitive), qPrintable(screen->errorText()));
        // Asks whether the label is hidden within the screen, which also works when the window
        // itself is not on display.
        QVERIFY(screen->findChild<QLabel*>(QStringLiteral("error"))->isVisibleTo(screen));
    }

    void missingCopyShowsTheReadingError()
    {
        Session session;
        // A path inside the folder that is not written, so the failure comes from opening the file
        // and not from its content.
        const QString missing = session.folder.filePath(QStringLiteral("gone.txt"));
        CompareScreen* screen = session.openFiles(Kind::Txt, session.write(QStringLiteral("old.txt"), "x"), missing);
        QCOMPARE(screen->state(), CompareScreen::State::Failed);
        // The message names the file without its folder. What follows the name is left open.
        QVERIFY2(screen->errorText().startsWith(QStringLiteral("Error: cannot read gone.txt")), qPrintable(screen->errorText()));
    }

    void screenLeftWhileWorkingIsNotTouchedAfterwards()
    {
        Session session;
        QByteArray text;
        // Enough lines to keep the worker busy, so that the screen can be left before the
        // comparison is over.
        for (int i = 0; i < 40'000; ++i)
            text += "line " + QByteArray::number(i) + "\n";
        const QString oldFile = session.write(QStringLiteral("old.txt"), text);
        const QString newFile = session.write(QStringLiteral("new.txt"), text + "more\n");
        // A QPointer turns null when the screen is deleted, so the test can ask about it without
        // touching freed memory.
        QPointer<CompareScreen> screen = new TxtCompareScreen(*session.app, session.info(oldFile, newFile, QStringLiteral("txt")));
        session.app->pushScreen(screen);
        QCOMPARE(screen->state(), CompareScreen::State::Working);
        session.app->popScreen();
        // Keeps processing events until the pointer clears, which gives a deferred deletion the
        // chance to run.
        QTRY_VERIFY(screen.isNull());
        // The worker finishes against a screen that is gone; nothing may reach it.
        QThreadPool::globalInstance()->waitForDone(20'000);
        // Delivers what the worker posted before it ended; the wait after it catches later events.
        // There is no check here: a call into the deleted screen would show as a crash.
        QCoreApplication::processEvents();
        QTest::qWait(50);
    }

    void largeTextIsShownAndScrolls()
    {
        Session session;
        // About 5 MB: many lines with a few scattered edits.
        QByteArray earlier;
        for (int i = 0; i < 80'000; ++i)
            earlier += "Line " + QByteArray::number(i) + " of a long document, with some words to compare.\n";
        QByteArray later = earlier;
        // Matches one line, as the number occurs once, so the edit lies in the middle of a long
        // unchanged text.
        later.replace("Line 40000 ", "Row 40000 ");
        later += "The end.\n";
        CompareScreen* screen = session.open(Kind::Txt, earlier, later);
        QCOMPARE(screen->state(), CompareScreen::State::Shown);
        // A lower bound only: an edit with unchanged text on both sides already gives three spans,
        // and their exact split is not the subject.
        QVERIFY(screen->spans().size() >= 3);
        QPlainTextEdit* body = screen->bodyView();
        QScrollBar* bar = body->verticalScrollBar();
        // The range of the bar can lag behind the text, so the check is retried. A maximum of 0
        // would mean there is nothing to scroll.
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        // Fails if the range still grows once the end is reached, for then the bar would no longer
        // stand at the bottom.
        QCOMPARE(bar->value(), bar->maximum());
        // The blank after the line feed is the one that closes an inserted span.
        QVERIFY(body->document()->toPlainText().endsWith(QStringLiteral("The end.\n ")));
    }
};

// Creates the application object and runs the private slots as tests. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(CompareScreensTest)
#include "CompareScreensTest.moc"
