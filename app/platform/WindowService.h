#pragma once

#include <QColor>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace bx {

/// What the application asks of its main window before it is shown.
struct WindowOptions
{
    enum class TitleBar { Normal, Hidden };

    std::optional<QSizeF> size;        // nothing: keep the frame the host gave the window
    bool center = false;               // centred on the screen the window is on
    std::optional<QSizeF> minimumSize;
    std::optional<QSizeF> maximumSize; // nothing: unbounded
    QColor backgroundColor = Qt::transparent;
    bool skipTaskbar = false;
    TitleBar titleBar = TitleBar::Normal;
};

/// The application's one main window. The host owns the window; the application only
/// configures it and puts its content into it.
class WindowService
{
public:
    virtual ~WindowService() = default;

    /// Prepares the window for configuration; safe to call more than once.
    virtual void initialize() = 0;
    /// Applies `options` once the window can be shown (it leaves full screen, maximised and
    /// minimised states first), then runs `ready` on the UI thread. Returns at once.
    virtual void waitUntilReadyToShow(WindowOptions options, std::function<void()> ready) = 0;
    virtual void setHasShadow(bool shadow) = 0;
    virtual void setOpacity(double opacity) = 0;
    virtual void setTitle(const QString& title) = 0;
    /// Restores a minimised window, makes it visible and active.
    virtual void show() = 0;
    /// Gives the window the keyboard focus.
    virtual void focus() = 0;

    /// Installs the application's content; the window takes ownership and keeps its frame.
    virtual void setContent(QWidget* content) = 0;
    /// The window itself, as the parent of dialogs; owned by the host, never null.
    [[nodiscard]] virtual QWidget* widget() const = 0;
};

} // namespace bx
