// The workspace on real widgets under the offscreen platform, against a real local cloud: the
// opening sequence, the bars, the case panel with its live query, the case menu, search, the
// unread filter, the sign-in expiry and the update notice.
#include "screens/workspace/VersionPanel.h"
#include "screens/workspace/WorkScreen.h"

#include "app/MyApp.h"
#include "screens/accounts/AccountScreen.h"
#include "screens/accounts/LoginScreen.h"
#include "screens/summary/SummaryScreen.h"
#include "screens/workspace/CasePanel.h"
#include "screens/workspace/LivePanel.h"
#include "screens/workspace/VersionNotifier.h"
#include "tests/support/TestData.h"
#include "store/DBServices.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/DocumentStore.h"
#include "tests/support/ScriptedPlatform.h"
#include "tests/support/TempCloud.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <memory>

#include <sys/time.h>

using namespace bx;
using namespace std::chrono_literals;
using bx::test::await;
using bx::test::ScriptedPlatform;

namespace {

// Microseconds in 24 hours: 24 * 3,600 * 1,000,000. Clock steps and deadlines below are counted in
// microseconds, so Day - 1 is one microsecond short of a full day.
constexpr qint64 Day = 86'400'000'000;

/// A local cloud with users and cases, and the application showing the workspace of one user.
struct Workspace
{
    // Declared before db because db is built from its cloud and clock. Members are destroyed in
    // reverse order, so the cloud also outlives db and the platform.
    bx::test::TempCloud cloud;
    DBServices db{cloud.cloud(), cloud.clock()};
    std::unique_ptr<ScriptedPlatform> platform;
    MyApp* app = nullptr;
    // A QPointer turns null when the screen is deleted, as can happen on logout or an expired
    // sign-in. Code that waits across such a change has to test it before each use.
    QPointer<WorkScreen> screen;

    // Runs the event loop briefly so that queued work can start, then waits for the detached tasks
    // of both service objects, and only then ends the application. The results of the waits are
    // ignored, so a task that hangs delays the teardown by at most five seconds per wait.
    ~Workspace()
    {
        // Work the screens started without waiting ends before the cloud goes.
        QTest::qWait(100);
        // The fixture's db and the application's services are separate objects with separate task
        // counts, so both have to reach zero.
        bx::test::waitUntil([&] { return db.detachedTasksRunning() == 0; }, 5s);
        if (app)
            bx::test::waitUntil([&] { return app->services().detachedTasksRunning() == 0; }, 5s);
        // Ends the application while db and the cloud still exist.
        platform.reset();
    }

