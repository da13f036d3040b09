/*
 * Builds the PDF summary of a case as soon as the screen exists and exports it on request, both as
 * detached coroutines. showPdf() awaits buildPdf(), stores the bytes in m_pdf and swaps the
 * progress page of m_body for the viewer. savePdfToDisk() works from copies of the screen's state:
 * it plans the export, writes a scratch archive, asks for a target and places the archive there.
 * While m_pdf is empty, an export returns at once. The screen can be deleted during a wait, so
 * code resumed afterwards checks a QPointer before touching members.
 */
#include "SummaryScreen.h"

#include "app/AppBar.h"
#include "app/CrashHooks.h"
#include "app/MyApp.h"
#include "app/Theme.h"
#include "app/platform/PdfViewer.h"
#include "app/platform/SaveDialog.h"
#include "documents/DocumentServices.h"
#include "documents/summary/SummaryExport.h"
#include "documents/summary/SummaryPdf.h"
#include "store/DBServices.h"

#include <QCoroFuture>
#include <QEvent>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QPromise>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace bx {

SummaryScreen::SummaryScreen(MyApp& app, BXCase theCase, QString userId, QString appDirectory, QWidget* parent)
    : SummaryScreen(app, app.documents(), std::move(theCase), std::move(userId), std::move(appDirectory), parent)
{
}

QCoro::Task<> SummaryScreen::open(MyApp& app, BXCase theCase, QString userId, QString appDirectory)
{
    // Made without a parent; from here on the task follows the screen through its destroyed signal
    // and does not use the pointer after pushing it.
    auto* screen = new SummaryScreen(app, std::move(theCase), std::move(userId), std::move(appDirectory));
    // The screen's own signals die with it; a promise of this task tells its end instead.
    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    QFuture<void> closed = ended->future();
    // Connected before the push, so a screen deleted at any later point still completes the
    // future. The lambda shares ownership of the promise because QPromise cannot be copied.
    QObject::connect(screen, &QObject::destroyed, [ended] { ended->finish(); });
    app.pushScreen(screen);
    co_await closed;
}

SummaryScreen::SummaryScreen(MyApp& app, DocumentServices& documents, BXCase theCase, QString userId,
                             QString appDirectory, QWidget* parent)
    : ScreenPage(app, QStringLiteral("SummaryScreen"), parent),
      m_app(app),
      m_documents(documents),
      m_services(documents.services()),
      m_case(std::move(theCase)),
      m_userId(std::move(userId)),
      m_appDirectory(std::move(appDirectory))
{
    auto* layout = addColumn(this, 0);
    m_bar = addTitleBar(this, layout);

    QToolButton* back = addBackButton(m_bar, 22);
    connect(back, &QToolButton::clicked, this, [this] {
        // Pops while this screen is on top; otherwise popScreen() would hit whichever screen is
        // current, for instance when a second click arrives after the first has already popped
        // this one.
        if (m_app.currentScreen() == this)
            m_app.popScreen();
    });

    m_export = new QToolButton(m_bar);
    m_export->setObjectName(QStringLiteral("export"));
    m_export->setAutoRaise(true);
    m_export->setIcon(Theme::icon(DownloadIcon, IconStyle::Solid, Theme::AccentGreen, 22));
    m_export->setIconSize(QSize(22, 22));
    connect(m_export, &QToolButton::clicked, this,
            [this] { startDetached(savePdfToDisk(), QStringLiteral("SummaryScreen::savePdfToDisk")); });
    m_bar->addAction(m_export);

    m_body = new QStackedWidget(this);
    auto* waiting = new QWidget(m_body);
    auto* centre = new QVBoxLayout(waiting);
    m_busy = new QProgressBar(waiting);
    m_busy->setObjectName(QStringLiteral("busy"));
    // Equal minimum and maximum of 0 make QProgressBar show a moving busy indicator instead of a
    // percentage.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedWidth(160);
    centre->addStretch(1);
    centre->addWidget(m_busy, 0, Qt::AlignCenter);
    centre->addStretch(1);
    m_body->addWidget(waiting);
    layout->addWidget(m_body, 1);

    // The last two steps depend on the widgets above: retranslate() uses m_bar and m_export, and
    // showPdf() uses m_body. A QCoro task starts running when it is called, so showPdf() may get
    // as far as m_body before the constructor returns.
    retranslate();
    startDetached(showPdf(), QStringLiteral("SummaryScreen::buildPdf"));
}

SummaryScreen::~SummaryScreen() = default;

void SummaryScreen::retranslate()
{
    m_bar->setTitle(m_app.translate(u"exportSummary"));
    m_export->setToolTip(m_app.translate(u"export"));
}

