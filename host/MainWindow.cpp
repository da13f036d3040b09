/*
 * Gives the main window its name, title, icon and starting frame, without adding content or
 * showing it.
 */
#include "MainWindow.h"

#include <QIcon>

namespace bx::host {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Brixel"));
    setWindowIcon(QIcon(QStringLiteral(":/host/icons/brixel.png")));
    setGeometry(initialFrame());
}

} // namespace bx::host
