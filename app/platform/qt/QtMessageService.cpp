/*
 * Shows queued messages one at a time in a label laid over the main window. showMessage() queues
 * the text, and showNext() takes the oldest entry, fills and places the bar, and starts the timer.
 * When the timer fires, the bar is hidden and showNext() runs again until the queue is empty. The
 * running timer is thus the sign that a message is still having its turn.
 */
#include "QtMessageService.h"

#include "app/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QWidget>

namespace bx {

namespace {
constexpr int Margin = 16;
constexpr int MaxWidth = 640;
} // namespace

QtMessageService::QtMessageService(QWidget& window) : m_window(&window)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_bar)
            m_bar->hide();
        showNext();
    });
    // Resizes of the window reach eventFilter(), which keeps the bar in place.
    window.installEventFilter(this);
}

QtMessageService::~QtMessageService()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void QtMessageService::showMessage(const QString& text, std::chrono::milliseconds duration)
{
    m_pending.enqueue(Pending{text, duration});
    if (!m_timer.isActive())
        showNext();
}

QLabel* QtMessageService::visibleBar() const
{
    return m_bar && m_bar->isVisible() ? m_bar.data() : nullptr;
}

void QtMessageService::showNext()
{
    if (m_pending.isEmpty() || !m_window)
        return;
    const Pending next = m_pending.dequeue();
    if (!m_bar) {
        // The bar is a child of the window and is reused for later messages; the window deletes
        // it.
        m_bar = new QLabel(m_window);
        m_bar->setObjectName(QStringLiteral("transientMessage"));
        // Messages quote what others wrote (names of their documents and cases): shown as
        // written, never as markup.
        m_bar->setTextFormat(Qt::PlainText);
        m_bar->setWordWrap(true);
        m_bar->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        m_bar->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; border-radius: 4px; padding: 14px 16px; }")
                                 .arg(Theme::BrandPurple.name(), Theme::AccentGreen.name()));
    }
    m_bar->setFont(Theme::font(12.5));
    m_bar->setText(next.text);
    place();
    m_bar->show();
    // Content put into the window after the bar was created would otherwise cover it.
    m_bar->raise();
    m_timer.start(next.duration);
}

void QtMessageService::place()
{
    if (!m_bar || !m_window)
        return;
    // The style sheet's padding counts only once the bar is polished; a bar measured before
    // that cut its first message to a single unpadded line.
    m_bar->ensurePolished();
    // A window 1000 wide gives min(640, 968) = 640 and x = 180; one 400 wide gives 368 and x = 16.
    // The lower bound of 1 keeps the width positive in a tiny window.
    const int width = std::max(1, std::min(MaxWidth, m_window->width() - 2 * Margin));
    const int height = std::max(m_bar->heightForWidth(width), m_bar->minimumSizeHint().height());
    m_bar->setGeometry((m_window->width() - width) / 2, m_window->height() - height - Margin, width, height);
}

bool QtMessageService::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize && visibleBar())
        place();
    return QObject::eventFilter(watched, event);
}

} // namespace bx
