#pragma once

#include "app/MyApp.h"
#include "screens/ScreenPage.h"
#include "screens/accounts/ProfileForm.h"
#include "store/records/BXUser.h"
#include "store/records/ComputedRecords.h"

#include <QCoroTask>
#include <QHash>

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace bx {

class DBServices;

/// The signed-in user's own profile: name, company, telephone, country, interface language
/// and password can be changed; the e-mail address, the account type, the number of cases
/// the user owns and the storage they take are shown only. Nothing is stored until the user
/// presses the update button. The screen is pushed on top of the workspace; its title bar's
/// back action closes it, after which the workspace reads the user again.
///
/// Widgets by object name: the fields "first_name", "last_name", "company", "telephone",
/// "country", "case_numbers", "email", "password", "confirm_password", "guest",
/// "used_storage" (each with a label "<name>Label"), the eye actions "togglePassword" and
/// "toggleConfirmPassword", the radio buttons "language_<code>", the button "updateProfile",
/// the back button "back", the information mark "storageInfo", and the page "loading" shown
/// alone until the storage figures have been read.
class AccountScreen : public ScreenPage
{
    Q_OBJECT
public:
    static constexpr char32_t PencilIcon = 0xF303;
    static constexpr char32_t LockIcon = 0xF023;
    static constexpr char32_t InfoIcon = 0xF05A;

    /// `user`: the signed-in user's record; `services` reads the storage figures and writes the
    /// record and must outlive the screen.
    AccountScreen(MyApp& app, DBServices& services, BXUser user, QWidget* parent = nullptr);
    /// A screen destroyed before it closed (the navigation was replaced) still emits closed().
    ~AccountScreen() override;

    /// Pushes a new account screen on top of the current one and completes when it closes
    /// (back action, or destroyed with the navigation). The caller then reads the user again.
    static QCoro::Task<> run(MyApp& app, DBServices& services, BXUser user);
    /// The same on the frame's shared store service (MyApp::services()).
    static QCoro::Task<> run(MyApp& app, BXUser user);

    /// Reads the storage figures and ends the loading state; started once the screen has been
    /// shown for the first time.
    QCoro::Task<> loadStorageFigures();
    /// The update button: copies the fields into the record, then stores it (changing the
    /// password first when one is given twice); tells the outcome in a dialog.
    QCoro::Task<> updateProfile();
    /// The back action: closes the screen.
    void goBack();

    /// The record as edited so far.
    [[nodiscard]] const BXUser& user() const { return m_user; }
    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] bool passwordsShown() const { return m_eyes->shown(); }
    void setPasswordsShown(bool shown) { m_eyes->setShown(shown); }
    /// The storage size as shown, "12.34 MB".
    [[nodiscard]] QString storageText() const;

signals:
    /// Emitted once, when the screen closes.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* addField(QGridLayout* grid, int row, int column, const QString& name, const QString& labelKey,
                        const QString& value, bool editable, char32_t icon);
    void retranslate() override;
    void showFigures();
    void startUpdate();

    MyApp& m_app;
    DBServices& m_services;
    BXUser m_user;
    bool m_loading = true;
    bool m_loadStarted = false;
    bool m_closed = false;
    BXUserInfo m_info;
    FileSize m_size;
    QStackedWidget* m_pages = nullptr;
    QHash<QString, QLineEdit*> m_fields;
    QHash<QString, QLabel*> m_labels;
    QHash<QString, QString> m_labelKeys;
    PasswordEyes* m_eyes = nullptr;
    LanguageRow m_languages;
    QPushButton* m_update = nullptr;
    QLabel* m_storageInfo = nullptr;
    QCheckBox* m_notifications = nullptr;
};

} // namespace bx
