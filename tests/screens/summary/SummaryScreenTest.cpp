// The summary screen on real widgets under the offscreen platform, on a real local cloud: the
// PDF in the viewer, and the export button with a scripted save dialog.
#include "screens/summary/SummaryScreen.h"
#include "store/DBServices.h"
#include "tests/documents/summary/SummarySeed.h"
#include "tests/support/ScriptedPlatform.h"
#include "tests/support/TempCloud.h"

#include <QDir>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QProgressBar>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <zip.h>

#include <memory>

using namespace bx;
using namespace bx::test;
using Copy = SummarySeed::Copy;

namespace {

// Drives the real summary screen from a seeded case to the exported ZIP and checks what a user
// would see along the way. Session builds one self-contained world per test: a temporary cloud,
// the started application, and a seed that writes records into that same cloud. A test seeds a
// case, pushes the screen, waits for the PDF viewer to appear and then clicks. The save dialog
// takes its answers from a queue, so a target path has to be enqueued before the export button is
// pressed.
const QString Ann = QStringLiteral("Ann Lee");

// Members are constructed from top to bottom, so their order matters: db and platform are given
// the cloud, and seed reads platform->cloudCore.key. Moving seed above platform would read the key
// through a pointer that is not set yet.
struct Session
{
    TempCloud cloud;
    QTemporaryDir appFolder;
    QTemporaryDir saveFolder;
    DBServices db{cloud.cloud(), cloud.clock()};
    std::unique_ptr<ScriptedPlatform> platform = std::make_unique<ScriptedPlatform>(&cloud.cloud());
    MyApp* app = nullptr;
    SummarySeed seed{cloud.cloud(), appFolder.path(), platform->cloudCore.key};

    Session()
    {
        auto started = platform->start();
        if (started)
            app = *started;
        if (!QTest::qWaitForWindowExposed(&platform->window()))
            qWarning("the main window was not exposed");
    }
    // Destroys the platform with its window and screens first, while the folders, the cloud and
    // the seed still exist. Plain member destruction would take the seed before it.
    ~Session() { platform.reset(); }

    /// Case C1 "Q3: plans/budget?" with `versions` sent versions by Ann of two documents each;
    /// the second document of the first version has to be downloaded, or cannot be when
    /// `lost`.
    BXCase seedCase(int versions, bool lost = false)
    {
        seed.user({.id = "u1", .firstName = "Ann", .lastName = "Lee"});
        seed.user({.id = "u2", .firstName = "Bob", .lastName = "Roe"});
        const BXCase c = seed.caseOf({.id = "C1", .name = "Q3: plans/budget?", .participants = {"u1", "u2"}});
        // The index i feeds the ids, the minute of publication and the note. With versions = 2
        // this gives V0 at 09:00:00 with "Round 1 of the plan" and V1 at 09:01:00 with "Round 2 of
        // the plan"; the export test spells these times out in its folder names.
        for (int i = 0; i < versions; ++i) {
            const BXVersion v = seed.version(
                {.id = QString("V%1").arg(i), .caseId = "C1", .author = Ann, .participants = {"u1", "u2"}, .published = Timestamp::fromDateTime(march4(9, i, 0)), .note = QString("Round %1 of the plan").arg(i + 1)});
            seed.recipient(v, {.id = QString("S%1").arg(i), .userId = "u1", .sender = true, .status = RecipientStatus::Added});
            seed.recipient(v, {.id = QString("R%1").arg(i), .userId = "u2", .sender = false, .status = i == 0 ? RecipientStatus::Added : RecipientStatus::CarriedOver});
            seed.document(v, {.id = QString("A%1").arg(i), .name = "plan", .extension = "docx", .status = i == 0 ? DocumentStatus::Added : DocumentStatus::Updated}, "plan " + QByteArray::number(i));
            // Only V0's budget varies: with i = 0 it is Nowhere when lost is set and Stored
            // otherwise, while later versions get Local. An export therefore has one download to
            // make at most, and a failure can be pinned to budget.xlsx.
            seed.document(v, {.id = QString("B%1").arg(i), .name = "budget", .extension = "xlsx", .status = DocumentStatus::Added}, "budget", i > 0 ? Copy::Local : lost ? Copy::Nowhere : Copy::Stored);
        }
        return c;
    }

