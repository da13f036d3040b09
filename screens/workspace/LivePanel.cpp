/*
 * Keeps a list of rows in step with a live query and supplies the small widgets those rows are
 * built from. A redraw calls refresh, which asks the subclass for its query: a different one goes
 * to listen, an unchanged one is rebuilt from the stored answer. Answers arrive in onAnswer, which
 * stores them and passes them to the subclass's rebuild. Waiting, failure and rows are three pages
 * of one stack, and m_phase changes together with the page shown. Mouse clicks on a row leave it
 * as signals carrying the row's index.
 */
#include "LivePanel.h"

#include "app/MyApp.h"
#include "screens/workspace/WorkspaceState.h"
#include "store/DBServices.h"
#include "store/cloud/LiveQuery.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace bx {

namespace {

// Conditions are compared by position, so the same conditions in another order count as a
// different query and make the panel listen anew.
bool sameQuery(const Query& a, const Query& b)
{
    if (a.collection != b.collection || a.conditions.size() != b.conditions.size())
        return false;
    for (size_t i = 0; i < a.conditions.size(); ++i) {
        const Condition& x = a.conditions[i];
        const Condition& y = b.conditions[i];
        if (x.field != y.field || x.op != y.op || !(x.value == y.value))
            return false;
    }
    return true;
}

// The last value is the alpha: 0x1F is 31 of 255, about 12 percent, so the highlight only tints
// what lies beneath.
const QColor HoverColor(0x56, 0x10, 0xD4, 0x1F);

} // namespace

QString plainToolTip(const QString& text)
{
    // Without this return, empty text would still get the paragraph wrapper and no longer count as
    // "no tool tip".
    if (text.isEmpty())
        return {};
    // Tool tips interpret markup that looks like rich text; escaping keeps every character.
    QString html = text.toHtmlEscaped();
    // Must follow the escaping, or the inserted line breaks would be escaped too and show up as
    // text.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style='white-space:pre'>") + html + QStringLiteral("</p>");
}

QIcon cachedIcon(char32_t codePoint, IconStyle style, const QColor& color, int size)
{
    // Lives as long as the process and has no lock, so call this from the GUI thread only.
    static QHash<QString, QIcon> cache;
    // Every argument that changes the picture has to be part of the key. A solid 0xF007 at size 16
    // gives "61447/1/", then the colour with its alpha, then "/16".
    const QString key = QStringLiteral("%1/%2/%3/%4")
                            .arg(quint32(codePoint))
                            .arg(style == IconStyle::Solid ? 1 : 0)
                            .arg(color.rgba())
                            .arg(size);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QIcon icon = Theme::icon(codePoint, style, color, size);
    cache.insert(key, icon);
    return icon;
}

// ElidedLabel