    // Creates the sign-in account first and then stores the user record under the uid that the
    // account got, so that the signed-in id finds the record. A failed write only prints a
    // warning, and the test's own checks then have to catch it.
    BXUser addUser(const QString& email, const QString& first, const QString& last, const QString& language = "en",
                   bool guest = false)
    {
        auto account = await(cloud.cloud().auth().createAccount(email, QStringLiteral("secret12")));
        BXUser user;
        user.userId = account.ok() ? account->uid : QString();
        user.email = email;
        user.firstName = first;
        user.lastName = last;
        user.country = QStringLiteral("DE");
        user.company = QStringLiteral("-");
        user.telephone = QStringLiteral("-");
        user.language = language;
        user.guest = guest;
        // A fixed past stamp, earlier than the 1,700,000,000,000,000 from which the update tests
        // count. A test can therefore tell a login stamped at opening from this initial value.
        user.created = Timestamp::fromMicros(1'600'000'000'000'000);
        user.lastLogin = user.created;
        const Status written = await(cloud.cloud().store().set(DBServices::Users, user.userId, user.toJson()));
        if (!written)
            qWarning("the user record could not be written");
        return user;
    }

    /// A case owned by participants[0]; with `drafted` it gets its first draft (and is locked).
    BXCase addCase(const QString& name, const QStringList& participants, bool drafted = false, bool open = true,
                   Timestamp updated = {})
    {
        // When the case can't be created the caller gets a default BXCase, whose fields don't
        // describe any stored case.
        auto made = await(db.newCase(name, participants));
        if (!made)
            return {};
        // The changes to open and updated below go to the store only. The returned copy keeps the
        // values newCase gave, so a test that needs the stored ones has to read the record again.
        BXCase theCase = *made;
        // Collects only the fields that differ from what newCase wrote. With the default arguments
        // it stays empty and there is no second write.
        Document changes;
        if (!open)
            changes.insert_or_assign(QStringLiteral("open"), Value(false));
        // A stamp of zero means that the one set by newCase is kept.
        if (updated.micros() != 0)
            changes.insert_or_assign(QStringLiteral("updated"), Value(updated));
        if (!changes.empty()) {
            const Status changed = await(cloud.cloud().store().update(DBServices::Cases, theCase.caseId, changes));
            if (!changed)
                qWarning("the case could not be changed");
        }
        // The draft is written in the name of participants[0], so the list must not be empty when
        // drafted is set. The author's name is the fixed text "Owner Name". A test that checks the
        // name on the lock calls newVersion itself.
        if (drafted)
            await(db.newVersion(participants.front(), QStringLiteral("Owner Name"), theCase));
        return theCase;
    }

    /// An unread version of the case for `reader`.
    void markUnread(const BXCase& theCase, const QString& reader)
    {
        // Uses the case's first version if it has one. Otherwise it makes up the id "v-" plus the
        // case id without storing a version for it, and a test can find the record again by that
        // same id.
        auto versions = await(db.findManyVersionsBycaseId(theCase.caseId));
        QString versionId = versions.empty() ? QStringLiteral("v-") + theCase.caseId : versions.front().versionId;
        QCoro::waitFor(db.newVersionUser(reader, theCase.caseId, versionId, false, 1, false));
    }

    /// Starts the application with the workspace of `user` and waits until it is ready and
    /// the case panel shows its rows.
    /// `prepare` sees the platform before the application starts on it.
    bool open(const BXUser& user, const std::function<void(ScriptedPlatform&)>& prepare = {})
    {
        // The order matters: the platform is created, prepare may change its folders or settings,
        // and only then does the application start. Each stage that fails prints its own warning
        // and returns false, so QVERIFY(w.open(...)) ends the test there.
        platform = std::make_unique<ScriptedPlatform>(&cloud.cloud());
        if (prepare)
            prepare(*platform);
        const Account account{user.userId, user.email};
        // The account is captured by value, so the factory doesn't depend on when it is called.
        auto started = platform->start([account](MyApp& a) -> QWidget* { return new WorkScreen(a, account); });
        if (!started) {
            qWarning("start-up failed: %s", qPrintable(started.error().text()));
            return false;
        }
        // Set before the checks that can still return false, so that the destructor also waits for
        // this application's tasks after a failed opening.
        app = *started;
        // Offscreen windows count as exposed once shown; rows take clicks either way.
        (void)QTest::qWaitForWindowExposed(&platform->window(), 1000);
        // The cast gives null when another screen is on top, which the next check reports as a
        // workspace that did not get ready.
        screen = qobject_cast<WorkScreen*>(app->currentScreen());
        if (!screen || !bx::test::waitUntil([&] { return screen->isReady(); })) {
            qWarning("the workspace did not get ready");
            return false;
        }
        return settled();
    }

    // Dereferences screen without a check, so it may be called only while the workspace exists.
    [[nodiscard]] CasePanel& cases() const { return screen->casePanel(); }
    /// The case panel shows rows for the real user, with nothing pending.
    bool settled() const
    {
        // The condition is evaluated anew at each poll and tests screen first. A screen deleted
        // during the wait therefore gives false instead of a call through a null pointer.
        return bx::test::waitUntil([&] {
            return screen && screen->isReady() && cases().phase() == LivePanel::Phase::Ready;
        });
    }
    [[nodiscard]] QStringList shownNames() const
    {
        QStringList names;
        for (const BXCase& c : cases().cases())
            names.append(c.name);
        return names;
    }
    // Compares the order as well as the names. Where the order isn't fixed, tests join two calls
    // with ||, and the first one then uses up its whole time-out before the second is tried.
    // Requiring the Ready phase keeps an empty list from matching a panel that has not been filled
    // yet.
    bool showsNames(const QStringList& names) const
    {
        return bx::test::waitUntil([&] { return cases().phase() == LivePanel::Phase::Ready && shownNames() == names; });
    }
    // Relies on cases() and rows() running in parallel: the case at index i is drawn by the row at
    // index i. With equal names the first one wins, and an unknown name gives null. Ask again
    // after the panel has been refreshed instead of keeping the pointer.
    [[nodiscard]] PanelRow* row(const QString& name) const
    {
        const auto& shown = cases().cases();
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i].name == name)
                return cases().rows()[i];
        return nullptr;
    }
    // Finds a widget by type and object name, and gives null if either doesn't match. It searches
    // below the workspace screen only. Dialogs are looked up from the window by dialog().
    template <typename W>
    [[nodiscard]] W* find(const char* name) const
    {
        return screen->findChild<W*>(QLatin1String(name));
    }
    // Polls, because a dialog may open only after asynchronous work has ended. A test that expects
    // no dialog should not use it, since that would cost the full time-out.
    [[nodiscard]] QDialog* dialog(const char* name) const
    {
        QDialog* found = nullptr;
        bx::test::waitUntil([&] {
            // Looked up again at each poll, so a pointer from an earlier round isn't used after
            // its dialog may have gone.
            found = platform->window().findChild<QDialog*>(QLatin1String(name));
            return found && found->isVisible();
        });
        // After a time-out found may still point to a hidden dialog, hence the second look at its
        // visibility.
        return found && found->isVisible() ? found : nullptr;
    }
    // Needs a dialog that isn't null and has a label named "message", so tests check the result of
    // dialog() first where it is in question.
    static QString message(QDialog* dialog) { return dialog->findChild<QLabel*>(QStringLiteral("message"))->text(); }
    static void press(QDialog* dialog, const char* button)
    {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
    }
    static void answer(QDialog* dialog, const QString& text)
    {
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("field"));
        // The field can open with text in it, as it does for renaming. Without clearing it the
        // typed keys would be added to the old text.
        field->clear();
        QTest::keyClicks(field, text);
        press(dialog, "confirm");
    }
    /// Right-clicks the case's row and returns the menu that opens.
    QMenu* menuOf(const QString& name) const
    {
        // Waits for the panel first, so that the row looked up is the one that takes the click.
        // The result is null when the panel doesn't settle or shows no case of that name.
        if (!settled())
            return nullptr;
        PanelRow* r = row(name);
        if (!r)
            return nullptr;
        // mouseClick expects the position in the widget's own coordinates, which is why the centre
        // comes from rect() and not from geometry().
        QTest::mouseClick(r, Qt::RightButton, {}, r->rect().center());
        QMenu* menu = nullptr;
        bx::test::waitUntil([&] {
            menu = screen->findChild<QMenu*>(QStringLiteral("caseMenu"));
            return menu && menu->isVisible();
        });
        return menu;
    }
    static void choose(QMenu* menu, const char* item)
    {
        QAction* action = menu->findChild<QAction*>(QLatin1String(item));
        // In a helper QVERIFY returns from the helper only. The failure is recorded, but the
        // calling test carries on with its next line.
        QVERIFY(action);
        // Triggers the action directly instead of clicking the item. The menu doesn't notice that
        // and stays open, so it is hidden by hand afterwards.
        action->trigger();
        menu->hide();
    }
    // Looks the text up through the application itself, so an expected text follows whatever
    // language the user's record has switched on.
    [[nodiscard]] QString tr(const char* key) const { return app->translate(QString::fromLatin1(key)); }
};

/// Answers one HTTP request with 200 and the body.
class OneShotServer : public QTcpServer
{
public:
    // Runs in the test's own thread, so it answers only while the test lets the event loop run, as
    // the waiting helpers and macros do.
    explicit OneShotServer(QByteArray body) : m_body(std::move(body))
    {
        // Without a port argument the system picks a free one, so tests running side by side don't
        // collide. address() reads the chosen port back.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = nextPendingConnection();
            // The socket is the context object of this connection, so the lambda is disconnected
            // when the socket goes.
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A request can arrive in several pieces. They are gathered until the blank line
                // that ends the HTTP header, and no answer is sent before that. The one buffer
                // serves the whole server, which is enough for a single request.
                m_request += socket->readAll();
                if (!m_request.contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                              QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                // Closes only after the pending bytes have been written, so the end of the body
                // isn't cut off.
                socket->disconnectFromHost();
            });
        });
    }
    // The last part of the path matters: the download test expects the installer to be saved under
    // the name Brixel.dmg.
    [[nodiscard]] QString address() const { return QStringLiteral("http://127.0.0.1:%1/Brixel.dmg").arg(serverPort()); }

