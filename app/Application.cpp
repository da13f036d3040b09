/*
 * Guards event delivery: QApplication's own notify runs inside a catch-all, and what a handler
 * throws goes to CrashHooks with the receiver's class, its object name and the event's type
 * number.
 */
#include "Application.h"

#include "app/CrashHooks.h"

namespace bx {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const QString where = QStringLiteral("%1 (%2) handling event %3")
                                  .arg(QLatin1String(receiver ? receiver->metaObject()->className() : "null"),
                                       receiver ? receiver->objectName() : QString())
                                  .arg(int(event ? event->type() : 0));
        CrashHooks::reportFrameworkException(std::current_exception(), where);
        // True tells Qt the event was dealt with.
        return true;
    }
}

} // namespace bx
