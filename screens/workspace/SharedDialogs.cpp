// The four small modal dialogs every screen uses. Each one is a barrier inside the caller's
// window: a child widget over everything else in the window that dims it and holds the
// dialog's panel in the middle. Being part of the window, the dimmed
// form stays visible on every desktop, with or without a compositor. A press on the barrier
// dismisses the dialog, as Escape does. The barrier takes the mouse, and the keyboard stays
// inside the panel, so the form behind cannot be used while it is open. The caller awaits the
// dialog's finished signal; no nested event loop runs.
#include "screens/workspace/SharedDialogs.h"

#include "app/MyApp.h"
#include "app/Theme.h"

#include <QApplication>
#include <QCoroSignal>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace bx {

namespace {

// How a dialog ended. Cancelled and Confirmed are QDialog's Rejected and Accepted.
enum Outcome : int { Cancelled = QDialog::Rejected, Confirmed = QDialog::Accepted, Dismissed = 2, Destroyed = 3 };

constexpr char32_t PencilIcon = 0xF303;
constexpr char32_t InfoIcon = 0xF129;
constexpr int TitleIconSize = 24;

/// Tells the waiting caller that the dialog has ended. It belongs to the answer, not to the
/// dialog, so that the news also arrives when the dialog is deleted while it is open; it
/// arrives through the event loop, never from inside the deletion.
class DialogEnd : public QObject
{
    Q_OBJECT
signals:
    void ended();
};

/// What the waiting caller reads once the dialog has finished; shared so that it stays
/// readable when the dialog itself is already gone.
struct Answer
{
    int outcome = Destroyed;
    QString text;
    DialogEnd end;
};

const MyApp* frameOf(QWidget* context)
{
    for (QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* app = qobject_cast<MyApp*>(w))
            return app;
    }
    return context ? context->window()->findChild<MyApp*>() : nullptr;
}

class BarrierDialog : public QDialog
{
public:
    BarrierDialog(QWidget* context, const QString& name, std::shared_ptr<Answer> answer)
        : QDialog(context ? context->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint),
          m_answer(std::move(answer)), m_app(frameOf(context))
    {
        setObjectName(name);
        // The dialog lives on the caller's window; when the widget it was opened for goes away
        // first, there is nothing left to answer for and it ends as if it was destroyed.
        if (context && context != parentWidget())
            connect(context, &QObject::destroyed, this, [this] { done(Destroyed); });
        // Over a window: a child of it that follows its size. Without one it is a window of
        // its own, with nothing to dim.
        if (QWidget* owner = parentWidget()) {
            setWindowFlags(Qt::Widget);
            owner->installEventFilter(this);
        }

        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(24, 24, 24, 24);
        m_panel = new QFrame(this);
        m_panel->setObjectName(QStringLiteral("panel"));
        m_panel->setAutoFillBackground(true);
        QPalette page = m_panel->palette();
        page.setColor(QPalette::Window, Theme::PageLavender);
        m_panel->setPalette(page);
        m_panel->setFrameShape(QFrame::StyledPanel);
        m_panel->setMinimumWidth(320);
        m_panel->setMaximumWidth(560);
        outer->addWidget(m_panel, 0, Qt::AlignCenter);

        auto* panelLayout = new QVBoxLayout(m_panel);
        panelLayout->setContentsMargins(24, 20, 24, 16);
        panelLayout->setSpacing(16);
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        m_icon = new QLabel(m_panel);
        m_icon->setObjectName(QStringLiteral("titleIcon"));
        m_title = new QLabel(m_panel);
        m_title->setObjectName(QStringLiteral("title"));
        m_title->setWordWrap(true);
        m_title->setTextFormat(Qt::PlainText);
        m_title->setFont(Theme::headingFont(18));
        QPalette purple = m_title->palette();
        purple.setColor(QPalette::WindowText, Theme::BrandPurple);
        m_title->setPalette(purple);
        titleRow->addWidget(m_icon);
        titleRow->addWidget(m_title, 1);
        panelLayout->addLayout(titleRow);
        m_content = new QVBoxLayout;
        m_content->setSpacing(4);
        panelLayout->addLayout(m_content);
        m_buttons = new QHBoxLayout;
        m_buttons->addStretch(1);
        panelLayout->addLayout(m_buttons);
    }

    ~BarrierDialog() override
    {
        // Deleted while open (its window went away): the caller must not wait for ever.
        if (!m_finished) {
            m_finished = true;
            m_answer->outcome = Destroyed;
            emit m_answer->end.ended();
        }
    }

    [[nodiscard]] QString translate(const QString& key) const { return m_app ? m_app->translate(key) : key; }

