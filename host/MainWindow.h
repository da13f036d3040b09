#pragma once

#include <QMainWindow>

namespace bx::host {

/// The application's main window. It is created with a fixed frame and stays hidden; the
/// application code installs its content, sizes the window and shows it.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    /// The frame the window is created with, before the application sizes it.
    static QRect initialFrame() { return {196, 240, 480, 360}; }

    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace bx::host
