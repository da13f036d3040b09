#pragma once

#include "store/NewAccount.h"
#include "store/records/BXUser.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QButtonGroup;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace bx {

class BusyIndicator;
class ScreenPage;
class MyApp;
struct Error;

/// An offered interface language as the account forms list it: its name in its own language
/// and the code that is stored.
struct LanguageChoice
{
    QString label;
    QString code;
};
/// English, Deutsch, française, Español, 简体中文, 日本語, 한국어 — in the order the forms show them.
const QList<LanguageChoice>& languageChoices();

/// The message of a failed check under a field "<field>Error": red, wrapped, hidden until a
/// check fails.
QLabel* makeCheckLabel(QWidget* parent, const QString& name);

/// The language row of the account forms: the label "languageLabel" over one radio button
/// "language_<code>" per offered language, in one exclusive group. Its widgets are children of
/// the `parent` given to buildLanguageRow; the caller places `layout` and sets the label's text.
struct LanguageRow
{
    QVBoxLayout* layout = nullptr;
    QLabel* label = nullptr;
    QButtonGroup* choices = nullptr;

    /// The code of the chosen language, or `fallback` when none is chosen.
    [[nodiscard]] QString chosen(const QString& fallback) const;
};
/// `checked`: the code chosen at the start; a code that is none of the offered ones chooses nothing.
LanguageRow buildLanguageRow(QWidget* parent, const QString& checked);

/// The eye actions "togglePassword" and "toggleConfirmPassword" at the end of a password field
/// and its confirmation: a press on either shows or hides both. Both fields are hidden at the
/// start. The fields belong to the caller and must outlive this object.
class PasswordEyes : public QObject
{
public:
    /// Font Awesome solid: the crossed-out eye while hidden, the open eye while shown.
    static constexpr char32_t HiddenIcon = 0xF070;
    static constexpr char32_t ShownIcon = 0xF06E;

    PasswordEyes(QLineEdit* password, QLineEdit* confirmation, QObject* parent);

    [[nodiscard]] bool shown() const { return m_shown; }
    void setShown(bool shown);

private:
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirmation = nullptr;
    QAction* m_togglePassword = nullptr;
    QAction* m_toggleConfirm = nullptr;
    bool m_shown = false;
};

/// The form of a new account, shared by the sign-up and the guest screens: name, company and
/// telephone, e-mail address and country, password and its confirmation, two fields per row,
/// then (sign-up only) the account type and, alone in its row, the language.
///
/// Checks run only when runChecks() is called (the user submits); each field shows the message
/// of its first failing check under it. Values are handed out as typed.
///
/// Widgets by object name: the fields "first_name", "last_name", "company", "telephone",
/// "email", "country", "password", "confirm_password", each with a label "<name>Label" and a
/// check message "<name>Error"; the eye actions "togglePassword" and "toggleConfirmPassword";
/// the lock action "emailLock" of a fixed address; the radio buttons "account_type_Full",
/// "account_type_Guest" and "language_<code>".
class ProfileForm : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        /// A fixed address: shown read-only with a grey lock and not checked.
        std::optional<QString> fixedEmail;
        /// Offer the choice between a full and a guest account.
        bool accountType = false;
        /// Label of the language choice: a translation key, or a fixed text when
        /// languageLabelIsKey is false.
        QString languageLabel;
        bool languageLabelIsKey = true;
    };

    /// Object names of the fields, which the account screen shares.
    static inline const QString FirstName = newaccount::FirstName;
    static inline const QString LastName = newaccount::LastName;
    static inline const QString Company = newaccount::Company;
    static inline const QString Telephone = newaccount::Telephone;
    static inline const QString Email = newaccount::Email;
    static inline const QString Country = newaccount::Country;
    static inline const QString Password = newaccount::Password;
    static inline const QString ConfirmPassword = newaccount::ConfirmPassword;

    static constexpr int MinNameLength = newaccount::MinNameLength;
    static constexpr int MinPasswordLength = newaccount::MinPasswordLength;
    static constexpr char32_t LockIcon = 0xF023;

    ProfileForm(MyApp& app, Options options, QWidget* parent = nullptr);

    /// Errors by which the authentication service refuses what the user asked for (an address
    /// in use or rejected, a password refused, wrong credentials), as opposed to failures of
    /// the service itself.
    static bool isAccountRefusal(const Error& error);

    /// Runs every field's checks and shows their messages; true when all pass.
    bool runChecks();
    /// runChecks(), and when a check fails the failure dialog "Failed" asking to correct the
    /// input; completes once that is closed. The form may be gone by then.
    QCoro::Task<bool> runChecksOrTell();
    /// A field's value as typed.
    [[nodiscard]] QString value(const QString& fieldName) const;
    [[nodiscard]] QLineEdit* field(const QString& fieldName) const;
    /// The chosen language code ("en" preselected).
    [[nodiscard]] QString language() const;
    /// True when the account type "Guest" is chosen.
    [[nodiscard]] bool guestChosen() const;
    /// The record of the new user as the form holds it: names, country, company and telephone
    /// as typed ("-" for a blank company or telephone), the address (the fixed one, when set)
    /// in normal form, the chosen language, and a guest when "Guest" is chosen. No identifier
    /// and no dates.
    [[nodiscard]] BXUser newUser() const;

    [[nodiscard]] bool passwordsShown() const { return m_eyes->shown(); }
    /// One flag for both password fields.
    void setPasswordsShown(bool shown) { m_eyes->setShown(shown); }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Field
    {
        QString name;
        QString labelKey;
        QLabel* label = nullptr;
        QLineEdit* edit = nullptr;
        QLabel* error = nullptr;
    };
    Field& addField(QGridLayout* grid, int row, int column, const QString& name, const QString& labelKey);
    [[nodiscard]] std::optional<QString> check(const Field& field) const;
    void retranslate();

    MyApp& m_app;
    Options m_options;
    QList<Field> m_fields;
    PasswordEyes* m_eyes = nullptr;
    QButtonGroup* m_accountType = nullptr;
    LanguageRow m_languages;
};

/// The page of a screen built around a ProfileForm: the title bar, the form in a scrolled
/// column, and under it two buttons ("buttons", index 0 of `actions`) that give way to a busy
/// indicator ("busy", index 1) while the screen works. A press on the accept button calls
/// `onAccept`, one on the cancel button `onCancel`; the first name field takes the screen's
/// focus. Every widget is owned by `screen`, whose layout this sets.
struct FormPage
{
    ProfileForm* form = nullptr;
    QStackedWidget* actions = nullptr;
    QWidget* buttons = nullptr;
    QPushButton* accept = nullptr;
    QPushButton* cancel = nullptr;
    BusyIndicator* busy = nullptr;
};
FormPage buildFormPage(ScreenPage& screen, MyApp& app, ProfileForm::Options options, const QString& acceptName,
                       const std::function<void()>& onAccept, const std::function<void()>& onCancel);

} // namespace bx

