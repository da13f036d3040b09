#pragma once

#include "app/MyApp.h"
#include "screens/ScreenPage.h"
#include "screens/accounts/ProfileForm.h"
#include "lib/base/Result.h"

#include <QCoroTask>

namespace bx {

/// Registers a new user: after the terms have been accepted and the form passes its checks,
/// creates the account, sends the verification mail and writes the user's record, then
/// returns to the login screen below it. The user signs in once the address is verified.
///
/// Widgets by object name: the form fields of ProfileForm (with the account type and the
/// language choices), the buttons "signUp" and "cancel" in the row "buttons", and the
/// indicator "busy" that replaces the row while a registration runs. The terms dialog is the
/// QDialog "licenseAgreement" with the text "licenseText" and the buttons "decline" and
/// "accept".
class SignUpScreen : public ScreenPage
{
    Q_OBJECT
public:
    static inline const QString LicenseAsset = QStringLiteral("assets/json/license.json");

    explicit SignUpScreen(MyApp& app, QWidget* parent = nullptr);
    ~SignUpScreen() override;

    /// Reads the terms text from the license asset; run once when the screen is made. An
    /// unreadable asset leaves "Loading..." and goes to the uncaught-error hook.
    void loadLicense();
    /// Shows the terms in a modal dialog; true when the user accepts.
    QCoro::Task<bool> showLicenseAgreement();
    /// The "Sign up" button: terms, checks, then the registration (see the class comment).
    QCoro::Task<> _handleSignUp();

    [[nodiscard]] const QString& licenseText() const { return m_license; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] ProfileForm& form() const { return *m_page.form; }

private:
    void setBusy(bool busy);
    /// Back to the login screen below.
    void leave();
    void startSignUp();
    /// A failure of the registration steps: refusals by the service and any other error are
    /// told apart by their code.
    void reportFailure(const Error& error, const QString& typedEmail);

    MyApp& m_app;
    QString m_license = QStringLiteral("Loading...");
    bool m_busy = false;
    FormPage m_page;
};

} // namespace bx
