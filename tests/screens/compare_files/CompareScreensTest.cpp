// The four comparison screens on real widgets under the offscreen platform, each opened on files
// the test writes: the heading, the spans' texts and their colours, weights and lines through,
// and the error shown for a copy that cannot be read.
#include "screens/compare_files/CSVCompareScreen.h"
#include "screens/compare_files/DocCompareScreen.h"
#include "screens/compare_files/ExcelCompareScreen.h"
#include "screens/compare_files/TxtCompareScreen.h"
#include "lib/docx/OfficePackage.h"
#include "lib/xlsx/WorkbookReader.h"
#include "documents/compare/SideBySide.h"
#include "screens/compare_files/SheetGridModel.h"
#include "screens/compare_files/SideBySideView.h"

#include "app/Theme.h"
#include "tests/lib/ZipFixture.h"
#include "tests/support/ScriptedPlatform.h"

#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTableView>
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

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

using namespace bx;
using Style = StyledSpan::Style;

namespace {

/// What a reader sees of a stretch of the body: its text and how it is drawn.
struct Piece
{
    // Text is compared exactly, line feeds and the blank after a changed run included; only
    // withoutLineBreaks takes anything out.
    QString text;
    QColor colour;
    bool bold = false;
    bool struck = false;

    // Two pieces are equal only if text, colour, weight and line through all agree, so a right
    // text in a wrong style fails a comparison of lists.
    friend bool operator==(const Piece&, const Piece&) = default;
};

// Lets qWarning in showsPieces print whole lists of pieces when a comparison fails.
QDebug operator<<(QDebug debug, const Piece& piece)
{
    return debug << "Piece(" << piece.text << piece.colour.name() << (piece.bold ? "bold" : "regular")
                 << (piece.struck ? "struck" : "") << ")";
}

// The expected colours stand here as plain values, not taken from Theme, so a change to what the
// screens draw fails the tests until these are changed as well.
const QColor Black(Qt::black);
const QColor Teal(0x0D, 0x94, 0x88);
const QColor Red(0xD4, 0x0D, 0x3A);
const QColor Blue(0x0D, 0x4A, 0xD4);

Piece equal(const QString& text) { return {text, Black, false, false}; }
Piece inserted(const QString& text) { return {text, Teal, true, false}; }
Piece deleted(const QString& text) { return {text, Red, true, true}; }
// This is the look of Style::Refusal, not of Style::Notice: spanPieces turns a Notice span into a
// black, regular piece and only a Refusal span into this blue one.
Piece notice(const QString& text) { return {text, Blue, false, false}; }

// Appends so that a list has one form only: empty text adds nothing, and text styled like the last
// piece is joined to it. Black "a" followed by black "b" gives the single piece "ab". Both the
// found and the expected lists are built through here, so how a screen cuts its text into spans or
// fragments makes no difference.
void appendPiece(QList<Piece>& pieces, Piece piece)
{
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
    // Each line of the document is a block of its own, so line feeds never turn up in fragment
    // text and are lost just by walking the blocks.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A fragment is a stretch of one character format. Neighbouring fragments may still look
        // alike here, as when they differ only in a link, and appendPiece joins those.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            // Text with no foreground set reads as black, the colour of a default brush, so plain
            // text equals the Black used by equal().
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
    // Each piece is copied because its text is cut. A piece that was only "\n" becomes empty and
    // is dropped, and its neighbours then join if they look alike, just as they do when the drawn
    // fragments are collected.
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
        // Equal and Notice share one look, so a notice next to unchanged text becomes one piece
        // with it. The workbook test depends on this: the sheet counts and the first sheet's text
        // are expected as a single piece.
        case Style::Equal:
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

// Both versions of a comparison get the same case and name, so only the id and the publishing time
// tell them apart.
BXVersion version(const QString& id, const QDateTime& published)
{
    BXVersion v;
    v.versionId = id;
    v.caseId = QStringLiteral("case1");
    v.published = Timestamp::fromDateTime(published);
    v.name = QStringLiteral("Ann Smith");
    return v;
}

// The name and the extension are kept apart; the heading test expects them joined as "Quarterly
// report.txt".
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
    // Every run is marked bold, so a test that expects regular black text also shows that the
    // document's own formatting is ignored. The preserve attribute keeps blanks at the ends of a
    // paragraph, and escaping keeps characters such as & from breaking the XML.
    QByteArray body;
    for (const QString& paragraph : paragraphs)
        body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + paragraph.toHtmlEscaped().toUtf8()
            + "</w:t></w:r></w:p>";
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                           "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
        + body + "</w:body></w:document>";
    // Just two parts are written, with no relationships part, so the reader has to manage without
    // one.
    return test::makeZip({{"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
                          {"word/document.xml", xml}});
}

struct SheetData
{
    QString name;
    QList<QStringList> rows; // inline strings; "" leaves the cell out
};

// Builds the smallest workbook the tests need. The loop writes one part per sheet and gathers the
// sheet list and the relationships on the way; the parts that hold those two are closed and added
// after it, when every sheet is known.
QByteArray xlsxFile(const QList<SheetData>& sheets)
{
    const QByteArray main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const QByteArray relType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    QByteArray workbook = "<workbook xmlns=\"" + main
        + "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
    QByteArray rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    std::vector<test::ZipEntry> entries;
    for (qsizetype i = 0; i < sheets.size(); ++i) {
        // One number, counted from 1, ties a sheet together: it is the sheetId, the relationship
        // id in both the workbook and its relationships, and part of the file name. Sheet 0 of the
        // list becomes rId1 and sheet1.xml.
        const QByteArray n = QByteArray::number(i + 1);
        workbook += "<sheet name=\"" + sheets[i].name.toUtf8() + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + relType + "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        QByteArray data;
        for (qsizetype r = 0; r < sheets[i].rows.size(); ++r) {
            data += "<row r=\"" + QByteArray::number(r + 1) + "\">";
            for (qsizetype c = 0; c < sheets[i].rows[r].size(); ++c) {
                const QString& value = sheets[i].rows[r][c];
                // Only the cell is left out; the column index still moves on, so {"x", "", "y"}
                // writes A1 and C1 and leaves a real gap at B1.
                if (value.isEmpty())
                    continue;
                // Columns are a single letter, which holds for up to 26 of them, A to Z. For r = 3
                // and c = 1 the address is B4.
                const QByteArray ref = QByteArray(1, char('A' + c)) + QByteArray::number(r + 1);
                bool number = false;
                // The conversion serves only to tell whether the text is a number; its result is
                // dropped and the text goes into the file as it was given, so "10.5" stays "10.5".
                value.toDouble(&number);
                // Text goes in as an inline string, which spares the workbook a shared strings
                // part.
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
    // The package's own relationships lead the reader to xl/workbook.xml, whose relationships in
    // turn lead to the sheets.
    entries.push_back({"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                      "<Relationship Id=\"rId1\" Type=\""
                          + relType + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
    return test::makeZip(entries);
}

// The values index the extensions arrays in open and openFiles and travel through test data as
// int, so a new kind needs its extension at the same position in both arrays.
enum class Kind { Txt, Doc, Excel, Csv };

/// A started application whose first screen is a plain page; comparison screens go on top.
struct Session
{
    // Holds every file a test writes and is removed with the session. It is declared before the
    // platform, and the destructor resets the platform first, so the application goes while its
    // files still exist.
    QTemporaryDir folder;
    std::unique_ptr<test::ScriptedPlatform> platform = std::make_unique<test::ScriptedPlatform>();
    // Set from what start returns and not deleted by the session; it stays null if the start
    // fails.
    MyApp* app = nullptr;

    Session()
    {
        // A default for all tests, so that dates don't depend on the machine. A test may set
        // another locale after the start, as the heading test does, as long as it does so before
        // it opens the screen.
        platform->systemLocale.locale = QStringLiteral("en_GB");
        auto started = platform->start([](MyApp&) { return new QWidget; });
        if (started)
            app = *started;
    }
    ~Session() { platform.reset(); }

    // Writing to a name used before replaces the file, so a second open in one session reuses
    // old.* and new.*. That is fine once the first comparison has finished. A failed write ends
    // the whole run, since no result after it would mean anything.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Both copies bear the same document name, so a message that names the document reads the same
    // for either. The times are in UTC, which lets the heading test see them turned into local
    // time.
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
        static const char* extensions[] = {"txt", "docx", "xlsx", "csv"};
        const QString extension = QString::fromLatin1(extensions[int(kind)]);
        return openFiles(kind, write(QStringLiteral("old.") + extension, earlier), write(QStringLiteral("new.") + extension, later));
    }
    // Takes paths and doesn't check them, so a test can pass one that doesn't exist and look at
    // the error that follows.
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
        // The screen belongs to the application from here on: the test that pops a screen sees it
        // deleted. Screens opened earlier in the session stay below this one.
        app->pushScreen(screen);
        // The wait runs the event loop, through which the end of the work becomes visible. After
        // 20 seconds the screen is returned anyway, still Working, so the caller's own check of
        // the state fails instead of the run hanging.
        if (!QTest::qWaitFor([screen] { return screen->state() != CompareScreen::State::Working; }, 20'000))
            qWarning("the comparison did not finish");
        return screen;
    }
};

/// The body as drawn and as kept both equal `expected`.
bool showsPieces(CompareScreen* screen, const QList<Piece>& expected)
{
    // Without this check a failed comparison would show up only as a puzzling difference of
    // pieces; here the log gets the screen's own error text.
    if (screen->state() != CompareScreen::State::Shown) {
        qWarning() << "not shown:" << screen->errorText();
        return false;
    }
    // The two lists check different things: the spans hold the exact text with its line feeds,
    // while the document shows what the view made of them. Both are compared, and each mismatch is
    // logged apart, so the log tells whether the comparison or the drawing went wrong.
    const QList<Piece> kept = spanPieces(screen->spans());
    const QList<Piece> drawn = drawnPieces(*screen->bodyView()->document());
    if (kept != expected)
        qWarning() << "kept:" << kept << "\nexpected:" << expected;
    if (drawn != withoutLineBreaks(expected))
        qWarning() << "drawn:" << drawn << "\nexpected:" << withoutLineBreaks(expected);
    return kept == expected && drawn == withoutLineBreaks(expected);
}

/// A change as a short line: its kind, its place as the list shows it, and for moves where it
/// came from, so a failed comparison shows readable lists.
QString describe(const CompareScreen& screen, const Change& change)
{
    // Indexed by the value of Change::Kind, so the order must follow that enum. A kind added or
    // moved there without the same change here gives wrong names or reads past the end.
    static const char* kinds[] = {"inserted", "deleted", "replaced", "moved", "cell", "rows inserted", "rows deleted",
                                  "sheet added", "sheet removed", "sheet renamed"};
    QString text = QString::fromLatin1(kinds[int(change.kind)]) + QLatin1Char(' ') + screen.placeText(change);
    if (change.kind == Change::Kind::Moved)
        text += QStringLiteral(" from %1").arg(change.movedFrom);
    // Only cell changes carry their texts in the line. Other kinds show only the place, so tests
    // that care about their excerpts read the entries of the change list instead.
    if (change.kind == Change::Kind::CellChanged)
        text += QStringLiteral(" %1 -> %2").arg(change.earlierExcerpt, change.laterExcerpt);
    return text;
}

QStringList described(const CompareScreen* screen)
{
    QStringList lines;
    for (const Change& change : screen->changes())
        lines.append(describe(*screen, change));
    // Set SHOW_CHANGES in the environment to print the lines and the spans of every comparison
    // that is described, also when the test passes.
    if (qEnvironmentVariableIsSet("SHOW_CHANGES"))
        qWarning() << lines << spanPieces(screen->spans());
    return lines;
}

/// Every non-empty line of text of a PDF file, page by page; pages are separated by "<page>".
QStringList pdfLines(const QString& path)
{
    // The loader hands over a pointer the caller owns, null if the file can't be read as a PDF.
    // That case comes back as a line of its own, so the test's message shows it.
    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.toStdString()));
    if (!document)
        return {QStringLiteral("<not a PDF>")};
    QStringList lines;
    for (int i = 0; i < document->pages(); ++i) {
        // The mark stands between pages, not before the first: a document of three pages holds two
        // marks, and everything before the first mark is page one.
        if (i > 0)
            lines.append(QStringLiteral("<page>"));
        std::unique_ptr<poppler::page> page(document->create_page(i));
        // The empty rectangle stands for the whole page. Raw order gives the text in the order it
        // was drawn rather than laid out by position.
        const auto utf8 = page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
        // A CJK face maps some glyphs to compatibility characters as well (the Kangxi radical
        // for 行, say); the compatibility form reads them back as the characters drawn.
        const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).normalized(QString::NormalizationForm_KC);
        for (const QString& line : text.split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                lines.append(line.trimmed());
    }
    return lines;
}

/// Two columns of a side-by-side view as rows "left | right", a missing side as "-".
QStringList sideRows(const QList<compare::SideRow>& rows)
{
    QStringList out;
    for (const compare::SideRow& row : rows) {
        // A side that is there but empty gives "" and a missing one gives "-", so a blank line can
        // be told from a gap. Changed pieces stand in brackets: "keep the [cat] here".
        const auto side = [](bool present, const QList<compare::SidePiece>& pieces) {
            if (!present)
                return QStringLiteral("-");
            QString text;
            for (const compare::SidePiece& piece : pieces)
                text += piece.changed ? QLatin1Char('[') + piece.text + QLatin1Char(']') : piece.text;
            return text;
        };
        out.append(side(row.leftPresent, row.left) + QStringLiteral(" | ") + side(row.rightPresent, row.right));
    }
    return out;
}

} // namespace

// Lets QFETCH and addColumn carry the list in a QVariant. The macro has to stand in the global
// namespace, outside the unnamed one that holds Piece.
Q_DECLARE_METATYPE(QList<Piece>)

class CompareScreensTest : public QObject
{
    Q_OBJECT

private slots:
    // Sends the standard locations to test folders before any session starts, so the user's own
    // settings and data are neither read nor changed.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void headingNamesTheDocumentAndLocalTimesWithTheSystemsMonthNames()
    {
        Session session;
        // Interface in English, regional setting German: months come out in German.
        session.platform->systemLocale.locale = QStringLiteral("de_DE");
        // Two equal texts still end in Shown, with a full heading; having no differences is not an
        // error.
        CompareScreen* screen = session.open(Kind::Txt, "same", "same");
        QCOMPARE(screen->state(), CompareScreen::State::Shown);
        // TZ is Europe/Berlin: 09:05 UTC in March is 10:05, 17:45 UTC in November is 18:45.
        QCOMPARE(screen->headingText(),
                 QStringLiteral("\nComparing versions of Quarterly report.txt published on\nOlder version: 4 März 2024, "
                                "10:05\nNewer version: 21 November 2024, 18:45"));
        auto* heading = screen->findChild<QLabel*>(QStringLiteral("heading"));
        QCOMPARE(heading->palette().color(QPalette::WindowText), Theme::BrandPurple);
        // Tested as a flag, since the alignment may hold a vertical part too.
        QVERIFY(heading->alignment() & Qt::AlignHCenter);
        QCOMPARE(session.app->currentScreen(), screen);

        // The back action returns to the page below.
        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("back")), Qt::LeftButton);
        // Only the address is compared. The old screen may already be deleted at this point, so it
        // must not be used through the pointer.
        QVERIFY(session.app->currentScreen() != screen);
    }

    void textDifferences_data()
    {
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<QByteArray>("later");
        QTest::addColumn<QList<Piece>>("expected");

        QTest::newRow("identical") << QByteArray("one\ttwo\nthree") << QByteArray("one\ttwo\nthree")
                                   << QList<Piece>{equal("one\ttwo\nthree")};
        // Nothing on either side leaves no spans at all, not one empty span.
        QTest::newRow("both empty") << QByteArray() << QByteArray() << QList<Piece>{};
        // A changed run is followed by one added blank, which is why the expected text is "all
        // new\n " and not "all new\n". After a line feed that blank starts the next line.
        QTest::newRow("empty earlier") << QByteArray() << QByteArray("all new\n")
                                       << QList<Piece>{inserted("all new\n ")};
        // The blanks after "cat" and "dog" are the added ones; the document's own blank opens the
        // unchanged " sat on the mat.". Two blanks in a row after "dog" are therefore right.
        QTest::newRow("word replaced") << QByteArray("The cat sat on the mat.") << QByteArray("The dog sat on the mat.")
                                       << QList<Piece>{equal("The "), deleted("cat "), inserted("dog "),
                                                       equal(" sat on the mat.")};
        QTest::newRow("lines appended") << QByteArray("first line\nsecond line\n")
                                        << QByteArray("first line\nsecond line\nthird line\nfourth line\n")
                                        << QList<Piece>{equal("first line\nsecond line\n"),
                                                        inserted("third line\nfourth line\n ")};
        // Checks that characters outside ASCII are compared as whole characters and not as bytes.
        QTest::newRow("non-Latin") << QByteArray("Grüße, 東京") << QByteArray("Grüße, 大阪")
                                   << QList<Piece>{equal("Grüße, "), deleted("東京 "), inserted("大阪 ")};
    }
    void textDifferences()
    {
        QFETCH(QByteArray, earlier);
        QFETCH(QByteArray, later);
        QFETCH(QList<Piece>, expected);
        // Each row gets its own application and folder, so no state is carried from one row to the
        // next.
        Session session;
        QVERIFY(showsPieces(session.open(Kind::Txt, earlier, later), expected));
    }

    void docxComparesParagraphTextOnly()
    {
        Session session;
        // A new paragraph in the middle: one teal run ending with a line feed, its blank
        // starting the next line; the bold formatting of every run plays no part.
        CompareScreen* screen = session.open(Kind::Doc, docx({"Alpha", "Gamma"}), docx({"Alpha", "Beta", "Gamma"}));
        QVERIFY(showsPieces(screen, {equal("Alpha\n"), inserted("Beta\n "), equal("Gamma")}));
    }

    void csvIgnoresQuotingAndNumberForms()
    {
        Session session;
        // The copies differ in which fields are quoted and in 1.50 against 1.5. Both are read to
        // the same values, so the result is one unchanged piece that shows 1.5.
        CompareScreen* same = session.open(Kind::Csv, "name,price\r\n\"pen\",1.50\r\n", "\"name\",price\r\npen,1.5\r\n");
        // In the text that is compared, a record begins with a line feed and each field ends with
        // a tab.
        QVERIFY(showsPieces(same, {equal("\nname\tprice\t\npen\t1.5\t")}));

        CompareScreen* appended = session.open(Kind::Csv, "a,b\r\n", "a,b\r\nc,d\r\n");
        // The new record is one inserted run, from its leading line feed to its last tab, with the
        // added blank after it.
        QVERIFY(showsPieces(appended, {equal("\na\tb\t"), inserted("\nc\td\t ")}));
    }

    void workbookSheetBySheet()
    {
        Session session;
        // Expected texts are put together from the application's own translations, so a changed
        // wording doesn't break the test, but a changed arrangement does.
        const QString label = session.app->translate(u"sheetName");
        const QString counts = QStringLiteral("2 %1 2 %2\n").arg(session.app->translate(u"oldSheetsNumber"),
                                                                session.app->translate(u"newSheetsNumber"));
        // "Prices": 10 becomes 10.5. "Notes" is renamed, so it cannot be compared.
        const QByteArray earlier = xlsxFile({{"Prices", {{"Item", "Price"}, {"Pen", "10"}}}, {"Notes", {{"x"}}}});
        const QByteArray later = xlsxFile({{"Prices", {{"Item", "Price"}, {"Pen", "10.5"}}}, {"Remarks", {{"x"}}}});
        CompareScreen* screen = session.open(Kind::Excel, earlier, later);
        // The refusal names the sheet as the earlier copy has it, and then the document in which
        // it wasn't found.
        const QString refusal = QStringLiteral("\n\n 'Notes' %1 'Quarterly report.xlsx'. %2\n")
                                    .arg(session.app->translate(u"doesNotExists"), session.app->translate(u"comparisonNotPossible"));
        // Differences go below whole cells: "10" stays unchanged, only ".5" is inserted with its
        // added blank, and the tab that ends the cell is unchanged again. The first piece starts
        // with the counts because a notice looks like unchanged text.
        QVERIFY(showsPieces(screen, {equal(counts + QStringLiteral("\n\n%1 Prices\n\n\nItem\tPrice\t\nPen\t10").arg(label)),
                                     inserted(".5 "), equal("\t"), notice(refusal)}));

        // More sheets in the later copy: the counts and one notice, nothing compared.
        CompareScreen* more = session.open(Kind::Excel, xlsxFile({{"A", {{"1"}}}}), xlsxFile({{"A", {{"2"}}}, {"B", {{"3"}}}}));
        QVERIFY(showsPieces(more, {equal(QStringLiteral("1 %1 2 %2\n").arg(session.app->translate(u"oldSheetsNumber"),
                                                                            session.app->translate(u"newSheetsNumber"))),
                                   notice(QLatin1Char('\n') + session.app->translate(u"unequalSheets") + QLatin1Char('\n'))}));
    }

    void oneMemoryBoundCoversBothWorkbooksOfAComparison()
    {
        Session session;
        // 50,000 numbers: their cells take several times the bytes of the part that holds them.
        QList<QStringList> rows;
        // Every value is a different number, from 0 to 49999, so no text is repeated among the
        // cells.
        for (int r = 0; r < 5000; ++r) {
            QStringList row;
            for (int c = 0; c < 10; ++c)
                row.append(QString::number(r * 10 + c));
            rows.append(row);
        }
        const QByteArray large = xlsxFile({{"A", rows}});
        const QByteArray small = xlsxFile({{"A", {{"1"}}}});
        // Read once outside any screen to learn how many bytes the cells take. The bound is worked
        // out from this figure and not fixed, so it follows a change in how cells are stored.
        const auto read = xlsx::readWorkbook(large);
        QVERIFY(read.ok());
        // The sheet part is unpacked separately because its buffer counts while the workbook is
        // read. The bound uses its capacity, which can be more than its size.
        auto package = ooxml::Package::open(large);
        QVERIFY(package.ok());
        const auto part = package->read("xl/worksheets/sheet1.xml");
        QVERIFY(part.ok());
        // Room for one large workbook while it is read (its file, its part as the reader holds
        // it, and its cells) and half of its cells once more: not for two.
        const qint64 bound = read->memoryBytes * 3 / 2 + large.size() + part->capacity() + 4096;
        // Builds the screen directly, since only here is the memory bound passed to the
        // constructor; the wait is the same as in openFiles.
        const auto openComparison = [&](const QByteArray& earlier, const QByteArray& later) {
            const QString oldFile = session.write(QStringLiteral("old.xlsx"), earlier);
            const QString newFile = session.write(QStringLiteral("new.xlsx"), later);
            auto* screen = new ExcelCompareScreen(*session.app, session.info(oldFile, newFile, QStringLiteral("xlsx")), nullptr, bound);
            session.app->pushScreen(screen);
            if (!QTest::qWaitFor([screen] { return screen->state() != CompareScreen::State::Working; }, 20'000))
                qWarning("the comparison did not finish");
            return screen;
        };

        // This has to pass first: it shows that one large workbook fits within the bound, so the
        // failure below can come only from adding up the two copies.
        CompareScreen* one = openComparison(large, small);
        QVERIFY2(one->state() == CompareScreen::State::Shown, qPrintable(one->errorText()));
        // With M bytes of cells per copy, the bound allows 1.5 M, one file, one part and 4096
        // bytes. The second read needs its own M, file and part on top of the first copy's M,
        // which is 2 M. That is over the bound as soon as half of M exceeds 4096.
        CompareScreen* two = openComparison(large, large);
        QCOMPARE(two->state(), CompareScreen::State::Failed);
        QVERIFY2(two->errorText().startsWith(QStringLiteral("Error: The workbook is too large to read")), qPrintable(two->errorText()));
    }

    void unreadableCopiesShowTheReadersError_data()
    {
        // The kind is stored as an int and cast back in the test, which saves registering the enum
        // as a meta type.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("message");
        // The byte E9 would have to be followed by two continuation bytes in UTF-8. Here a blank
        // follows, so the text is not valid.
        const QByteArray notUtf8("caf\xe9 au lait");
        QTest::newRow("txt not UTF-8") << int(Kind::Txt) << notUtf8 << QStringLiteral("UTF-8");
        QTest::newRow("csv not UTF-8") << int(Kind::Csv) << notUtf8 << QStringLiteral("UTF-8");
        QTest::newRow("docx not a ZIP") << int(Kind::Doc) << QByteArray("\xd0\xcf\x11\xe0 old binary format")
                                        << QStringLiteral("ZIP");
        // A sound ZIP whose document part has elements left open, so the unpacking works and the
        // XML reader is the one to fail.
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
        // The older copy is a valid file of the same kind, so the error can come only from the
        // newer one.
        const QByteArray good = kind == int(Kind::Doc) ? docx({"text"}) : kind == int(Kind::Excel) ? xlsxFile({{"A", {{"1"}}}}) : "text";
        CompareScreen* screen = session.open(Kind(kind), good, bad);
        QCOMPARE(screen->state(), CompareScreen::State::Failed);
        QVERIFY2(screen->errorText().startsWith(QStringLiteral("Error: ")), qPrintable(screen->errorText()));
        // Only a word of the message is looked for, in any case, so its wording can change as long
        // as it still names the format.
        QVERIFY2(screen->errorText().contains(message, Qt::CaseInsensitive), qPrintable(screen->errorText()));
        // Asks whether the label would be visible within the screen, which doesn't depend on the
        // window itself being shown.
        QVERIFY(screen->findChild<QLabel*>(QStringLiteral("error"))->isVisibleTo(screen));
    }

    void missingCopyShowsTheReadingError()
    {
        Session session;
        // Only the path is made; nothing is written there.
        const QString missing = session.folder.filePath(QStringLiteral("gone.txt"));
        CompareScreen* screen = session.openFiles(Kind::Txt, session.write(QStringLiteral("old.txt"), "x"), missing);
        QCOMPARE(screen->state(), CompareScreen::State::Failed);
        // The message gives the bare file name and not the path to the temporary folder.
        QVERIFY2(screen->errorText().startsWith(QStringLiteral("Error: cannot read gone.txt")), qPrintable(screen->errorText()));
    }

    void screenLeftWhileWorkingIsNotTouchedAfterwards()
    {
        Session session;
        QByteArray text;
        // 40,000 lines give the worker enough to do that the screen can be left before the work
        // ends.
        for (int i = 0; i < 40'000; ++i)
            text += "line " + QByteArray::number(i) + "\n";
        const QString oldFile = session.write(QStringLiteral("old.txt"), text);
        const QString newFile = session.write(QStringLiteral("new.txt"), text + "more\n");
        // The guarded pointer becomes null when the screen is deleted, so the test can see that
        // without touching freed memory.
        QPointer<CompareScreen> screen = new TxtCompareScreen(*session.app, session.info(oldFile, newFile, QStringLiteral("txt")));
        session.app->pushScreen(screen);
        // Checked right after the push, before the test runs the event loop. If the state were no
        // longer Working, the rest would prove nothing.
        QCOMPARE(screen->state(), CompareScreen::State::Working);
        session.app->popScreen();
        // Repeats the check while events run, as the deletion need not happen within popScreen
        // itself.
        QTRY_VERIFY(screen.isNull());
        // The worker finishes against a screen that is gone; nothing may reach it.
        QThreadPool::globalInstance()->waitForDone(20'000);
        // Delivers what the worker may have queued on its way out, and the short wait below
        // catches anything that comes later. There is no check here: the test passes if none of
        // this crashes.
        QCoreApplication::processEvents();
        QTest::qWait(50);
    }

    // ---- Change list, navigation, side by side, cells, moves, redline

    void textChangeListNamesLinesAndCounts()
    {
        Session session;
        CompareScreen* screen = session.open(
            Kind::Txt,
            "alpha one\nbravo two\ncharlie three\ndelta four\necho five\nfoxtrot six\ngolf seven\nhotel eight\n",
            "alpha one\nbravo two\ncharlie THREE\ndelta four\necho five\ngolf seven\nhotel eight\nindia nine\n");
        QCOMPARE(described(screen), (QStringList{"replaced line 3", "deleted line 6", "inserted line 8"}));
        // Kinds that didn't occur are left out of the totals, so there is no entry for moves.
        QCOMPARE(screen->findChild<QLabel*>("totals")->text(),
                 QStringLiteral("Changes: 3 \u00B7 Insertions: 1 \u00B7 Deletions: 1 \u00B7 Replacements: 1"));
        auto* list = screen->findChild<QListWidget*>("changeList");
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(0)->text(), QStringLiteral("line 3 \u2013 \u201Cthree\u201D \u2192 \u201CTHREE\u201D"));
        QCOMPARE(list->item(1)->text(), QStringLiteral("line 6 \u2013 deleted: \u201Cfoxtrot six\u201D"));
        // The inline body is still the plain comparison.
        QVERIFY(showsPieces(screen, {equal("alpha one\nbravo two\ncharlie "), deleted("three "), inserted("THREE "),
                                     equal("\ndelta four\necho five\n"), deleted("foxtrot six\n "),
                                     equal("golf seven\nhotel eight\n"), inserted("india nine\n ")}));
    }

    void docxChangesAreNumberedByParagraph()
    {
        Session session;
        // A paragraph inserted after the first and the fourth (now fifth) one changed.
        CompareScreen* screen = session.open(Kind::Doc, docx({"Title", "Scope of work", "Fees", "Payment within 30 days", "Signatures"}),
                                             docx({"Title", "Definitions apply", "Scope of work", "Fees", "Payment within 14 days", "Signatures"}));
        // The changed paragraph was the fourth and is reported as 5, its place in the newer copy.
        QCOMPARE(described(screen), (QStringList{"inserted paragraph 2", "replaced paragraph 5"}));
    }

    void workbookInsertedRowAboveChangedCellsIsOneRowAndTheRealCells()
    {
        Session session;
        // The sheet Notes here and Remarks in the later copy hold the same cells, and the pair is
        // expected as one rename, not as a sheet removed and another added.
        const QByteArray earlier = xlsxFile({{"Prices", {{"Item", "Price", "Stock"}, {"Apple", "10", "5"}, {"Pear", "20", "7"}, {"Plum", "30", "9"}}},
                                             {"Notes", {{"checked by Ann"}, {"valid until May"}}}});
        const QByteArray later = xlsxFile({{"Prices", {{"Item", "Price", "Stock"}, {"Apple", "10", "5"}, {"Kiwi", "15", "3"}, {"Pear", "25", "7"}, {"Plum", "30", "8"}}},
                                           {"Remarks", {{"checked by Ann"}, {"valid until May"}}}});
        CompareScreen* screen = session.open(Kind::Excel, earlier, later);
        QCOMPARE(screen->state(), CompareScreen::State::Shown);
        // Addresses are those of the newer copy. With Kiwi inserted as row 3, Pear moves from row
        // 3 to 4 and Plum from 4 to 5, so their changes are B4 and C5. Comparing row by row
        // without aligning would report nearly every cell below Apple as changed.
        QCOMPARE(described(screen), (QStringList{"rows inserted Prices!3:3", "cell Prices!B4 20 -> 25", "cell Prices!C5 9 -> 8",
                                                 "sheet renamed Notes \u2192 Remarks"}));
        QCOMPARE(screen->findChild<QLabel*>("totals")->text(),
                 QStringLiteral("Changes: 4 \u00B7 Changed cells: 2 \u00B7 Inserted rows: 1 \u00B7 Sheet changes: 1"));
        // The sheet-count line and the Part's notice for the renamed sheet stay in the inline body.
        QCOMPARE(screen->spans().front().style, Style::Notice);
        QVERIFY(screen->spans().back().style == Style::Refusal);
        // A cell change points at its spans in the inline body: the "0" of Pear's "20" replaced
        // by the "5" of "25".
        const Change& cell = screen->changes()[1];
        // Span 0 is the line with the sheet counts, so a cell's spans can't start there.
        QVERIFY(cell.firstSpan > 0);
        QString shown;
        // The spans of a change are a run of neighbours, from firstSpan up to but not including
        // firstSpan + spanCount.
        for (qsizetype i = cell.firstSpan; i < cell.firstSpan + cell.spanCount; ++i)
            shown += screen->spans()[i].text;
        QVERIFY2(shown.contains(u'0') && shown.contains(u'5'), qPrintable(shown));

        // The grid: rows aligned, the inserted row tinted on the right and missing on the left,
        // the changed cell tinted on both sides.
        screen->setSideBySide(true);
        SideBySideView* side = screen->sideBySideView();
        // The view need not be built when setSideBySide returns, so the grids are not touched
        // before this holds.
        QTRY_VERIFY(side->isBuilt());
        // A renamed sheet shares one tab with its counterpart; two separate tabs for it would make
        // three.
        QCOMPARE(side->sheetTabs()->count(), 2);
        QAbstractItemModel* left = side->olderGrid()->model();
        QAbstractItemModel* right = side->newerGrid()->model();
        // The older sheet has four rows; the fifth is the gap that stands opposite Kiwi and keeps
        // the rows below it level.
        QCOMPARE(left->rowCount(), 5);
        QCOMPARE(right->data(right->index(2, 0)).toString(), QStringLiteral("Kiwi"));
        QCOMPARE(right->data(right->index(2, 0), Qt::BackgroundRole).value<QBrush>().color(), SheetGridModel::InsertedRow);
        QCOMPARE(left->data(left->index(2, 0), Qt::BackgroundRole).value<QBrush>().color(), SheetGridModel::MissingRow);
        QCOMPARE(left->data(left->index(3, 1)).toString(), QStringLiteral("20"));
        QCOMPARE(right->data(right->index(3, 1), Qt::BackgroundRole).value<QBrush>().color(), SheetGridModel::ChangedCell);
        // Row headers show each copy's own numbering. Grid row 3, counted from 0, is Pear: row 3
        // in the older sheet, and row 4 in the newer one because of Kiwi.
        QCOMPARE(left->headerData(3, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("3"));
        QCOMPARE(right->headerData(3, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("4"));
        // Going to the cell selects it in both grids.
        screen->goToChange(2);
        // Change 2, counted from 0, is C5. Its column is 2, and grid row 4 is sheet row 5, since
        // the newer side has no gaps here.
        QCOMPARE(side->newerGrid()->currentIndex(), right->index(4, 2));
    }

    void workbookSheetsAddedOrRemovedAreOneChangeEach()
    {
        Session session;
        CompareScreen* added = session.open(Kind::Excel, xlsxFile({{"A", {{"1", "2"}}}}),
                                            xlsxFile({{"A", {{"1", "3"}}}, {"B", {{"x"}}}}));
        // Sheet A is still compared cell by cell, although the unequal counts keep the inline body
        // from comparing anything.
        QCOMPARE(described(added), (QStringList{"cell A!B1 2 -> 3", "sheet added B"}));
        CompareScreen* removed = session.open(Kind::Excel, xlsxFile({{"A", {{"1"}}}, {"Old stock", {{"y"}}}}),
                                              xlsxFile({{"A", {{"1"}}}}));
        QCOMPARE(described(removed), (QStringList{"sheet removed Old stock"}));
    }

    void csvRecordsAlignAndCellsHaveAddresses()
    {
        Session session;
        CompareScreen* screen = session.open(Kind::Csv, "id,name,price\r\n1,Apple,10\r\n2,Pear,20\r\n4,Fig,40\r\n",
                                             "id,name,price\r\n1,Apple,10\r\n3,Kiwi,15\r\n2,Pear,25\r\n");
        QCOMPARE(described(screen), (QStringList{"rows inserted line 3", "cell C4 20 -> 25", "rows deleted line 4"}));
    }

    void nextAndPreviousStopAtTheEnds()
    {
        Session session;
        // An unchanged line between the edits keeps them three separate changes.
        const QByteArray keep = "an unchanged line between the changes\n";
        CompareScreen* screen = session.open(Kind::Txt, "one\ntwo\n" + keep + "five\n" + keep,
                                             "one\nTWO\n" + keep + "FIVE\n" + keep + "seven\n");
        QCOMPARE(screen->changes().size(), 3);
        auto* previous = screen->findChild<QToolButton*>("previousChange");
        auto* next = screen->findChild<QToolButton*>("nextChange");
        auto* position = screen->findChild<QLabel*>("changePosition");
        // The view starts at the first change, marked in the body.
        QCOMPARE(screen->currentChange(), 0);
        QCOMPARE(position->text(), QStringLiteral("change 1 of 3"));
        QVERIFY(!previous->isEnabled() && next->isEnabled());
        QCOMPARE(screen->bodyView()->extraSelections().size(), 1);
        // The mark covers the whole change, the deleted and the inserted text, each with its added
        // blank.
        QCOMPARE(screen->bodyView()->extraSelections().front().cursor.selectedText(), QStringLiteral("two TWO "));

        // Keyboard shortcuts work only in the active window, so the window is activated before the
        // first F8.
        screen->window()->activateWindow();
        QTest::keyClick(screen, Qt::Key_F8);
        QCOMPARE(screen->currentChange(), 1);
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(screen->currentChange(), 2);
        QCOMPARE(position->text(), QStringLiteral("change 3 of 3"));
        QVERIFY(!next->isEnabled());
        // F8 at the last change stays there and doesn't wrap around to the first.
        QTest::keyClick(screen, Qt::Key_F8);
        QCOMPARE(screen->currentChange(), 2);
        // Two steps lead from the last change to the first; the two further presses check that
        // stepping back stops there.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(screen, Qt::Key_F8, Qt::ShiftModifier);
        QCOMPARE(screen->currentChange(), 0);
        QVERIFY(!previous->isEnabled());

        // Clicking an entry goes there and marks it; the text cursor stands at its start.
        auto* list = screen->findChild<QListWidget*>("changeList");
        // The item's rectangle is in viewport coordinates, so the click goes to the viewport and
        // not to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QCOMPARE(screen->currentChange(), 1);
        QCOMPARE(screen->bodyView()->extraSelections().front().cursor.selectedText(), QStringLiteral("five FIVE "));
        // Both words stand on one line because the line feed after them is unchanged text and
        // comes after the whole replacement.
        QCOMPARE(screen->bodyView()->textCursor().block().text(), QStringLiteral("five FIVE "));

        // No changes: nothing to step to.
        CompareScreen* same = session.open(Kind::Txt, "same\n", "same\n");
        // The index is -1 if there are no changes, so it must be checked before it is used on
        // changes().
        QCOMPARE(same->currentChange(), -1);
        QCOMPARE(same->findChild<QLabel*>("changePosition")->text(), QStringLiteral("No changes"));
        QVERIFY(!same->findChild<QToolButton*>("nextChange")->isEnabled());
    }

    void sideBySideRowsLineUpOnUnchangedText_data()
    {
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<QByteArray>("later");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("lines inserted on the right")
            << QByteArray("a\nb\n") << QByteArray("a\nx\ny\nb\n") << QStringList{"a | a", "- | [x]", "- | [y]", "b | b"};
        // The deleted line keeps its row, with a gap on the right, so that "b" meets "b" again.
        QTest::newRow("line deleted on the left")
            << QByteArray("a\nold\nb\n") << QByteArray("a\nb\n") << QStringList{"a | a", "[old] | -", "b | b"};
        QTest::newRow("word changed inside a line")
            << QByteArray("keep the cat here\nend") << QByteArray("keep the dog here\nend")
            << QStringList{"keep the [cat] here | keep the [dog] here", "end | end"};
        // Replaced lines are paired from the top: "one" meets "single", and the two left over get
        // gaps. The row for "bottom" is level again.
        QTest::newRow("more lines replaced by fewer")
            << QByteArray("top\none\ntwo\nthree\nbottom") << QByteArray("top\nsingle\nbottom")
            << QStringList{"top | top", "[one] | [single]", "[two] | -", "[three] | -", "bottom | bottom"};
    }
    void sideBySideRowsLineUpOnUnchangedText()
    {
        QFETCH(QByteArray, earlier);
        QFETCH(QByteArray, later);
        QFETCH(QStringList, rows);
        QList<StyledSpan> spans;
        // Runs without a screen or an application. The deadline that never passes keeps the result
        // the same on a slow machine.
        compare::appendDifference(spans, QString::fromUtf8(earlier), QString::fromUtf8(later), diff::Deadline::never());
        // The changed pieces are expected without the blank that the inline body adds after them.
        QCOMPARE(sideRows(compare::sideBySideRows(spans)), rows);
    }

    void sideBySideIsRememberedAndScrollsTogether()
    {
        Session session;
        QByteArray earlier;
        for (int i = 0; i < 300; ++i)
            earlier += "line " + QByteArray::number(i) + "\n";
        QByteArray later = earlier;
        later.replace("line 150\n", "line 150\nadded A\nadded B\n");
        later.replace("line 20\n", "");
        CompareScreen* screen = session.open(Kind::Txt, earlier, later);
        // The spy is set up before the click, so the signal counts even if it comes at once.
        QSignalSpy shown(screen, &CompareScreen::sideBySideShown);
        QTest::mouseClick(screen->findChild<QToolButton*>("sideBySideToggle"), Qt::LeftButton);
        QVERIFY(shown.wait(10'000));
        QCOMPARE(session.platform->preferences.readText(compare::SideBySidePreference), std::optional<QString>("true"));
        SideBySideView* side = screen->sideBySideView();
        QVERIFY(side->isVisible());
        QCOMPARE(side->olderColumn()->document()->blockCount(), side->newerColumn()->document()->blockCount());
        // The rows after both changes line up again.
        const int rows = side->olderColumn()->document()->blockCount();
        QCOMPARE(side->olderColumn()->document()->findBlockByNumber(rows - 1).text(), QStringLiteral("line 299"));
        QCOMPARE(side->newerColumn()->document()->findBlockByNumber(rows - 1).text(), QStringLiteral("line 299"));
        side->olderColumn()->verticalScrollBar()->setValue(120);
        // Equal scroll values mean equal rows only because both columns have the same number of
        // rows.
        QCOMPARE(side->newerColumn()->verticalScrollBar()->value(), 120);
        // Stepping marks the change's row on both sides.
        screen->goToChange(1);
        QCOMPARE(side->newerColumn()->textCursor().block().text(), QStringLiteral("added A"));
        // The older side stands on the gap opposite "added A", which is an empty line.
        QCOMPARE(side->olderColumn()->textCursor().block().text(), QString());

        // The next comparison opens side by side; switching back is remembered too.
        CompareScreen* again = session.open(Kind::Txt, earlier, later);
        // The new screen was given no instruction; it takes the view from the stored preference.
        QTRY_VERIFY(again->sideBySideView()->isVisible());
        again->setSideBySide(false);
        QVERIFY(again->bodyView()->isVisible());
        QCOMPARE(session.platform->preferences.readText(compare::SideBySidePreference), std::optional<QString>("false"));
    }

    void movedParagraphIsOneMoveLinkingItsTwoPlaces()
    {
        Session session;
        const QByteArray moved = "The supplier keeps the goods insured until delivery.\n";
        const QByteArray earlier = "Intro paragraph.\n" + moved + "Prices are fixed for one year.\nPayment within 30 days.\nSigned.\n";
        const QByteArray later = "Intro paragraph.\nPrices are fixed for one year.\nPayment within 30 days.\n" + moved + "Signed.\n";
        CompareScreen* screen = session.open(Kind::Txt, earlier, later);
        QCOMPARE(described(screen), (QStringList{"moved line 4 from 2"}));
        QCOMPARE(screen->findChild<QLabel*>("totals")->text(), QStringLiteral("Changes: 1 \u00B7 Moves: 1"));
        const Change& move = screen->changes().front();
        QVERIFY(move.movedFromSpan >= 0 && move.firstSpan >= 0);
        // Drawn in brand purple at both places, struck through where it left, underlined where
        // it went, each linking to the other.
        QTextCursor from(screen->bodyView()->document());
        // A cursor reports the format of the character before it, hence the + 1: the cursor stands
        // just after the "s". The first "supplier" is the place it left, because the paragraph
        // moved down; the last one is where it went.
        from.setPosition(screen->bodyView()->document()->toPlainText().indexOf(QStringLiteral("supplier")) + 1);
        QCOMPARE(from.charFormat().foreground().color(), Theme::BrandPurple);
        QVERIFY(from.charFormat().fontStrikeOut());
        QVERIFY(from.charFormat().anchorHref().startsWith(QStringLiteral("move:")));
        QTextCursor to(screen->bodyView()->document());
        to.setPosition(screen->bodyView()->document()->toPlainText().lastIndexOf(QStringLiteral("supplier")) + 1);
        QVERIFY(to.charFormat().fontUnderline());
        // Both places carry the same link, so what a click does depends on which of the two was
        // clicked.
        QCOMPARE(to.charFormat().anchorHref(), from.charFormat().anchorHref());
        // A click on where it went goes to where it came from.
        QPlainTextEdit* body = screen->bodyView();
        // The rectangle is in viewport coordinates, which is where the click below is sent.
        const QRect at = body->cursorRect(to);
        QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, at.center());
        QVERIFY(body->textCursor().position() < to.position());
        QVERIFY(body->textCursor().block().text().contains(QStringLiteral("supplier")));
    }

    void redlineHoldsTheChangeListThenTheMarkedText()
    {
        Session session;
        // Set before the screen is opened, so its texts and the exported list come out in
        // Japanese.
        QVERIFY(session.app->setLanguage(QStringLiteral("ja")));
        CompareScreen* screen = session.open(Kind::Txt, "Lieferung in 30 Tagen.\n東京で署名。\nKeep this line.\n",
                                             "Lieferung in 14 Tagen.\n大阪で署名。\nKeep this line.\nНовая строка.\n");
        QCOMPARE(screen->state(), CompareScreen::State::Shown);
        const QString target = session.folder.filePath(QStringLiteral("redline.pdf"));
        // The answer must be waiting before the click, because the dialog is scripted and takes
        // its reply from this queue.
        session.platform->saveDialog.answers.enqueue(target);
        QSignalSpy done(screen, &CompareScreen::redlineFinished);
        QTest::mouseClick(screen->findChild<QToolButton*>("exportRedline"), Qt::LeftButton);
        QVERIFY(done.wait(20'000));
        QCOMPARE(session.platform->saveDialog.requests.size(), 1);
        QCOMPARE(session.platform->saveDialog.requests.front().proposedName, QStringLiteral("Quarterly report.pdf"));
        QCOMPARE(session.platform->saveDialog.requests.front().extension, QStringLiteral("pdf"));
        const QStringList lines = pdfLines(target);
        // Finds the end of the first page. A result of -1 means a single page or no PDF at all,
        // and 0 an empty first page; the check that follows refuses both.
        const qsizetype page = lines.indexOf(QStringLiteral("<page>"));
        QVERIFY2(page > 0, qPrintable(lines.join(u'\n')));
        const QStringList first = lines.mid(0, page);
        const QString text = lines.mid(page + 1).join(u'\n');
        // The first page: the heading, the list's title and totals in Japanese, one line per change.
        QVERIFY2(first.join(u'\n').contains(QStringLiteral("Quarterly report.txt")), qPrintable(first.join(u'\n')));
        QVERIFY2(first.contains(session.app->translate(u"changes")), qPrintable(first.join(u'\n')));
        QVERIFY2(first.join(u'\n').contains(QStringLiteral("1 行目")), qPrintable(first.join(u'\n')));
        QVERIFY(first.join(u'\n').contains(QStringLiteral("4 行目")));
        // Then the marked text, every script drawn: Latin, Japanese, Cyrillic.
        QVERIFY2(text.contains(QStringLiteral("Lieferung in")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("大阪")) && text.contains(QStringLiteral("東京")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Новая строка")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Keep this line.")));
        // The user is told about the export through the platform's messages.
        QVERIFY(session.platform->messages.shown.size() > 0);

        // A cancelled dialog writes nothing.
        QFile::remove(target);
        QTest::mouseClick(screen->findChild<QToolButton*>("exportRedline"), Qt::LeftButton);
        // The queue of answers is empty now, which stands for a cancelled dialog. The signal is
        // sent in this case too, so the count goes from 1 to 2. The file was removed beforehand,
        // so if it exists now, this second run wrote it.
        QTRY_COMPARE(done.count(), 2);
        QVERIFY(!QFileInfo::exists(target));
    }

    void largeTextIsShownAndScrolls()
    {
        Session session;
        // About 5 MB: many lines with a few scattered edits.
        QByteArray earlier;
        for (int i = 0; i < 80'000; ++i)
            earlier += "Line " + QByteArray::number(i) + " of a long document, with some words to compare.\n";
        QByteArray later = earlier;
        // The blank at the end of the pattern belongs to the line's number, and only one line has
        // that number, so this is a single edit in the middle.
        later.replace("Line 40000 ", "Row 40000 ");
        later += "The end.\n";
        CompareScreen* screen = session.open(Kind::Txt, earlier, later);
        QCOMPARE(screen->state(), CompareScreen::State::Shown);
        // Only a lower limit, since the exact cut of "Line" against "Row" is not what this test is
        // about.
        QVERIFY(screen->spans().size() >= 3);
        QPlainTextEdit* body = screen->bodyView();
        QScrollBar* bar = body->verticalScrollBar();
        // The scroll range may not be known until the text is laid out, so the check is repeated
        // while events run.
        QTRY_VERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        // Still at the end after the events have run: the layout of the last lines must not change
        // the range under the scroll bar.
        QCOMPARE(bar->value(), bar->maximum());
        // The last line is an insertion, so its added blank is the very end of the document.
        QVERIFY(body->document()->toPlainText().endsWith(QStringLiteral("The end.\n ")));
    }
};

// Starts a full application with widgets, which the screens need. The moc file below is included
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(CompareScreensTest)
#include "CompareScreensTest.moc"