ElidedLabel::ElidedLabel(QString text, QWidget* parent) : QFrame(parent), m_text(std::move(text))
{
    // Ignoring the width hint lets the stretch factors alone set the column width; otherwise a
    // long text would widen its column and the rows would not line up.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text)
{
    m_text = text;
    // The size hint depends on the text, so the layout has to be told as well as the painting.
    updateGeometry();
    update();
}

void ElidedLabel::setBold(bool bold)
{
    QFont f = font();
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    setFont(f);
}

QString ElidedLabel::shownText() const
{
    // Worked out from the current width at each call, so the cut follows a resize without any
    // stored state.
    return fontMetrics().elidedText(m_text, Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(m_text), metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

// IconLabel

IconLabel::IconLabel(char32_t codePoint, IconStyle style, const QColor& color, int size, QWidget* parent)
    : QLabel(parent), m_codePoint(codePoint), m_style(style), m_color(color)
{
    setPixmap(cachedIcon(codePoint, style, color, size).pixmap(size, size));
    // Leaves 4 pixels left and right and 2 above and below: a 16 pixel icon takes 24 by 20.
    setFixedSize(size + 8, size + 4);
    setAlignment(Qt::AlignCenter);
}

void IconLabel::setPlainToolTip(const QString& text)
{
    m_toolTip = text;
    setToolTip(plainToolTip(text));
}

// BusySpinner

BusySpinner::BusySpinner(int radius, QWidget* parent) : QWidget(parent), m_radius(radius)
{
    // The arc's box is 2 * radius wide with a 3 pixel margin on each side, which leaves room for
    // half the pen's width. Radius 16 gives a 38 pixel square.
    setFixedSize(2 * radius + 6, 2 * radius + 6);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 30 degrees every 50 ms makes 12 steps, so one full turn takes about 600 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BusySpinner::showEvent(QShowEvent*)
{
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent*)
{
    m_timer.stop();
}

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::BrandPurple, m_radius > 10 ? 4 : 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise; the negated start angle makes
    // the three-quarter arc turn clockwise.
    painter.drawArc(QRectF(3, 3, 2 * m_radius, 2 * m_radius), -m_angle * 16, 270 * 16);
}

// PanelRow

PanelRow::PanelRow(int index, QWidget* parent) : QFrame(parent), m_index(index)
{
    setObjectName(QStringLiteral("row"));
    setAutoFillBackground(false);
    // The outer vertical layout holds the columns first and any sub lines below them; addSubLine
    // relies on it being a QVBoxLayout.
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(6, 2, 6, 2);
    lines->setSpacing(0);
    m_columns = new QHBoxLayout;
    m_columns->setContentsMargins(0, 0, 0, 0);
    m_columns->setSpacing(6);
    lines->addLayout(m_columns);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PanelRow::addWidget(QWidget* widget, int stretch)
{
    m_columns->addWidget(widget, stretch);
}

ElidedLabel* PanelRow::addSubLine(const QString& text, const QColor& colour)
{
    auto* label = new ElidedLabel(text, this);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    static_cast<QVBoxLayout*>(layout())->addWidget(label);
    return label;
}

ElidedLabel* PanelRow::addText(const QString& text, int stretch, bool bold)
{
    auto* label = new ElidedLabel(text, this);
    if (bold)
        label->setBold(true);
    addWidget(label, stretch);
    return label;
}

IconLabel* PanelRow::addIcon(char32_t codePoint, IconStyle style, const QColor& color, int size)
{
    auto* icon = new IconLabel(codePoint, style, color, size, this);
    addWidget(icon);
    return icon;
}

void PanelRow::addSpace(int stretch)
{
    auto* space = new QWidget(this);
    space->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addWidget(space, stretch);
}

void PanelRow::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    // Leaving only switches the fill off; the hover colour stays in the palette, where it has no
    // effect until the next fill.
    setAutoFillBackground(hovered);
    if (hovered) {
        QPalette p = palette();
        p.setColor(QPalette::Window, HoverColor);
        setPalette(p);
    }
    update();
}

void PanelRow::enterEvent(QEnterEvent* event)
{
    setHovered(true);
    QFrame::enterEvent(event);
}

void PanelRow::leaveEvent(QEvent* event)
{
    setHovered(false);
    QFrame::leaveEvent(event);
}

void PanelRow::mouseReleaseEvent(QMouseEvent* event)
{
    // The widget that was pressed also gets the release when the pointer has moved off it; such a
    // release is not a click.
    if (!rect().contains(event->position().toPoint())) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // Accepted before the signal, because a slot may rebuild the panel. This row then still
        // exists until control returns to the event loop, since showRows deletes with deleteLater.
        event->accept();
        emit clicked(m_index);
    } else if (event->button() == Qt::RightButton) {
        event->accept();
        emit rightClicked(m_index, event->globalPosition().toPoint());
    } else {
        QFrame::mouseReleaseEvent(event);
    }
}

// LivePanel

LivePanel::LivePanel(PanelContext context, QWidget* parent) : QWidget(parent), m_context(context)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);

    // The order in which pages are added fixes their numbers: 0 waiting, 1 error, 2 rows.
    // showWaiting, showFailed and showRows use these numbers directly.
    auto* waiting = new QWidget(m_pages);
    auto* waitingLayout = new QVBoxLayout(waiting);
    auto* spinner = new BusySpinner(16, waiting);
    spinner->setObjectName(QStringLiteral("progress"));
    waitingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_pages->addWidget(waiting);

    m_error = new QLabel(m_pages);
    m_error->setObjectName(QStringLiteral("errorLoadingData"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setTextFormat(Qt::PlainText);
    m_pages->addWidget(m_error);

    m_scroll = new QScrollArea(m_pages);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("rows"));
    m_list->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    // The stretch stays last and pushes the rows to the top when they do not fill the panel.
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_list);
    m_pages->addWidget(m_scroll);
    m_pages->setCurrentIndex(0);
}