    void setTitle(const QIcon& icon, const QString& title)
    {
        m_icon->setPixmap(icon.pixmap(TitleIconSize, TitleIconSize));
        m_title->setText(title);
    }
    [[nodiscard]] QVBoxLayout* content() const { return m_content; }
    [[nodiscard]] QWidget* panel() const { return m_panel; }

    /// Buttons in the order given, at the bottom right (cancel-type first, confirming last).
    QPushButton* addButton(const QString& name, const QString& key)
    {
        auto* button = new QPushButton(translate(key), m_panel);
        button->setObjectName(name);
        // Enter belongs to the fields (confirm in a line, new line in a note), not to a default button.
        button->setAutoDefault(false);
        button->setDefault(false);
        m_buttons->addWidget(button);
        return button;
    }

    /// Shows the barrier over the window and moves the keyboard into the panel.
    void start()
    {
        if (!parentWidget()) {
            open();
            return;
        }
        // The window's focus widget, also while another window is active.
        m_focusBefore = parentWidget()->focusWidget();
        show();
        raise();
        if (QWidget* first = focusable(true, nullptr))
            first->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }

    void done(int outcome) override
    {
        if (m_finished)
            return;
        m_finished = true;
        m_answer->outcome = outcome;
        // The keyboard goes back where it was, as when a dialog window closes; not while the
        // window is going away.
        if (outcome != Destroyed && parentWidget() && isAncestorOf(parentWidget()->focusWidget()) && m_focusBefore
            && m_focusBefore->isVisible() && m_focusBefore->isEnabled())
            m_focusBefore->setFocus(Qt::OtherFocusReason);
        QDialog::done(outcome);
        emit m_answer->end.ended();
    }
    /// Escape dismisses, as a press outside does.
    void reject() override { done(Dismissed); }

protected:
    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        // The barrier covers the whole window.
        if (QWidget* owner = parentWidget())
            setGeometry(owner->rect());
        else
            resize(sizeHint().expandedTo(QSize(480, 360)));
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QDialog::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (parentWidget())
            painter.fillRect(rect(), QColor(0, 0, 0, 0x8A));
        else
            painter.fillRect(rect(), Theme::PageLavender);
    }
    /// Tab and Backtab go round the panel's own fields and buttons.
    bool focusNextPrevChild(bool next) override
    {
        // Once hidden, the window moves the keyboard on as for any other widget.
        if (!parentWidget() || !isVisible())
            return QDialog::focusNextPrevChild(next);
        QWidget* target = focusable(next, QApplication::focusWidget());
        if (!target)
            return false;
        target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (!m_panel->geometry().contains(event->position().toPoint())) {
            event->accept();
            done(Dismissed);
            return;
        }
        QDialog::mousePressEvent(event);
    }

private:
    /// The widget of the panel that Tab (`next`) or Backtab reaches after `from` (from the
    /// start or the end when `from` is not in the panel), wrapping round.
    [[nodiscard]] QWidget* focusable(bool next, QWidget* from) const
    {
        QList<QWidget*> chain;
        for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
            if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                chain.append(w);
        }
        if (chain.isEmpty())
            return nullptr;
        const qsizetype at = chain.indexOf(from);
        if (at < 0)
            return next ? chain.first() : chain.last();
        return chain.at((at + (next ? 1 : chain.size() - 1)) % chain.size());
    }

    std::shared_ptr<Answer> m_answer;
    const MyApp* m_app = nullptr;
    QPointer<QWidget> m_focusBefore;
    QFrame* m_panel = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QVBoxLayout* m_content = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    bool m_finished = false;
};

QLabel* addMessageLabel(BarrierDialog* dialog, const QString& name, const QString& text)
{
    auto* label = new QLabel(text, dialog->panel());
    label->setObjectName(name);
    // Messages may quote what other users wrote: shown exactly as written.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    dialog->content()->addWidget(label);
    return label;
}

/// Opens the dialog and waits until it has finished, however that happens (an answer, or the
/// deletion of the dialog, its window or the widget it was opened for); the dialog is deleted
/// afterwards.
QCoro::Task<> runDialog(BarrierDialog* opened, std::shared_ptr<Answer> answer)
{
    QPointer<BarrierDialog> dialog = opened;
    auto ending = qCoro(&answer->end, &DialogEnd::ended);
    dialog->start();
    co_await ending;
    if (dialog)
        dialog->deleteLater();
}

} // namespace

