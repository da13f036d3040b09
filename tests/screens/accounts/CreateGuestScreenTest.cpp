// The guest creation screen on real widgets under the offscreen platform, creating guests on
// a real local cloud while a member is signed in.
#include "screens/accounts/CreateGuestScreen.h"

#include "app/CrashHooks.h"
#include "screens/accounts/ProfileForm.h"
#include "tests/screens/accounts/AccountSession.h"
#include "tests/support/FaultyStore.h"

#include <QAction>
#include <QRadioButton>
#include <QStandardPaths>

using namespace bx;
using bx::test::AccountSession;

namespace {

// GuestSession signs this member in before the guest screen opens. The same address is also passed
// as the guest's to provoke the "already used" answer.
const QString Member = QStringLiteral("ann@example.com");
const QString MemberPassword = QStringLiteral("secret12");
const QString Guest = QStringLiteral("gus@example.com");

/// A secondary instance whose store fails every write of a user record.
class FaultySecondary : public bx::test::FaultyCloud
{
public:
    // The base is initialised before `m_inner`, so `*inner` is read while the pointer still holds
    // the instance. The move then hands over ownership without moving the object, and the base's
    // reference stays valid.
    explicit FaultySecondary(std::unique_ptr<CloudApp> inner) : FaultyCloud(*inner), m_inner(std::move(inner))
    {
        // Creating an account is not affected, so the failure comes after the account exists and
        // before its record does.
        fail(bx::test::Fault(bx::test::StoreOp::Set, DBServices::Users));
    }
    ~FaultySecondary() override = default;

private:
    std::unique_ptr<CloudApp> m_inner;
};

/// The local cloud, whose secondary instances cannot write user records.
class SecondaryWritesFail : public CloudApp
{
public:
    // The auth, store and other services of the main instance are passed through unchanged; the
    // fault appears only in what createSecondaryInstance() returns.
    explicit SecondaryWritesFail(LocalCloud& inner) : m_inner(inner) {}
    CloudAuth& auth() override { return m_inner.auth(); }
    DocumentStore& store() override { return m_inner.store(); }
    ObjectStorage& storage() override { return m_inner.storage(); }
    CrashReports& crashReports() override { return m_inner.crashReports(); }
    std::unique_ptr<CloudApp> createSecondaryInstance() override
    {
        return std::make_unique<FaultySecondary>(m_inner.createSecondaryInstance());
    }

private:
    // Borrowed from the session's TempCloud. That member is declared before the wrapper in
    // AccountSession, so it is destroyed after it.
    LocalCloud& m_inner;
};

/// `result` is shared: the screen of a finished test may still answer after its session is gone.
QCoro::Task<> runGuestScreen(MyApp* app, QString email, std::shared_ptr<std::optional<bool>> result)
{
    QCoro::Task<bool> running = CreateGuestScreen::run(*app, email);
    *result = co_await running;
}

/// A member signed in on the application's client, with the guest screen opened for `email`.
struct GuestSession : AccountSession
{
    BXUser member;
    // Empty while the screen is open, then true for a created guest or false for a cancelled or
    // failed attempt. Tests therefore check has_value() before they read it.
    std::shared_ptr<std::optional<bool>> answer = std::make_shared<std::optional<bool>>();
    // A shorthand for the tests. It binds to `*answer`, so it must stay declared after `answer`.
    std::optional<bool>& result = *answer;

    // The base constructor starts the app, then the member is signed in, and only then is the
    // screen opened. addUser works on the temporary cloud directly, so this setup succeeds even
    // when `wrap` gives the app a cloud that is down.
    explicit GuestSession(const Wrap& wrap = {}, const QString& email = Guest) : AccountSession(wrap)
    {
        member = addUser(Member, MemberPassword, QStringLiteral("Ann"), true);
        startDetached(runGuestScreen(app, email, answer), QStringLiteral("test"));
    }
    CreateGuestScreen* screen() const { return qobject_cast<CreateGuestScreen*>(app->currentScreen()); }
    // True when the guest screen is on top, has no work running and shows its buttons again, which
    // means that it can take another attempt.
    bool idle() const { return screen() && !screen()->isBusy() && !find<QWidget>("buttons")->isHidden(); }
    // Fills the required fields with valid values and leaves company and telephone alone. The
    // address is not typed, since the screen gets it when it opens.
    void fill(const QString& first, const QString& password)
    {
        type("first_name", first);
        type("last_name", QStringLiteral("Guest"));
        type("country", QStringLiteral("Korea"));
        type("password", password);
        type("confirm_password", password);
    }
    // Asks the main instance, so it would reveal a guest sign-in that had replaced the member's.
    std::optional<Account> signedIn() const { return bx::test::await(cloud.cloud().auth().currentAccount()); }
};

} // namespace

