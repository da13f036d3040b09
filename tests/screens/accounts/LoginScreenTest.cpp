// The login screen on real widgets under the offscreen platform, signing in against a real
// local cloud (or one that cannot be opened).
#include "screens/accounts/LoginScreen.h"

#include "screens/workspace/WorkScreen.h"
#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/auth/LocalAuth.h"
#include "tests/support/ScriptedPlatform.h"
#include "tests/support/TempCloud.h"

#include <QAction>
#include <QDialog>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <memory>

using namespace bx;
using namespace std::chrono_literals;
using bx::test::ScriptedPlatform;

namespace {

// The address is all lower case and without blanks, and the password has eight characters, above
// the minimum of six, so both pass the form checks unchanged.
const QString Ann = QStringLiteral("ann@example.com");
const QString AnnPassword = QStringLiteral("secret12");

// Compared as a whole, so a change in the screen's wording or punctuation fails the test.
const QString WrongCredentials = QStringLiteral("login failed. Incorrect email or password");
const QString NotVerifiedQuestion =
    QStringLiteral("Your email is not verified yet. Would you like us to send another verification email?");

/// A started application on a local cloud whose first screen is the login screen.
struct Session
{
    // Declared first and so destroyed last: the platform works on it through a raw pointer, and
    // the crash reports of an unavailable cloud point into it.
    bx::test::TempCloud cloud;
    // Set only when `reachable` is false. It owns the cloud that the platform then gets as a raw
    // pointer, so it has to outlive `platform`.
    std::unique_ptr<CloudApp> unavailable;
    std::unique_ptr<ScriptedPlatform> platform;
    // Stays null when the start fails. screen() and find() dereference it unchecked, so a test
    // that wants a clear failure verifies it first.
    MyApp* app = nullptr;

    /// `reachable` false: a cloud that cannot be opened, whose crash reports still go to the
    /// temporary cloud's log.
    explicit Session(bool reachable = true)
    {
        if (!reachable) {
            // The aliasing constructor with an empty owner gives a shared pointer that refers to
            // the temporary cloud's reports without owning them. It never deletes them and does
            // not keep them alive; the member order does that.
            std::shared_ptr<CrashReports> reports(std::shared_ptr<void>(), &cloud.cloud().crashReports());
            unavailable = makeUnavailableCloud(Error(QStringLiteral("the local cloud cannot be opened"), QStringLiteral("unavailable")),
                                               reports);
        }
        platform = std::make_unique<ScriptedPlatform>(reachable ? &cloud.cloud() : unavailable.get());
        auto started = platform->start();
        if (started)
            app = *started;
        // Clicks reach only a window that is on screen.
        if (!QTest::qWaitForWindowExposed(&platform->window()))
            qWarning("the main window was not exposed");
    }
    // The platform goes first, while the cloud it was given still exists.
    ~Session() { platform.reset(); }

    /// An account, verified or not, signed out again.
    void addAccount(const QString& email, const QString& password, bool verified)
    {
        // Works on the cloud directly, past the screen. A failing QVERIFY leaves only this helper:
        // the failure is recorded, but the calling test runs on. The sign-out comes last, so that
        // the test starts with nobody signed in.
        auto created = bx::test::await(cloud.cloud().auth().createAccount(email, password));
        QVERIFY(created.ok());
        QVERIFY(cloud.cloud().localAuth().setVerified(email, verified).ok());
        QVERIFY(bx::test::await(cloud.cloud().auth().signOut()).ok());
    }
    // Filters the outbox by exact address. A listing that fails counts as an empty outbox, so
    // callers see zero mails and not an error. Tests compare the count before and after a step,
    // which leaves mails from creating the account out of the result.
    [[nodiscard]] QList<OutboxMail> mailsTo(const QString& address) const
    {
        QList<OutboxMail> found;
        const auto all = cloud.cloud().localAuth().listOutbox();
        for (const OutboxMail& mail : all.ok() ? *all : QList<OutboxMail>())
            if (mail.to == address)
                found.append(mail);
        return found;
    }