private:
    QByteArray m_body;
    QByteArray m_request;
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// test of the same name. Each test builds its own Workspace, so no test depends on what another
// one left behind. A failing check returns from the slot, and the Workspace destructor still runs.
class WorkScreenTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test and sends the standard paths to test locations, so the
    // user's own settings and files stay untouched.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void openingStampsTheLoginAndSwitchesLanguage()
    {
        Workspace w;
        // The record says "de" while the helper's default is "en", so the language check below
        // shows that the record was applied.
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor", "de");
        const BXCase unread = w.addCase("Vertrag", {ann.userId});
        w.markUnread(unread, ann.userId);
        QVERIFY(w.open(ann));

        const auto stored = await(w.db.findRecord<BXUser>(DBServices::Users, ann.userId));
        QVERIFY(stored.ok());
        // The exact comparison works because the scripted clock gives the same time here as it
        // gave at the opening.
        QCOMPARE(stored->lastLogin, w.platform->clock.now());
        QCOMPARE(w.app->language(), QStringLiteral("de"));
        QCOMPARE(w.find<QLabel>("profileName")->text(), QStringLiteral("Ann"));
        QCOMPARE(w.platform->tray.icon(), QStringLiteral("assets/images/tealTray.png"));
        // One unread record gives the badge the text "1". It is polled because the number may
        // arrive after the rows do.
        QTRY_COMPARE(w.find<QLabel>("inboxBadge")->text(), QStringLiteral("1"));
        QVERIFY(w.find<QLabel>("inboxBadge")->isVisible());
        QVERIFY(w.find<QToolButton>("newCase")->isVisible());
        QVERIFY(w.showsNames({"Vertrag"}));
        QVERIFY(w.row("Vertrag")->findChild<ElidedLabel*>(QStringLiteral("name"))->isBold());
    }

    // A version sent to me shows a tray message naming the case and the sender, whose click
    // opens the case; my own versions never do, nor anything once I switched them off.
    void aVersionArrivingForMeShowsATrayMessageButNeverMyOwn()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        const BXUser bob = w.addUser("bob@example.com", "Bob", "Roe");
        bx::test::TestData data(w.cloud.cloud().store());
        // The first participant is the owner, so C1 belongs to Bob and C2 to Ann, and each case
        // gets a version written by its owner.
        data.caseOf({.id = "C1", .name = "Supply contract", .participants = {bob.userId, ann.userId}});
        data.caseOf({.id = "C2", .name = "My own", .participants = {ann.userId, bob.userId}});
        const BXVersion bobs = data.version({.id = "VB", .caseId = "C1", .author = "Bob Roe", .participants = {bob.userId, ann.userId}});
        const BXVersion mine = data.version({.id = "VA", .caseId = "C2", .author = "Ann Arbor", .participants = {ann.userId, bob.userId}});
        // The records of the drafts: read, as a draft's are until it is sent.
        data.recipient(bobs, {.id = "RB", .userId = ann.userId, .read = true});
        data.recipient(mine, {.id = "RA", .userId = ann.userId, .read = true});
        QVERIFY(w.open(ann));
        QVERIFY(w.screen->notifier());
        QTest::qWait(300); // the notifier's first answer: what was there before

        // Sending sets the recipients' records unread. My own version first: nothing shows.
        auto unread = [&w](const char* id) {
            // Changes the stored record directly, as a sender's machine would, and doesn't go
            // through the running application.
            QVERIFY(await(w.cloud.cloud().store().update(DBServices::VersionUsers, id, Document{{"read", false}})).ok());
        };
        unread("RA");
        // Both records turn unread, but only Bob's version may show. If Ann's own were announced
        // too, the count would reach 2 or the text below would be the wrong one.
        unread("RB");
        QTRY_COMPARE(w.platform->tray.messages.size(), 1);
        // The polling check above ends as soon as the count is 1. This wait gives a second message
        // time to turn up before the count is compared again.
        QTest::qWait(300);
        QCOMPARE(w.platform->tray.messages.size(), 1);
        QCOMPARE(w.platform->tray.messages[0].title, w.tr("newVersionTitle"));
        QCOMPARE(w.platform->tray.messages[0].text, QStringLiteral("Bob Roe sent you a new version of \"Supply contract\""));

        w.platform->tray.clickMessage();
        QTRY_COMPARE(w.screen->state().selectedCaseId, QStringLiteral("C1"));

        // Switched off for Ann: a further version shows nothing.
        VersionNotifier::setEnabled(w.platform->preferences, ann.userId, false);
        const BXVersion next = data.version({.id = "VB2", .caseId = "C1", .author = "Bob Roe", .participants = {bob.userId, ann.userId}});
        data.recipient(next, {.id = "RB2", .userId = ann.userId, .read = true});
        unread("RB2");
        // That nothing appears can only be checked after a fixed wait. The count staying at 1
        // means that the third version was not announced.
        QTest::qWait(500);
        QCOMPARE(w.platform->tray.messages.size(), 1);
        // The setting is kept per user: switching it off for Ann leaves it on for Bob in the same
        // preferences.
        QVERIFY(VersionNotifier::isEnabled(w.platform->preferences, bob.userId));
    }

    void openingSweepsWhatAKilledRunLeftInTheDocumentTree()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        QString version;
        // The leftovers are made in the prepare callback because they must be on disk before the
        // application starts and sweeps.
        QVERIFY(w.open(ann, [&version](ScriptedPlatform& p) {
            version = p.folders.documents + "/C1/V1";
            // A work folder with the plain archive and a half-placed copy, both long dead.
            QDir().mkpath(version + "/.bx-0011223344556677.work");
            for (const QString& name : {QStringLiteral(".bx-0011223344556677.work/archive.zip"),
                                        QStringLiteral(".D1.txt.a1b2c3d4e5f6.part"), QStringLiteral("D1.txt")}) {
                QFile file(version + "/" + name);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("bytes");
            }
            // Access and modification time, both 1,000,000,000 seconds after the epoch and so
            // years in the past. D1.txt isn't backdated.
            const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
            // Done after all files are written, because creating the archive inside the work
            // folder would set the folder's modification time to the present again.
            for (const QString& name : {QStringLiteral(".bx-0011223344556677.work"), QStringLiteral(".D1.txt.a1b2c3d4e5f6.part")})
                QCOMPARE(::utimes(QFile::encodeName(version + "/" + name).constData(), old), 0);
        }));
        // QDir::Hidden is essential: both leftovers start with a dot, and without the flag they
        // would be missing from the list even if nothing had been swept. The file D1.txt has to
        // survive.
        QTRY_COMPARE(QDir(version).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"D1.txt"});
    }

    void withoutAStoredRecordThePlaceholderStays()
    {
        Workspace w;
        // Neither an account nor a user record exists for this id. The workspace must still open,
        // with the placeholder user and English as the language, and no case matches the id.
        BXUser ghost;
        ghost.userId = QStringLiteral("no-such-user");
        ghost.email = QStringLiteral("ghost@example.com");
        QVERIFY(w.open(ghost));
        QCOMPARE(w.screen->state().currentUser.firstName, QStringLiteral("First"));
        QCOMPARE(w.app->language(), QStringLiteral("en"));
        QVERIFY(w.shownNames().isEmpty());
    }

    void guestSeesNoNewCaseControl()
    {
        Workspace w;
        const BXUser guest = w.addUser("gus@example.com", "Gus", "Guest", "en", true);
        QVERIFY(w.open(guest));
        // isHidden() is true only if the button itself was hidden. !isVisible() would also hold if
        // merely a parent were not shown.
        QVERIFY(w.find<QToolButton>("newCase")->isHidden());
    }

    // The captions of the bottom bar are drawn in the accent green on the brand purple, as
    // the bar's icons are, not in the page's dark text colour.
    void bottomBarCaptionsAreAccentGreen()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        QVERIFY(w.open(ann));
        auto* bar = w.find<QWidget>("bottomBar");
        QVERIFY(bar);
        for (const char* name : {"profileName", "caseSwitchLabel", "inboxLabel"}) {
            auto* caption = w.find<QLabel>(name);
            QVERIFY(caption && !caption->text().isEmpty());
            // The bar is grabbed, not the label, so that the image has the bar's background behind
            // the text. mapTo turns the label's origin into the bar's coordinates to cut out the
            // right piece.
            const QImage drawn = bar->grab(QRect(caption->mapTo(bar, QPoint(0, 0)), caption->size())).toImage();
            int green = 0;
            int dark = 0;
            for (int y = 0; y < drawn.height(); ++y) {
                for (int x = 0; x < drawn.width(); ++x) {
                    const QColor c = drawn.pixelColor(x, y);
                    // The limits leave room for smoothed edges. A pixel of (0, 200, 150), for
                    // example, counts as green, and its lightness of (200 + 0) / 2 = 100 is far
                    // from dark.
                    if (c.green() > 180 && c.red() < 100)
                        ++green;
                    if (c.lightness() < 40)
                        ++dark;
                }
            }
            // One clearly green pixel is enough, because thin letters consist largely of blended
            // edge pixels. A single dark pixel fails the check, and the message gives both counts
            // for the caption concerned.
            QVERIFY2(green > 0 && dark == 0, qPrintable(QStringLiteral("%1: %2 green, %3 dark pixels").arg(name).arg(green).arg(dark)));
        }
    }

    void creatingACaseLeavesOneDraftAnEmptySearchAndNoSelection()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        w.addCase("alpha report", {ann.userId});
        QVERIFY(w.open(ann));
        // A search result and a selection that creating the case clears.
        QTest::keyClicks(w.find<QLineEdit>("search"), QStringLiteral("alpha"));
        // The Return key starts the search. Typing alone is not what the test relies on.
        QTest::keyClick(w.find<QLineEdit>("search"), Qt::Key_Return);
        QTRY_COMPARE(w.screen->state().searchResults.size(), size_t(1));
        // The result list has to be in place before the row is looked up and clicked.
        QVERIFY(w.settled());
        QTest::mouseClick(w.row("alpha report"), Qt::LeftButton, {}, w.row("alpha report")->rect().center());
        QTRY_COMPARE(w.screen->state().selectedCaseIndex, 0);

        QTest::mouseClick(w.find<QToolButton>("newCase"), Qt::LeftButton);
        QDialog* asking = w.dialog("inputDialog");
        QVERIFY(asking);
        QCOMPARE(asking->findChild<QLabel*>(QStringLiteral("title"))->text(), w.tr("newCase"));
        Workspace::answer(asking, QStringLiteral("beta"));

        // The list is ordered by the time of the last update, which this test doesn't set, so
        // either order is accepted.
        QVERIFY(w.showsNames({"beta", "alpha report"}) || w.showsNames({"alpha report", "beta"}));
        const WorkspaceState& s = w.screen->state();
        QCOMPARE(w.find<QLineEdit>("search")->text(), QString());
        QVERIFY(s.searchResults.empty());
        // No selection is expressed twice, as index -1 and as the id text "-1", and both have to
        // be reset together.
        QCOMPARE(s.selectedCaseIndex, -1);
        QCOMPARE(s.selectedCaseId, QStringLiteral("-1"));
        // The iterator is used below without comparing it to end(), which holds because showsNames
        // has just found "beta" in the list.
        const auto beta = std::find_if(w.cases().cases().begin(), w.cases().cases().end(),
                                       [](const BXCase& c) { return c.name == "beta"; });
        const auto versions = await(w.db.findManyVersionsBycaseId(beta->caseId));
        QCOMPARE(versions.size(), size_t(1));
        QVERIFY(versions.front().draft);
    }

    void caseMenuEnablesByRoleAndState_data()
    {
        // The enabled column lists the items in the order in which the test asks for them, since
        // the two lists are compared in order. A new row has to keep to newReply, unlock, rename,
        // export, transfer, status, delete.
        QTest::addColumn<bool>("asOwner");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QString>("statusLabel");
        QTest::newRow("owner, open") << true << "open" << QStringList{"newReply", "rename", "export", "transfer", "status", "delete"} << "archive";
        QTest::newRow("participant, open") << false << "open" << QStringList{"newReply", "export"} << "archive";
        // On a locked case newReply is off for both users, and the owner gets unlock in its place.
        QTest::newRow("owner, locked") << true << "locked" << QStringList{"unlock", "rename", "export", "transfer", "status", "delete"} << "archive";
        QTest::newRow("participant, locked") << false << "locked" << QStringList{"export"} << "archive";
        // Archiving takes rename and transfer away from the owner and leaves export, status and
        // delete. The status item then carries the text for reopening.
        QTest::newRow("owner, archived") << true << "archived" << QStringList{"export", "status", "delete"} << "reopenCase";
        QTest::newRow("participant, archived") << false << "archived" << QStringList{"export"} << "reopenCase";
    }
    void caseMenuEnablesByRoleAndState()
    {
        QFETCH(bool, asOwner);
        QFETCH(QString, state);
        QFETCH(QStringList, enabled);
        QFETCH(QString, statusLabel);
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        const BXUser bob = w.addUser("bob@example.com", "Bob", "Baker");
        // Turns the state into the two flags of addCase: "locked" gives drafted = true, "archived"
        // gives open = false, and "open" leaves both at their defaults. Ann is first in the list
        // and so is the owner in every row; asOwner only decides who signs in.
        w.addCase("shared", {ann.userId, bob.userId}, state == "locked", state != "archived");
        QVERIFY(w.open(asOwner ? ann : bob));
        // The workspace starts with the open cases, so an archived one has to be brought up with
        // the switch before its row exists.
        if (state == "archived") {
            QTest::mouseClick(w.find<QToolButton>("caseSwitch"), Qt::LeftButton);
            QTRY_COMPARE(w.find<QLabel>("caseSwitchLabel")->text(), w.tr("archivedCases"));
        }
        QVERIFY(w.showsNames({"shared"}));
        QMenu* menu = w.menuOf("shared");
        QVERIFY(menu);
        QStringList on;
        const QStringList items{"newReply", "unlock", "rename", "export", "transfer", "status", "delete"};
        for (const QString& item : items) {
            QAction* action = menu->findChild<QAction*>(item);
            // An item that is missing altogether is reported by name here and isn't mistaken for a
            // disabled one.
            QVERIFY2(action, qPrintable(item));
            if (action->isEnabled())
                on.append(item);
        }
        QCOMPARE(on, enabled);
        // The column holds a translation key, which is turned into the shown text before the
        // comparison.
        QCOMPARE(menu->findChild<QAction*>("status")->text(), w.tr(qPrintable(statusLabel)));
        // The right click selected the case.
        QCOMPARE(w.screen->state().selectedCaseIndex, 0);
        menu->hide();
    }

    void transferToOwnAddressDoesNothingToAnUnknownOneWarns()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        const BXCase theCase = w.addCase("deal", {ann.userId});
        QVERIFY(w.open(ann));
        QVERIFY(w.showsNames({"deal"}));

        // Own address, written with blanks and capitals.
        Workspace::choose(w.menuOf("deal"), "transfer");
        QDialog* confirm = w.dialog("confirmationDialog");
        QVERIFY(confirm);
        QCOMPARE(Workspace::message(confirm), w.tr("transferConfirm"));
        Workspace::press(confirm, "confirm");
        QDialog* asking = w.dialog("inputDialog");
        QVERIFY(asking);
        Workspace::answer(asking, QStringLiteral("  ANN@example.com "));
        QVERIFY(w.settled());
        // Looks for the dialog directly after the panel has settled. dialog() would wait out its
        // whole time limit for something that should not come.
        QVERIFY(!w.platform->window().findChild<QDialog*>(QStringLiteral("infoDialog")));
        // Read from the store and not from the panel, so a change that had not reached the screen
        // yet would be noticed too.
        auto stored = await(w.db.findRecord<BXCase>(DBServices::Cases, theCase.caseId));
        QCOMPARE(stored->participants, QStringList{ann.userId});

        Workspace::choose(w.menuOf("deal"), "transfer");
        Workspace::press(w.dialog("confirmationDialog"), "confirm");
        Workspace::answer(w.dialog("inputDialog"), QStringLiteral("nobody@example.com"));
        QDialog* told = w.dialog("infoDialog");
        QVERIFY(told);
        QCOMPARE(Workspace::message(told), w.tr("userDoesNotExist"));
        QCOMPARE(told->findChild<QLabel*>(QStringLiteral("title"))->text(), w.tr("errorOperation"));
        Workspace::press(told, "okay");
        stored = await(w.db.findRecord<BXCase>(DBServices::Cases, theCase.caseId));
        QCOMPARE(stored->participants, QStringList{ann.userId});
    }

    void transferToAnotherUserMovesTheOwnership()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        const BXUser bob = w.addUser("bob@example.com", "Bob", "Baker");
        const BXCase theCase = w.addCase("deal", {ann.userId});
        QVERIFY(w.open(ann));
        QVERIFY(w.showsNames({"deal"}));
        Workspace::choose(w.menuOf("deal"), "transfer");
        Workspace::press(w.dialog("confirmationDialog"), "confirm");
        Workspace::answer(w.dialog("inputDialog"), QStringLiteral("bob@example.com"));
        // Each poll reads the record again, because the transfer is written after the dialog has
        // closed. Place 0 is the owner's place. value(0) gives an empty text for an empty list, so
        // a poll in between fails quietly instead of stopping the test.
        QTRY_COMPARE(await(w.db.findRecord<BXCase>(DBServices::Cases, theCase.caseId))->participants.value(0), bob.userId);
        // Ann stays a participant, now shown in light purple.
        QTRY_VERIFY(w.row("deal") && w.row("deal")->findChild<IconLabel*>(QStringLiteral("folder"))->color() == Theme::LightPurple);
    }

    void archivingMovesTheCaseToTheArchivedList()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        w.addCase("keep", {ann.userId});
        w.addCase("old", {ann.userId});
        QVERIFY(w.open(ann));
        QVERIFY(w.showsNames({"old", "keep"}) || w.showsNames({"keep", "old"}));
        Workspace::choose(w.menuOf("old"), "status");
        QVERIFY(w.showsNames({"keep"}));
        // The archived case has left the list, so the selection that the right click made must be
        // gone as well.
        QCOMPARE(w.screen->state().selectedCaseId, QStringLiteral("-1"));

        QTest::mouseClick(w.find<QToolButton>("caseSwitch"), Qt::LeftButton);
        QVERIFY(w.showsNames({"old"}));
        QCOMPARE(w.find<QLabel>("caseSwitchLabel")->text(), w.tr("archivedCases"));
        QMenu* menu = w.menuOf("old");
        QCOMPARE(menu->findChild<QAction*>("status")->text(), w.tr("reopenCase"));
        // The same menu item works in both directions: on an archived case it reopens it, which
        // empties the archived list.
        Workspace::choose(menu, "status");
        QVERIFY(w.showsNames({}));
    }

    void renameAndReplyAndDelete()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        const BXCase theCase = w.addCase("draft name", {ann.userId});
        QVERIFY(w.open(ann));
        QVERIFY(w.showsNames({"draft name"}));

        Workspace::choose(w.menuOf("draft name"), "rename");
        QDialog* asking = w.dialog("inputDialog");
        // Renaming starts from the present name.
        QCOMPARE(asking->findChild<QLineEdit*>(QStringLiteral("field"))->text(), QStringLiteral("draft name"));
        // The leading blank is kept: the name is stored as typed, unlike the address in a
        // transfer, where blanks around it don't count.
        Workspace::answer(asking, QStringLiteral(" final name"));
        QVERIFY(w.showsNames({" final name"}));

        Workspace::choose(w.menuOf(" final name"), "newReply");
        // Writing a reply locks the case for its author, and the lock on the row is the visible
        // sign. The tool tip says "you" because Ann holds the lock herself.
        QTRY_VERIFY(w.row(" final name") && w.row(" final name")->findChild<IconLabel*>(QStringLiteral("lock")));
        IconLabel* lock = w.row(" final name")->findChild<IconLabel*>(QStringLiteral("lock"));
        QCOMPARE(lock->plainToolTipText(), w.tr("you"));
        QCOMPARE(lock->color(), Theme::DarkGoldenrod);
        // The case is locked before the draft is written.
        QTRY_COMPARE(await(w.db.findManyVersionsBycaseId(theCase.caseId)).size(), size_t(1));

        Workspace::choose(w.menuOf(" final name"), "delete");
        QDialog* confirm = w.dialog("confirmationDialog");
        QCOMPARE(Workspace::message(confirm), w.tr("deleteCaseConfirm"));
        Workspace::press(confirm, "confirm");
        QVERIFY(w.showsNames({}));
        // Deleting the case has to remove its versions too. They are polled separately, since they
        // may go after the case has left the list.
        QTRY_VERIFY(await(w.db.findManyVersionsBycaseId(theCase.caseId)).empty());
    }

    void failedUnlockAndTransferAreShown_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("unlock") << "unlock";
        QTest::newRow("transfer") << "transfer";
    }
    void failedUnlockAndTransferAreShown()
    {
        QFETCH(QString, item);
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        // Bob must exist, so that the transfer gets past the search for the user and fails on the
        // missing case.
        w.addUser("bob@example.com", "Bob", "Baker");
        // With a draft the case is locked, which enables unlock. The owner may transfer a locked
        // case too, so one setup serves both rows.
        const BXCase theCase = w.addCase("deal", {ann.userId}, true);
        QVERIFY(w.open(ann));
        QVERIFY(w.showsNames({"deal"}));
        Workspace::choose(w.menuOf("deal"), qPrintable(item));
        QDialog* confirm = w.dialog("confirmationDialog");
        QVERIFY(confirm);
        // The case goes (its owner deleted it on another machine) while the dialog is open,
        // so the operation finds nothing to change.
        QVERIFY(await(w.cloud.cloud().store().remove(DBServices::Cases, theCase.caseId)).ok());
        Workspace::press(confirm, "confirm");
        // Only the transfer asks for an address after the confirmation. Unlocking goes ahead at
        // once.
        if (item == "transfer")
            Workspace::answer(w.dialog("inputDialog"), QStringLiteral("bob@example.com"));
        QDialog* told = w.dialog("infoDialog");
        QVERIFY(told);
        QCOMPARE(told->findChild<QLabel*>(QStringLiteral("title"))->text(), w.tr("errorOperation"));
        // Title and message use the same key here. A transfer to an unknown user has the same
        // title but the message userDoesNotExist.
        QCOMPARE(Workspace::message(told), w.tr("errorOperation"));
        Workspace::press(told, "okay");
    }

    void exportOpensTheSummaryAndReturnsToTheWorkspace()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        const BXUser bob = w.addUser("bob@example.com", "Bob", "Baker");
        // Bob owns the case and Ann only takes part, so this also shows that export works without
        // ownership.
        w.addCase("summary", {bob.userId, ann.userId});
        QVERIFY(w.open(ann));
        QVERIFY(w.showsNames({"summary"}));
        Workspace::choose(w.menuOf("summary"), "export");
        QTRY_VERIFY(qobject_cast<SummaryScreen*>(w.app->currentScreen()));
        w.app->popScreen();
        // Compares pointers: the same workspace object must come back, not a newly built one.
        QTRY_COMPARE(w.app->currentScreen(), w.screen.data());
        QVERIFY(w.settled());
    }

    void searchShowsMatchesOnceAndAnEmptyResultBringsTheLiveListBack()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        // The fixed stamps settle the order: 1,660,... for "tax return" is later than 1,650,...
        // for "tax report". "holiday" keeps the stamp from newCase, which is later than both.
        w.addCase("tax report", {ann.userId}, false, true, Timestamp::fromMicros(1'650'000'000'000'000));
        w.addCase("tax return", {ann.userId}, false, true, Timestamp::fromMicros(1'660'000'000'000'000));
        w.addCase("holiday", {ann.userId});
        QVERIFY(w.open(ann));
        QCOMPARE(w.shownNames().size(), 3);

        auto* search = w.find<QLineEdit>("search");
        // The blanks at the ends must not count as a word. The words are "tax" and "report"; "tax
        // return" matches the first only and is still listed, so one matching word is enough.
        QTest::keyClicks(search, QStringLiteral("  tax report "));
        QTest::keyClick(search, Qt::Key_Return);
        // Both words match "tax report"; it shows once, newest update first.
        QVERIFY(w.showsNames({"tax return", "tax report"}));
        QVERIFY(!w.screen->state().isSearching);

        search->clear();
        QTest::keyClicks(search, QStringLiteral("nothing"));
        QTest::keyClick(search, Qt::Key_Return);
        QTRY_VERIFY(w.screen->state().searchResults.empty() && !w.screen->state().isSearching);
        // All three cases are back although "nothing" is still in the search field: an empty
        // result doesn't leave an empty panel.
        QVERIFY(w.showsNames({"holiday", "tax return", "tax report"}));
    }

    void unreadFilterTurnsItselfOffWhenTheLastUnreadCaseIsRead()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        const BXCase news = w.addCase("news", {ann.userId});
        w.addCase("quiet", {ann.userId});
        w.markUnread(news, ann.userId);
        QVERIFY(w.open(ann));
        QTRY_VERIFY(w.find<QToolButton>("inbox")->isEnabled());

        QTest::mouseClick(w.find<QToolButton>("inbox"), Qt::LeftButton);
        QVERIFY(w.showsNames({"news"}));
        QCOMPARE(w.find<QLabel>("inboxLabel")->text(), w.tr("unreadCases"));

        // Read elsewhere: the next rebuild finds no unread case and the filter goes off.
        const auto records = await(w.db.findManyVersionUsersByVersion(QStringLiteral("v-") + news.caseId));
        QCOMPARE(records.size(), size_t(1));
        QCoro::waitFor(w.db.versionRead(records.front()));
        // Asks for the rebuild in which the filter is checked, so the test doesn't depend on when
        // the store reports the change.
        w.screen->state().redraw();
        QVERIFY(w.showsNames({"news", "quiet"}) || w.showsNames({"quiet", "news"}));
        QVERIFY(!w.screen->state().showUnreadOnly);
        QTRY_VERIFY(w.find<QLabel>("inboxBadge")->isHidden());
        QCOMPARE(w.platform->tray.icon(), QStringLiteral("assets/images/greyTray.png"));
        QVERIFY(!w.find<QToolButton>("inbox")->isEnabled());
    }

    void signInExpiresAfterTwentyFourHours_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<bool>("expired");
        // The limit belongs to the permitted time: after exactly 86,400,000,000 microseconds the
        // sign-in still holds, and one second more ends it.
        QTest::newRow("exactly 24 h") << Day << false;
        QTest::newRow("24 h and 1 s") << Day + 1'000'000 << true;
    }
    void signInExpiresAfterTwentyFourHours()
    {
        QFETCH(qint64, elapsed);
        QFETCH(bool, expired);
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        w.addCase("case", {ann.userId});
        QVERIFY(w.open(ann));
        // The expiry can replace the workspace at any wait below, so each step first asks whether
        // the screen still exists.
        QPointer<WorkScreen> work(w.screen);
        // Taken before the clock moves, so that a rebuild caused by a late answer of the store can
        // be told apart from no rebuild at all.
        const int before = w.cases().rebuildCount();
        w.platform->clock.advance(std::chrono::microseconds(elapsed));
        // Nothing happens without a rebuild of the case panel. A late answer of the store may
        // bring one on a busy machine; then the check has already run.
        QTest::qWait(50);
        if (work && w.cases().rebuildCount() == before)
            QVERIFY(qobject_cast<WorkScreen*>(w.app->currentScreen()));
        if (work) {
            const int rebuilds = w.cases().rebuildCount();
            w.screen->state().redraw();
            // Waits until the rebuild has really run. Otherwise the check that Ann is still signed
            // in could pass before the expiry had been looked at. The expired row needs no such
            // wait, as it polls for the login screen.
            if (!expired)
                QTRY_VERIFY(w.cases().rebuildCount() > rebuilds);
        }
        if (expired) {
            QTRY_VERIFY(qobject_cast<LoginScreen*>(w.app->currentScreen()));
            // Showing the login screen isn't enough: the cloud session itself has to be closed as
            // well.
            QVERIFY(!await(w.cloud.cloud().auth().currentAccount()).has_value());
        } else {
            QVERIFY(w.settled());
            QVERIFY(qobject_cast<WorkScreen*>(w.app->currentScreen()));
        }
    }

    void profileOpensTheAccountScreenAndReadsTheUserAgain()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        QVERIFY(w.open(ann));
        QTest::mouseClick(w.find<QToolButton>("profile"), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<AccountScreen*>(w.app->currentScreen()));
        // The name is changed in the store while the account screen covers the workspace, so
        // "Anna" can only appear if the user is read again on return.
        QVERIFY(await(w.cloud.cloud().store().update(DBServices::Users, ann.userId,
                                                     Document{{QStringLiteral("firstName"), Value(QStringLiteral("Anna"))}}))
                    .ok());
        w.app->popScreen();
        QTRY_COMPARE(w.screen->state().currentUser.firstName, QStringLiteral("Anna"));
        // The state is checked first and the label after a redraw, so a failure shows whether the
        // reading or the drawing went wrong.
        w.screen->state().redraw();
        QTRY_COMPARE(w.find<QLabel>("profileName")->text(), QStringLiteral("Anna"));
    }

    void logoutReturnsToTheLoginScreen()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        QVERIFY(w.open(ann));
        QTest::mouseClick(w.find<QToolButton>("logout"), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<LoginScreen*>(w.app->currentScreen()));
    }

    void signingOutLeavesNoUnreadStateInTheTray_data()
    {
        QTest::addColumn<bool>("expired");
        QTest::newRow("logout") << false;
        QTest::newRow("sign-in expired") << true;
    }
    void signingOutLeavesNoUnreadStateInTheTray()
    {
        QFETCH(bool, expired);
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        w.markUnread(w.addCase("news", {ann.userId}), ann.userId);
        QVERIFY(w.open(ann));
        QCOMPARE(w.platform->tray.icon(), QStringLiteral("assets/images/tealTray.png"));
        if (expired) {
            w.platform->clock.advance(std::chrono::microseconds(Day + 1'000'000));
            w.screen->state().redraw();
        } else {
            QTest::mouseClick(w.find<QToolButton>("logout"), Qt::LeftButton);
        }
        QTRY_VERIFY(qobject_cast<LoginScreen*>(w.app->currentScreen()));
        // Nobody has read the case, so its record is still unread. The tray turns grey only
        // because the user has left.
        QCOMPARE(w.platform->tray.icon(), QStringLiteral("assets/images/greyTray.png"));
    }

    void updateNotice_data()
    {
        // deadlineIn counts from 1,700,000,000,000,000 microseconds, the time the test adds it to.
        // The dialog column names the expected dialog, and an empty text means none.
        QTest::addColumn<bool>("record");
        QTest::addColumn<bool>("mustUpdate");
        QTest::addColumn<qint64>("deadlineIn");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("no global record") << false << false << qint64(0) << "";
        // Ten days are left, yet the notice with no way to decline appears: mustupdate outweighs
        // the deadline.
        QTest::newRow("must update") << true << true << 10 * Day << "infoDialog";
        // One microsecond short of a day makes zero whole days, so the user no longer gets the
        // choice.
        QTest::newRow("less than a day left") << true << false << Day - 1 << "infoDialog";
        // 5 days and 1 hour are 435,600,000,000 microseconds, or 5 whole days, which is the number
        // the message must show.
        QTest::newRow("days left") << true << false << 5 * Day + 3'600'000'000 << "confirmationDialog";
    }
    void updateNotice()
    {
        QFETCH(bool, record);
        QFETCH(bool, mustUpdate);
        QFETCH(qint64, deadlineIn);
        QFETCH(QString, dialog);
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        if (record) {
            BRixel global;
            global.version = 2; // the build's own number is 1
            global.deadline = Timestamp::fromMicros(1'700'000'000'000'000 + deadlineIn);
            // Never fetched here: the rows that go on to the update get no folder, and the other
            // one is cancelled.
            global.macos = QStringLiteral("http://127.0.0.1:9/none");
            global.windows = global.macos;
            global.mustupdate = mustUpdate;
            QVERIFY(await(w.cloud.cloud().store().set(DBServices::Global, "global", global.toJson())).ok());
        }
        QVERIFY(w.open(ann));
        if (dialog.isEmpty()) {
            // A fixed wait, because there is no event that would announce the absence of a notice.
            QTest::qWait(200);
            // Without a name findChild matches a dialog of whatever kind, so this rules out both
            // forms of the notice.
            QVERIFY(!w.platform->window().findChild<QDialog*>());
            QVERIFY(w.platform->process.exits.isEmpty());
            return;
        }
        QDialog* shown = w.dialog(qPrintable(dialog));
        QVERIFY(shown);
        if (dialog == "infoDialog") {
            QCOMPARE(Workspace::message(shown), w.tr("newUpdateMessage"));
            Workspace::press(shown, "okay");
        } else {
            QCOMPARE(Workspace::message(shown), w.tr("newVersionFirstHalf") + " 5 " + w.tr("newVersionSecondHalf"));
            // Declining is allowed while days are left, and the application has to go on running.
            Workspace::press(shown, "cancel");
            QTest::qWait(100);
            QVERIFY(w.platform->process.exits.isEmpty());
            return;
        }
        // No folder chosen: the application ends all the same.
        QTRY_COMPARE(w.platform->process.exits, QList<int>{0});
        // The folder was asked for exactly once. No answer had been queued for the picker, and
        // that stands for a user who closes it.
        QCOMPARE(w.platform->filePicker.titles.size(), 1);
    }

    void updateDownloadsTheInstallerIntoTheChosenFolder()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        const QByteArray installer(300'000, 'x');
        // Declared after the workspace and so destroyed before it. It is still there during all
        // the waits of the test.
        OneShotServer server(installer);
        BRixel global;
        global.version = 7;
        // Three whole days are left, so the notice is the one with a choice and shows the number
        // 3.
        global.deadline = Timestamp::fromMicros(1'700'000'000'000'000 + 3 * Day);
        global.macos = server.address();
        global.windows = global.macos;
        QVERIFY(await(w.cloud.cloud().store().set(DBServices::Global, "global", global.toJson())).ok());
        QTemporaryDir target;
        // open() waits for the notice's dialog to close, so start the application by hand.
        w.platform = std::make_unique<ScriptedPlatform>(&w.cloud.cloud());
        // Queued before the start, so the answer is ready whenever the picker is opened.
        w.platform->filePicker.folderAnswers.enqueue(target.path());
        const Account account{ann.userId, ann.email};
        auto started = w.platform->start([account](MyApp& a) -> QWidget* { return new WorkScreen(a, account); });
        QVERIFY(started.ok());
        // Setting app by hand lets tr() work and makes the destructor wait for the application's
        // tasks. screen stays null, so find(), row() and settled() can't be used in this test;
        // dialog() needs only the platform.
        w.app = *started;
        QDialog* asking = w.dialog("confirmationDialog");
        QVERIFY(asking);
        QCOMPARE(Workspace::message(asking), w.tr("newVersionFirstHalf") + " 3 " + w.tr("newVersionSecondHalf"));
        Workspace::press(asking, "confirm");
        QDialog* done = w.dialog("infoDialog");
        QVERIFY(done);
        QCOMPARE(Workspace::message(done), w.tr("updateComplete"));
        QFile file(target.filePath(QStringLiteral("Brixel.dmg")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compares all 300,000 bytes, so a download that is cut short or mixed with header text
        // fails.
        QCOMPARE(file.readAll(), installer);
        // The application must not end by itself after the download. It waits until the user has
        // confirmed the message.
        QVERIFY(w.platform->process.exits.isEmpty());
        Workspace::press(done, "okay");
        QTRY_COMPARE(w.platform->process.exits, QList<int>{0});
    }

    void rowsShowPeerTextAsWritten()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        const BXUser bob = w.addUser("bob@example.com", "<b>Bob</b>", "<a href='x'>B</a>");
        const BXCase theCase = w.addCase("<b>x</b>", {bob.userId, ann.userId});
        // Drafted by hand instead of through addCase, which would write the fixed author name. The
        // lock has to carry Bob's own display name, markup included.
        await(w.db.newVersion(bob.userId, bob.displayName(), theCase));
        QVERIFY(w.open(ann));
        QVERIFY(w.showsNames({"<b>x</b>"}));
        PanelRow* row = w.row("<b>x</b>");
        // The label must hold the text with its tags as plain characters and not show a bold x.
        QCOMPARE(row->findChild<ElidedLabel*>(QStringLiteral("name"))->text(), QStringLiteral("<b>x</b>"));
        IconLabel* lock = row->findChild<IconLabel*>(QStringLiteral("lock"));
        QCOMPARE(lock->plainToolTipText(), bob.displayName());
        // The tool tip is rich text, so the name is escaped in it: <b> becomes &lt;b&gt;. The
        // plain form checked above keeps the characters as written.
        QVERIFY(lock->toolTip().contains(QStringLiteral("&lt;b&gt;Bob&lt;/b&gt;")));
        QVERIFY(!lock->toolTip().contains(QStringLiteral("<b>")));
        QCOMPARE(row->findChild<IconLabel*>(QStringLiteral("folder"))->color(), Theme::LightPurple);

        // The owner is named once his record is among the known users. The version panel sets
        // those users when its reading ends, so it is let finish first, and only the case
        // panel is rebuilt.
        QTRY_VERIFY(!w.screen->versionPanel().isLoadingDetails());
        w.screen->state().knownUsers.push_back(bob);
        w.screen->casePanel().refresh();
        QTRY_COMPARE(w.row("<b>x</b>")->findChild<IconLabel*>(QStringLiteral("folder"))->plainToolTipText(),
                     w.tr("owner") + ": " + bob.displayName());
    }

    void aFaultyCaseRecordHidesNoOtherCase()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        w.addCase("sound", {ann.userId});
        // addCase has already stored a proper record under its own id. The altered copy is written
        // beside it under the key "broken", with a text where the time belongs and a number where
        // the name belongs.
        Document broken = w.addCase("broken", {ann.userId}).toJson();
        broken.insert_or_assign(QStringLiteral("updated"), Value(QStringLiteral("yesterday")));
        broken.insert_or_assign(QStringLiteral("name"), Value(qint64(42)));
        QVERIFY(await(w.cloud.cloud().store().set(DBServices::Cases, "broken", broken)).ok());
        // This record has nothing but its participants. It names Ann, so it concerns her list
        // although all other fields are absent.
        Document noOwner;
        noOwner.insert_or_assign(QStringLiteral("participants"), Value::textList({ann.userId}));
        QVERIFY(await(w.cloud.cloud().store().set(DBServices::Cases, "bare", noOwner)).ok());
        QVERIFY(w.open(ann));
        QVERIFY(w.shownNames().contains(QStringLiteral("sound")));
        // The number in the name field must not be turned into a text and shown as a case called
        // "42".
        QVERIFY(!w.shownNames().contains(QStringLiteral("42")));
    }

    void anotherProcessWritingShowsWithoutUserAction()
    {
        Workspace w;
        const BXUser ann = w.addUser("ann@example.com", "Ann", "Arbor");
        const BXUser bob = w.addUser("bob@example.com", "Bob", "Baker");
        QVERIFY(w.open(ann));
        // Makes sure that the live query has delivered its first, empty answer, so the case seen
        // later can only have come as a change.
        QVERIFY(w.showsNames({}));

        // Filled in field by field because the record goes to another process and doesn't pass
        // through newCase. Ann is the second participant, so she sees a case that Bob owns.
        BXCase shared;
        shared.caseId = QStringLiteral("fromBob");
        shared.name = QStringLiteral("from bob");
        shared.keywords = QStringList{"from", "bob"};
        shared.lastVersion = QStringLiteral("-");
        shared.lockOwner = QStringLiteral("-");
        shared.open = true;
        shared.participants = QStringList{bob.userId, ann.userId};
        shared.created = Timestamp::fromMicros(1'700'000'000'000'000);
        shared.updated = shared.created;
        const QString writer = bx::test::helperProgram(QStringLiteral("brixel_store_writer"));
        // The encoded record is binary, so it is passed as hex digits to survive the command line.
        // execute() blocks until the program ends and returns its exit code, with 0 for success.
        QCOMPARE(QProcess::execute(writer, {w.cloud.folder(), "put", "cases", shared.caseId,
                                            QString::fromLatin1(Value(shared.toJson()).encode().toHex())}),
                 0);
        // No redraw() is called in this test: the change has to come in through the store from a
        // different process.
        QVERIFY(w.showsNames({"from bob"}));
        QCOMPARE(QProcess::execute(writer, {w.cloud.folder(), "update", "cases", shared.caseId, "name", "renamed"}), 0);
        QVERIFY(w.showsNames({"renamed"}));
    }
};

// The class uses Q_OBJECT in a .cpp file, so its .moc file has to be included after the class, or
// the program doesn't link.
QTEST_MAIN(WorkScreenTest)
#include "WorkScreenTest.moc"
