// The account screen on real widgets under the offscreen platform, reading and writing the
// signed-in user's record in a real local cloud.
#include "screens/accounts/AccountScreen.h"

#include "app/CrashHooks.h"
#include "screens/workspace/WorkScreen.h"
#include "store/records/BXVersionDocument.h"
#include "tests/screens/accounts/AccountSession.h"
#include "tests/support/FaultyStore.h"

#include <QAction>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStandardPaths>

using namespace bx;
using bx::test::AccountSession;

namespace {

// The address and password of the account most tests below sign in with; a later signsIn() with
// this pair shows whether the password is still the one set here.
const QString Ann = QStringLiteral("ann@example.com");
const QString AnnPassword = QStringLiteral("secret12");

/// `closed` is shared: the screen of a finished test may still answer after its session is gone.
QCoro::Task<> runAccountScreen(MyApp* app, DBServices* services, BXUser user, std::shared_ptr<bool> closed)
{
    // The user is moved into the task, and the task stays in a local of this coroutine's frame for
    // as long as it runs.
    QCoro::Task<> running = AccountScreen::run(*app, *services, std::move(user));
    // Resumes when the screen has been closed or replaced, so the flag set afterwards is what the
    // tests read to see that the caller was told.
    co_await running;
    *closed = true;
}

/// Ann signed in, her record stored, and her account screen opened over the login screen.
struct ProfileSession : AccountSession
{
    // Declared before `services`, which is built on it: members are destroyed in reverse order, so
    // the services go first and the wrapper after them.
    std::unique_ptr<bx::test::FaultyCloud> faulty;
    std::unique_ptr<DBServices> services;
    BXUser user;
    // runAccountScreen() receives a copy of this pointer, so the flag lives until both the session
    // and the coroutine have let go of it.
    std::shared_ptr<bool> closing = std::make_shared<bool>(false);
    // Bound to the bool that `closing` points to, so it has to stay declared after `closing`,
    // which must exist when this reference is initialised.
    bool& closed = *closing;

    /// `adjust` changes Ann's stored record before the screen opens; `failWrites` makes
    /// every update of a user record fail.
    explicit ProfileSession(const std::function<void(BXUser&)>& adjust = {}, bool failWrites = false)
    {
        // The last argument keeps Ann signed in. A password change needs a signed-in account, as
        // noSignedInAccountChangesNothing() shows by signing her out.
        user = addUser(Ann, AnnPassword, QStringLiteral("Ann"), true);
        if (adjust) {
            // The local copy is changed first and then written as a whole, so `user`, which open()
            // hands to the screen, and the stored record start out equal.
            adjust(user);
            (void)bx::test::await(cloud.cloud().store().set(DBServices::Users, user.userId, user.toJson()));
        }
        // Wrapped only after the record has been written. Set-up writes and stored() go to the
        // cloud underneath, so an injected fault reaches just what passes through `services`.
        faulty = std::make_unique<bx::test::FaultyCloud>(cloud.cloud());
        if (failWrites)
            faulty->fail(bx::test::Fault(bx::test::StoreOp::Update, DBServices::Users));
        // The screen works on these services, while the app itself was started by the base class
        // on the unwrapped cloud.
        services = std::make_unique<DBServices>(*faulty, cloud.clock());
    }
    // Opens the screen and returns once its figures are loaded, so a test can read and type at
    // once. A test that wants to see the loading page has to start the coroutine itself.
    void open()
    {
        // The coroutine runs up to its first suspension inside this call, which is why the screen
        // can be checked on the next line without waiting.
        startDetached(runAccountScreen(app, services.get(), user, closing), QStringLiteral("test"));
        QVERIFY(screen());
        QVERIFY(bx::test::waitUntil([this] { return !screen()->isLoading(); }));
    }
    // Null while another kind of screen is on top, so this also tells whether the account screen
    // is the current one.
    AccountScreen* screen() const { return qobject_cast<AccountScreen*>(app->currentScreen()); }
    // Reads the cloud afresh on each call. The record must exist, because the optional is
    // dereferenced unchecked; the constructor has written it.
    BXUser stored() const { return *storedUser(user.userId); }
    // The code must be one that has a radio button on the current screen, since find() gives null
    // for an unknown name.
    void chooseLanguage(const QString& code) const { find<QRadioButton>("language_" + code)->click(); }
};

} // namespace