QCoro::Task<std::optional<QString>> inputDialog(QWidget* context, QString title, QString label, QString initialText)
{
    auto answer = std::make_shared<Answer>();
    auto* dialog = new BarrierDialog(context, QStringLiteral("inputDialog"), answer);
    dialog->setTitle(Theme::icon(PencilIcon, IconStyle::Solid, Theme::BrandPurple, TitleIconSize), title);
    addMessageLabel(dialog, QStringLiteral("label"), label);
    auto* field = new QLineEdit(initialText, dialog->panel());
    field->setObjectName(QStringLiteral("field"));
    dialog->content()->addWidget(field);
    QLabel* error = addMessageLabel(dialog, QStringLiteral("fieldError"), dialog->translate(QStringLiteral("noEmptyName")));
    QPalette red = error->palette();
    red.setColor(QPalette::WindowText, Theme::AlertRed);
    error->setPalette(red);
    error->hide();

    QPushButton* cancel = dialog->addButton(QStringLiteral("cancel"), QStringLiteral("cancel"));
    QPushButton* confirm = dialog->addButton(QStringLiteral("confirm"), QStringLiteral("confirm"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(Cancelled); });
    // Checked only when the user confirms; blanks alone count as a text.
    auto tryConfirm = [dialog, field, error, answer] {
        if (field->text().isEmpty()) {
            error->show();
            return;
        }
        answer->text = field->text();
        dialog->done(Confirmed);
    };
    QObject::connect(confirm, &QPushButton::clicked, dialog, tryConfirm);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, tryConfirm);
    // The field comes first in the panel: it takes the keyboard as the dialog opens.

    QCoro::Task<> running = runDialog(dialog, answer);
    co_await running;
    if (answer->outcome != Confirmed)
        co_return std::nullopt;
    co_return std::optional<QString>(answer->text);
}

QCoro::Task<> infoDialog(QWidget* context, QString title, QString message, QIcon icon)
{
    auto answer = std::make_shared<Answer>();
    auto* dialog = new BarrierDialog(context, QStringLiteral("infoDialog"), answer);
    dialog->setTitle(icon, title);
    addMessageLabel(dialog, QStringLiteral("message"), message);
    QPushButton* okay = dialog->addButton(QStringLiteral("okay"), QStringLiteral("okay"));
    QObject::connect(okay, &QPushButton::clicked, dialog, [dialog] { dialog->done(Confirmed); });

    QCoro::Task<> running = runDialog(dialog, answer);
    co_await running;
}

QCoro::Task<std::optional<bool>> confirmationDialog(QWidget* context, QString message)
{
    auto answer = std::make_shared<Answer>();
    auto* dialog = new BarrierDialog(context, QStringLiteral("confirmationDialog"), answer);
    dialog->setTitle(Theme::icon(InfoIcon, IconStyle::Solid, Theme::BrandPurple, TitleIconSize),
                     dialog->translate(QStringLiteral("pleaseConfirm")));
    addMessageLabel(dialog, QStringLiteral("message"), message);
    QPushButton* cancel = dialog->addButton(QStringLiteral("cancel"), QStringLiteral("cancel"));
    QPushButton* confirm = dialog->addButton(QStringLiteral("confirm"), QStringLiteral("confirm"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(Cancelled); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->done(Confirmed); });

    QCoro::Task<> running = runDialog(dialog, answer);
    co_await running;
    switch (answer->outcome) {
    case Confirmed:
        co_return std::optional<bool>(true);
    case Cancelled:
        co_return std::optional<bool>(false);
    default:
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QMap<QString, QString>>> inputVersionName(QWidget* context, QString initialNote)
{
    auto answer = std::make_shared<Answer>();
    auto* dialog = new BarrierDialog(context, QStringLiteral("inputVersionName"), answer);
    const QString key = QStringLiteral("versionNote");
    dialog->setTitle(Theme::icon(PencilIcon, IconStyle::Solid, Theme::BrandPurple, TitleIconSize), dialog->translate(key));
    addMessageLabel(dialog, QStringLiteral("label"), dialog->translate(key));
    // Enter inserts a new line; the note has no line limit and may be empty.
    auto* field = new QPlainTextEdit(initialNote, dialog->panel());
    field->setObjectName(QStringLiteral("field"));
    field->setTabChangesFocus(true);
    dialog->content()->addWidget(field);
    QPushButton* cancel = dialog->addButton(QStringLiteral("cancel"), QStringLiteral("cancel"));
    QPushButton* confirm = dialog->addButton(QStringLiteral("confirm"), QStringLiteral("confirm"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(Cancelled); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, field, answer] {
        answer->text = field->toPlainText();
        dialog->done(Confirmed);
    });

    QCoro::Task<> running = runDialog(dialog, answer);
    co_await running;
    if (answer->outcome != Confirmed)
        co_return std::nullopt;
    QMap<QString, QString> note;
    note.insert(key, answer->text);
    co_return std::optional<QMap<QString, QString>>(std::move(note));
}

} // namespace bx

#include "SharedDialogs.moc"
