/*
 * Builds the form that new-account screens share, its language row and password eyes, and the
 * scrolled page around it. The constructor enters the text fields into m_fields through addField;
 * label texts, checks and lookups by name all walk that list, so a field added there takes part in
 * all of them. On a submit, the screen runs runChecks or runChecksOrTell first and then takes the
 * values, since newUser collects what is typed without checking it. buildFormPage returns plain
 * pointers to widgets that the screen owns, and leaves switching between buttons and busy
 * indicator to the screen.
 */
#include "ProfileForm.h"

#include "app/MyApp.h"
#include "app/Theme.h"
#include "screens/ScreenPage.h"
#include "screens/accounts/BusyIndicator.h"
#include "store/NewAccount.h"
#include "screens/workspace/SharedDialogs.h"
#include "lib/base/Result.h"

#include <QAction>
#include <QButtonGroup>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace bx {

// The list is built at the first call and lives until the program ends, so callers may keep the
// reference. A code also ends up in the object name of its radio button, for example
// "language_de".
const QList<LanguageChoice>& languageChoices()
{
    static const QList<LanguageChoice> choices = {
        {QStringLiteral("English"), QStringLiteral("en")},
        {QStringLiteral("Deutsch"), QStringLiteral("de")},
        {QStringLiteral("française"), QStringLiteral("fr")},
        {QStringLiteral("Español"), QStringLiteral("es")},
        {QStringLiteral("简体中文"), QStringLiteral("zh")},
        {QStringLiteral("日本語"), QStringLiteral("ja")},
        {QStringLiteral("한국어"), QStringLiteral("ko")},
    };
    return choices;
}

QLabel* makeCheckLabel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    // Works on a copy of the label's palette, so one colour role changes and the rest stays as
    // inherited.
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, Theme::AlertRed);
    label->setPalette(red);
    // An explicit hide keeps the label hidden when its parent is shown later; runChecks makes it
    // visible.
    label->hide();
    return label;
}

// Reads back the "value" property that buildLanguageRow put on the button, so the result does not
// depend on the visible label.
QString LanguageRow::chosen(const QString& fallback) const
{
    const QAbstractButton* button = choices->checkedButton();
    return button ? button->property("value").toString() : fallback;
}

