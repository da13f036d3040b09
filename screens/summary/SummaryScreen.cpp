#include "SummaryScreen.h"

#include "app/AppBar.h"
#include "app/CrashHooks.h"
#include "app/MyApp.h"
#include "app/Theme.h"
#include "app/platform/PdfViewer.h"
#include "store/DBServices.h"

#include <QBuffer>
#include <QEvent>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace bx {

SummaryScreen::SummaryScreen(MyApp& app, BXCase theCase, QString userId, QString appDirectory, QWidget* parent)
    : SummaryScreen(app, DBServices::instance(), std::move(theCase), std::move(userId), std::move(appDirectory), parent)
{
}

SummaryScreen::SummaryScreen(MyApp& app, DBServices& services, BXCase theCase, QString userId, QString appDirectory,
                             QWidget* parent)
    : QWidget(parent), m_app(app), m_services(services), m_case(std::move(theCase)), m_userId(std::move(userId)),
      m_appDirectory(std::move(appDirectory))
{
    setObjectName(QStringLiteral("SummaryScreen"));
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, Theme::PageLavender);
    setPalette(page);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = new AppBar(app.platform().assets(), this);
    layout->addWidget(m_bar);

    auto* back = new QToolButton(m_bar);
    back->setObjectName(QStringLiteral("back"));
    back->setAutoRaise(true);
    back->setIcon(Theme::icon(BackIcon, IconStyle::Solid, Theme::AccentGreen, 22));
    back->setIconSize(QSize(22, 22));
    connect(back, &QToolButton::clicked, this, [this] {
        if (m_app.currentScreen() == this)
            m_app.popScreen();
    });
    m_bar->addLeading(back);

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
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedWidth(160);
    centre->addStretch(1);
    centre->addWidget(m_busy, 0, Qt::AlignCenter);
    centre->addStretch(1);
    m_body->addWidget(waiting);
    layout->addWidget(m_body, 1);

    retranslate();
    startDetached(showPdf(), QStringLiteral("SummaryScreen::buildPdf"));
}

SummaryScreen::~SummaryScreen() = default;

void SummaryScreen::retranslate()
{
    m_bar->setTitle(m_app.translate(u"exportSummary"));
    m_export->setToolTip(m_app.translate(u"export"));
}

void SummaryScreen::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

QCoro::Task<> SummaryScreen::showPdf()
{
    QPointer<SummaryScreen> self(this);
    QCoro::Task<QByteArray> building = buildPdf();
    QByteArray bytes = co_await building;
    if (!self)
        co_return;
    m_pdf = bytes;
    QWidget* view = m_app.platform().pdfViewer().createView(bytes, m_body);
    view->setObjectName(QStringLiteral("pdfView"));
    m_body->addWidget(view);
    m_body->setCurrentWidget(view);
    emit pdfShown();
}

QCoro::Task<QByteArray> SummaryScreen::buildPdf()
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(56.69, 56.69, 56.69, 56.69),
                                         QPageLayout::Point));
        QPainter painter(&writer);
        QFont title(QStringLiteral("Helvetica"));
        title.setPointSizeF(20);
        title.setBold(true);
        painter.setFont(title);
        painter.setPen(Theme::DeepPurple);
        painter.drawText(QPointF(0, 400), QStringLiteral("Case: ") + m_case.name);
    }
    co_return bytes;
}

QCoro::Task<> SummaryScreen::savePdfToDisk()
{
    co_return;
}

} // namespace bx