    // Views the case as u1, who is the sender in the seeded versions. It returns right after the
    // push, so the PDF is normally still being built.
    SummaryScreen* open(const BXCase& c)
    {
        auto* screen = new SummaryScreen(*app, app->documents(), c, "u1", appFolder.path());
        app->pushScreen(screen);
        return screen;
    }
    // The viewer may not exist yet while the PDF is being built, so a missing child counts as "not
    // shown" and callers can poll this.
    static bool shown(SummaryScreen* screen)
    {
        auto* view = screen->findChild<QPdfView*>(QStringLiteral("pdfView"));
        return view && view->isVisible();
    }
    /// Opens the case's summary, waits for its PDF, presses the download button and waits for
    /// the export to end; the screen, or null when a step did not come.
    SummaryScreen* exportCase(const BXCase& c)
    {
        SummaryScreen* screen = open(c);
        if (!QTest::qWaitFor([&] { return shown(screen); }, 20000))
            return nullptr;
        // The spy must be connected before the click, or an export that ends at once would go
        // unnoticed and the wait would run its full 20 seconds. The signal also marks cancelled
        // and failed exports, so a non-null result does not mean that an archive was written.
        QSignalSpy finished(screen, &SummaryScreen::exportFinished);
        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("export")), Qt::LeftButton);
        return QTest::qWaitFor([&] { return finished.size() == 1; }, 20000) ? screen : nullptr;
    }
    [[nodiscard]] QStringList messages() const
    {
        QStringList texts;
        for (const auto& shown : platform->messages.shown)
            texts.append(shown.text);
        return texts;
    }
    /// Scratch folders of the export left in the application folder.
    [[nodiscard]] QStringList leftovers() const
    {
        // Names starting with a dot are hidden on Unix, so without QDir::Hidden the list would be
        // empty there and the checks on it would pass for nothing.
        return QDir(appFolder.path()).entryList({".export-*"}, QDir::AllEntries | QDir::Hidden);
    }
};

// Lists the entry names in the order the archive stores them, so comparing the list also checks
// the order of writing. A file that cannot be opened yields one marker entry, which shows up in
// the failed comparison instead of an empty list.
QStringList zipEntries(const QString& path)
{
    QStringList names;
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {QStringLiteral("<not a ZIP archive>")};
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        names.append(QString::fromUtf8(zip_get_name(archive, zip_uint64_t(i), 0)));
    zip_close(archive);
    return names;
}

} // namespace