// The tests drive the screen through its widgets, then compare three things: the answer of run(),
// what the user was told, and what the local cloud holds.
class CreateGuestScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void theAddressIsShownLockedAndCannotBeEdited()
    {
        GuestSession session;
        QVERIFY(session.screen());
        QLineEdit* email = session.field("email");
        QCOMPARE(email->text(), Guest);
        QVERIFY(email->isReadOnly());
        QVERIFY(email->findChild<QAction*>("emailLock"));
        // Keys sent to a read-only field must leave the text as it was, so this checks the
        // behaviour and not just the flag.
        QTest::keyClicks(email, "x");
        QCOMPARE(email->text(), Guest);
        QVERIFY(session.find<QRadioButton>("language_en")->isChecked());
        QVERIFY(!session.find<QWidget>("account_type_Guest"));
    }

    // Each row has a name in a non-Latin script, which reaches the field by input method events,
    // and the code that ends the name of the language button, such as "language_ko".
    void createsTheGuestUnderItsOwnIdentityWhileTheMemberStaysSignedIn_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("language");
        QTest::newRow("Korean") << "김민준" << "ko";
        QTest::newRow("Japanese") << "さくら" << "ja";
        QTest::newRow("Chinese") << "王芳" << "zh";
    }
    void createsTheGuestUnderItsOwnIdentityWhileTheMemberStaysSignedIn()
    {
        QFETCH(QString, first);
        QFETCH(QString, language);
        GuestSession session;
        // The spaces around the password are deliberate: at the end the guest signs in with
        // "guest123", so the screen has to trim what was typed.
        session.fill(first, QStringLiteral(" guest123 "));
        session.find<QRadioButton>("language_" + language)->click();
        session.press("create");

        // Waits for the dialog and closes it with "okay" before the answer is awaited.
        const auto told = session.closeInfoDialog();
        QCOMPARE(told.first, session.app->translate(u"guestCreated"));
        QCOMPARE(told.second, session.app->translate(u"guestCreatedMsg"));
        QTRY_VERIFY(session.result.has_value());
        QCOMPARE(*session.result, true);
        // Searches the app's object tree, so it waits until the screen is really destroyed and not
        // just off the top.
        QTRY_VERIFY(!session.app->findChild<CreateGuestScreen*>());

        // The member is still the signed-in user of the application.
        QCOMPARE(session.signedIn()->uid, session.member.userId);
        const auto guest = session.account(Guest);
        QVERIFY(guest);
        QVERIFY(guest->uid != session.member.userId);
        const auto record = session.storedUser(guest->uid);
        QVERIFY(record);
        QCOMPARE(record->userId, guest->uid);
        QCOMPARE(record->firstName, first);
        QCOMPARE(record->lastName, QStringLiteral("Guest"));
        QCOMPARE(record->country, QStringLiteral("Korea"));
        QCOMPARE(record->email, Guest);
        QCOMPARE(record->company, QStringLiteral("-"));
        QCOMPARE(record->telephone, QStringLiteral("-"));
        QVERIFY(record->guest);
        QCOMPARE(record->language, language);
        // The scripted platform supplies the clock, which makes an exact comparison of the time
        // possible.
        QCOMPARE(record->created, session.platform->clock.now());
        // The member's own record is untouched; no mail goes to the guest yet.
        QCOMPARE(*session.storedUser(session.member.userId), session.member);
        QVERIFY(session.mailsTo(Guest).isEmpty());
        // signsIn uses an instance of its own, so trying the guest's password does not sign the
        // member out.
        QVERIFY(session.signsIn(Guest, QStringLiteral("guest123")));
    }

    // Each value breaks one rule: "G" has 1 character where 2 are needed, the company has 31 where
    // 30 are allowed, the last name is left empty and the passwords differ in their last digit.
    // The empty telephone must pass. No account may exist afterwards, so the checks have to come
    // before any is created.
    void formChecksKeepTheScreenOpen()
    {
        GuestSession session;
        session.type("first_name", QStringLiteral("G"));
        session.type("company", QString(31, 'c'));
        session.type("password", QStringLiteral("guest123"));
        session.type("confirm_password", QStringLiteral("guest124"));
        session.press("create");
        const auto told = session.closeInfoDialog();
        QCOMPARE(told.first, QStringLiteral("Failed"));
        QCOMPARE(told.second, QStringLiteral("Please correct your input and try again"));
        QCOMPARE(session.fieldError("first_name"), QStringLiteral("Value must have a length greater than or equal to 2."));
        QCOMPARE(session.fieldError("last_name"), QStringLiteral("This field cannot be empty."));
        QCOMPARE(session.fieldError("company"), QStringLiteral("Value must have a length less than or equal to 30."));
        QCOMPARE(session.fieldError("telephone"), QString());
        QCOMPARE(session.fieldError("email"), QString());
        QCOMPARE(session.fieldError("confirm_password"), QStringLiteral("Passwords do not match"));
        QVERIFY(session.idle());
        QVERIFY(!session.result);
        QVERIFY(!session.account(Guest));
    }

    void anAddressInUseKeepsTheScreenWithItsValues()
    {
        GuestSession session({}, Member);
        session.fill(QStringLiteral("민준"), QStringLiteral("guest123"));
        session.press("create");
        // Comparing the whole list also proves that exactly one message was shown.
        QTRY_COMPARE(session.messages(),
                     QStringList{QStringLiteral("Error message: The e-mail address is already used by another account.")});
        // The message can arrive before the form is usable again, so this state is awaited
        // separately.
        QTRY_VERIFY(session.idle());
        QCOMPARE(session.field("first_name")->text(), QStringLiteral("민준"));
        QVERIFY(!session.result);
        QCOMPARE(session.signedIn()->uid, session.member.userId);
        QCOMPARE(*session.storedUser(session.member.userId), session.member);

        // The failed attempt gave no answer, so run() is still waiting and cancelling now ends it
        // with false.
        session.press("cancel");
        QTRY_VERIFY(session.result.has_value());
        QCOMPARE(*session.result, false);
    }

    void failuresCloseWithFalseAndAreReported_data()
    {
        QTest::addColumn<bool>("serviceDown");
        QTest::newRow("service down") << true;
        QTest::newRow("record cannot be written") << false;
    }
    // The two rows fail at different points, before the account exists and after it, yet both must
    // show the same dialog, answer false and leave one log line.
    void failuresCloseWithFalseAndAreReported()
    {
        QFETCH(bool, serviceDown);
        // Both branches are converted to Wrap explicitly, because a function pointer and a lambda
        // have no common type for the conditional operator.
        AccountSession::Wrap wrap = serviceDown ? AccountSession::Wrap(&AccountSession::down)
                                                : AccountSession::Wrap([](LocalCloud& local) -> std::unique_ptr<CloudApp> {
                                                      return std::make_unique<SecondaryWritesFail>(local);
                                                  });
        GuestSession session(wrap);
        session.fill(QStringLiteral("Gus"), QStringLiteral("guest123"));
        session.press("create");
        const auto told = session.closeInfoDialog();
        QCOMPARE(told.first, session.app->translate(u"errorOperation"));
        QCOMPARE(told.second, session.app->translate(u"guestCreatedMsgfailed"));
        QTRY_VERIFY(session.result.has_value());
        QCOMPARE(*session.result, false);
        const QStringList log = session.crashLog();
        // crashLog() returns as soon as there is one line, so this checks that the failure was not
        // reported twice up to then.
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].startsWith("Login failed. Email: " + Guest + "}, \nError: "), qPrintable(log[0]));
        // The log names the address but must never contain the password.
        QVERIFY(!log[0].contains("guest123"));
        QCOMPARE(session.signedIn()->uid, session.member.userId);
        if (!serviceDown) {
            // The account exists without its record; the member's record is untouched.
            QVERIFY(session.account(Guest));
            QVERIFY(!session.storedUser(session.account(Guest)->uid));
        }
    }

    // The second half removes the screen without any button being pressed. run() must still
    // answer, or its caller would wait forever.
    void cancelAndReplacedNavigationAnswerFalse()
    {
        GuestSession cancelled;
        cancelled.press("cancel");
        QTRY_VERIFY(cancelled.result.has_value());
        QCOMPARE(*cancelled.result, false);
        QVERIFY(!cancelled.account(Guest));

        GuestSession replaced;
        replaced.app->replaceScreens(new QWidget);
        QTRY_VERIFY(replaced.result.has_value());
        QCOMPARE(*replaced.result, false);
    }
};

QTEST_MAIN(CreateGuestScreenTest)
#include "CreateGuestScreenTest.moc"
