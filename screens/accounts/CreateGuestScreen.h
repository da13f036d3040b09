#pragma once

#include "app/MyApp.h"
#include "screens/ScreenPage.h"
#include "screens/accounts/ProfileForm.h"

#include <QCoroTask>

namespace bx {

/// Lets a signed-in member create a guest account for an address that belongs to nobody yet.
/// The address comes from the caller and cannot be edited; the member fills in the guest's
/// details and first password. The account is made through a second authentication client of
/// its own, so the member stays signed in, and the guest's record is written under the
/// guest's own identity. No verification mail is sent here; the guest gets one at the first
/// sign-in.
///
/// Widgets by object name: the form fields of ProfileForm (the address is "email" with the
/// lock "emailLock"), the buttons "create" and "cancel" in the row "buttons", and the
/// indicator "busy" that replaces the row while a creation runs.
class CreateGuestScreen : public ScreenPage
{
    Q_OBJECT
public:
    /// `email`: the guest's address, already trimmed and in lower case.
    CreateGuestScreen(MyApp& app, QString email, QWidget* parent = nullptr);
    /// A screen destroyed before it closed (the navigation was replaced) closes with false.
    ~CreateGuestScreen() override;

    /// Pushes a new guest screen for `email` on top of the current screen and completes when
    /// it closes: true when the guest's account and record exist afterwards, false after
    /// "cancel" or a failure.
    static QCoro::Task<bool> run(MyApp& app, QString email);

    /// Checks the form; creates the guest's account through a second client, writes the
    /// record, tells the member and closes with the result. An authentication error keeps the
    /// screen open with its values.
    QCoro::Task<> _handleCreateGuest();

    [[nodiscard]] const QString& email() const { return m_email; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] ProfileForm& form() const { return *m_page.form; }

signals:
    /// Emitted once, when the screen closes: true after a successful creation.
    void closed(bool created);

private:
    void setBusy(bool busy);
    void retranslate() override;
    /// Ends the screen with its result and leaves the navigation.
    void finish(bool created);
    void startCreateGuest();

    MyApp& m_app;
    QString m_email;
    bool m_busy = false;
    bool m_finished = false;
    FormPage m_page;
};

} // namespace bx