// Each test builds its own Session, so no cloud, folder or window carries over and the tests can
// run singly or in any order.
class SummaryScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // Redirects the standard paths to test locations before the first test starts an application,
    // which keeps the user's own settings and data out of the run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void showsTheSummaryInTheViewerAndGoesBack()
    {
        Session session;
        // Fourteen versions make the history long enough for a second page; the page count and the
        // scrolling checks below depend on that.
        const BXCase c = session.seedCase(14);
        QWidget* before = session.app->currentScreen();
        SummaryScreen* screen = session.open(c);

        auto* busy = screen->findChild<QProgressBar*>(QStringLiteral("busy"));
        // No event loop has run since the push, so the screen is caught here in its loading state.
        QVERIFY(busy && busy->isVisible());
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Export summary"));
        auto* exportButton = screen->findChild<QToolButton*>(QStringLiteral("export"));
        QCOMPARE(exportButton->toolTip(), QStringLiteral("Export"));
        QVERIFY(exportButton->isEnabled());

        QTRY_VERIFY_WITH_TIMEOUT(Session::shown(screen), 20000);
        QVERIFY(!busy->isVisible());
        QVERIFY(screen->pdf() && screen->pdf()->startsWith("%PDF"));
        auto* view = screen->findChild<QPdfView*>(QStringLiteral("pdfView"));
        QVERIFY(view->document()->pageCount() >= 2);
        QCOMPARE(view->pageMode(), QPdfView::PageMode::MultiPage);

        // Paging, scrolling and zoom of the viewer.
        QScrollBar* scroll = view->verticalScrollBar();
        QCOMPARE(scroll->value(), 0);
        QTest::keyClick(view, Qt::Key_PageDown);
        QVERIFY(scroll->value() > 0);
        QTest::keyClick(view, Qt::Key_End);
        QCOMPARE(scroll->value(), scroll->maximum());
        QCOMPARE(view->zoomMode(), QPdfView::ZoomMode::FitToWidth);
        // A wheel event of 120 is one notch of a common mouse wheel. It goes to the viewport,
        // where a scroll area receives its wheel events, and with Ctrl held it must zoom, which
        // takes the view out of fit-to-width.
        const QPointF at(view->viewport()->rect().center());
        QWheelEvent zoomIn(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                           Qt::ControlModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &zoomIn);
        QCOMPARE(view->zoomMode(), QPdfView::ZoomMode::Custom);
        const double zoomed = view->zoomFactor();
        QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
        QVERIFY(view->zoomFactor() < zoomed);
        QTest::keyClick(view, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(view->zoomMode(), QPdfView::ZoomMode::FitToWidth);

        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("back")), Qt::LeftButton);
        QCOMPARE(session.app->currentScreen(), before);
    }

    void openedFromTheWorkspaceItCompletesWhenClosed()
    {
        Session session;
        const BXCase c = session.seedCase(1);
        QWidget* before = session.app->currentScreen();
        bool closed = false;
        // The lambda captures nothing and takes its values as parameters, because a coroutine
        // copies parameters into its frame while captures would die with the temporary lambda.
        // done refers to closed, so closed must outlive the task.
        QCoro::Task<> running = [](MyApp& app, BXCase theCase, QString folder, bool& done) -> QCoro::Task<> {
            QCoro::Task<> opening = SummaryScreen::open(app, theCase, "u1", folder);
            co_await opening;
            done = true;
        }(*session.app, c, session.appFolder.path(), closed);
        // The coroutine runs up to its first real suspension before control returns, so the screen
        // is already the current one here.
        auto* screen = qobject_cast<SummaryScreen*>(session.app->currentScreen());
        QVERIFY(screen);
        // The frame's store service reads the same cloud.
        QTRY_VERIFY_WITH_TIMEOUT(Session::shown(screen), 20000);
        // The PDF is visible but the task must still be waiting: it completes on closing, not on
        // showing.
        QVERIFY(!closed);
        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("back")), Qt::LeftButton);
        QCOMPARE(session.app->currentScreen(), before);
        QTRY_VERIFY(closed);
    }

    void exportBeforeThePdfIsBuiltDoesNothing()
    {
        Session session;
        const BXCase c = session.seedCase(1);
        SummaryScreen* screen = session.open(c);
        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("export")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Session::shown(screen), 20000);
        // Gives a click that was queued instead of ignored some time to act once the PDF is there,
        // before checking that neither a dialog nor a message came.
        QTest::qWait(50);
        QVERIFY(session.platform->saveDialog.requests.isEmpty());
        QVERIFY(session.messages().isEmpty());
    }

    void exportSavesTheArchiveWhereTheUserChose()
    {
        Session session;
        const BXCase c = session.seedCase(2);
        const QString target = session.saveFolder.filePath("chosen.zip");
        session.platform->saveDialog.answers.enqueue(target);
        SummaryScreen* screen = session.exportCase(c);
        QVERIFY(screen);
        QCOMPARE(session.messages(), QStringList{"Export saved successfully"});
        QCOMPARE(session.platform->saveDialog.requests.size(), 1);
        const auto& request = session.platform->saveDialog.requests[0];
        QCOMPARE(request.title, QStringLiteral("Export"));
        // In the case name "Q3: plans/budget?" the colon, the slash and the question mark each
        // become a dash and the blank stays, giving "Q3- plans-budget-". The same text names the
        // top folder and the PDF.
        QCOMPARE(request.proposedName, QStringLiteral("Q3- plans-budget-.zip"));
        QCOMPARE(request.extension, QStringLiteral("zip"));

        const QString top = "Q3- plans-budget-/";
        // The order is part of the check: the PDF, then the versions from oldest to newest, each
        // with its documents as seeded. Folder numbers start at 1, so V1 is found under "2 - ..."
        // with its time 09:01:00.
        QCOMPARE(zipEntries(target), (QStringList{
                                         top + "Q3- plans-budget-.pdf",
                                         top + "1 - Ann Lee - Published on: 04-03-2024 at 09-00-00/plan.docx",
                                         top + "1 - Ann Lee - Published on: 04-03-2024 at 09-00-00/budget.xlsx",
                                         top + "2 - Ann Lee - Published on: 04-03-2024 at 09-01-00/plan.docx",
                                         top + "2 - Ann Lee - Published on: 04-03-2024 at 09-01-00/budget.xlsx",
                                     }));
        QVERIFY(QFileInfo::exists(session.appFolder.filePath("C1/V0/B0.xlsx"))); // downloaded, and kept
        QVERIFY(session.leftovers().isEmpty());
    }

    void documentsLeftOutOfTheArchiveAreNamedInTheMessage()
    {
        Session session;
        const BXCase c = session.seedCase(1);
        // A peer's record whose extension no local copy can carry.
        const BXVersion v = session.seed.version({.id = "V9", .caseId = "C1", .author = Ann, .participants = {"u1", "u2"}, .published = Timestamp::fromDateTime(march4(10, 0, 0))});
        // Name, dot and extension make "evil.../x"; with the slash replaced the message shows
        // "evil...-x". The document is skipped, yet the export still counts as a success.
        session.seed.document(v, {.id = "X1", .name = "evil", .extension = "../x", .status = DocumentStatus::Added}, "", Copy::Nowhere);
        const QString target = session.saveFolder.filePath("chosen.zip");
        session.platform->saveDialog.answers.enqueue(target);
        SummaryScreen* screen = session.exportCase(c);
        QVERIFY(screen);
        QCOMPARE(session.messages(),
                 QStringList{"Export saved successfully\nNot exported because their names cannot be stored safely: evil...-x"});
        QCOMPARE(zipEntries(target).size(), 3); // the PDF and the first version's two documents
    }

    void cancelledDialogWritesNothing()
    {
        Session session;
        const BXCase c = session.seedCase(1);
        // No answer was enqueued, which the scripted dialog treats as the user cancelling. The
        // dialog is still asked once, and the scratch folder has to be gone afterwards.
        SummaryScreen* screen = session.exportCase(c);
        QVERIFY(screen);
        QCOMPARE(session.messages(), QStringList{"Export cancelled"});
        QCOMPARE(session.platform->saveDialog.requests.size(), 1);
        QVERIFY(QDir(session.saveFolder.path()).isEmpty());
        QVERIFY(session.leftovers().isEmpty());
    }

    void failedDownloadStopsBeforeTheDialog()
    {
        Session session;
        const BXCase c = session.seedCase(1, true);
        // A target is enqueued although the dialog must not be reached: if the export went on
        // after the failed download, a file could appear in saveFolder and the checks below would
        // catch it.
        session.platform->saveDialog.answers.enqueue(session.saveFolder.filePath("chosen.zip"));
        SummaryScreen* screen = session.exportCase(c);
        QVERIFY(screen);
        QCOMPARE(session.messages(), QStringList{"export Failed: the document budget.xlsx could not be downloaded"});
        QVERIFY(session.platform->saveDialog.requests.isEmpty());
        QVERIFY(QDir(session.saveFolder.path()).isEmpty());
        QVERIFY(session.leftovers().isEmpty());
    }
};

// Supplies main with a QApplication, which the widgets need. Q_OBJECT is used in a .cpp file here,
// so the generated .moc has to be included after the class.
QTEST_MAIN(SummaryScreenTest)
#include "SummaryScreenTest.moc"
