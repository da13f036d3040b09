#pragma once

#include "app/platform/WindowService.h"

#include <QPointer>

class QWidget;

namespace bx {

/// The window service on a Qt top-level widget that the host owns. When the widget is a
/// QMainWindow the content becomes its central widget.
class QtWindowService : public WindowService
{
public:
    explicit QtWindowService(QWidget& window);

    void initialize() override;
    void waitUntilReadyToShow(WindowOptions options, std::function<void()> ready) override;
    void setHasShadow(bool shadow) override;
    void setOpacity(double opacity) override;
    void setTitle(const QString& title) override;
    void show() override;
    void focus() override;
    void setContent(QWidget* content) override;
    [[nodiscard]] QWidget* widget() const override;

    /// The shadow is drawn by the window manager; this records what was asked.
    [[nodiscard]] bool hasShadow() const { return m_shadow; }

private:
    void apply(const WindowOptions& options);

    QPointer<QWidget> m_window;
    bool m_shadow = true;
};

} // namespace bx