// Defined here because the header only forward-declares LiveQuery, and the unique_ptr needs the
// complete type to delete it.
LivePanel::~LivePanel() = default;

QWidget* LivePanel::rowParent() const
{
    return m_list;
}

void LivePanel::refresh()
{
    const Query query = formQuery();
    // An unchanged query without an answer falls through both branches, so the waiting or error
    // page stays as it is.
    if (!m_query || !sameQuery(*m_query, query)) {
        listen(query);
        return;
    }
    // The same query keeps listening: its latest answer is current, so the panel rebuilds
    // from it at once.
    if (m_result) {
        ++m_rebuilds;
        rebuild(*m_result);
    }
}

void LivePanel::listen(const Query& query)
{
    // The old live query goes first, so none of its answers can be taken for the new query's;
    // dropping the old result keeps refresh from rebuilding with it.
    m_live.reset();
    m_result.reset();
    m_query = query;
    showWaiting();
    m_live = m_context.db.store().listen(query);
    connect(m_live.get(), &LiveQuery::changed, this, &LivePanel::onAnswer);
    connect(m_live.get(), &LiveQuery::failed, this, [this](const Error&) {
        // Without the reset, the next refresh would rebuild from the older answer and cover the
        // error.
        m_result.reset();
        showFailed();
    });
}

void LivePanel::onAnswer(const QueryResult& result)
{
    // Stored before the rebuild, so that lastResult already returns this answer inside rebuild and
    // a later refresh can use it again.
    m_result = result;
    ++m_rebuilds;
    rebuild(result);
}

void LivePanel::showWaiting()
{
    m_phase = Phase::Waiting;
    m_pages->setCurrentIndex(0);
}

void LivePanel::showFailed()
{
    m_phase = Phase::Failed;
    m_error->setText(m_context.app.translate(u"errorLoadingData"));
    m_pages->setCurrentIndex(1);
}

void LivePanel::showRows(std::vector<PanelRow*> rows)
{
    m_list->setUpdatesEnabled(false);
    // Reused rows are taken out of the layout like the others but not deleted, and are then
    // inserted at their new position.
    const QSet<PanelRow*> kept(rows.begin(), rows.end());
    // Old rows go later: a row may be the sender of the event that led here.
    for (PanelRow* old : m_rows) {
        m_listLayout->removeWidget(old);
        if (!kept.contains(old)) {
            old->hide();
            old->deleteLater();
        }
    }
    m_rows = std::move(rows);
    int position = 0;
    for (PanelRow* row : m_rows) {
        if (row->parentWidget() != m_list)
            row->setParent(m_list);
        // Only the stretch is left in the layout at this point, so three rows take positions 0 to
        // 2 and the stretch ends up at 3.
        m_listLayout->insertWidget(position++, row);
    }
    m_list->setUpdatesEnabled(true);
    m_phase = Phase::Ready;
    m_pages->setCurrentIndex(2);
    // Emitted last, when rows, phase and page already agree for whoever listens.
    emit rebuilt();
}

} // namespace bx
