#include "CompareScreen.h"

#include "app/AppBar.h"
#include "app/CrashHooks.h"
#include "app/Theme.h"
#include "app/platform/SystemLocale.h"

#include <QCoroFuture>
#include <QLabel>
#include <QLocale>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace bx {

namespace compare {

QString heading(const MyApp& app, const DocComparisonInfo& info)
{
    // Month names follow the operating system's regional setting, not the interface language.
    const QLocale locale(app.platform().systemLocale().name());
    const auto published = [&locale](const BXVersion& version) {
        return locale.toString(version.published.toLocal(), QStringLiteral("d MMMM yyyy, HH:mm"));
    };
    const BXVersionDocument& document = info.newVersionDocument;
    return QStringLiteral("\n") + app.translate(u"compareVersions") + QLatin1Char(' ') + document.name
        + QLatin1Char('.') + document.extension + QStringLiteral(" published on\n") + app.translate(u"olderVersion")
        + QLatin1Char(' ') + published(info.oldVersion) + QLatin1Char('\n') + app.translate(u"newerVersion")
        + QLatin1Char(' ') + published(info.newVersion);
}

namespace {

QTextCharFormat formatOf(StyledSpan::Style style)
{
    QTextCharFormat format;
    switch (style) {
    case StyledSpan::Style::Equal:
    case StyledSpan::Style::Notice:
        format.setForeground(QColor(Qt::black));
        format.setFontWeight(QFont::Normal);
        break;
    case StyledSpan::Style::Inserted:
        format.setForeground(Theme::AddedTeal);
        format.setFontWeight(QFont::Bold);
        break;
    case StyledSpan::Style::Deleted:
        // The line through the text takes the text's colour.
        format.setForeground(Theme::AlertRed);
        format.setFontWeight(QFont::Bold);
        format.setFontStrikeOut(true);
        break;
    case StyledSpan::Style::Refusal:
        format.setForeground(Theme::UpdatedBlue);
        format.setFontWeight(QFont::Normal);
        break;
    }
    return format;
}

} // namespace

std::shared_ptr<QTextDocument> buildBody(const QList<StyledSpan>& spans, const QFont& font, QThread* owner)
{
    // Once the view takes the document as its child, the view deletes it.
    std::shared_ptr<QTextDocument> document(new QTextDocument, [](QTextDocument* doc) {
        if (doc->parent() == nullptr)
            delete doc;
    });
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font);
    // Laid out the way the body view lays out text, so that taking it over costs the interface
    // thread as little as possible.
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    QTextOption wrapping = document->defaultTextOption();
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(wrapping);
    const QTextCharFormat formats[] = {formatOf(StyledSpan::Style::Equal), formatOf(StyledSpan::Style::Inserted),
                                       formatOf(StyledSpan::Style::Deleted), formatOf(StyledSpan::Style::Notice),
                                       formatOf(StyledSpan::Style::Refusal)};
    QTextCursor cursor(document.get());
    cursor.beginEditBlock();
    for (const StyledSpan& span : spans)
        cursor.insertText(span.text, formats[int(span.style)]);
    cursor.endEditBlock();
    // Gives every block its layout object here rather than when the view first sets its width.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        (void)block.layout();
    document->moveToThread(owner);
    return document;
}

} // namespace compare

CompareScreen::CompareScreen(MyApp& app, DocComparisonInfo info, const QString& objectName, QWidget* parent)
    : ScreenPage(app, objectName, parent), m_app(app), m_info(std::move(info))
{
    auto* layout = addColumn(this, 0);
    QToolButton* back = addBackButton(addTitleBar(this, layout), 20);
    connect(back, &QToolButton::clicked, this, [this] { m_app.popScreen(); });

    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages, 1);

    auto* working = new QWidget(m_pages);
    auto* workingLayout = new QVBoxLayout(working);
    auto* busy = new QProgressBar(working);
    busy->setObjectName(QStringLiteral("busy"));
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(200);
    workingLayout->addWidget(busy, 0, Qt::AlignCenter);
    m_pages->addWidget(working);

    m_error = new QLabel(m_pages);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_pages->addWidget(m_error);

    auto* shown = new QWidget(m_pages);
    auto* shownLayout = new QVBoxLayout(shown);
    shownLayout->setContentsMargins(12, 0, 12, 12);
    shownLayout->setSpacing(0);
    m_heading = new QLabel(shown);
    m_heading->setObjectName(QStringLiteral("heading"));
    m_heading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setWordWrap(true);
    m_heading->setFont(Theme::headingFont(compare::HeadingFontSize));
    QPalette purple = m_heading->palette();
    purple.setColor(QPalette::WindowText, Theme::BrandPurple);
    m_heading->setPalette(purple);
    shownLayout->addWidget(m_heading);
    shownLayout->addSpacing(20);
    m_body = new QPlainTextEdit(shown);
    m_body->setObjectName(QStringLiteral("body"));
    m_body->setReadOnly(true);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_body->setFrameShape(QFrame::NoFrame);
    shownLayout->addWidget(m_body, 1);
    m_pages->addWidget(shown);

    m_pages->setCurrentIndex(0);
}

CompareScreen::~CompareScreen() = default;

QString CompareScreen::errorText() const
{
    return m_state == State::Failed ? m_error->text() : QString();
}

QString CompareScreen::headingText() const
{
    return m_heading->text();
}

QCoro::Task<Result<ComparisonView>> CompareScreen::compareOnWorker(SpanWork work)
{
    // Everything the worker needs is taken now; the screen is not read after the suspension.
    QString heading = compare::heading(m_app, m_info);
    const QFont font = Theme::font(compare::BodyFontSize);
    QThread* owner = thread();
    QFuture<Result<ComparisonView>> running =
        QtConcurrent::run([work = std::move(work), font, owner]() -> Result<ComparisonView> {
            auto spans = work();
            if (!spans)
                return spans.error();
            auto body = compare::buildBody(*spans, font, owner);
            return ComparisonView{QString(), std::move(*spans), std::move(body)};
        });
    auto result = co_await running;
    if (result)
        result->heading = std::move(heading);
    co_return result;
}

void CompareScreen::present(QCoro::Task<Result<ComparisonView>> comparison)
{
    m_state = State::Working;
    m_pages->setCurrentIndex(0);
    startDetached(awaitAndShow(std::move(comparison)), objectName() + QStringLiteral("::compare"));
}

QCoro::Task<> CompareScreen::awaitAndShow(QCoro::Task<Result<ComparisonView>> comparison)
{
    QPointer<CompareScreen> self(this);
    auto result = co_await comparison;
    if (!self)
        co_return;
    if (result)
        showView(std::move(*result));
    else
        showError(result.error());
}

void CompareScreen::showView(ComparisonView view)
{
    m_heading->setText(view.heading);
    m_spans = std::move(view.spans);
    QTextDocument* document = view.body.get();
    document->setParent(m_body);
    m_body->setDocument(document);
    m_body->moveCursor(QTextCursor::Start);
    m_state = State::Shown;
    m_pages->setCurrentIndex(2);
    emit finished();
}

void CompareScreen::showError(const Error& error)
{
    m_error->setText(QStringLiteral("Error: ") + error.message);
    m_state = State::Failed;
    m_pages->setCurrentIndex(1);
    emit finished();
}

} // namespace bx
