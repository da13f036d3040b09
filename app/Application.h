#pragma once

#include <QApplication>

namespace bx {

/// The QApplication of Brixel: an exception thrown out of an event handler is handed to the
/// crash-report hooks (CrashHooks) instead of ending the process.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace bx
