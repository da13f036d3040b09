#include "QtWindowService.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace bx {

namespace {
int logical(double value)
{
    return static_cast<int>(std::lround(std::min(value, double(QWIDGETSIZE_MAX))));
}
QSize toSize(const QSizeF& size)
{
    return {logical(size.width()), logical(size.height())};
}
} // namespace

QtWindowService::QtWindowService(QWidget& window) : m_window(&window) {}

void QtWindowService::initialize()
{
    // Qt windows are ready for configuration as soon as they exist.
}

void QtWindowService::waitUntilReadyToShow(WindowOptions options, std::function<void()> ready)
{
    if (!m_window)
        return;
    // The options are applied and the callback runs once the start-up code that asked for
    // them has returned to the event loop.
    QTimer::singleShot(0, m_window, [this, options = std::move(options), ready = std::move(ready)] {
        apply(options);
        if (ready)
            ready();
    });
}

void QtWindowService::apply(const WindowOptions& options)
{
    QWidget& w = *m_window;
    Qt::WindowFlags flags = w.windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, options.titleBar == WindowOptions::TitleBar::Hidden);
    if (options.skipTaskbar) // a tool window stays out of the task bar
        flags = (flags & ~Qt::WindowType_Mask) | Qt::Tool;
    // Changing the flags recreates the native window; only do it when they differ.
    if (flags != w.windowFlags())
        w.setWindowFlags(flags);
    w.setWindowState(w.windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    if (options.size)
        w.resize(toSize(*options.size));
    if (options.center) {
        QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect frame(QPoint(), w.frameGeometry().size()); // with the title bar, once known
            frame.moveCenter(screen->availableGeometry().center());
            w.move(frame.topLeft());
        }
    }
    if (options.minimumSize)
        w.setMinimumSize(toSize(*options.minimumSize));
    w.setMaximumSize(options.maximumSize ? toSize(*options.maximumSize) : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // The content paints every pixel; a transparent background only matters where it does not.
    const bool translucent = options.backgroundColor.alpha() < 255;
    w.setAttribute(Qt::WA_TranslucentBackground, translucent);
    if (!translucent) {
        QPalette palette = w.palette();
        palette.setColor(QPalette::Window, options.backgroundColor);
        w.setPalette(palette);
    }
}

void QtWindowService::setHasShadow(bool shadow)
{
    m_shadow = shadow;
}

void QtWindowService::setOpacity(double opacity)
{
    if (m_window)
        m_window->setWindowOpacity(opacity);
}

void QtWindowService::setTitle(const QString& title)
{
    if (m_window)
        m_window->setWindowTitle(title);
}

void QtWindowService::show()
{
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void QtWindowService::focus()
{
    if (!m_window)
        return;
    m_window->activateWindow();
    if (!m_window->focusWidget())
        m_window->setFocus(Qt::ActiveWindowFocusReason);
}

void QtWindowService::setContent(QWidget* content)
{
    if (!m_window)
        return;
    // Installing the content must not change the frame the window was created with; the
    // application sizes the window itself.
    const QRect frame = m_window->geometry();
    const bool resized = m_window->testAttribute(Qt::WA_Resized);
    if (auto* main = qobject_cast<QMainWindow*>(m_window.data())) {
        main->setCentralWidget(content);
    } else {
        content->setParent(m_window);
        content->setGeometry(m_window->rect());
        content->show();
    }
    if (resized)
        m_window->setGeometry(frame);
}

QWidget* QtWindowService::widget() const
{
    return m_window;
}

} // namespace bx