LanguageRow buildLanguageRow(QWidget* parent, const QString& checked)
{
    // The layouts made here have no parent yet. The caller has to add row.layout to a layout of
    // its own, or the widgets stay unplaced.
    LanguageRow row;
    row.layout = new QVBoxLayout;
    row.layout->setSpacing(4);
    row.label = new QLabel(parent);
    row.label->setObjectName(QStringLiteral("languageLabel"));
    row.layout->addWidget(row.label);
    auto* buttons = new QHBoxLayout;
    // The group keeps these buttons apart from other radio buttons under the same parent. Without
    // it, siblings exclude one another by default, and choosing a language could clear the account
    // type in ProfileForm.
    row.choices = new QButtonGroup(parent);
    for (const LanguageChoice& choice : languageChoices()) {
        auto* button = new QRadioButton(choice.label, parent);
        button->setObjectName(QStringLiteral("language_") + choice.code);
        button->setProperty("value", choice.code);
        // Set before addButton, which takes note of a button that is already checked, so
        // checkedButton() finds the preselected one.
        button->setChecked(choice.code == checked);
        row.choices->addButton(button);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    row.layout->addLayout(buttons);
    return row;
}

PasswordEyes::PasswordEyes(QLineEdit* password, QLineEdit* confirmation, QObject* parent)
    : QObject(parent), m_password(password), m_confirmation(confirmation)
{
    for (QLineEdit* secret : {password, confirmation})
        secret->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    m_togglePassword = password->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_togglePassword->setObjectName(QStringLiteral("togglePassword"));
    m_toggleConfirm = confirmation->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_toggleConfirm->setObjectName(QStringLiteral("toggleConfirmPassword"));
    // Both eyes flip the one shared flag, so the two fields cannot drift apart whichever eye is
    // pressed.
    for (QAction* eye : {m_togglePassword, m_toggleConfirm})
        connect(eye, &QAction::triggered, this, [this] { setShown(!m_shown); });
    // The actions were created with empty icons; this call gives them their first icon and puts
    // both fields into password mode.
    setShown(false);
}

// Applies the state even when it is unchanged, which the constructor relies on: m_shown is already
// false there, and an early return would leave the text readable and the icons empty.
void PasswordEyes::setShown(bool shown)
{
    m_shown = shown;
    const QIcon eye = Theme::icon(shown ? ShownIcon : HiddenIcon, IconStyle::Solid, Theme::BrandPurple, 18);
    for (QLineEdit* secret : {m_password, m_confirmation})
        secret->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    m_togglePassword->setIcon(eye);
    m_toggleConfirm->setIcon(eye);
}

// Matches the code exactly, so an unlisted code counts as a failure of the service. For example
// "weak-password" gives true, while a code such as "timeout" gives false.
// SignUpScreen::reportFailure uses the answer to decide whether a crash report is written.
bool ProfileForm::isAccountRefusal(const Error& error)
{
    static const QSet<QString> codes = {
        QStringLiteral("email-already-in-use"), QStringLiteral("invalid-email"),     QStringLiteral("weak-password"),
        QStringLiteral("wrong-password"),       QStringLiteral("user-not-found"),    QStringLiteral("user-disabled"),
        QStringLiteral("too-many-requests"),    QStringLiteral("invalid-credential"), QStringLiteral("requires-recent-login"),
        QStringLiteral("operation-not-allowed"),
    };
    return codes.contains(error.code);
}

namespace {

// Used both between the rows of the grid and between the blocks below it, so the whole form has
// one rhythm.
constexpr int RowGap = 20;

} // namespace

ProfileForm::ProfileForm(MyApp& app, Options options, QWidget* parent)
    : QWidget(parent), m_app(app), m_options(std::move(options))
{
    setObjectName(QStringLiteral("profileForm"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(RowGap);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(RowGap);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    // The order of these calls is the order of m_fields, and so the order in which runChecks
    // visits the fields.
    addField(grid, 0, 0, FirstName, QStringLiteral("firstName"));
    addField(grid, 0, 1, LastName, QStringLiteral("lastName"));
    addField(grid, 1, 0, Company, QStringLiteral("company"));
    addField(grid, 1, 1, Telephone, QStringLiteral("telephone"));
    // Takes the edit pointer out at once. The Field reference itself may dangle after the next
    // addField, but the widget it points to stays put.
    QLineEdit* email = addField(grid, 2, 0, Email, QStringLiteral("email")).edit;
    email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    // Read-only still allows focus, so the focus policy is cleared as well and the Tab key skips
    // the field. check() passes a fixed address unseen.
    if (m_options.fixedEmail) {
        email->setText(*m_options.fixedEmail);
        email->setReadOnly(true);
        email->setFocusPolicy(Qt::NoFocus);
        QAction* lock = email->addAction(Theme::icon(LockIcon, IconStyle::Solid, Qt::gray, 18),
                                              QLineEdit::TrailingPosition);
        lock->setObjectName(QStringLiteral("emailLock"));
    }
    addField(grid, 2, 1, Country, QStringLiteral("country"));
    QLineEdit* password = addField(grid, 3, 0, Password, QStringLiteral("newPassword")).edit;
    QLineEdit* confirm = addField(grid, 3, 1, ConfirmPassword, QStringLiteral("confirmPassword")).edit;
    m_eyes = new PasswordEyes(password, confirm, this);

    // Without this option m_accountType stays null, and guestChosen() then answers false.
    if (m_options.accountType) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Select the account type:"), this));
        m_accountType = new QButtonGroup(this);
        for (const QString& type : {QStringLiteral("Full"), QStringLiteral("Guest")}) {
            auto* choice = new QRadioButton(type, this);
            choice->setObjectName(QStringLiteral("account_type_") + type);
            choice->setProperty("value", type);
            // "Full" starts checked, so an untouched form yields a full account.
            choice->setChecked(type == QStringLiteral("Full"));
            m_accountType->addButton(choice);
            row->addWidget(choice);
        }
        row->addStretch(1);
        layout->addLayout(row);
    }

    m_languages = buildLanguageRow(this, QStringLiteral("en"));
    layout->addLayout(m_languages.layout);

    // Has to come last: it writes to the field labels and to the language label, which exist only
    // from here on.
    retranslate();
}

// Creates label, input and hidden check message as one grid cell and appends them to m_fields. The
// returned reference points into the list and holds only until the next append, which may move the
// elements.
ProfileForm::Field& ProfileForm::addField(QGridLayout* grid, int row, int column, const QString& name,
                                          const QString& labelKey)
{
    auto* cell = new QVBoxLayout;
    cell->setSpacing(4);
    Field field;
    field.name = name;
    field.labelKey = labelKey;
    field.label = new QLabel(this);
    field.label->setObjectName(name + QStringLiteral("Label"));
    field.edit = new QLineEdit(this);
    field.edit->setObjectName(name);
    field.label->setBuddy(field.edit);
    field.error = makeCheckLabel(this, name + QStringLiteral("Error"));
    cell->addWidget(field.label);
    cell->addWidget(field.edit);
    cell->addWidget(field.error);
    // Takes up spare height below the message, so an input stays level with its neighbour when
    // only one of the two shows an error.
    cell->addStretch(1);
    grid->addLayout(cell, row, column);
    m_fields.append(field);
    return m_fields.last();
}

// Field labels keep their key in labelKey, so they can be translated again at any time. The
// language label goes through translate only when its option says it is a key; otherwise the text
// is used as it stands.
void ProfileForm::retranslate()
{
    for (const Field& field : std::as_const(m_fields))
        field.label->setText(m_app.translate(field.labelKey));
    m_languages.label->setText(m_options.languageLabelIsKey ? m_app.translate(m_options.languageLabel) : m_options.languageLabel);
}

void ProfileForm::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

// The side margin follows the window's width, not the form's own: a window 1000 wide gives 80 on
// both sides. Margins are set only when they differ, because setting them invalidates the layout
// and could bring on further resizing.
void ProfileForm::resizeEvent(QResizeEvent* event)
{
    // Every field keeps 8% of the window's width free at both sides.
    const int side = qRound(window()->width() * 0.08);
    const QMargins margins = layout()->contentsMargins();
    if (margins.left() != side || margins.right() != side)
        layout()->setContentsMargins(side, margins.top(), side, margins.bottom());
    QWidget::resizeEvent(event);
}

// Returns null for a name that is not in the form, so callers with a variable name must test the
// result.
QLineEdit* ProfileForm::field(const QString& fieldName) const
{
    for (const Field& field : m_fields) {
        if (field.name == fieldName)
            return field.edit;
    }
    return nullptr;
}

// An unknown name gives an empty string, the same as an empty field.
QString ProfileForm::value(const QString& fieldName) const
{
    const QLineEdit* edit = field(fieldName);
    return edit ? edit->text() : QString();
}

QString ProfileForm::language() const
{
    return m_languages.chosen(QStringLiteral("en"));
}

bool ProfileForm::guestChosen() const
{
    const QAbstractButton* chosen = m_accountType ? m_accountType->checkedButton() : nullptr;
    return chosen && chosen->property("value").toString() == QStringLiteral("Guest");
}

BXUser ProfileForm::newUser() const
{
    // The initialisers are positional and must follow the member order of newaccount::Profile;
    // swapping two strings would still compile. A fixed address wins over the text of the field.
    // The passwords are left out of the record.
    newaccount::Profile profile{value(FirstName), value(LastName), value(Company), value(Telephone),
                                m_options.fixedEmail.value_or(value(Email)), value(Country), language(), guestChosen()};
    return newaccount::userRecord(profile);
}

std::optional<QString> ProfileForm::check(const Field& field) const
{
    if (field.name == Email && m_options.fixedEmail)
        return std::nullopt;
    // The current password goes along with each field, so that a check can compare against it
    // without knowing the form.
    return newaccount::checkField(field.name, field.edit->text(), value(Password));
}

// When the checks pass, this finishes without suspending, so the caller may go on using the form.
// After the dialog the form may be destroyed, so nothing of it is touched past that wait, and a
// caller that receives false must be as careful.
QCoro::Task<bool> ProfileForm::runChecksOrTell()
{
    if (runChecks())
        co_return true;
    QCoro::Task<> telling = infoDialog(this, QStringLiteral("Failed"), QStringLiteral("Please correct your input and try again"),
                                       Theme::failureIcon());
    co_await telling;
    co_return false;
}

// Goes through all fields without stopping at the first failure, so the user sees every message at
// once and messages from an earlier run disappear. If the first name fails and the address passes,
// the first shows its message, the second hides its own, and the result is false.
bool ProfileForm::runChecks()
{
    bool passed = true;
    for (const Field& field : std::as_const(m_fields)) {
        const std::optional<QString> failed = check(field);
        field.error->setText(failed.value_or(QString()));
        // The presence of a value marks the failure, not its text.
        field.error->setVisible(failed.has_value());
        passed = passed && !failed;
    }
    return passed;
}

FormPage buildFormPage(ScreenPage& screen, MyApp& app, ProfileForm::Options options, const QString& acceptName,
                       const std::function<void()>& onAccept, const std::function<void()>& onCancel)
{
    QVBoxLayout* layout = ScreenPage::addColumn(&screen);
    screen.addTitleBar(&screen, layout);
    auto* scroll = new QScrollArea(&screen);
    // Lets the content follow the width of the viewport, so the form gets resize events and can
    // adapt its margins.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 24, 0, 24);
    FormPage parts;
    parts.form = new ProfileForm(app, std::move(options), content);
    column->addWidget(parts.form);
    column->addSpacing(20);

    parts.actions = new QStackedWidget(content);
    parts.buttons = new QWidget(parts.actions);
    parts.buttons->setObjectName(QStringLiteral("buttons"));
    auto* row = new QHBoxLayout(parts.buttons);
    row->setContentsMargins(0, 0, 0, 0);
    parts.accept = new QPushButton(parts.buttons);
    parts.accept->setObjectName(acceptName);
    parts.cancel = new QPushButton(parts.buttons);
    parts.cancel->setObjectName(QStringLiteral("cancel"));
    row->addStretch(1);
    row->addWidget(parts.accept);
    row->addStretch(1);
    row->addWidget(parts.cancel);
    row->addStretch(1);
    // Added before the busy page, which makes this index 0 and the busy page index 1.
    // SignUpScreen::setBusy switches by these numbers.
    parts.actions->addWidget(parts.buttons);
    auto* busyPage = new QWidget(parts.actions);
    auto* busyRow = new QHBoxLayout(busyPage);
    busyRow->setContentsMargins(0, 0, 0, 0);
    parts.busy = new BusyIndicator(busyPage);
    parts.busy->setObjectName(QStringLiteral("busy"));
    busyRow->addWidget(parts.busy, 0, Qt::AlignCenter);
    parts.actions->addWidget(busyPage);
    column->addWidget(parts.actions);
    column->addStretch(1);
    // The content's layout has to be in place before setWidget. That call also turns on the
    // content's background fill, so the fill can be switched off only afterwards.
    scroll->setWidget(content);
    // The page's lavender shows through the scrolled area.
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
    // With the screen as context object, both connections end when the screen is destroyed, so
    // callbacks that capture the screen do not outlive it.
    QObject::connect(parts.accept, &QPushButton::clicked, &screen, onAccept);
    QObject::connect(parts.cancel, &QPushButton::clicked, &screen, onCancel);
    screen.setFocusProxy(parts.form->field(ProfileForm::FirstName));
    return parts;
}

} // namespace bx
