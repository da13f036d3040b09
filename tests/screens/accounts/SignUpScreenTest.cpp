// The sign-up screen on real widgets under the offscreen platform, opened from the login
// screen and registering against a real local cloud.
#include "screens/accounts/SignUpScreen.h"

#include "screens/accounts/LoginScreen.h"
#include "screens/accounts/ProfileForm.h"
#include "screens/workspace/WorkScreen.h"
#include "tests/screens/accounts/AccountSession.h"
#include "tests/support/FaultyStore.h"

#include <QRadioButton>
#include <QScrollArea>
#include <QStandardPaths>

using namespace bx;
using bx::test::AccountSession;

namespace {

const QString Required = QStringLiteral("This field cannot be empty.");
const QString Invalid = QStringLiteral("This field requires a valid email address.");
// The three length messages name the limits that fieldChecks probes from just outside: 31
// characters against 30, one against 2 and five against 6.
const QString AtMost30 = QStringLiteral("Value must have a length less than or equal to 30.");
const QString AtLeast2 = QStringLiteral("Value must have a length greater than or equal to 2.");
const QString AtLeast6 = QStringLiteral("Value must have a length greater than or equal to 6.");
const QString NoMatch = QStringLiteral("Passwords do not match");
const QString CorrectInput = QStringLiteral("Please correct your input and try again");
const QString VerificationSent =
    QStringLiteral("Verification email has been sent to you. Please check your inbox, verify your email then login!");

// Object names of all eight inputs, in the form that fieldError() takes. Looping over the whole
// list also catches a message that appears under the wrong field.
const QStringList Fields = {"first_name", "last_name", "company", "telephone", "email", "country", "password",
                            "confirm_password"};

/// The session with the sign-up screen opened from the login screen.
void openSignUp(AccountSession& session)
{
    // Expects the login screen to be current. Both checks run without waiting, so the press must
    // switch the screen at once. A failure returns only from this helper, and the calling test
    // goes on.
    QVERIFY(qobject_cast<LoginScreen*>(session.app->currentScreen()));
    session.press(QStringLiteral("signUp"));
    QVERIFY(qobject_cast<SignUpScreen*>(session.app->currentScreen()));
}

// Company and telephone are left empty because they are optional, and language and account type
// keep their defaults. Tests start from this valid form and change only what they are about.
void fillValid(AccountSession& session, const QString& email, const QString& password)
{
    session.type("first_name", QStringLiteral("Bea"));
    session.type("last_name", QStringLiteral("Brown"));
    session.type("email", email);
    session.type("country", QStringLiteral("France"));
    session.type("password", password);
    session.type("confirm_password", password);
}

/// Presses "Sign up" and answers the terms dialog.
void signUp(AccountSession& session, bool accept = true)
{
    // The login screen's button has the same object name, so the sign-up screen must already be
    // open. The press only brings up the terms; validation and registration start once they are
    // accepted.
    session.press(QStringLiteral("signUp"));
    QDialog* terms = session.dialog(QStringLiteral("licenseAgreement"));
    QVERIFY(terms);
    QCOMPARE(terms->windowTitle(), QStringLiteral("License Agreement"));
    QTest::mouseClick(terms->findChild<QPushButton*>(accept ? "accept" : "decline"), Qt::LeftButton);
}

// Null when another screen is current, for example after a successful registration has led back to
// the login screen.
SignUpScreen* screen(AccountSession& session)
{
    return qobject_cast<SignUpScreen*>(session.app->currentScreen());
}

// True once the sign-up screen is current, not busy and showing its buttons again, which marks the
// end of an attempt that stayed on this screen.
bool idle(AccountSession& session)
{
    return screen(session) && !screen(session)->isBusy() && !session.find<QWidget>("buttons")->isHidden();
}

} // namespace

