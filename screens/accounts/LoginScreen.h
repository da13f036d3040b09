#pragma once

#include "app/MyApp.h"
#include "screens/ScreenPage.h"
#include "lib/base/Result.h"

#include <QCoroTask>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace bx {

class BusyIndicator;

/// The first screen: sign-in with e-mail address and password. A verified account replaces
/// the screen with the workspace; an unverified one is held back with the offer to resend the
/// verification mail. From here the user can also ask for a password-reset mail and open the
/// sign-up screen. The screen reads and writes no stored record and keeps nothing on disk.
///
/// Widgets by object name: "email", "password" (with the action "togglePassword"),
/// "emailError", "passwordError", "signIn", "signUp", "forgotPassword", the row "buttons" and
/// the indicator "busy" that replaces it while a request runs.
class LoginScreen : public ScreenPage
{
    Q_OBJECT
public:
    /// Font Awesome solid: the crossed-out eye while the password is hidden, the open eye
    /// while it is shown.
    static constexpr char32_t PasswordHiddenIcon = 0xF070;
    static constexpr char32_t PasswordShownIcon = 0xF06E;
    static constexpr int MinPasswordLength = 6;

    explicit LoginScreen(MyApp& app, QWidget* parent = nullptr);
    ~LoginScreen() override;

    /// Runs the form checks; when they pass, signs in with the trimmed address and password,
    /// holds back an unverified account (offering to resend the verification mail) and hands
    /// a verified one to the workspace. Failures become transient messages.
    QCoro::Task<> _handleLogin();
    /// Sends a password-reset mail to the trimmed address; no form check runs.
    QCoro::Task<> _handleForgotPassword();
    /// Opens the sign-up screen on top of this one (see setSignUpScreen).
    void _handleSignUp();

    /// The screen the "Sign up" button opens (the sign-up screen unless replaced); an empty
    /// factory: the button does nothing.
    void setSignUpScreen(ScreenFactory factory) { m_signUpScreen = std::move(factory); }

    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] bool isPasswordShown() const { return m_passwordShown; }
    void setPasswordShown(bool shown);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool runFormChecks();
    void setBusy(bool busy);
    void retranslate() override;
    /// A failure of the sign-in steps: authentication errors and any other error are told
    /// apart by their code.
    void reportLoginFailure(const Error& error, const QString& typedEmail);
    void startLogin();
    void startForgotPassword();

    MyApp& m_app;
    ScreenFactory m_signUpScreen;
    bool m_busy = false;
    bool m_passwordShown = false;
    QLabel* m_emailLabel = nullptr;
    QLabel* m_passwordLabel = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QAction* m_togglePassword = nullptr;
    QLabel* m_emailError = nullptr;
    QLabel* m_passwordError = nullptr;
    QStackedWidget* m_actions = nullptr;
    QWidget* m_buttons = nullptr;
    BusyIndicator* m_busyIndicator = nullptr;
};

} // namespace bx
