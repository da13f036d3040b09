// Screenshots of the sign-up, guest and account screens with Korean text in a name field, of
// a dialog over the workspace with its bottom bar, and of two transient messages shown one
// after the other, written as PNG files into $BRIXEL_SCREENSHOT_DIR (or a temporary folder).
// Runs under any platform; under Xvfb with QT_QPA_PLATFORM=xcb it shows what a desktop draws
// (the "-screen" files are taken from the screen, with every window on it).
#include "app/CrashHooks.h"
#include "app/platform/qt/QtMessageService.h"
#include "screens/accounts/AccountScreen.h"
#include "screens/accounts/CreateGuestScreen.h"
#include "screens/accounts/SignUpScreen.h"
#include "screens/workspace/SharedDialogs.h"
#include "screens/workspace/WorkScreen.h"
#include "tests/screens/accounts/AccountSession.h"

#include <QDir>
#include <QGuiApplication>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace bx;
using bx::test::AccountSession;

namespace {

// Turns the screen's Task<bool> into the Task<> that is started detached; the result is dropped.
// The address is taken by value, so it lives in the coroutine frame.
QCoro::Task<> openGuest(MyApp* app, QString email)
{
    QCoro::Task<bool> running = CreateGuestScreen::run(*app, email);
    co_await running;
}

// Only the pointer is kept, so the caller's services have to outlive the screen.
QCoro::Task<> openAccount(MyApp* app, DBServices* services, BXUser user)
{
    QCoro::Task<> running = AccountScreen::run(*app, *services, std::move(user));
    co_await running;
}

// Asks the question and drops the answer, since only the picture of the dialog matters here.
QCoro::Task<> confirm(QWidget* over, QString question)
{
    QCoro::Task<std::optional<bool>> asking = confirmationDialog(over, std::move(question));
    co_await asking;
}

} // namespace

