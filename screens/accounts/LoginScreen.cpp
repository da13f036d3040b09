/*
 * Signs a member in and hands over to the workspace, with side paths for signing up and for asking
 * for a password reset mail. Buttons and the Return key start detached coroutines, which swap the
 * button row for a busy indicator while they wait on the authentication service. A sign-in passes
 * the form checks, then the service, then the check that the address is verified; only after all
 * three is the navigation replaced by the workspace. Since the screen can be destroyed during any
 * wait, the coroutines hold a guarded pointer to it and keep what they need later in locals.
 */
#include "LoginScreen.h"

#include "app/AppBar.h"
#include "app/CrashHooks.h"
#include "app/Theme.h"
#include "screens/accounts/AccountScreen.h"
#include "screens/accounts/BusyIndicator.h"
#include "store/FormChecks.h"
#include "screens/accounts/ProfileForm.h"
#include "screens/accounts/SignUpScreen.h"
#include "screens/workspace/SharedDialogs.h"
#include "screens/workspace/WorkScreen.h"
#include "store/DBServices.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/CrashReports.h"

#include <QAction>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <exception>

namespace bx {

namespace {

using namespace std::chrono_literals;

const QString NotVerifiedQuestion =
    QStringLiteral("Your email is not verified yet. Would you like us to send another verification email?");
const QString VerificationSentMessage = QStringLiteral(
    "We've sent you a verification email! Please check your inbox and click on the link to verify your email address.");
const QString WrongCredentialsMessage = QStringLiteral("login failed. Incorrect email or password");
const QString LoginFailedMessage = QStringLiteral("login failed");
const QString EmailMissingMessage = QStringLiteral(
    "Please provifde your email in the designated field and an email will be send to you to reset your password");
const QString ResetSentMessage = QStringLiteral("An email has been sent to you to reset your email");

/// Codes of the errors the authentication service reports about the credentials or the
/// account itself, as opposed to failures of the service.
bool isAuthenticationError(const Error& error)
{
    // Built once, on the first call. A code that is not listed counts as a failure of the service,
    // which reportLoginFailure() also writes to the log.
    static const QSet<QString> codes = {
        QStringLiteral("wrong-password"),    QStringLiteral("user-not-found"), QStringLiteral("user-disabled"),
        QStringLiteral("too-many-requests"), QStringLiteral("invalid-email"),  QStringLiteral("invalid-credential"),
        QStringLiteral("no-current-user"),
    };
    return codes.contains(error.code);
}

// No message means the check passed: the label is emptied and hidden, which also removes the
// message of an earlier attempt.
void showCheck(QLabel* label, const std::optional<QString>& message)
{
    label->setText(message.value_or(QString()));
    label->setVisible(message.has_value());
}

} // namespace

// The sign-up screen comes from a replaceable factory, so _handleSignUp() can open a different
// one, or none when the factory is empty.
LoginScreen::LoginScreen(MyApp& app, QWidget* parent)
    : ScreenPage(app, QStringLiteral("LoginScreen"), parent),
      m_app(app),
      m_signUpScreen([](MyApp& frame) -> QWidget* { return new SignUpScreen(frame); })
{
    auto* layout = addColumn(this);
    addTitleBar(this, layout);

    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("form"));
    form->setMaximumWidth(520);
    auto* fields = new QVBoxLayout(form);
    fields->setContentsMargins(24, 32, 24, 24);
    fields->setSpacing(4);

    m_emailLabel = new QLabel(form);
    m_email = new QLineEdit(form);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_emailLabel->setBuddy(m_email);
    m_emailError = makeCheckLabel(form, QStringLiteral("emailError"));
    fields->addWidget(m_emailLabel);
    fields->addWidget(m_email);
    fields->addWidget(m_emailError);
    fields->addSpacing(20);

    m_passwordLabel = new QLabel(form);
    m_password = new QLineEdit(form);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    // Routes the field's focus events through eventFilter(), which empties it.
    m_password->installEventFilter(this);
    m_passwordLabel->setBuddy(m_password);
    // Added without an icon; setPasswordShown() at the end of the constructor supplies the one
    // that matches the hidden state.
    m_togglePassword = m_password->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_togglePassword->setObjectName(QStringLiteral("togglePassword"));
    connect(m_togglePassword, &QAction::triggered, this, [this] { setPasswordShown(!m_passwordShown); });
    m_passwordError = makeCheckLabel(form, QStringLiteral("passwordError"));
    fields->addWidget(m_passwordLabel);
    fields->addWidget(m_password);
    fields->addWidget(m_passwordError);
    fields->addSpacing(24);

