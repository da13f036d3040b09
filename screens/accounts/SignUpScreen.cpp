/*
 * Registers a new user in one coroutine: terms dialog, form checks, creation of the account, then
 * completion of the registration. A press on "Sign up" reaches _handleSignUp through startSignUp,
 * and a step begins only when the one before it has succeeded. m_busy covers the time from the
 * account request to the end of the run and holds off both a second run and the cancel button. The
 * screen can be destroyed while the coroutine waits, so the coroutine keeps a QPointer to it and
 * goes through that pointer afterwards. Failed requests and exceptions meet in reportFailure.
 */
#include "SignUpScreen.h"

#include "app/CrashHooks.h"
#include "app/Theme.h"
#include "app/platform/AssetService.h"
#include "store/Clock.h"
#include "screens/accounts/BusyIndicator.h"
#include "screens/accounts/ProfileForm.h"
#include "screens/workspace/SharedDialogs.h"
#include "store/DBServices.h"
#include "store/NewAccount.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/CrashReports.h"
#include "store/cloud/DocumentStore.h"
#include "store/records/BXUser.h"

#include <QCoroSignal>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <chrono>
#include <exception>
#include <stdexcept>

namespace bx {

namespace {

using namespace std::chrono_literals;

// Shown when the request itself succeeds but the account it returns is not valid.
const QString NotSignedUpMessage = QStringLiteral("We could not sign you up. Please restart the application and try again");
const QString VerificationSentMessage =
    QStringLiteral("Verification email has been sent to you. Please check your inbox, verify your email then login!");

/// The terms dialog. It cannot be dismissed by a click beside it; destroyed while open (its
/// window went away) it still finishes, so that nobody waits for it for ever.
class LicenseDialog : public QDialog
{
public:
    LicenseDialog(QWidget* parent, const QString& text) : QDialog(parent)
    {
        setObjectName(QStringLiteral("licenseAgreement"));
        setWindowTitle(QStringLiteral("License Agreement"));
        setModal(true);
        setAutoFillBackground(true);
        QPalette page = palette();
        page.setColor(QPalette::Window, Theme::PageLavender);
        setPalette(page);

        auto* layout = new QVBoxLayout(this);
        auto* title = new QLabel(QStringLiteral("License Agreement"), this);
        title->setObjectName(QStringLiteral("title"));
        title->setFont(Theme::headingFont(18));
        layout->addWidget(title);
        auto* scroll = new QScrollArea(this);
        // The fixed height makes a long text scroll instead of pushing the buttons out of the
        // dialog.
        scroll->setFixedHeight(300);
        scroll->setWidgetResizable(true);
        auto* body = new QLabel(text, scroll);
        body->setObjectName(QStringLiteral("licenseText"));
        body->setWordWrap(true);
        body->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        body->setMargin(8);
        scroll->setWidget(body);
        layout->addWidget(scroll);

        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* decline = new QPushButton(QStringLiteral("Decline"), this);
        decline->setObjectName(QStringLiteral("decline"));
        // A dialog otherwise picks a default button that Return presses. With this off on both
        // buttons, Return in the dialog does not give an answer by accident.
        decline->setAutoDefault(false);
        decline->setStyleSheet(QStringLiteral("QPushButton { background-color: grey; color: white; padding: 6px 16px; }"));
        auto* accept = new QPushButton(QStringLiteral("Accept"), this);
        accept->setObjectName(QStringLiteral("accept"));
        accept->setAutoDefault(false);
        accept->setStyleSheet(QStringLiteral("QPushButton { background-color: #5610D4; color: #03F59D; padding: 6px 16px; }"));
        row->addWidget(decline);
        row->addWidget(accept);
        layout->addLayout(row);
        connect(decline, &QPushButton::clicked, this, &QDialog::reject);
        connect(accept, &QPushButton::clicked, this, &QDialog::accept);
        resize(520, 420);
    }
    // Emits the signal while the QDialog part still exists, since destroying a dialog does not
    // emit finished by itself. The waiting showLicenseAgreement then gets Rejected, which counts
    // as declined.
    ~LicenseDialog() override
    {
        if (!m_finished) {
            m_finished = true;
            emit finished(QDialog::Rejected);
        }
    }
    // Accept, reject and closing the window all come through here. The flag is set before
    // QDialog::done emits finished, so the destructor does not emit the signal a second time.
    void done(int result) override
    {
        m_finished = true;
        QDialog::done(result);
    }

private:
    bool m_finished = false;
};

} // namespace

SignUpScreen::SignUpScreen(MyApp& app, QWidget* parent) : ScreenPage(app, QStringLiteral("SignUpScreen"), parent), m_app(app)
{
    m_page = buildFormPage(
        *this, app,
        {.fixedEmail = std::nullopt,
         .accountType = true,
         .languageLabel = QStringLiteral("Select your language:"),
         .languageLabelIsKey = false},
        QStringLiteral("signUp"), [this] { startSignUp(); },
        [this] {
            // Leaving during a request would take the screen away while its coroutine still waits
            // for the answer.
            if (!m_busy)
                leave();
        });
    m_page.accept->setText(QStringLiteral("Sign up"));
    m_page.cancel->setText(QStringLiteral("Cancel"));
    loadLicense();
}

SignUpScreen::~SignUpScreen() = default;

// Called once from the constructor, so the text is ready before the dialog can open. Reading,
// parsing and looking up the text all put their problem into one string, and m_license is set only
// when all three succeed.
void SignUpScreen::loadLicense()
{
    const Result<QByteArray> bytes = m_app.platform().assets().readBytes(LicenseAsset);
    QString failure;
    if (!bytes) {
        failure = bytes.error().text();
    } else {
        QJsonParseError parse{};
        const QJsonDocument json = QJsonDocument::fromJson(*bytes, &parse);
        const QJsonValue license = json.isObject() ? json.object().value(QStringLiteral("license")) : QJsonValue();
        // The parse error is tested first because broken JSON also yields no object, and its own
        // message says more. A file holding {"license": 5} parses, but the value is not a string,
        // so it ends in the second case.
        if (parse.error != QJsonParseError::NoError)
            failure = parse.errorString();
        else if (!license.isString())
            failure = QStringLiteral("no text under \"license\"");
        else
            m_license = license.toString();
    }
    if (!failure.isEmpty()) {
        // The exception is wrapped without being thrown, so the problem is reported while the
        // constructor runs on.
        CrashHooks::reportUncaught(std::make_exception_ptr(std::runtime_error(
                                       (QStringLiteral("reading ") + LicenseAsset + QStringLiteral(": ") + failure).toStdString())),
                                   QStringLiteral("SignUpScreen::loadLicense"));
    }
    update();
}

QCoro::Task<bool> SignUpScreen::showLicenseAgreement()
{
    // The parent is the window, not this screen, so the dialog can vanish on its own terms; the
    // QPointer notices that.
    QPointer<LicenseDialog> dialog = new LicenseDialog(window(), m_license);
    dialog->open();
    // open() returns at once, and no event is processed between it and the wait, so an answer
    // cannot slip through before someone listens.
    auto finishing = qCoro(dialog.data(), &QDialog::finished);
    const int result = co_await finishing;
    // Null when the dialog ended by being destroyed. Otherwise it is deleted later, because it may
    // still be in the middle of emitting finished.
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}

void SignUpScreen::setBusy(bool busy)
{
    // The flag and the visible page change together here; changing one alone would show buttons
    // that do nothing, or an indicator with no work behind it.
    m_busy = busy;
    m_page.actions->setCurrentIndex(busy ? 1 : 0);
}

void SignUpScreen::leave()
{
    // popScreen acts on the current screen, so without this test a late call could remove a
    // different one.
    if (m_app.currentScreen() == this)
        m_app.popScreen();
}

void SignUpScreen::startSignUp()
{
    // A click handler cannot wait for a coroutine, so the task is detached and runs on from the
    // event loop.
    startDetached(_handleSignUp(), QStringLiteral("SignUpScreen::_handleSignUp"));
}

void SignUpScreen::reportFailure(const Error& error, const QString& typedEmail)
{
    // A refusal is something the user can correct, such as an address already in use, so it is
    // shown and not recorded. Other errors are recorded and shown as well.
    if (ProfileForm::isAccountRefusal(error)) {
        m_app.showMessage(QStringLiteral("Error message: ") + error.message, 4s);
        return;
    }
    CrashReports& reports = m_app.platform().crashReports();
    // The error and the address only; the password never goes into a report.
    reports.log(QStringLiteral("Login failed. Email: ") + typedEmail + QStringLiteral("}, \nError: ") + error.text());
    reports.recordError(error.text(), error.stackTrace(), false);
    m_app.showMessage(QStringLiteral("Signup failed. Error: ") + error.text(), 4s);
}

QCoro::Task<> SignUpScreen::_handleSignUp()
{
    // Taken before the first wait, because `this` may be invalid after any of them.
    QPointer<SignUpScreen> self(this);
    if (m_busy)
        co_return;
    QCoro::Task<bool> asking = showLicenseAgreement();
    const bool accepted = co_await asking;
    // The busy flag is tested again because another run may have started its request while this
    // one waited for the answer to the terms.
    if (!self || !accepted || m_busy)
        co_return;
    QCoro::Task<bool> checking = m_page.form->runChecksOrTell();
    // The screen needs no new test here: true comes back without suspending, and after false
    // nothing is touched any more.
    if (!co_await checking)
        co_return;
    MyApp& app = m_app;
    // Address, password and record are copied before the request. The inputs stay editable while
    // it runs, and later typing must not change what gets registered. The address is kept as typed
    // for reports and trimmed for the request.
    const QString typedEmail = m_page.form->value(QStringLiteral("email"));
    QString password = m_page.form->value(QStringLiteral("password")).trimmed();
    BXUser user = m_page.form->newUser();
    setBusy(true);

    try {
        CloudAuth& auth = app.platform().auth();
        QCoro::Task<Result<Account>> creating = auth.createAccount(typedEmail.trimmed(), password);
        // Otherwise the coroutine's frame would hold this copy of the password until the whole run
        // ends.
        password.clear();
        const Result<Account> account = co_await creating;
        // The screen goes only with the application's frame: then nothing more is done.
        if (!self)
            co_return;
        // Three outcomes: the request failed, it returned an invalid account, or the account can
        // be completed. The first two fall through to the common end, which brings the buttons
        // back.
        if (!account) {
            if (self)
                self->reportFailure(account.error(), typedEmail);
        } else if (!account->isValid()) {
            if (self) {
                QCoro::Task<> telling = infoDialog(self, QStringLiteral("Failed"), NotSignedUpMessage, Theme::failureIcon());
                co_await telling;
            }
        } else {
            QCoro::Task<Status> completing = newaccount::completeRegistration(
                auth, app.platform().cloudStore(), app.platform().clock(), *account, user);
            const Status written = co_await completing;
            if (!self)
                co_return;
            if (!written) {
                if (self)
                    self->reportFailure(written.error(), typedEmail);
            } else if (self) {
                QCoro::Task<> telling = infoDialog(self, QStringLiteral("Success"), VerificationSentMessage,
                                                   Theme::successIcon());
                co_await telling;
                // The dialog was another wait, so the pointer is tested again. The busy state ends
                // before leave(), since the screen may not be usable once it is popped, and the
                // co_return skips the common end.
                if (self) {
                    self->setBusy(false);
                    self->leave();
                }
                co_return;
            }
        }
    } catch (...) {
        // C++ forbids co_await inside a handler, so the failure is reported with a plain call and
        // no dialog is awaited here.
        const std::exception_ptr error = std::current_exception();
        if (self)
            self->reportFailure(Error(describeException(error), QString(), currentStackTrace()), typedEmail);
    }
    // Common end of the runs that did not succeed: the form keeps its input and the user can try
    // again.
    if (self)
        self->setBusy(false);
}

} // namespace bx
