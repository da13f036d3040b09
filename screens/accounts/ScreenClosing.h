#pragma once

#include <QObject>

namespace bx {

/// Carries the end of a pushed screen to a coroutine that waits for it. The screen's own
/// closing signal reaches it through a queued connection, so the waiter resumes from the event
/// loop after the screen's code has finished, also when the screen ends by being destroyed.
class ScreenClosing : public QObject
{
    Q_OBJECT
signals:
    void closed(bool result);
};

} // namespace bx