    m_actions = new QStackedWidget(form);
    m_buttons = new QWidget(m_actions);
    m_buttons->setObjectName(QStringLiteral("buttons"));
    auto* row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    // Each button is preceded by a stretch and one more follows the last, so three buttons get
    // four equal gaps.
    const auto addButton = [&](const QString& name, const QString& caption) {
        auto* button = new QPushButton(caption, m_buttons);
        button->setObjectName(name);
        row->addStretch(1);
        row->addWidget(button);
        return button;
    };
    QPushButton* signIn = addButton(QStringLiteral("signIn"), QStringLiteral("Sign in"));
    QPushButton* signUp = addButton(QStringLiteral("signUp"), QStringLiteral("Sign up"));
    QPushButton* forgot = addButton(QStringLiteral("forgotPassword"), QStringLiteral("Forgot password"));
    row->addStretch(1);
    connect(signIn, &QPushButton::clicked, this, &LoginScreen::startLogin);
    connect(signUp, &QPushButton::clicked, this, &LoginScreen::_handleSignUp);
    connect(forgot, &QPushButton::clicked, this, &LoginScreen::startForgotPassword);
    // The order of the two pages matters: setBusy() selects by index, 0 for the buttons and 1 for
    // the indicator.
    m_actions->addWidget(m_buttons);

    auto* busyPage = new QWidget(m_actions);
    auto* busyRow = new QHBoxLayout(busyPage);
    busyRow->setContentsMargins(0, 0, 0, 0);
    m_busyIndicator = new BusyIndicator(busyPage);
    m_busyIndicator->setObjectName(QStringLiteral("busy"));
    busyRow->addWidget(m_busyIndicator, 0, Qt::AlignCenter);
    m_actions->addWidget(busyPage);
    fields->addWidget(m_actions);
    fields->addStretch(1);

    layout->addWidget(form, 1, Qt::AlignHCenter);
    // Giving the focus to the screen puts the cursor in the e-mail field.
    setFocusProxy(m_email);
    // Needs both the password field and its eye action to exist, as it sets the echo mode of one
    // and the icon of the other.
    setPasswordShown(false);
    retranslate();
}

LoginScreen::~LoginScreen() = default;

void LoginScreen::retranslate()
{
    m_emailLabel->setText(m_app.translate(u"email"));
    m_passwordLabel->setText(m_app.translate(u"newPassword"));
}

// Flag, echo mode and icon change together here, so the eye action can simply ask for the opposite
// of the flag.
void LoginScreen::setPasswordShown(bool shown)
{
    m_passwordShown = shown;
    m_password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    m_togglePassword->setIcon(Theme::icon(shown ? PasswordShownIcon : PasswordHiddenIcon, IconStyle::Solid,
                                          Theme::BrandPurple, 18));
}

void LoginScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_actions->setCurrentIndex(busy ? 1 : 0);
}

bool LoginScreen::eventFilter(QObject* watched, QEvent* event)
{
    // The password field starts empty whenever it takes the focus, also when the focus comes
    // back after a dialog or from another window, so typed text never appends to an old
    // password. Only the field's own context menu leaves it as it is: the focus never left.
    if (watched == m_password && event->type() == QEvent::FocusIn) {
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
            m_password->clear();
    }
    // The event is passed on after clearing, so the field still takes the focus in the usual way.
    return QWidget::eventFilter(watched, event);
}