QCoro::Task<> SummaryScreen::showPdf()
{
    QPointer<SummaryScreen> self(this);
    QCoro::Task<QByteArray> building = buildPdf();
    QByteArray bytes = co_await building;
    if (!self)
        co_return;
    // Set before the view is shown and pdfShown is emitted, so a slot on that signal can already
    // read pdf() or start an export. If building throws, this line is not reached and m_pdf stays
    // empty.
    m_pdf = bytes;
    QWidget* view = m_app.platform().pdfViewer().createView(bytes, m_body);
    view->setObjectName(QStringLiteral("pdfView"));
    // The progress page stays in the stack; making the viewer current is what hides it.
    m_body->addWidget(view);
    m_body->setCurrentWidget(view);
    emit pdfShown();
}

QCoro::Task<QByteArray> SummaryScreen::buildPdf()
{
    // Everything the build needs is copied into the task before its first suspension: the
    // screen may be closed while the store is read.
    QCoro::Task<QByteArray> building =
        buildSummaryPdf(m_services, m_case.caseId, m_case.name, m_userId,
                        SummaryPdfFonts::load(m_app.platform().assets(), m_app.language()));
    // After this wait the coroutine uses just its local bytes and no member, which lets it finish
    // even if the screen was deleted meanwhile.
    QByteArray bytes = co_await building;
    co_return bytes;
}

QCoro::Task<> SummaryScreen::savePdfToDisk()
{
    // This early return emits no exportFinished, so a caller waiting for that signal must first
    // make sure pdf() has a value.
    if (!m_pdf)
        co_return;
    // The run may outlive the screen; it keeps copies of what it needs and uses the frame,
    // which outlives every screen.
    QPointer<SummaryScreen> self(this);
    MyApp& app = m_app;
    DocumentServices& documents = m_documents;
    const QByteArray pdf = *m_pdf;
    const BXCase theCase = m_case;
    const QString userId = m_userId;
    const QString appDirectory = m_appDirectory;
    const QByteArray key = app.encryptionKey();
    // The failure text goes through the lookup like every message, though no table has it:
    // the text itself is shown.
    static const QString failedText = QStringLiteral("export Failed: ");
    const auto fail = [&app](const QString& error) { app.showMessage(app.translate(failedText) + error); };
    // Holds its own QPointer copy, so a run that ends after the screen is gone skips the signal
    // while its message is still shown through the frame.
    const auto finished = [self] {
        if (self)
            emit self->exportFinished();
    };

    // Awaiting a task rethrows what it threw, so the handler below turns an exception from any
    // step into a failure message. Each return inside the block calls finished() first, and the
    // other paths reach the call at the end; a new early return must do the same.
    try {
        QCoro::Task<Result<ExportPlan>> planning = planExport(documents, theCase, userId, appDirectory, key);
        const Result<ExportPlan> plan = co_await planning;
        if (!plan) {
            fail(plan.error().message);
            finished();
            co_return;
        }

        // The whole archive is made before the user is asked where it goes.
        QCoro::Task<Result<ScratchArchive>> writing = writeScratchArchive(*plan, pdf, appDirectory);
        Result<ScratchArchive> archive = co_await writing;
        if (!archive) {
            fail(archive.error().message);
            finished();
            co_return;
        }

        // The suggested name is the plan's case folder plus the extension: a folder "Offer" gives
        // "Offer.zip".
        QCoro::Task<std::optional<QString>> asking = app.platform().saveDialog().saveFile(
            app.translate(u"export"), plan->caseFolder + QStringLiteral(".zip"), QStringLiteral("zip"));
        const std::optional<QString> target = co_await asking;
        // No target means the user dismissed the dialog; that gets its own message and is not
        // treated as a failure.
        if (!target) {
            app.showMessage(app.translate(u"exportCanceled"));
            finished();
            co_return;
        }
        // The archive is moved into the placing step, so it must not be used after this line.
        QCoro::Task<Status> placing = placeScratchArchive(std::move(*archive), *target);
        const Status placed = co_await placing;
        // With "a.txt" and "b.txt" skipped, the message is the success text, then on a new line
        // the skipped text followed by "a.txt, b.txt".
        if (!placed)
            fail(placed.error().message);
        else if (plan->skipped.isEmpty())
            app.showMessage(app.translate(u"exportSuccess"));
        else // one message: the user learns in the same place which documents the archive lacks
            app.showMessage(app.translate(u"exportSuccess") + QLatin1Char('\n') + app.translate(u"exportSkipped")
                            + QLatin1Char(' ') + plan->skipped.join(QStringLiteral(", ")));
    } catch (...) {
        fail(describeException(std::current_exception()));
    }
    finished();
}

} // namespace bx