// Each test builds its own session. The usual path is open(), type(), press("updateProfile") and
// closeInfoDialog(), and only then a look at stored(): the dialog appears when the update has
// ended, so waiting for it keeps the test from reading the record too early.
class AccountScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points QStandardPaths at separate locations, so the run leaves the settings and
    // data of the person running it alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void loadsTheFiguresThenShowsTheProfile()
    {
        // Names in several scripts must survive the way through JSON, the store and the widgets
        // unchanged.
        ProfileSession session([](BXUser& u) {
            u.firstName = QStringLiteral("김민준");
            u.company = QStringLiteral("東京商事");
            u.telephone = QStringLiteral("+49 30 1");
            u.language = QStringLiteral("ko");
        });
        // Two cases of her own, one document of 1536 bytes added in a draft.
        auto first = bx::test::await(session.services->newCase(QStringLiteral("one"), {session.user.userId}));
        // Checked here because the result is dereferenced below for the version and for the
        // document's case id.
        QVERIFY(first);
        QVERIFY(bx::test::await(session.services->newCase(QStringLiteral("two"), {session.user.userId})));
        QVERIFY(bx::test::await(session.services->newVersion(session.user.userId, session.user.displayName(), *first)));
        const auto versions = bx::test::await(session.services->findManyVersionsBycaseId(first->caseId));
        // Exactly one version must exist, so that versions[0] is certain to be the one the
        // document should belong to.
        QCOMPARE(versions.size(), 1u);
        BXVersionDocument document;
        document.versionDocumentId = QStringLiteral("doc1");
        document.caseId = first->caseId;
        document.versionId = versions[0].versionId;
        document.name = QStringLiteral("report");
        document.extension = QStringLiteral("pdf");
        document.reference = QStringLiteral("-");
        document.origin = QStringLiteral("doc1");
        // 1536 / 1024 = 1.5, which the screen has to show as "1.50 KB" further down.
        document.size = 1536;
        document.status = document.orgStatus = 1;
        // Written straight to the store as a finished record, with no file content behind it; the
        // storage figure is expected from the record's size alone.
        QVERIFY(bx::test::await(session.cloud.cloud().store().set(DBServices::VersionDocuments, "doc1", document.toJson())));

        // Not session.open(), which would wait until loading is over and miss the loading page
        // checked next.
        startDetached(runAccountScreen(session.app, session.services.get(), session.user, session.closing), "test");
        QVERIFY(session.screen());
        // No event has been processed since the start, so the figures cannot have arrived and the
        // state can be checked without a race.
        QVERIFY(session.screen()->isLoading());
        QCOMPARE(session.find<QStackedWidget>("pages")->currentWidget()->objectName(), QStringLiteral("loading"));
        QVERIFY(session.find<QWidget>("appBar")->isHidden() || !session.find<QWidget>("appBar")->isVisible());
        // Spins the event loop until the figures are in; the field checks below depend on that.
        QTRY_VERIFY(!session.screen()->isLoading());
        QVERIFY(session.find<QWidget>("appBar")->isVisible());

        QCOMPARE(session.field("first_name")->text(), QStringLiteral("김민준"));
        QCOMPARE(session.field("company")->text(), QStringLiteral("東京商事"));
        QCOMPARE(session.field("telephone")->text(), QStringLiteral("+49 30 1"));
        QCOMPARE(session.field("email")->text(), Ann);
        QCOMPARE(session.field("case_numbers")->text(), QStringLiteral("2"));
        QCOMPARE(session.field("used_storage")->text(), QStringLiteral("1.50 KB"));
        QCOMPARE(session.field("guest")->text(), session.app->translate(u"fullMember"));
        // The password field starts empty, and leaving it so means that no change of password is
        // wanted.
        QCOMPARE(session.field("password")->text(), QString());
        QVERIFY(session.find<QRadioButton>("language_ko")->isChecked());
        // These values are shown but not editable here. The field's name is passed as the message,
        // so a failure tells which one broke the rule.
        for (const char* fixed : {"email", "case_numbers", "guest", "used_storage"})
            QVERIFY2(session.field(fixed)->isReadOnly(), fixed);
        for (const char* editable : {"first_name", "last_name", "company", "telephone", "country", "password"})
            QVERIFY2(!session.field(editable)->isReadOnly(), editable);
        QCOMPARE(session.find<QLabel>("storageInfo")->toolTip(), session.app->translate(u"storageInformation"));
        QVERIFY(session.find<QLabel>("storageInfo")->styleSheet().contains("#5610D4"));
    }

    void aUserWithoutCasesSeesZero()
    {
        // No case is created, so both figures have to come out as zero rather than stay blank; the
        // guest flag switches the account type text as well.
        ProfileSession session([](BXUser& u) { u.guest = true; });
        session.open();
        QCOMPARE(session.field("case_numbers")->text(), QStringLiteral("0"));
        QCOMPARE(session.field("used_storage")->text(), QStringLiteral("0.00 Bytes"));
        QCOMPARE(session.field("guest")->text(), session.app->translate(u"guest"));
    }

    void updateWithoutChangesRewritesTheValues()
    {
        // Both fields are emptied in the record. After an update that types nothing, the company
        // holds the translated word for an individual and the telephone holds "-".
        ProfileSession session([](BXUser& u) {
            u.company = QString();
            u.telephone = QString();
        });
        session.open();
        session.press("updateProfile");
        const auto told = session.closeInfoDialog();
        QCOMPARE(told.first, session.app->translate(u"success"));
        QCOMPARE(told.second, session.app->translate(u"accountUpdated"));
        const BXUser stored = session.stored();
        QCOMPARE(stored.company, session.app->translate(u"individual"));
        QCOMPARE(stored.telephone, QStringLiteral("-"));
        QCOMPARE(stored.firstName, session.user.firstName);
        QCOMPARE(stored.language, QStringLiteral("en"));
        // Both password fields were left empty, so the update must not have touched the password.
        QVERIFY(session.signsIn(Ann, AnnPassword));
    }

    void trimmedFieldsAndFreeTextAreStored()
    {
        ProfileSession session;
        session.open();
        // type() clears the field first, so this replaces "Ann". The blanks around the name must
        // be gone in the record, just as " ACME " is stored as "ACME".
        session.type("first_name", QStringLiteral("  지우 "));
        session.type("last_name", QStringLiteral("さくら"));
        session.type("country", QStringLiteral("中国"));
        session.type("company", QStringLiteral(" ACME "));
        session.press("updateProfile");
        QCOMPARE(session.closeInfoDialog().first, session.app->translate(u"success"));
        const BXUser stored = session.stored();
        QCOMPARE(stored.firstName, QStringLiteral("지우"));
        QCOMPARE(stored.lastName, QStringLiteral("さくら"));
        QCOMPARE(stored.country, QStringLiteral("中国"));
        QCOMPARE(stored.company, QStringLiteral("ACME"));
    }

    void mismatchingPasswordsStoreNothing_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        // The two fields must agree in both directions: a confirmation without a password is
        // refused just like a password without a confirmation.
        QTest::newRow("no confirmation") << "newpass1" << "";
        QTest::newRow("only the confirmation") << "" << "newpass1";
        QTest::newRow("different") << "newpass1" << "newpass2";
    }
    void mismatchingPasswordsStoreNothing()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        ProfileSession session;
        session.open();
        // Taken before anything is typed. Comparing whole records afterwards shows that the valid
        // new first name was not written either, so the passwords are checked before the profile
        // is saved.
        const BXUser before = session.stored();
        session.type("first_name", QStringLiteral("Anna"));
        session.type("password", password);
        session.type("confirm_password", confirmation);
        session.press("updateProfile");
        const auto told = session.closeInfoDialog();
        QCOMPARE(told.first, session.app->translate(u"errorOperation"));
        QCOMPARE(told.second, session.app->translate(u"passwordsDoNotMatch"));
        QCOMPARE(session.stored(), before);
        QVERIFY(session.signsIn(Ann, AnnPassword));
        QCOMPARE(session.field("first_name")->text(), QStringLiteral("Anna")); // values kept
    }

    void theSamePasswordTwiceChangesItAndSavesTheProfile()
    {
        ProfileSession session;
        session.open();
        session.type("first_name", QStringLiteral("민서"));
        // Typed with blanks around it and confirmed without them: the two match after trimming,
        // and the sign-in below proves that the trimmed form became the password.
        session.type("password", QStringLiteral(" newpass1 "));
        session.type("confirm_password", QStringLiteral("newpass1"));
        session.chooseLanguage("de");
        session.press("updateProfile");
        const auto told = session.closeInfoDialog();
        QCOMPARE(told.first, session.app->translate(u"success"));
        QCOMPARE(told.second, session.app->translate(u"accountUpdated"));
        QVERIFY(session.signsIn(Ann, QStringLiteral("newpass1")));
        // The old password has to stop working, otherwise the new one would merely have been
        // accepted beside it.
        QVERIFY(!session.signsIn(Ann, AnnPassword));
        const BXUser stored = session.stored();
        QCOMPARE(stored.firstName, QStringLiteral("민서"));
        QCOMPARE(stored.language, QStringLiteral("de"));
        // With a password change the language applies at the next start only.
        QCoreApplication::processEvents();
        // The record already says "de", but the running app stays in English even after pending
        // events were handled.
        QCOMPARE(session.app->language(), QStringLiteral("en"));
    }

    void changingTheLanguageSwitchesEveryTextAtOnce()
    {
        ProfileSession session;
        session.open();
        // Kept from before the switch. Without it the comparisons with translate() could pass even
        // if the language had changed nothing on the screen.
        const QString englishLabel = session.find<QLabel>("first_nameLabel")->text();
        session.chooseLanguage("ko");
        session.press("updateProfile");
        session.closeInfoDialog();
        // The switch may come a little after the dialog is closed, so it is waited for; the text
        // checks below need it done.
        QTRY_COMPARE(session.app->language(), QStringLiteral("ko"));
        QCOMPARE(session.stored().language, QStringLiteral("ko"));
        // The choice is also kept in the local preferences, apart from the user's record.
        QCOMPARE(session.platform->preferences.values.value("locale"), QStringLiteral("ko"));
        QVERIFY(session.find<QLabel>("first_nameLabel")->text() != englishLabel);
        // Runs parallel to `keys` by position: labels[5], "case_numbers", has the text of keys[5],
        // "casesCreated". A field added to one list needs its partner at the same index in the
        // other.
        const QStringList labels = {"first_name", "last_name", "company", "telephone", "country", "case_numbers",
                                    "email", "password", "confirm_password", "guest", "used_storage"};
        const QStringList keys = {"firstName", "lastName", "company", "telephone", "country", "casesCreated",
                                  "email", "newPassword", "confirmPassword", "accountType", "usedStorage"};
        for (int i = 0; i < labels.size(); ++i)
            QCOMPARE(session.find<QLabel>(labels[i] + "Label")->text(), session.app->translate(keys[i]));
        QCOMPARE(session.find<QLabel>("languageLabel")->text(), session.app->translate(u"selectLanguage"));
        QCOMPARE(session.find<QPushButton>("updateProfile")->text(), session.app->translate(u"updateProfile"));
        // This is a field's value and not a label, yet it is translated text too and has to follow
        // the new language.
        QCOMPARE(session.field("guest")->text(), session.app->translate(u"fullMember"));
        QCOMPARE(session.find<QLabel>("storageInfo")->toolTip(), session.app->translate(u"storageInformation"));
    }

    void storedLanguageCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("written");
        // A code without a radio button must survive an update that chooses no language, while a
        // record with none gets "en".
        QTest::newRow("not offered: kept") << "xx" << "xx";
        QTest::newRow("none: English") << "" << "en";
    }
    void storedLanguageCodes()
    {
        QFETCH(QString, code);
        QFETCH(QString, written);
        ProfileSession session([&](BXUser& u) { u.language = code; });
        session.open();
        // Neither code belongs to a button, so no language may appear as chosen; a preselected one
        // would be written by the update.
        for (const QString& offered : MyApp::supportedLanguages())
            QVERIFY(!session.find<QRadioButton>("language_" + offered)->isChecked());
        session.press("updateProfile");
        QCOMPARE(session.closeInfoDialog().first, session.app->translate(u"success"));
        QCOMPARE(session.stored().language, written);
        QCOMPARE(session.app->language(), QStringLiteral("en"));
        QVERIFY(session.app->errorText().isEmpty());
    }

    void noSignedInAccountChangesNothing()
    {
        ProfileSession session;
        session.open();
        // Signed out behind the open screen: it still shows Ann's values, but there is no account
        // left whose password could be changed.
        QVERIFY(bx::test::await(session.cloud.cloud().auth().signOut()));
        const BXUser before = session.stored();
        session.type("last_name", QStringLiteral("Other"));
        session.type("password", QStringLiteral("newpass1"));
        session.type("confirm_password", QStringLiteral("newpass1"));
        session.press("updateProfile");
        const auto told = session.closeInfoDialog();
        QCOMPARE(told.first, session.app->translate(u"errorOperation"));
        QCOMPARE(told.second, session.app->translate(u"accountNotUpdated"));
        // The new last name is missing from the record too, so a failed password change keeps the
        // whole update from being stored.
        QCOMPARE(session.stored(), before);
    }

    void aRefusedPasswordChangeShowsTheServiceMessageAndIsReported()
    {
        ProfileSession session;
        session.open();
        const BXUser before = session.stored();
        session.type("last_name", QStringLiteral("Other"));
        // Trimmed, it equals the confirmation, so the screen's own comparison passes. The three
        // characters left are below the six the service asks for, and the refusal comes from
        // there.
        session.type("password", QStringLiteral("  abc  "));
        session.type("confirm_password", QStringLiteral("abc"));
        session.press("updateProfile");
        const auto told = session.closeInfoDialog();
        QCOMPARE(told.first, session.app->translate(u"errorOperation"));
        // The service's own text is shown, not the general accountNotUpdated message.
        QCOMPARE(told.second, QStringLiteral("The password must be at least 6 characters long."));
        QCOMPARE(session.stored(), before);
        QVERIFY(session.signsIn(Ann, AnnPassword));

        const QStringList log = session.crashLog();
        QCOMPARE(log.size(), 1);
        // The prefix must match the logged text letter for letter, so a change to that wording has
        // to be made in both places.
        QVERIFY2(log[0].startsWith("Udating password failed with Error: [weak-password] "), qPrintable(log[0]));
        QVERIFY(!log[0].contains("abc  "));
        const auto entries = session.cloud.crashEntries();
        // Looks for one entry of the given type. An empty name matches any name, and the value may
        // stand under either "value" or "id", since a missing key simply compares unequal.
        const auto has = [&](const QString& type, const QString& name, const QString& value) {
            return std::any_of(entries.begin(), entries.end(), [&](const QJsonObject& e) {
                return e["type"] == type && (name.isEmpty() || e["name"] == name) &&
                       (e["value"] == value || e["id"] == value);
            });
        };
        QVERIFY(has("user", "", session.user.userId));
        QVERIFY(has("key", "user email", Ann));
        QVERIFY(has("key", "userId", session.user.userId));
    }

    void aFailedWriteIsNotReportedAsSuccess()
    {
        // No adjustment, but updates of user records fail, while reads still work, so the screen
        // loads normally and breaks at the save.
        ProfileSession session({}, true);
        session.open();
        const BXUser before = session.stored();
        session.chooseLanguage("fr");
        session.press("updateProfile");
        const auto told = session.closeInfoDialog();
        QCOMPARE(told.first, session.app->translate(u"errorOperation"));
        QCOMPARE(told.second, session.app->translate(u"accountNotUpdated"));
        QCOMPARE(session.stored(), before);
        // French was chosen but could not be stored, so the running app must not switch to it.
        QCOMPARE(session.app->language(), QStringLiteral("en"));
        // Usable again with its values.
        QCOMPARE(session.field("first_name")->text(), before.firstName);
        QVERIFY(session.find<QPushButton>("updateProfile")->isEnabled());
        QVERIFY(session.crashLog().first().startsWith("updateUser failed with Error: "));
    }

    void eyeIconsShowAndHideBothPasswords()
    {
        ProfileSession session;
        session.open();
        auto* password = session.field("password");
        auto* confirm = session.field("confirm_password");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // Each icon acts on both fields: the one in the password field reveals both here, and the
        // one in the confirmation field hides both again below.
        password->findChild<QAction*>("togglePassword")->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(confirm->echoMode(), QLineEdit::Normal);
        confirm->findChild<QAction*>("toggleConfirmPassword")->trigger();
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QCOMPARE(confirm->echoMode(), QLineEdit::Password);
    }

    void theWorkspaceOfASignInOpensIt()
    {
        // A plain session without a ProfileSession, so the screen is reached by the app's own way:
        // the login form, then the workspace.
        AccountSession session;
        // Without `stay` the account is signed out again, which leaves the login form to be filled
        // in.
        const BXUser ann = session.addUser(Ann, AnnPassword);
        session.type("email", Ann);
        session.type("password", AnnPassword);
        session.press("signIn");
        QTRY_VERIFY(qobject_cast<WorkScreen*>(session.app->currentScreen()));
        auto* work = qobject_cast<WorkScreen*>(session.app->currentScreen());
        // The workspace opens the account screen through this callable, which has to be set by the
        // time the sign-in has led here.
        QVERIFY(work->openAccountScreen);
        auto closed = std::make_shared<bool>(false);
        // Everything is passed as a parameter and nothing captured: parameters are copied into the
        // coroutine frame, whereas captures would die with the temporary lambda while the
        // coroutine is still suspended.
        startDetached([](WorkScreen* w, BXUser user, std::shared_ptr<bool> done) -> QCoro::Task<> {
            QCoro::Task<> opening = w->openAccountScreen(std::move(user));
            co_await opening;
            *done = true;
        }(work, ann, closed), "test");
        auto* screen = qobject_cast<AccountScreen*>(session.app->currentScreen());
        QVERIFY(screen);
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(session.field("email")->text(), Ann);
        screen->goBack();
        QTRY_VERIFY(*closed);
        // Going back must uncover the workspace again, not the login screen.
        QTRY_VERIFY(qobject_cast<WorkScreen*>(session.app->currentScreen()));
    }

    void backClosesTheScreenAndTellsTheCaller()
    {
        ProfileSession session;
        session.open();
        session.type("first_name", QStringLiteral("Nobody"));
        QTest::mouseClick(session.find<QAbstractButton>("back"), Qt::LeftButton);
        QTRY_VERIFY(session.closed);
        // The screen object itself has to disappear from the app, not just be covered; this is
        // waited for because it may be deleted later than the caller is told.
        QTRY_VERIFY(!session.app->findChild<AccountScreen*>());
        QCOMPARE(session.stored().firstName, QStringLiteral("Ann")); // nothing stored without update

        // The second way out: the screen is not left by its own button but thrown away with the
        // whole stack, and the waiting caller must be resumed all the same.
        ProfileSession replaced;
        replaced.open();
        replaced.app->replaceScreens(new QWidget);
        QTRY_VERIFY(replaced.closed);
    }
};

// Supplies main() with a QApplication. As the Q_OBJECT class is defined in this source file, its
// moc output has to be included after it.
QTEST_MAIN(AccountScreenTest)
#include "AccountScreenTest.moc"