void LoginScreen::keyPressEvent(QKeyEvent* event)
{
    // The main Enter key signs in, as the button does; not while a request runs (the buttons
    // are hidden then).
    if (event->key() == Qt::Key_Return && !(event->modifiers() & Qt::KeypadModifier)) {
        // Accepted even while a request runs, so the key press does not travel on to a parent
        // widget.
        event->accept();
        if (!m_busy)
            startLogin();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool LoginScreen::runFormChecks()
{
    const QString email = m_email->text();
    const QString password = m_password->text();
    // The second check of a field runs only if the first one passed, so a field shows one message
    // at a time. Both fields are always checked: with an empty e-mail and a good password,
    // emailCheck holds the "required" message, passwordCheck is empty, its label is hidden, and
    // the result is false.
    std::optional<QString> emailCheck = formchecks::required(email);
    if (!emailCheck)
        emailCheck = formchecks::validEmail(email);
    std::optional<QString> passwordCheck = formchecks::required(password);
    if (!passwordCheck)
        passwordCheck = formchecks::minLength(password, MinPasswordLength);
    showCheck(m_emailError, emailCheck);
    showCheck(m_passwordError, passwordCheck);
    return !emailCheck && !passwordCheck;
}

void LoginScreen::reportLoginFailure(const Error& error, const QString& typedEmail)
{
    // Wrong credentials and account problems are the user's to solve, so they get a message and
    // leave no trace in the log.
    if (isAuthenticationError(error)) {
        m_app.showMessage(WrongCredentialsMessage, 5s);
        return;
    }
    m_app.showMessage(LoginFailedMessage, 4s);
    CrashReports& reports = m_app.platform().crashReports();
    reports.setCustomKey(QStringLiteral("email"), typedEmail);
    // Only the error goes to the log; the password never does.
    reports.log(QStringLiteral("Login failed with Error: ") + error.text() + QStringLiteral(", ") + error.stackTrace());
}

void LoginScreen::startLogin()
{
    startDetached(_handleLogin(), QStringLiteral("LoginScreen::_handleLogin"));
}

void LoginScreen::startForgotPassword()
{
    startDetached(_handleForgotPassword(), QStringLiteral("LoginScreen::_handleForgotPassword"));
}

QCoro::Task<> LoginScreen::_handleLogin()
{
    // The coroutine runs detached and may outlive the screen; each use of the screen after a wait
    // tests this pointer first.
    QPointer<LoginScreen> self(this);
    // The busy test comes first, so a second start during a request leaves the check messages as
    // they are.
    if (m_busy || !runFormChecks())
        co_return;
    MyApp& app = m_app;
    // The address is kept in two forms: as typed for the failure report, trimmed for the service.
    // Both are copied now because the field may be gone or changed after a wait.
    const QString typedEmail = m_email->text();
    const QString email = typedEmail.trimmed();
    QString password = m_password->text().trimmed();
    setBusy(true);
    try {
        CloudAuth& auth = app.platform().auth();
        QCoro::Task<Result<Account>> signingIn = auth.signIn(email, password);
        // Empties the local copy once the request has started, so it is not kept here through the
        // waits that follow.
        password.clear();
        Result<Account> signedIn = co_await signingIn;
        if (!signedIn) {
            if (self)
                self->reportLoginFailure(signedIn.error(), typedEmail);
        } else if (signedIn->isValid()) {
            const Account account = *signedIn;
            QCoro::Task<Result<bool>> checking = auth.isEmailVerified(account);
            const Result<bool> verified = co_await checking;
            // A check that failed counts as not verified. Testing the result before reading its
            // value is required, since a failed one holds none.
            if (!verified || !*verified) {
                // Held back until the address is verified; the screen stays in every case.
                std::optional<bool> resend;
                // Stays empty when the screen is gone or the dialog gives no answer. The
                // comparison with true below treats that like "no", so mail goes out only on a
                // clear yes.
                if (self) {
                    QCoro::Task<std::optional<bool>> asking = confirmationDialog(self, NotVerifiedQuestion);
                    resend = co_await asking;
                }
                if (self && resend == true) {
                    QCoro::Task<Status> sending = auth.sendVerificationMail(account);
                    const Status sent = co_await sending;
                    if (!sent) {
                        if (self)
                            self->reportLoginFailure(sent.error(), typedEmail);
                    } else if (self) {
                        QCoro::Task<> telling = infoDialog(self, QStringLiteral("Success"), VerificationSentMessage,
                                                           Theme::successIcon());
                        co_await telling;
                    }
                }
            } else if (self && app.currentScreen() == self.data()) {
                // The workspace takes over; this screen leaves the navigation for good.
                auto* work = new WorkScreen(app, account);
                // The profile entry of the workspace opens the account screen.
                work->openAccountScreen = [&app](BXUser user) { return AccountScreen::run(app, std::move(user)); };
                // The account handler is set before the workspace is shown, and it captures app
                // rather than this screen, which is leaving. The coroutine ends right here because
                // the screen must not be touched after the replacement. If another screen was on
                // top, this branch is not taken and the login screen just becomes usable again.
                app.replaceScreens(work);
                co_return;
            }
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (self)
            self->reportLoginFailure(Error(describeException(error), QString(), currentStackTrace()), typedEmail);
    }
    // Reached by the paths that stay on this screen, including failures and exceptions, so the
    // buttons come back.
    if (self)
        self->setBusy(false);
}

QCoro::Task<> LoginScreen::_handleForgotPassword()
{
    QPointer<LoginScreen> self(this);
    if (m_busy)
        co_return;
    MyApp& app = m_app;
    setBusy(true);
    // Read before the first wait. Only this field matters here, so the form checks, which would
    // also demand a password, are not run.
    const QString email = m_email->text().trimmed();
    if (email.isEmpty()) {
        app.showMessage(EmailMissingMessage, 4s);
        // The busy state was already set, so this early exit has to undo it itself.
        setBusy(false);
        co_return;
    }
    try {
        QCoro::Task<Status> sending = app.platform().auth().sendPasswordResetMail(email);
        const Status sent = co_await sending;
        if (sent) {
            if (self)
                app.showMessage(ResetSentMessage, 4s);
        } else {
            // Written through the local app reference, so a failure is logged even when the screen
            // has been closed meanwhile.
            app.platform().crashReports().log(QStringLiteral("sendPasswordResetEmail failed. Email: ") + email +
                                              QStringLiteral("}, \nError: ") + sent.error().text());
        }
    } catch (...) {
        app.platform().crashReports().log(QStringLiteral("sendPasswordResetEmail failed. Email: ") + email +
                                          QStringLiteral("}, \nError: ") + describeException(std::current_exception()));
    }
    if (self)
        self->setBusy(false);
}

void LoginScreen::_handleSignUp()
{
    // Guards against a sign-up during a running request, and against calling an empty factory,
    // which would throw.
    if (m_busy || !m_signUpScreen)
        return;
    // Pushed on top rather than replacing the navigation, so the login screen stays underneath.
    m_app.pushScreen(m_signUpScreen(m_app));
}

} // namespace bx