// Each slot brings one screen into the wanted state and calls save(), which does the waiting for
// drawing and the file handling.
class AccountScreenshots : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temporary;
    // The temporary folder is deleted together with this object, so the pictures outlast the run
    // only when BRIXEL_SCREENSHOT_DIR names another place.
    QString m_folder;

    void save(AccountSession& session, const QString& name)
    {
        QTest::qWait(200); // let the window draw
        // grab() renders the window's own widgets into a pixmap, so a separate top-level window
        // such as a dialog does not appear in it.
        const QPixmap shot = session.platform->window().grab();
        QVERIFY(!shot.isNull());
        const QString path = QDir(m_folder).filePath(name + QStringLiteral(".png"));
        QVERIFY(shot.save(path));
        qInfo("%s", qPrintable(path));
        // What the screen shows where the window is, other windows included.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            // The frame geometry includes the title bar and borders, and window id 0 below stands
            // for the whole screen, so this rectangle cuts out the window together with whatever
            // lies over it.
            const QRect frame = session.platform->window().frameGeometry();
            const QPixmap screen =
                QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
            const QString screenPath = QDir(m_folder).filePath(name + QStringLiteral("-screen.png"));
            QVERIFY(screen.save(screenPath));
            qInfo("%s", qPrintable(screenPath));
        }
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_folder = qEnvironmentVariable("BRIXEL_SCREENSHOT_DIR", m_temporary.path());
        // Creates missing parent folders as well and does no harm when the folder is already
        // there.
        QDir().mkpath(m_folder);
    }

    void signUp()
    {
        AccountSession session;
        session.press(QStringLiteral("signUp"));
        QVERIFY(qobject_cast<SignUpScreen*>(session.app->currentScreen()));
        session.type("first_name", QStringLiteral("김민준"));
        session.type("last_name", QStringLiteral("박"));
        session.type("email", QStringLiteral("minjun@example.com"));
        session.type("country", QStringLiteral("대한민국"));
        session.find<QRadioButton>("language_ko")->click();
        save(session, QStringLiteral("signup"));
    }

    void createGuest()
    {
        AccountSession session;
        // Ann stays signed in while the guest screen is open.
        session.addUser(QStringLiteral("ann@example.com"), QStringLiteral("secret12"), QStringLiteral("Ann"), true);
        startDetached(openGuest(session.app, QStringLiteral("guest@example.com")), QStringLiteral("screenshot"));
        QVERIFY(qobject_cast<CreateGuestScreen*>(session.app->currentScreen()));
        session.type("first_name", QStringLiteral("이서연"));
        session.type("last_name", QStringLiteral("최"));
        session.type("country", QStringLiteral("대한민국"));
        save(session, QStringLiteral("create-guest"));
    }

    void account()
    {
        AccountSession session;
        BXUser user = session.addUser(QStringLiteral("ann@example.com"), QStringLiteral("secret12"), QStringLiteral("김지우"), true);
        // Declared after the session and therefore destroyed before it, while the screen holds a
        // pointer to it; the screen is closed at the end of this test for that reason.
        DBServices services(session.cloud.cloud(), session.cloud.clock());
        // Set before the screen is opened, so it is built with Korean texts although the user's
        // record still says "en".
        QVERIFY(session.app->setLanguage(QStringLiteral("ko")));
        startDetached(openAccount(session.app, &services, user), QStringLiteral("screenshot"));
        auto* screen = qobject_cast<AccountScreen*>(session.app->currentScreen());
        QVERIFY(screen);
        QVERIFY(bx::test::waitUntil([&] { return !screen->isLoading(); }));
        save(session, QStringLiteral("account"));
        // Closes the screen, and the short wait below lets its coroutine finish while `services`
        // still exists.
        session.app->popScreen();
        QTest::qWait(50);
    }

    void dialogOverTheWorkspace()
    {
        AccountSession session;
        const BXUser user = session.addUser(QStringLiteral("ann@example.com"), QStringLiteral("secret12"), QStringLiteral("Ann"), true);
        session.platform->window().move(0, 0);
        // A QPointer turns null when the screen is deleted, so the wait below can test it before
        // each use.
        QPointer<WorkScreen> work = new WorkScreen(*session.app, Account{user.userId, user.email});
        session.app->replaceScreens(work);
        QVERIFY(bx::test::waitUntil([&] { return work && work->isReady(); }));
        save(session, QStringLiteral("workspace"));
        startDetached(confirm(work, QStringLiteral("Do you really want to delete the case \"Annual report 2026\"?")),
                      QStringLiteral("screenshot"));
        // Waits for the dialog to become visible; the picture taken next would otherwise miss it.
        QDialog* dialog = session.dialog(QStringLiteral("confirmationDialog"));
        QVERIFY(dialog);
        save(session, QStringLiteral("workspace-dialog"));
        // Answering the question lets confirm() finish instead of leaving it suspended when the
        // session ends.
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
        QVERIFY(bx::test::waitUntil([&] { return session.platform->window().findChildren<QDialog*>().isEmpty(); }));
        // The workspace may still have tasks running on the app's services; they get time to end
        // before the session takes the app down.
        bx::test::waitUntil([&] { return session.app->services().detachedTasksRunning() == 0; });
    }

    void queuedMessages()
    {
        AccountSession session;
        session.platform->window().move(0, 0);
        QVERIFY(bx::test::waitUntil([&] { return session.platform->window().isVisible(); }));
        QVERIFY(QTest::qWaitForWindowExposed(&session.platform->window()));
        // A real message service on the session's window, used directly, so that real bars are
        // drawn.
        QtMessageService messages(session.platform->window());
        messages.showMessage(QStringLiteral("login failed. Incorrect email or password"), std::chrono::seconds(2));
        // Queued behind the first message, which is on show for two seconds; save() waits 200 ms
        // before its picture, so the first bar is still up when it is taken.
        messages.showMessage(QStringLiteral("An email has been sent to you to reset your email"), std::chrono::seconds(2));
        QVERIFY(messages.visibleBar());
        qInfo("first bar: %d px high", messages.visibleBar()->height());
        save(session, QStringLiteral("message-first"));
        // There may be no bar between the two messages, so the pointer is tested before its text
        // tells which one is showing.
        QVERIFY(bx::test::waitUntil([&] {
            return messages.visibleBar() && messages.visibleBar()->text().startsWith(QStringLiteral("An email"));
        }));
        qInfo("second bar: %d px high", messages.visibleBar()->height());
        save(session, QStringLiteral("message-second"));
    }
};

QTEST_MAIN(AccountScreenshots)
#include "AccountScreenshots.moc"
