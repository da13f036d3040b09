// Screenshots of the sign-up, guest and account screens with Korean text in a name field,
// written as PNG files into $BRIXEL_SCREENSHOT_DIR (or a temporary folder). Runs under any
// platform; under Xvfb with QT_QPA_PLATFORM=xcb it shows what a desktop draws.
#include "app/CrashHooks.h"
#include "screens/accounts/AccountScreen.h"
#include "screens/accounts/CreateGuestScreen.h"
#include "screens/accounts/SignUpScreen.h"
#include "tests/screens/accounts/AccountSession.h"

#include <QDir>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace bx;
using bx::test::AccountSession;

namespace {

QCoro::Task<> openGuest(MyApp* app, QString email)
{
    QCoro::Task<bool> running = CreateGuestScreen::run(*app, email);
    co_await running;
}

QCoro::Task<> openAccount(MyApp* app, DBServices* services, BXUser user)
{
    QCoro::Task<> running = AccountScreen::run(*app, *services, std::move(user));
    co_await running;
}

} // namespace

class AccountScreenshots : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temporary;
    QString m_folder;

    void save(AccountSession& session, const QString& name)
    {
        QTest::qWait(200); // let the window draw
        const QPixmap shot = session.platform->window().grab();
        QVERIFY(!shot.isNull());
        const QString path = QDir(m_folder).filePath(name + QStringLiteral(".png"));
        QVERIFY(shot.save(path));
        qInfo("%s", qPrintable(path));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_folder = qEnvironmentVariable("BRIXEL_SCREENSHOT_DIR", m_temporary.path());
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
        DBServices services(session.cloud.cloud());
        QVERIFY(session.app->setLanguage(QStringLiteral("ko")));
        startDetached(openAccount(session.app, &services, user), QStringLiteral("screenshot"));
        auto* screen = qobject_cast<AccountScreen*>(session.app->currentScreen());
        QVERIFY(screen);
        QVERIFY(bx::test::waitUntil([&] { return !screen->isLoading(); }));
        save(session, QStringLiteral("account"));
        session.app->popScreen();
        QTest::qWait(50);
    }
};

QTEST_MAIN(AccountScreenshots)
#include "AccountScreenshots.moc"
