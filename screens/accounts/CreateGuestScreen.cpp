/*
 * Runs the creation of a guest account as one coroutine: the form is checked, an account is made
 * on a second cloud client, the guest's record is written through that same client, and a dialog
 * tells the outcome. The caller waits in run(), which resumes when closed() has been delivered
 * with the result. m_busy keeps a second creation and the cancel action out while one runs, and
 * m_finished keeps closed() to a single emission, whether the screen ends through finish() or by
 * destruction.
 */
#include "CreateGuestScreen.h"

#include "app/CrashHooks.h"
#include "app/Theme.h"
#include "store/Clock.h"
#include "app/platform/CloudCore.h"
#include "screens/accounts/BusyIndicator.h"
#include "screens/accounts/ProfileForm.h"
#include "screens/accounts/ScreenClosing.h"
#include "screens/workspace/SharedDialogs.h"
#include "store/DBServices.h"
#include "store/cloud/CloudApp.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/CrashReports.h"
#include "store/cloud/DocumentStore.h"
#include "store/records/BXUser.h"

#include <QCoroSignal>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

#include <chrono>
#include <exception>
#include <memory>

namespace bx {

namespace {

using namespace std::chrono_literals;

/// What went wrong in a creation: refused by the authentication service, or anything else.
struct Failure
{
    // Decides what follows a failure: a refusal keeps the screen open for another try, anything
    // else is reported and closes it.
    Error error;
    bool refused = false;
};

} // namespace

CreateGuestScreen::CreateGuestScreen(MyApp& app, QString email, QWidget* parent)
    : ScreenPage(app, QStringLiteral("CreateGuestScreen"), parent), m_app(app), m_email(std::move(email))
{
    m_page = buildFormPage(
        *this, app,
        {.fixedEmail = m_email,
         .accountType = false,
         .languageLabel = QStringLiteral("selectLanguage"),
         .languageLabelIsKey = true},
        QStringLiteral("create"), [this] { startCreateGuest(); },
        [this] {
            // Cancel does nothing during a creation, so the screen cannot report false while the
            // account is still being made.
            if (!m_busy)
                finish(false);
        });
    retranslate();
}

CreateGuestScreen::~CreateGuestScreen()
{
    // Without this emission a caller waiting in run() would never resume when the screen is
    // destroyed from outside.
    if (!m_finished) {
        m_finished = true;
        emit closed(false);
    }
}

QCoro::Task<bool> CreateGuestScreen::run(MyApp& app, QString email)
{
    auto* screen = new CreateGuestScreen(app, std::move(email));
    auto closing = std::make_unique<ScreenClosing>();
    // The wait is on a relay object owned by this coroutine, because the screen may be gone by the
    // time the result arrives. The queued connection carries the value through the event loop, so
    // even a closed() emitted by the destructor, or before the wait below begins, is still
    // delivered.
    connect(screen, &CreateGuestScreen::closed, closing.get(), &ScreenClosing::closed, Qt::QueuedConnection);
    app.pushScreen(screen);
    auto waiting = qCoro(closing.get(), &ScreenClosing::closed);
    const bool created = co_await waiting;
    co_return created;
}

void CreateGuestScreen::retranslate()
{
    m_page.accept->setText(m_app.translate(u"create"));
    m_page.cancel->setText(m_app.translate(u"cancel"));
}

void CreateGuestScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_page.actions->setCurrentIndex(busy ? 1 : 0);
}

void CreateGuestScreen::finish(bool created)
{
    if (m_finished)
        return;
    // Set before the signal, so that a slot that ends or destroys the screen cannot cause a second
    // emission.
    m_finished = true;
    emit closed(created);
    // Popping while another screen is on top would remove that one instead.
    if (m_app.currentScreen() == this)
        m_app.popScreen();
}

void CreateGuestScreen::startCreateGuest()
{
    startDetached(_handleCreateGuest(), QStringLiteral("CreateGuestScreen::_handleCreateGuest"));
}

QCoro::Task<> CreateGuestScreen::_handleCreateGuest()
{
    // Becomes null when the screen is destroyed during one of the waits below; members may be
    // touched after such a wait only if it is still set.
    QPointer<CreateGuestScreen> self(this);
    if (m_busy || m_finished)
        co_return;
    QCoro::Task<bool> checking = m_page.form->runChecksOrTell();
    if (!co_await checking)
        co_return;
    MyApp& app = m_app;
    const QString email = m_email;
    const QString typedEmail = m_page.form->value(QStringLiteral("email"));
    QString password = m_page.form->value(QStringLiteral("password")).trimmed();
    BXUser guest = m_page.form->newUser();
    guest.guest = true;
    setBusy(true);

    // A client of its own: the member's sign-in on the application's client stays as it is.
    std::unique_ptr<CloudApp> second;
    std::optional<Failure> failure;
    bool created = false;
    try {
        second = app.platform().cloudCore().app().createSecondaryInstance();
        QCoro::Task<Result<Account>> creating = second->auth().createAccount(email, password);
        password.clear();
        const Result<Account> account = co_await creating;
        if (!account) {
            // An answer without error but with an invalid account sets neither failure nor
            // created, so the failure dialog appears with nothing reported.
            failure = Failure{account.error(), ProfileForm::isAccountRefusal(account.error())};
        } else if (account->isValid() && self) {
            // (A screen gone meanwhile went with the application's frame: nothing more is written.)
            guest.userId = account->uid;
            guest.created = app.platform().clock().now();
            guest.lastLogin = guest.created;
            // Written by the guest's own client, that is under the guest's identity.
            QCoro::Task<Status> writing = second->store().set(DBServices::Users, guest.userId, guest.toJson());
            const Status written = co_await writing;
            if (!written)
                failure = Failure{Error(written.error()).at(QStringLiteral("writing users/") + guest.userId), false};
            else
                created = true;
        }
    } catch (...) {
        // A handler cannot contain co_await, so the exception is only recorded here and dealt with
        // after the cleanup.
        failure = Failure{Error(describeException(std::current_exception()), QString(), currentStackTrace()), false};
    }
    // Null when making the second client itself threw. Otherwise the sign-out has to end before
    // the client is destroyed, and it runs even if the screen is gone.
    if (second) {
        QCoro::Task<Status> leaving = second->auth().signOut();
        co_await leaving;
        second.reset();
    }

    if (!self)
        co_return;
    if (failure && failure->refused) {
        // The member can correct the password or leave with "cancel".
        app.showMessage(QStringLiteral("Error message: ") + failure->error.message, 4s);
        self->setBusy(false);
        co_return;
    }
    if (failure) {
        CrashReports& reports = app.platform().crashReports();
        reports.log(QStringLiteral("Login failed. Email: ") + typedEmail + QStringLiteral("}, \nError: ") +
                    failure->error.text());
        reports.recordError(failure->error.text(), failure->error.stackTrace(), false);
    }
    QCoro::Task<> telling = created
        ? infoDialog(self, app.translate(u"guestCreated"), app.translate(u"guestCreatedMsg"), Theme::successIcon())
        : infoDialog(self, app.translate(u"errorOperation"), app.translate(u"guestCreatedMsgfailed"), Theme::failureIcon());
    co_await telling;
    // The dialog was another wait, during which the screen can disappear; its destructor has then
    // already sent closed(false).
    if (!self)
        co_return;
    self->setBusy(false);
    self->finish(created);
}

} // namespace bx