    // Null as soon as another screen is current, which is how the tests notice that the login
    // screen was left.
    [[nodiscard]] LoginScreen* screen() const { return qobject_cast<LoginScreen*>(app->currentScreen()); }
    // Searches the whole widget tree under the application by object name and type, and gives null
    // when nothing matches. fill() and press() use the result unchecked, so the names are part of
    // what the tests rely on.
    template <typename W>
    [[nodiscard]] W* find(const char* name) const
    {
        return app->findChild<W*>(QLatin1String(name));
    }
    // Clears each field first so that repeated calls do not append, then types key by key. The
    // keys go straight to the widget and do not move the focus, which matters because the password
    // field empties itself on gaining it.
    void fill(const QString& email, const QString& password) const
    {
        find<QLineEdit>("email")->clear();
        QTest::keyClicks(find<QLineEdit>("email"), email);
        find<QLineEdit>("password")->clear();
        QTest::keyClicks(find<QLineEdit>("password"), password);
    }
    void press(const char* button) const { QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton); }
    // Waits until a dialog of this name is visible under the main window. Visibility is tested
    // again after the wait, since a timeout may leave a hidden dialog in `found`; the caller then
    // gets null.
    [[nodiscard]] QDialog* dialog(const char* name) const
    {
        QDialog* found = nullptr;
        bx::test::waitUntil([&] {
            found = platform->window().findChild<QDialog*>(QLatin1String(name));
            return found && found->isVisible();
        });
        return found && found->isVisible() ? found : nullptr;
    }
    // A sign-in is over when the login screen is current, no longer busy and shows its buttons
    // again. isHidden() asks for the explicit hidden state of the button row, whether or not the
    // window itself is on screen.
    [[nodiscard]] bool idle() const { return screen() && !screen()->isBusy() && !find<QWidget>("buttons")->isHidden(); }
};

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows for its namesake.
// Every test builds its own Session, once per row, so accounts, mails and messages do not carry
// over.
class LoginScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // Redirects the standard writable locations to test directories, so the run leaves the user's
    // own settings and data alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void isTheFirstScreen()
    {
        Session session;
        // Has to come before screen(), which dereferences the pointer.
        QVERIFY(session.app);
        QVERIFY(session.screen());
        QCOMPARE(session.find<QLineEdit>("password")->echoMode(), QLineEdit::Password);
    }

    void wrongPasswordKeepsTheAddressAndEmptiesThePasswordOnFocus()
    {
        Session session;
        session.addAccount(Ann, AnnPassword, true);
        session.fill(Ann, QStringLiteral("not-his-password"));
        session.press("signIn");

        // Signing in is asynchronous, so the check is repeated with the event loop running until
        // the message arrives or the time is up.
        QTRY_COMPARE(session.platform->messages.shown.size(), 1);
        QCOMPARE(session.platform->messages.shown[0].text, WrongCredentials);
        // Wrong credentials stay for five seconds; the general login failure is shown for four.
        QCOMPARE(session.platform->messages.shown[0].duration, std::chrono::milliseconds(5s));
        QTRY_VERIFY(session.idle());
        QCOMPARE(session.find<QLineEdit>("email")->text(), Ann);

        // Whatever brings the focus into the field empties it (also the window coming back
        // after a dialog); only the field's own context menu does not take the focus away.
        auto* password = session.find<QLineEdit>("password");
        // The failed sign-in itself leaves the password in place; only the focus events below
        // empty it.
        QCOMPARE(password->text(), QStringLiteral("not-his-password"));
        const struct
        {
            Qt::FocusReason reason;
            bool emptied;
        } cases[] = {{Qt::MouseFocusReason, true},        {Qt::TabFocusReason, true}, {Qt::ActiveWindowFocusReason, true},
                     {Qt::OtherFocusReason, true},        {Qt::PopupFocusReason, false}};
        for (const auto& c : cases) {
            // Refilled for every case, so that a field emptied by the previous reason cannot make
            // the next one pass.
            password->setText(QStringLiteral("typed before"));
            QFocusEvent in(QEvent::FocusIn, c.reason);
            // Delivered directly and synchronously: the real focus does not have to move, and the
            // text can be compared at once.
            QCoreApplication::sendEvent(password, &in);
            QCOMPARE(password->text(), c.emptied ? QString() : QStringLiteral("typed before"));
        }
    }

    // Signing in by Enter in the password field leaves the focus there; when it comes back
    // after the dialogs the field starts empty, so what the user types next is not appended.
    void unverifiedAccountIsHeldBack_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("cancel") << false << false;
        QTest::newRow("confirm") << true << false;
        QTest::newRow("cancel, signed in by enter in the password field") << false << true;
        QTest::newRow("confirm, signed in by enter in the password field") << true << true;
    }
    void unverifiedAccountIsHeldBack()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, byEnter);
        Session session;
        session.addAccount(Ann, AnnPassword, false);
        // Creating the account may already have put mail in the outbox, so only the difference is
        // checked.
        const auto mailsBefore = session.mailsTo(Ann).size();
        auto* password = session.find<QLineEdit>("password");
        if (byEnter) {
            // The focus has to be there before fill(). Arriving afterwards, it would empty the
            // password just typed, and Enter would submit an empty field.
            password->setFocus();
            QTRY_VERIFY(password->hasFocus());
        }
        session.fill(Ann, AnnPassword);
        if (byEnter)
            QTest::keyClick(password, Qt::Key_Return);
        else
            session.press("signIn");

        QDialog* question = session.dialog("confirmationDialog");
        QVERIFY(question);
        QCOMPARE(question->findChild<QLabel*>(QStringLiteral("message"))->text(), NotVerifiedQuestion);
        QTest::mouseClick(question->findChild<QPushButton*>(confirm ? "confirm" : "cancel"), Qt::LeftButton);

        if (confirm) {
            QDialog* told = session.dialog("infoDialog");
            QVERIFY(told);
            QCOMPARE(told->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Success"));
            // Compared without waiting: the mail must already be in the outbox when the success
            // dialog appears.
            QCOMPARE(session.mailsTo(Ann).size(), mailsBefore + 1);
            QTest::mouseClick(told->findChild<QPushButton*>(QStringLiteral("okay")), Qt::LeftButton);
        }
        QTRY_VERIFY(session.idle());
        QCOMPARE(session.mailsTo(Ann).size(), mailsBefore + (confirm ? 1 : 0));
        // An unverified account is handled through dialogs alone, so no passing message may appear
        // beside them.
        QVERIFY(session.platform->messages.shown.isEmpty());
        QCOMPARE(session.find<QLineEdit>("email")->text(), Ann);
        // Signed in with the button, the password field is not where the focus returns to, so the
        // typed password is still there.
        if (!byEnter) {
            QCOMPARE(password->text(), AnnPassword);
            return;
        }
        // Emptying is tied to the focus coming back, so the test waits for that before it looks at
        // the text. Without it, typing "again12" would give "secret12again12".
        QTRY_VERIFY(password->hasFocus());
        QCOMPARE(password->text(), QString());
        QTest::keyClicks(password, QStringLiteral("again12"));
        QCOMPARE(password->text(), QStringLiteral("again12"));
    }

    void verifiedAccountOpensTheWorkspace_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("byEnter");
        QTest::newRow("button") << Ann << AnnPassword << false;
        QTest::newRow("surrounding blanks are removed") << "  " + Ann + " " << " " + AnnPassword + "  " << false;
        QTest::newRow("enter key") << Ann << AnnPassword << true;
    }
    void verifiedAccountOpensTheWorkspace()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, byEnter);
        Session session;
        session.addAccount(Ann, AnnPassword, true);
        session.fill(email, password);
        if (byEnter)
            QTest::keyClick(session.find<QLineEdit>("password"), Qt::Key_Return);
        else
            session.press("signIn");

        QTRY_VERIFY(qobject_cast<WorkScreen*>(session.app->currentScreen()));
        // Cast again because the waiting macro above only tests its expression and does not hand
        // back the screen it found.
        auto* work = qobject_cast<WorkScreen*>(session.app->currentScreen());
        QCOMPARE(work->account().email, Ann);
        QVERIFY(session.platform->messages.shown.isEmpty());
        QTRY_VERIFY(!session.app->findChild<LoginScreen*>()); // gone from the navigation
        // The opening sequence writes the login time through the frame's store service; the
        // frame goes with the session, so the row ends only once that write is done.
        QTRY_VERIFY(work->isReady());
    }

    void formChecksRefuseBeforeAnySignIn_data()
    {
        // An empty expected error means that the label must stay hidden, so each row also checks
        // that the other field is not blamed.
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        const QString empty = QStringLiteral("This field cannot be empty.");
        const QString invalid = QStringLiteral("This field requires a valid email address.");
        const QString shortPassword = QStringLiteral("Value must have a length greater than or equal to 6.");
        QTest::newRow("no at sign") << "ann.example.com" << AnnPassword << invalid << "";
        QTest::newRow("no domain") << "ann@" << AnnPassword << invalid << "";
        // Three blanks count as an empty field, not as an invalid address: the value is trimmed
        // before it is checked. The last row shows the same for the password, which reads as empty
        // and not as too short.
        QTest::newRow("blank address") << "   " << AnnPassword << empty << "";
        QTest::newRow("empty password") << Ann << "" << "" << empty;
        QTest::newRow("five characters") << Ann << "12345" << "" << shortPassword;
        QTest::newRow("both") << "" << "   " << empty << empty;
    }
    void formChecksRefuseBeforeAnySignIn()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        Session session;
        auto* emailMessage = session.find<QLabel>("emailError");
        auto* passwordMessage = session.find<QLabel>("passwordError");
        session.fill(email, password);
        QVERIFY(emailMessage->isHidden() && passwordMessage->isHidden()); // not while typing
        session.press("signIn");

        // A sign-in would have made the screen busy before its first wait.
        QVERIFY(session.idle());
        QCOMPARE(emailMessage->isHidden() ? QString() : emailMessage->text(), emailError);
        QCOMPARE(passwordMessage->isHidden() ? QString() : passwordMessage->text(), passwordError);
        // Runs what is already queued, so a message posted through the event loop would be seen by
        // the next check.
        QCoreApplication::processEvents();
        QVERIFY(session.platform->messages.shown.isEmpty());
        QVERIFY(session.screen());
    }

    void forgotPassword_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        const QString askForAddress = QStringLiteral(
            "Please provifde your email in the designated field and an email will be send to you to reset your password");
        QTest::newRow("empty field") << "" << askForAddress;
        QTest::newRow("blanks only") << "   " << askForAddress;
        QTest::newRow("filled, password field ignored") << " " + Ann + " "
                                                        << QStringLiteral("An email has been sent to you to reset your email");
    }
    void forgotPassword()
    {
        QFETCH(QString, email);
        QFETCH(QString, message);
        Session session;
        session.addAccount(Ann, AnnPassword, true);
        const auto mailsBefore = session.mailsTo(Ann).size();
        // One character is below the minimum of six. The password message still has to stay hidden
        // at the end, which shows that this button checks the address alone.
        session.fill(email, QStringLiteral("x"));
        session.press("forgotPassword");

        QTRY_COMPARE(session.platform->messages.shown.size(), 1);
        QCOMPARE(session.platform->messages.shown[0].text, message);
        QCOMPARE(session.platform->messages.shown[0].duration, std::chrono::milliseconds(4s));
        QTRY_VERIFY(session.idle());
        const bool sent = !email.trimmed().isEmpty();
        QCOMPARE(session.mailsTo(Ann).size(), mailsBefore + (sent ? 1 : 0));
        QVERIFY(session.find<QLabel>("passwordError")->isHidden());
    }

    void aCloudThatCannotBeOpenedFailsTheLoginAndReportsIt()
    {
        Session session(false);
        QVERIFY(session.screen());
        // The leading blank tells the address as typed from the trimmed one when the crash report
        // is checked below.
        const QString typed = " " + Ann;
        session.fill(typed, AnnPassword);
        session.press("signIn");

        QTRY_COMPARE(session.platform->messages.shown.size(), 1);
        QCOMPARE(session.platform->messages.shown[0].text, QStringLiteral("login failed"));
        QCOMPARE(session.platform->messages.shown[0].duration, std::chrono::milliseconds(4s));
        QTRY_VERIFY(session.idle());

        // Declared outside the lambda, so that the entries from the last successful read are still
        // there for the loop below.
        QList<QJsonObject> entries;
        QVERIFY(bx::test::waitUntil([&] {
            entries = session.cloud.crashEntries();
            return std::any_of(entries.begin(), entries.end(), [](const QJsonObject& e) { return e["type"] == "log"; });
        }));
        bool keySet = false;
        // Relies on the entries being in the order they were written: the key with the address
        // must come before the log line, or `keySet` is still false when that line is reached.
        for (const QJsonObject& entry : entries) {
            if (entry["type"] == "key" && entry["name"] == "email")
                keySet = entry["value"].toString() == typed; // as typed, before the log line
            if (entry["type"] == "log") {
                QVERIFY(keySet);
                const QString line = entry["line"].toString();
                // The second part comes from the error text that Session gave the unavailable
                // cloud, so the original cause must reach the log.
                QVERIFY2(line.startsWith("Login failed with Error: ") && line.contains("cannot be opened"), qPrintable(line));
                QVERIFY(!line.contains(AnnPassword));
            }
        }
    }

    void eyeIconShowsAndHidesThePassword()
    {
        Session session;
        auto* password = session.find<QLineEdit>("password");
        auto* eye = password->findChild<QAction*>(QStringLiteral("togglePassword"));
        QVERIFY(eye);
        // The rendered icon is compared as an image. It has to differ while the password is
        // readable and match this first picture again after the second trigger.
        const QImage hidden = eye->icon().pixmap(18).toImage();
        eye->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QVERIFY(eye->icon().pixmap(18).toImage() != hidden);
        eye->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(eye->icon().pixmap(18).toImage(), hidden);
    }
};

QTEST_MAIN(LoginScreenTest)
#include "LoginScreenTest.moc"
