#pragma once

#include "app/platform/MessageService.h"

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTimer>

class QLabel;
class QWidget;

namespace bx {

/// Transient messages as a floating bar over the bottom of the main window: brand purple with
/// accent-green text. A message shown while another is visible waits its turn.
class QtMessageService : public QObject, public MessageService
{
    Q_OBJECT
public:
    explicit QtMessageService(QWidget& window);
    ~QtMessageService() override;

    void showMessage(const QString& text, std::chrono::milliseconds duration = DefaultDuration) override;

    /// The bar, while a message is shown; null otherwise.
    [[nodiscard]] QLabel* visibleBar() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Pending
    {
        QString text;
        std::chrono::milliseconds duration;
    };
    void showNext();
    void place();

    QPointer<QWidget> m_window;
    QPointer<QLabel> m_bar;
    QQueue<Pending> m_pending;
    QTimer m_timer;
};

} // namespace bx