// Each test opens the sign-up screen in its own AccountSession, once per data row, so an address
// registered in one row is free again in the next.
class SignUpScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void termsComeFirstEvenOnAnEmptyForm()
    {
        AccountSession session;
        openSignUp(session);
        // Checked right after opening, so the terms must be loaded before the button is pressed
        // for the first time.
        QVERIFY(screen(session)->licenseText().startsWith("Brixel terms of use"));

        // Declining leaves everything as it was, without a message.
        signUp(session, false);
        // A closed dialog may be deleted or merely hidden, depending on when the event loop gets
        // to it, so either state counts as closed.
        QTRY_VERIFY(!session.platform->window().findChild<QDialog*>("licenseAgreement") ||
                    !session.platform->window().findChild<QDialog*>("licenseAgreement")->isVisible());
        // The form is still empty here, yet no field may complain: the checks run only after the
        // terms are accepted.
        for (const QString& name : Fields)
            QCOMPARE(session.fieldError(name), QString());

        signUp(session);
        // Holds the dialog's title first and its text second.
        const auto told = session.closeInfoDialog();
        QCOMPARE(told.first, QStringLiteral("Failed"));
        QCOMPARE(told.second, CorrectInput);
        for (const QString& name : QStringList{"first_name", "last_name", "email", "country", "password", "confirm_password"})
            QCOMPARE(session.fieldError(name), Required);
        QCOMPARE(session.fieldError("company"), QString()); // optional
        QCOMPARE(session.fieldError("telephone"), QString());

        // The next press shows the terms again.
        signUp(session, false);
        QTRY_VERIFY(idle(session));
        // The empty address is the one this untouched form would have registered.
        QVERIFY(session.account("") == std::nullopt);
    }

    void fieldChecks_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        // 31 characters is one more than the limit. Both optional fields have an upper bound but
        // no lower one, since they may be left empty.
        QTest::newRow("31-character company") << "company" << QString(31, 'c') << AtMost30;
        QTest::newRow("31-character telephone") << "telephone" << QString(31, '1') << AtMost30;
        QTest::newRow("one-letter first name") << "first_name" << "B" << AtLeast2;
        QTest::newRow("one-letter last name") << "last_name" << "B" << AtLeast2;
        QTest::newRow("31-character last name") << "last_name" << QString(31, 'b') << AtMost30;
        QTest::newRow("one-letter country") << "country" << "F" << AtLeast2;
        // Blanks alone count as no input, so the message is that of an empty field and not that of
        // a value below two characters.
        QTest::newRow("blank country") << "country" << "   " << Required;
        QTest::newRow("address without at sign") << "email" << "bea.example.com" << Invalid;
        QTest::newRow("five-character password") << "password" << "12345" << AtLeast6;
        QTest::newRow("different confirmation") << "confirm_password" << "secret13" << NoMatch;
        // The confirmation is compared as typed: "secret12 " differs from "secret12" by its
        // trailing blank, although the password is trimmed later when the account is created.
        QTest::newRow("confirmation with a blank") << "confirm_password" << "secret12 " << NoMatch;
    }
    void fieldChecks()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        AccountSession session;
        openSignUp(session);
        fillValid(session, QStringLiteral("bea@example.com"), QStringLiteral("secret12"));
        session.type(field, value);
        // The confirmation follows the changed password. Otherwise "12345" against "secret12"
        // would add a mismatch message, and the row expects exactly one.
        if (field == "password")
            session.type("confirm_password", value);
        signUp(session);

        QCOMPARE(session.closeInfoDialog().second, CorrectInput);
        // Only the changed field may carry a message; the other seven must stay without one.
        for (const QString& name : Fields)
            QCOMPARE(session.fieldError(name), name == field ? message : QString());
        QTRY_VERIFY(idle(session));
        // A failed check must stop the sign-up before the cloud creates an account.
        QVERIFY(!session.account("bea@example.com"));
    }

    void registersTheAccountAndItsRecord_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("guest");
        QTest::addColumn<QString>("email");
        // The password is typed with its blanks in both fields, so the two match; the account must
        // then accept the trimmed "secret12".
        QTest::newRow("full, blanks around the password") << "Bea" << "  secret12 " << "en" << false << "bea@example.com";
        QTest::newRow("Korean, guest") << "김민준" << "secret12" << "ko" << true << "bea@example.com";
        QTest::newRow("Japanese") << "さくら" << "secret12" << "ja" << false << "bea@example.com";
        QTest::newRow("Chinese") << "王芳" << "secret12" << "zh" << false << "bea@example.com";
        // Stored in the one form in which addresses are compared, so that adding her as a
        // recipient by her address finds her.
        QTest::newRow("address in capitals") << "Bea" << "secret12" << "en" << false << "Bea.Brown@Example.com";
    }
    void registersTheAccountAndItsRecord()
    {
        QFETCH(QString, first);
        QFETCH(QString, password);
        QFETCH(QString, language);
        QFETCH(bool, guest);
        QFETCH(QString, email);
        AccountSession session;
        openSignUp(session);
        fillValid(session, email, password);
        session.type("first_name", first);
        // The button's name is built from the language code, and the same code is expected in the
        // stored record.
        session.find<QRadioButton>("language_" + language)->click();
        // Nothing is clicked for the other rows, so they also check that the preselected account
        // type is not the guest.
        if (guest)
            session.find<QRadioButton>("account_type_Guest")->click();
        signUp(session);

        const auto told = session.closeInfoDialog();
        QCOMPARE(told.first, QStringLiteral("Success"));
        QCOMPARE(told.second, VerificationSent);
        QTRY_VERIFY(qobject_cast<LoginScreen*>(session.app->currentScreen())); // back to the login screen
        QVERIFY(session.messages().isEmpty());

        const auto account = session.account(email);
        QVERIFY(account);
        QCOMPARE(session.mailsTo(email).size(), 1);
        // The record is stored under the account's uid, which ties the sign-in account to the user
        // data; the same uid is repeated inside the record.
        const auto user = session.storedUser(account->uid);
        QVERIFY(user);
        QCOMPARE(user->userId, account->uid);
        QCOMPARE(user->firstName, first);
        QCOMPARE(user->lastName, QStringLiteral("Brown"));
        QCOMPARE(user->country, QStringLiteral("France"));
        QCOMPARE(user->email, email.toLower());
        // Optional fields left empty are stored as a dash and not as an empty string.
        QCOMPARE(user->company, QStringLiteral("-"));
        QCOMPARE(user->telephone, QStringLiteral("-"));
        QCOMPARE(user->guest, guest);
        QCOMPARE(user->language, language);
        // Both times come from the platform's scripted clock, so they can be compared exactly,
        // without a tolerance for the time the test takes.
        QCOMPARE(user->created, session.platform->clock.now());
        QCOMPARE(user->lastLogin, session.platform->clock.now());

        // Created without the blanks; the login removes them the same way.
        QVERIFY(session.signsIn(email, password.trimmed()));
        // The login holds back unverified accounts, so the address is marked as verified in place
        // of following the mailed link.
        QVERIFY(session.cloud.cloud().localAuth().setVerified(email, true).ok());
        // From here on the login screen is filled, again with the values as typed, so blanks and
        // capitals must not get in the way there either.
        session.type("email", email);
        session.type("password", password);
        session.press("signIn");
        QTRY_VERIFY(qobject_cast<WorkScreen*>(session.app->currentScreen()));
    }

    void companyAndTelephoneAreStoredAsTyped()
    {
        AccountSession session;
        openSignUp(session);
        fillValid(session, QStringLiteral("bea@example.com"), QStringLiteral("secret12"));
        // Text outside ASCII and a number with a plus sign and blanks must reach the record
        // unchanged, without the dash used for empty fields.
        session.type("company", QStringLiteral("서울 상사"));
        session.type("telephone", QStringLiteral("+82 2 123"));
        signUp(session);
        QCOMPARE(session.closeInfoDialog().first, QStringLiteral("Success"));
        const auto user = session.storedUser(session.account("bea@example.com")->uid);
        QCOMPARE(user->company, QStringLiteral("서울 상사"));
        QCOMPARE(user->telephone, QStringLiteral("+82 2 123"));
    }

    void refusalsAndFailuresKeepTheScreenWithItsValues_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("address in use") << "in use";
        // "  abc  " has seven characters and passes the form's minimum of six. Trimmed it has
        // three, so the refusal comes from the account service and is shown as a message, not
        // under the field.
        QTest::newRow("password refused once trimmed") << "weak";
        QTest::newRow("record cannot be written") << "store";
        QTest::newRow("service unavailable") << "auth";
    }
    void refusalsAndFailuresKeepTheScreenWithItsValues()
    {
        QFETCH(QString, kind);
        // Left empty for the two refusals, which run against the working local cloud.
        AccountSession::Wrap wrap;
        if (kind == "store")
            wrap = [](LocalCloud& local) -> std::unique_ptr<CloudApp> {
                auto faulty = std::make_unique<bx::test::FaultyCloud>(local);
                // Only writing to the users collection fails, so this row gets past the form
                // checks and breaks off at the record.
                faulty->fail(bx::test::Fault(bx::test::StoreOp::Set, DBServices::Users));
                return faulty;
            };
        if (kind == "auth")
            wrap = &AccountSession::down;
        AccountSession session(wrap);
        // Added before the form is sent and with a different password, so the refusal can depend
        // only on the address.
        if (kind == "in use")
            session.addUser(QStringLiteral("bea@example.com"), QStringLiteral("another1"));
        openSignUp(session);
        fillValid(session, QStringLiteral("bea@example.com"), kind == "weak" ? QStringLiteral("  abc  ") : QStringLiteral("secret12"));
        session.type("first_name", QStringLiteral("민준"));
        signUp(session);

        QTRY_COMPARE(session.messages().size(), 1);
        const QString message = session.messages().first();
        // A refusal shows the service's own reason, whereas a failure is checked only by its
        // prefix because the rest depends on the underlying error.
        if (kind == "in use")
            QCOMPARE(message, QStringLiteral("Error message: The e-mail address is already used by another account."));
        else if (kind == "weak")
            QCOMPARE(message, QStringLiteral("Error message: The password must be at least 6 characters long."));
        else
            QVERIFY2(message.startsWith(QStringLiteral("Signup failed. Error: ")), qPrintable(message));
        QCOMPARE(session.platform->messages.shown.first().duration, std::chrono::milliseconds(4000));
        QTRY_VERIFY(idle(session));
        // The typed values must survive the attempt, so the user can correct one field and try
        // again; the Korean name shows that this holds beyond ASCII.
        QCOMPARE(session.field("first_name")->text(), QStringLiteral("민준"));
        QCOMPARE(session.field("email")->text(), QStringLiteral("bea@example.com"));
        // Neither the success dialog nor the one for wrong input may appear, since these cases are
        // reported by a message alone.
        QVERIFY(!session.platform->window().findChild<QDialog*>("infoDialog"));

        // Failures of the store or the service leave one log line and an error entry in the crash
        // reports. The line names the address but must not contain the password.
        if (kind == "store" || kind == "auth") {
            const QStringList log = session.crashLog();
            QCOMPARE(log.size(), 1);
            QVERIFY2(log[0].startsWith("Login failed. Email: bea@example.com}, \nError: "), qPrintable(log[0]));
            QVERIFY(!log[0].contains("secret12"));
            const auto entries = session.cloud.crashEntries();
            QVERIFY(std::any_of(entries.begin(), entries.end(), [](const QJsonObject& e) { return e["type"] == "error"; }));
        }
        // Cancel returns to the login screen and writes nothing more.
        session.press("cancel");
        QTRY_VERIFY(qobject_cast<LoginScreen*>(session.app->currentScreen()));
    }

    void eyeIconsShowAndHideBothPasswords()
    {
        AccountSession session;
        openSignUp(session);
        auto* password = session.field("password");
        auto* confirm = session.field("confirm_password");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(confirm->echoMode(), QLineEdit::Password);
        // Either icon switches both fields: the one in the confirmation reveals them, and the one
        // in the password field hides them again. Separate states would leave the two fields
        // different after the first trigger.
        confirm->findChild<QAction*>("toggleConfirmPassword")->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(confirm->echoMode(), QLineEdit::Normal);
        password->findChild<QAction*>("togglePassword")->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(confirm->echoMode(), QLineEdit::Password);
    }

    void aMissingTermsFileLeavesLoadingAndTheDialogStillWorks()
    {
        AccountSession session;
        // Has to happen before the screen is opened, because the terms are read at that point;
        // removing the asset later would not change the text.
        session.platform->assets.remove(SignUpScreen::LicenseAsset);
        openSignUp(session);
        QCOMPARE(screen(session)->licenseText(), QStringLiteral("Loading..."));
        // Pressed directly and not through signUp(), because the dialog's text has to be read
        // before it is answered.
        session.press(QStringLiteral("signUp"));
        QDialog* terms = session.dialog(QStringLiteral("licenseAgreement"));
        QVERIFY(terms);
        QCOMPARE(terms->findChild<QLabel*>("licenseText")->text(), QStringLiteral("Loading..."));
        QTest::mouseClick(terms->findChild<QPushButton*>("decline"), Qt::LeftButton);
        // Declining must work without the terms as well and give the form back.
        QTRY_VERIFY(idle(session));
    }
};

QTEST_MAIN(SignUpScreenTest)
#include "SignUpScreenTest.moc"
