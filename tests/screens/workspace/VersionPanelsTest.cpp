// The version, recipient and document panels in the real workspace under the offscreen platform,
// against a real local cloud with scripted file pickers: what the rows show, the clicks and
// menus, sending from the send icon, and a two-user round trip from sending to comparing.
#include "screens/workspace/WorkScreen.h"

#include "app/MyApp.h"
#include "screens/accounts/CreateGuestScreen.h"
#include "screens/accounts/LoginScreen.h"
#include "screens/compare_files/CompareScreen.h"
#include "screens/compare_files/DocCompareScreen.h"
#include "screens/compare_files/TxtCompareScreen.h"
#include "screens/workspace/CasePanel.h"
#include "screens/workspace/DocumentPanel.h"
#include "screens/workspace/RecipientPanel.h"
#include "screens/workspace/RoundReportScreen.h"
#include "store/cloud/local/auth/LocalAuth.h"
#include "screens/workspace/VersionPanel.h"
#include "screens/workspace/WorkspaceState.h"
#include "store/DBServices.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/DocumentStore.h"
#include "tests/lib/ZipFixture.h"
#include "tests/support/ScriptedPlatform.h"
#include "tests/support/TempCloud.h"
#include "tests/support/TestData.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QToolTip>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

using namespace bx;
using namespace std::chrono_literals;
using bx::test::await;
using bx::test::DocumentFields;
using bx::test::ScriptedPlatform;
using bx::test::TestData;
using bx::test::VersionFields;
using bx::test::waitUntil;

namespace {

/// One user's application showing the workspace, on a cloud shared with other sessions.
struct Session
{
    // The service is borrowed, so it has to outlive the session. The tests ensure this by
    // declaring the World, which owns it, before the Session.
    DBServices& db;
    // Owns the scripted window, clock, tray, file picker and file opener of this one user. Two
    // sessions in a test therefore share the cloud but answer their pickers separately and can
    // stand at different times.
    std::unique_ptr<ScriptedPlatform> platform;
    MyApp* app = nullptr;
    // A QPointer turns null when the screen is deleted, which lets the destructor and its wait
    // tell a live workspace from one that has already gone.
    QPointer<WorkScreen> screen;

    // Starts the application directly on a workspace for the user, without the login screen, and
    // returns once that workspace is ready. A failed start leaves app and screen null, and the
    // destructor allows for both.
    Session(LocalCloud& cloud, DBServices& service, const BXUser& user) : db(service)
    {
        platform = std::make_unique<ScriptedPlatform>(&cloud);
        platform->window().resize(1280, 800);
        // The account is copied into the start callback, so the callback does not depend on this
        // local variable or on the caller's user record.
        const Account account{user.userId, user.email};
        auto started = platform->start([account](MyApp& a) -> QWidget* { return new WorkScreen(a, account); });
        if (!started)
            return;
        app = *started;
        (void)QTest::qWaitForWindowExposed(&platform->window(), 1000);
        // The screen is read back from the application rather than kept from the callback. The
        // cast gives null if something other than a workspace is showing.
        screen = qobject_cast<WorkScreen*>(app->currentScreen());
        if (!screen || !waitUntil([&] { return screen->isReady(); }))
            qWarning("the workspace did not get ready");
    }
    // Tears the session down in order: first the version panel's detail readings, then detached
    // store tasks, then a short pause for writes nobody waits for, and last the frame. The first
    // two waits end after five seconds at the latest, so a stuck task delays the run but does not
    // hang it. The screen is tested again inside the wait because events handled while waiting may
    // delete it.
    ~Session()
    {
        // Readings the panels started use the frame's store service, which goes with the frame.
        if (screen)
            waitUntil([&] { return !screen || !screen->versionPanel().isLoadingDetails(); }, 5s);
        if (app)
            waitUntil([&] { return app->services().detachedTasksRunning() == 0; }, 5s);
        // Menu actions are started without waiting; the last store write may still be on its
        // way back when the test ends.
        QTest::qWait(300);
        // Done explicitly in the body, so the frame goes while the other members still exist. The
        // app pointer must not be used after this.
        platform.reset();
    }

    // This and the three panel accessors dereference the screen without a check, so they may be
    // used only after the constructor has brought up a workspace.
    WorkspaceState& state() const { return screen->state(); }
    VersionPanel& versions() const { return screen->versionPanel(); }
    DocumentPanel& documents() const { return screen->documentPanel(); }
    RecipientPanel& recipients() const { return screen->recipientPanel(); }

    // A panel that is still loading may hold old rows, so the helpers below ask for this phase
    // before they trust a row or a count.
    static bool ready(const LivePanel& panel) { return panel.phase() == LivePanel::Phase::Ready; }

    /// Clicks the case row of that id and waits until the version panel shows its versions.
    bool selectCase(const QString& caseId, size_t versionRows)
    {
        // caseRow gives null until the case panel is ready, so this one condition covers both a
        // panel still loading and a case that has not arrived yet.
        if (!waitUntil([&] { return caseRow(caseId) != nullptr; }))
            return false;
        // The row is looked up again for the click instead of being kept from the wait, because a
        // redraw may replace the row widgets.
        QTest::mouseClick(caseRow(caseId), Qt::LeftButton);
        // The row count is part of the condition, so the call also checks who may see what. For
        // the case "C1" the tests expect 2 rows for Ann, 1 for Bob and 0 for the removed Eve; a
        // different number makes the wait run out and the result false.
        return waitUntil([&] {
            return state().selectedCaseId == caseId && ready(versions()) && versions().rows().size() == versionRows;
        });
    }
    /// Clicks the version row of that id and waits until the lower panels show it.
    bool selectVersion(const QString& versionId)
    {
        // There is no waiting for the row: it must already be listed, which selectCase ensures. A
        // missing row gives false at once.
        PanelRow* row = rowOf(versions(), "versionId", versionId);
        if (!row)
            return false;
        QTest::mouseClick(row, Qt::LeftButton);
        // The lower panels follow at the next redraw: until then they still show the old version
        // (and the version row its closed folder).
        return waitUntil([&] {
            // The lists are taken afresh on each pass, since the panels refill them while the wait
            // handles events.
            const auto& d = documents().documents();
            const auto& r = recipients().recipients();
            // The clicked row may have been replaced by the redraw, so the folder is read from
            // whichever row carries the id now.
            PanelRow* selected = rowOf(versions(), "versionId", versionId);
            IconLabel* folder = selected ? child<IconLabel>(selected, "folder") : nullptr;
            // All parts have to hold in the same pass: the selection, three ready panels, the open
            // folder, and records that belong to the new version. The all_of checks are true for
            // empty lists, so a version without documents passes too; it is the ready phases that
            // keep a list not yet loaded from counting as an empty one.
            return state().selectedVersionId == versionId && ready(documents()) && ready(recipients()) &&
                   ready(versions()) && folder && folder->codePoint() == char32_t(0xF07C) &&
                   std::all_of(d.begin(), d.end(), [&](const BXVersionDocument& x) { return x.versionId == versionId; }) &&
                   std::all_of(r.begin(), r.end(), [&](const BXVersionUser& x) { return x.versionId == versionId; });
        });
    }
    // Case rows are matched by position: the row at index i belongs to the case at index i. Null
    // means either that the panel is not ready or that the case is not listed.
    PanelRow* caseRow(const QString& caseId) const
    {
        const CasePanel& panel = screen->casePanel();
        if (!ready(panel))
            return nullptr;
        // Both sizes bound the loop, so a moment when the two lists differ in length cannot lead
        // to reading past the shorter one.
        for (size_t i = 0; i < panel.cases().size() && i < panel.rows().size(); ++i)
            if (panel.cases()[i].caseId == caseId)
                return panel.rows()[i];
        return nullptr;
    }
    // Rows of the version, recipient and document panels carry their record's id as a dynamic
    // property: "versionId", "userId" or "versionDocumentId". A row without the property reads as
    // an empty string and so does not match a real id. The panel's phase is not checked here;
    // callers wait for it where it matters.
    static PanelRow* rowOf(const LivePanel& panel, const char* property, const QString& id)
    {
        for (PanelRow* row : panel.rows())
            if (row->property(property).toString() == id)
                return row;
        return nullptr;
    }
    /// Right-clicks a row and returns the menu it opened.
    QMenu* menuOf(PanelRow* row, const char* name) const
    {
        // The point lies near the row's top left corner, in the row's own coordinates. The row
        // must not be null.
        QTest::mouseClick(row, Qt::RightButton, {}, QPoint(10, 5));
        QMenu* menu = nullptr;
        // The menu opens after the click has been handled, so it is awaited by object name and
        // visibility. The outcome of the wait is not reported: on a timeout the result may be null
        // or a hidden menu, which is why most callers check what they get.
        waitUntil([&] {
            menu = screen->findChild<QMenu*>(QLatin1String(name));
            return menu && menu->isVisible();
        });
        return menu;
    }
    // A null menu gives a null item, so a lookup can be written directly around menuOf.
    static QAction* item(QMenu* menu, const char* name)
    {
        return menu ? menu->findChild<QAction*>(QLatin1String(name)) : nullptr;
    }
    // Runs the item's action directly instead of clicking it. A missing menu or item is skipped
    // without a failure, and Qt ignores the trigger of a disabled action, so callers have to wait
    // for the effect they expect.
    static void choose(QMenu* menu, const char* name)
    {
        QAction* action = item(menu, name);
        if (action)
            action->trigger();
        // Triggering an action from code does not close its popup. Left open, the menu would go on
        // receiving the mouse and keyboard input of the next steps.
        if (menu)
            menu->hide();
    }
    // Waits for a named dialog in this session's window, so a dialog of another session is not
    // picked up by mistake.
    QDialog* dialog(const char* name) const
    {
        QDialog* found = nullptr;
        waitUntil([&] {
            found = platform->window().findChild<QDialog*>(QLatin1String(name));
            return found && found->isVisible();
        });
        // Checked once more because the wait may have run out with a dialog found but hidden; the
        // caller gets null in that case.
        return found && found->isVisible() ? found : nullptr;
    }
    // Finds a named part of a row, and gives null both for a missing part and for a missing row. A
    // test that a part is absent therefore proves something only when the row itself is known to
    // exist.
    template <typename W>
    static W* child(QWidget* row, const char* name)
    {
        return row ? row->findChild<W*>(QLatin1String(name)) : nullptr;
    }
};

/// A local cloud with accounts, the store service for seeding, and files to pick.
struct World
{
    // Declared first because the members below are built on it. Members are destroyed in reverse
    // order, so the cloud outlasts the service and the seeding helper that use it.
    bx::test::TempCloud cloud;
    DBServices db{cloud.cloud(), cloud.clock()};
    TestData data{cloud.cloud().store()};
    // Holds the files offered to the scripted pickers. QTemporaryDir deletes the folder together
    // with the World.
    QTemporaryDir files;

    // Detached tasks still use the service and the cloud, so they get up to five seconds to finish
    // before the members are destroyed.
    ~World() { waitUntil([&] { return db.detachedTasksRunning() == 0; }, 5s); }

    // Creates both halves of a user: the account used to sign in and the user record the panels
    // read. They share one id, which is why the account has to come first.
    BXUser addUser(const QString& email, const QString& first, const QString& last)
    {
        // The sign-out that follows leaves no user signed in on the cloud's client. Tests that
        // need a signed-in user sign in themselves.
        auto account = await(cloud.cloud().auth().createAccount(email, QStringLiteral("secret12")));
        (void)await(cloud.cloud().auth().signOut());
        // The telephone number ends in the length of the first name, which makes it predictable:
        // "Dan" has three letters, so the recipient tooltip must show "+49 30 3".
        return data.user({.id = account.ok() ? account->uid : QString(),
                          .firstName = first,
                          .lastName = last,
                          .email = email,
                          .company = QStringLiteral("Acme ") + last,
                          .telephone = QStringLiteral("+49 30 ") + QString::number(first.size()),
                          .country = QStringLiteral("DE"),
                          .created = Timestamp::fromMicros(1'600'000'000'000'000)});
    }
    // The result of the write is dropped, so a failed one shows up only in the checks that follow.
    void put(const QString& collection, const QString& id, const Document& data)
    {
        (void)await(cloud.cloud().store().set(collection, id, data));
    }
    // Writes to the store directly and not through DBServices. The tests use it to play another
    // installation changing records while a session is open, and hand it just the fields that
    // change.
    void update(const QString& collection, const QString& id, const Document& data)
    {
        (void)await(cloud.cloud().store().update(collection, id, data));
    }
    // Writes a real file and describes it the way a picker would return it. All files of a World
    // share one folder, so using a name again replaces the earlier content.
    PickedFile file(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(files.path()).filePath(name);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(bytes);
        return PickedFile{name, path, bytes.size()};
    }
    // Reads the stored records whose field equals a text value. It asks the store itself, so a
    // test can tell what was written from what a panel happens to show.
    template <typename Record>
    std::vector<Record> where(const QString& collection, const QString& field, const QString& value)
    {
        std::vector<Record> records;
        // A failed query gives an empty list, just like a query without matches, and records that
        // cannot be parsed are left out.
        auto found = await(cloud.cloud().store().query(Query{collection, {Condition::equals(field, Value(value))}, std::nullopt}));
        if (found)
            for (const auto& s : *found)
                if (auto r = Record::fromJson(s.data.value_or(Document{})))
                    records.push_back(*r);
        return records;
    }
};

/// The people of the cases below: Ann the author, Bob, Cem and Dan who read, and Eve, who is
/// removed from them.
struct FivePeople
{
    // Members are initialised in the order they are declared, not in the order of the initialiser
    // list. The users must stay above the list of ids, which is built from theirs.
    BXUser ann, bob, cem, dan, eve;
    /// Their user ids, Ann's first.
    QStringList all;

    explicit FivePeople(World& w)
        : ann(w.addUser("ann@example.com", "Ann", "Author")), bob(w.addUser("bob@example.com", "Bob", "Reader")),
          cem(w.addUser("cem@example.com", "Cem", "Reader")), dan(w.addUser("dan@example.com", "Dan", "Reader")),
          eve(w.addUser("eve@example.com", "Eve", "Removed")),
          all{ann.userId, bob.userId, cem.userId, dan.userId, eve.userId}
    {
    }
};

/// Ann's case "C1": V0 sent to Bob, Cem and Dan (Bob and Cem have not read it, Eve was removed)
/// with a note, and Ann's draft V1 with one added document and Bob carried over.
struct AnnsCase : FivePeople
{
    // The base is built first, so the ids the records below refer to already exist.
    explicit AnnsCase(World& w) : FivePeople(w)
    {
        // The last version is V0 although the draft V1 exists: this field names the latest version
        // that was sent.
        w.data.caseOf({.id = "C1", .name = "Lease", .participants = all, .lastVersion = "V0", .locked = true, .lockOwner = "Ann Author", .created = Timestamp::fromMicros(1709600000000000)});
        // The note holds markup and a line break on purpose. The version row's tooltip has to show
        // both as they were typed.
        w.data.version({.id = "V0", .caseId = "C1", .author = "Ann Author", .participants = all, .note = "Clause <b>4</b>\nchanged"});
        // Each version has a record for its sender as well. The recipient panel leaves it out: V0
        // has five of these records and four rows.
        w.data.recipient({.id = "S0", .caseId = "C1", .versionId = "V0", .userId = ann.userId, .sender = true, .read = true, .status = 1});
        // Bob's and Cem's received times are one microsecond apart, ending in 1 and 2. That fixes
        // their order in the panel, although both show the same minute.
        w.data.recipient({.id = "R0b", .caseId = "C1", .versionId = "V0", .userId = bob.userId, .sender = false, .read = false, .status = 1, .received = Timestamp::fromMicros(1709647629120001)});
        w.data.recipient({.id = "R0c", .caseId = "C1", .versionId = "V0", .userId = cem.userId, .sender = false, .read = false, .status = 1, .received = Timestamp::fromMicros(1709647629120002)});
        w.data.recipient({.id = "R0d", .caseId = "C1", .versionId = "V0", .userId = dan.userId, .sender = false, .read = true, .status = 1, .received = Timestamp::fromMicros(1709650000000000)});
        // Status 3 marks Eve as removed. She has not read the version, yet she must not be counted
        // among the unread recipients.
        w.data.recipient({.id = "R0e", .caseId = "C1", .versionId = "V0", .userId = eve.userId, .sender = false, .read = false, .status = 3});
        // This document and the next have 2048 + 1536 = 3584 bytes together, which the version
        // tooltip shows as 3.5 KB.
        w.data.document({.id = "D0", .caseId = "C1", .versionId = "V0", .name = "lease", .extension = "txt", .status = 1, .size = 2048});
        // The extension is in capitals on purpose: the document panel is expected to give it the
        // plain file icon and to offer no comparison.
        w.data.document({.id = "D0b", .caseId = "C1", .versionId = "V0", .name = "annex", .extension = "PDF", .status = 2, .size = 1536});
        w.data.version({.id = "V1", .caseId = "C1", .author = "Ann Author", .participants = {ann.userId}, .draft = true, .published = Timestamp::fromMicros(1709700000000000)});
        w.data.recipient({.id = "S1", .caseId = "C1", .versionId = "V1", .userId = ann.userId, .sender = true, .read = true, .status = 4});
        // Stored as read although the version is still a draft, so the test can show that a
        // draft's row says "Not read yet" whatever the flag holds.
        w.data.recipient({.id = "R1b", .caseId = "C1", .versionId = "V1", .userId = bob.userId, .sender = false, .read = true, .status = 4});
        // Status 4 is an entry carried over unchanged from the round before, while the plan below,
        // with status 1, is new in this draft.
        w.data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = "lease", .extension = "txt", .status = 4, .size = 1536});
        w.data.document({.id = "D1n", .caseId = "C1", .versionId = "V1", .name = "plan", .extension = "docx", .status = 1, .size = 1536});
    }
};

/// Ann's case "C7" of two sent rounds: V1 read by Bob, Cem and Dan; V2 replaces terms.txt,
/// keeps annex.docx, takes old.csv out and adds new.xlsx, read by Bob only (Eve removed).
struct TwoRounds : FivePeople
{
    /// Ten days, and three days and five hours, before the scripted clock's time.
    static constexpr Timestamp Now = Timestamp::fromMicros(1'700'000'000'000'000);
    // One hour is 3,600,000,000 microseconds, so ten days are 864,000,000,000. The LL suffix keeps
    // the product in 64 bits, since it does not fit a 32-bit int.
    static constexpr Timestamp First = Timestamp::fromMicros(Now.micros() - 10 * 24 * 3'600'000'000LL);
    // That is 77 hours. The five hours beyond three full days show that the waiting time is
    // rounded down: the recipient row must read "not read for 3 d".
    static constexpr Timestamp Second = Timestamp::fromMicros(Now.micros() - (3 * 24 + 5) * 3'600'000'000LL);

    explicit TwoRounds(World& w) : FivePeople(w)
    {
        const Timestamp t1 = First, t2 = Second;
        w.data.caseOf({.id = "C7", .name = "Supply contract", .participants = all, .lastVersion = "V2"});
        // The returned records are passed to the calls below, which is why those name no case or
        // version id of their own.
        const BXVersion v1 = w.data.version({.id = "V1", .caseId = "C7", .author = "Ann Author", .participants = all, .published = t1});
        const BXVersion v2 = w.data.version({.id = "V2", .caseId = "C7", .author = "Ann Author", .participants = all, .published = t2});
        w.data.recipient(v1, {.id = "S1", .userId = ann.userId, .sender = true, .read = true});
        // Gives the ids "R1Bob", "R1Cem" and "R1Dan". Eve gets no record in this round, so V1
        // counts three recipients, all of whom have read it.
        for (const BXUser& u : {bob, cem, dan})
            w.data.recipient(v1, {.id = "R1" + u.firstName, .userId = u.userId, .read = true});
        w.data.recipient(v2, {.id = "S2", .userId = ann.userId, .sender = true, .read = true});
        w.data.recipient(v2, {.id = "R2Bob", .userId = bob.userId, .read = true, .status = 4});
        // Cem and Dan have no read flag here, so with Bob's receipt V2 stands at 1 of 3. They are
        // also the two people a reminder must reach.
        w.data.recipient(v2, {.id = "R2Cem", .userId = cem.userId, .status = 4});
        w.data.recipient(v2, {.id = "R2Dan", .userId = dan.userId, .status = 4});
        // The removed recipient is still listed in the panel, which makes four rows, but is left
        // out of the "read by" count.
        w.data.recipient(v2, {.id = "R2Eve", .userId = eve.userId, .status = 3});
        w.data.document(v1, {.id = "T1", .name = "terms", .extension = "txt", .size = 40, .reference = "Root/C7/V1/T1"});
        w.data.document(v1, {.id = "A1", .name = "annex", .extension = "docx", .size = 900, .reference = "Root/C7/V1/A1"});
        w.data.document(v1, {.id = "O1", .name = "old", .extension = "csv", .size = 30, .reference = "Root/C7/V1/O1"});
        // The origin links a document to its predecessor in the round before, T2 to T1 here. The
        // replaced text has a file of its own, so its reference points into V2.
        w.data.document(v2, {.id = "T2", .name = "terms", .extension = "txt", .status = 2, .size = 55, .origin = "T1", .reference = "Root/C7/V2/T2"});
        // The annex is unchanged, so its record in V2 goes on referring to the file stored under
        // V1.
        w.data.document(v2, {.id = "A2", .name = "annex", .extension = "docx", .status = 4, .size = 900, .origin = "A1", .reference = "Root/C7/V1/A1"});
        // A document taken out keeps a record with status 3 instead of vanishing. That is how the
        // report can list it as removed, and why V2 shows four document rows.
        w.data.document(v2, {.id = "O2", .name = "old", .extension = "csv", .status = 3, .size = 30, .origin = "O1", .reference = "Root/C7/V1/O1"});
        // No origin: this document has no predecessor in V1 and counts as added.
        w.data.document(v2, {.id = "N2", .name = "new", .extension = "xlsx", .size = 700, .reference = "Root/C7/V2/N2"});
    }

    /// The two copies of terms.txt in the documents folder, as fetching them would leave them.
    static void writeTerms(const QString& appDirectory)
    {
        // The texts differ in three places: 500 became 550, three months became two, and one line
        // was added. The round report must therefore count 3 changes for terms.txt.
        for (const auto& [path, text] : {std::pair{"/C7/V1/T1.txt", "Rent is 500 euros.\nNotice: three months.\n"},
                                         std::pair{"/C7/V2/T2.txt", "Rent is 550 euros.\nNotice: two months.\nPets are allowed.\n"}}) {
            // Local copies lie at case/version/document id plus extension below the application's
            // folder. These directories need not exist yet, and QFile does not create them.
            QDir().mkpath(QFileInfo(appDirectory + path).path());
            QFile out(appDirectory + path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(text);
        }
    }
};

/// A case of `owner` holding only its first draft (never sent, so its lastVersion is "-"), with
/// one added document; listed above Ann's "C1".
void addDraftOnlyCase(World& w, const BXUser& owner, const QString& caseId, const QString& versionId)
{
    // The case record is filled in and stored by hand here, field by field, while the draft and
    // its entries go through the TestData helper.
    BXCase c;
    c.caseId = caseId;
    // The dash marks a case without a sent version. One test later changes it to a version id to
    // play a send from another installation.
    c.lastVersion = "-";
    c.name = "Draft " + caseId;
    c.keywords = {c.name};
    // Later than the 1709600000 seconds of "C1", and cases are listed newest first, so this case
    // takes the row above it.
    c.created = c.updated = Timestamp::fromMicros(1709800000000000);
    c.open = true;
    c.locked = true;
    c.lockOwner = owner.displayName();
    c.participants = {owner.userId};
    w.put(DBServices::Cases, caseId, c.toJson());
    w.data.version({.id = versionId, .caseId = caseId, .author = owner.displayName(), .participants = {owner.userId}, .draft = true, .published = Timestamp::fromMicros(1709800000000000)});
    // Record ids are derived from the version id: "V9" gives "SV9" for the sender and "DV9" for
    // the document, so drafts with different ids do not overwrite each other's entries.
    w.data.recipient({.id = "S" + versionId, .caseId = caseId, .versionId = versionId, .userId = owner.userId, .sender = true, .read = true, .status = 1});
    w.data.document({.id = "D" + versionId, .caseId = caseId, .versionId = versionId, .name = "memo", .extension = "txt", .status = 1, .size = 1536});
}

/// The ids of the rows of a panel that show the open folder.
QStringList openFolders(const LivePanel& panel, const std::function<QString(size_t)>& idOfRow)
{
    // Collects every row with an open folder instead of stopping at the first. A test comparing
    // with a list of one id therefore also fails when two rows look selected.
    QStringList ids;
    for (size_t i = 0; i < panel.rows().size(); ++i) {
        auto* folder = Session::child<IconLabel>(panel.rows()[i], "folder");
        if (folder && folder->codePoint() == char32_t(0xF07C))
            ids << idOfRow(i);
    }
    return ids;
}

// Version rows carry their id as a property, so the id comes from the very row whose folder was
// examined.
QStringList openVersionFolders(const Session& s)
{
    return openFolders(s.versions(), [&](size_t i) { return s.versions().rows()[i]->property("versionId").toString(); });
}

QStringList openCaseFolders(const Session& s)
{
    const CasePanel& panel = s.screen->casePanel();
    // Case ids are taken from the panel's list by position. A row without a matching case adds an
    // empty id, which makes the comparison in the test fail instead of reading past the end.
    return openFolders(panel, [&](size_t i) { return i < panel.cases().size() ? panel.cases()[i].caseId : QString(); });
}

// Keeps the panel's order, so comparing the result also checks that the newest version is on top.
QStringList shownVersionIds(const Session& s)
{
    QStringList ids;
    for (const BXVersion& v : s.versions().versions())
        ids << v.versionId;
    return ids;
}

QStringList shownDocumentIds(const Session& s)
{
    QStringList ids;
    for (const BXVersionDocument& d : s.documents().documents())
        ids << d.versionDocumentId;
    // Sorted because the tests ask which documents are shown and not in what order. Expected lists
    // have to be in alphabetical order as well.
    ids.sort();
    return ids;
}

/// The ids of a case made through the new-case control and of its draft, which is then open
/// in the version panel; nothing when a step did not happen.
std::optional<std::pair<QString, QString>> createCaseThroughMenu(World& w, Session& s, const QString& name)
{
    // Goes through the same steps as a user: click the control, type the name, confirm, then
    // select the new case and its draft.
    QTest::mouseClick(s.screen->findChild<QWidget*>("newCase"), Qt::LeftButton);
    QDialog* naming = s.dialog("inputDialog");
    if (!naming)
        return std::nullopt;
    QTest::keyClicks(naming->findChild<QLineEdit*>("field"), name);
    QTest::mouseClick(naming->findChild<QPushButton*>("confirm"), Qt::LeftButton);
    // Waits for exactly one case, so the user must not have any before this call. That is also why
    // the new case can be taken from index 0 below.
    if (!waitUntil([&] { return Session::ready(s.screen->casePanel()) && s.screen->casePanel().cases().size() == 1; }))
        return std::nullopt;
    const QString caseId = s.screen->casePanel().cases()[0].caseId;
    // The new case's draft is written before the new-case control clears the selection.
    if (!waitUntil([&] { return !w.where<BXVersion>(DBServices::Versions, "caseId", caseId).empty(); }))
        return std::nullopt;
    // The pause lets that clearing happen first. A click made before it would have its selection
    // wiped again.
    QTest::qWait(300);
    // A new case holds one version, its first draft.
    if (!s.selectCase(caseId, 1))
        return std::nullopt;
    const QString draftId = s.versions().versions()[0].versionId;
    if (!s.selectVersion(draftId))
        return std::nullopt;
    // The draft is selected at this point, so callers can open its menu and read the lower panels
    // straight away.
    return std::pair{caseId, draftId};
}

} // namespace

// Each test builds its own World, then the records, then one or more sessions. Locals are
// destroyed in reverse order, so the sessions close while the cloud they use still exists.
class VersionPanelsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests and moves the standard locations to Qt's test folders, so a run
    // does not touch the files of the person starting it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void versionRowsShowAuthorTimeReceiptsAndNote()
    {
        World w;
        AnnsCase c(w);
        Session ann(w.cloud.cloud(), w.db, c.ann);
        QVERIFY(ann.selectCase("C1", 2));

        const auto& rows = ann.versions().rows();
        QCOMPARE(rows[0]->property("versionId").toString(), QStringLiteral("V1")); // newest first
        PanelRow* draft = rows[0];
        PanelRow* sent = rows[1];
        QCOMPARE(Session::child<ElidedLabel>(draft, "author")->text(), QStringLiteral("Owner Ann Author"));
        // A draft shows no sending time, even though the fixture gives V1 a published time.
        QCOMPARE(Session::child<ElidedLabel>(draft, "sentAt")->text(), QString());
        QVERIFY(!Session::child<IconLabel>(draft, "readState"));
        // The send icon belongs to drafts. The sent row is checked for its absence further down.
        QVERIFY(Session::child<QToolButton>(draft, "sendVersion"));
        QCOMPARE(Session::child<IconLabel>(draft, "folder")->color(), Theme::DarkGoldenrod);

        QCOMPARE(Session::child<ElidedLabel>(sent, "author")->text(), QStringLiteral("Sent by Ann Author"));
        // The expected text is converted to local time just as the row does it, so the test does
        // not depend on the machine's time zone. V0 states no time of its own in the fixture; this
        // is the one filled in for it.
        QCOMPARE(Session::child<ElidedLabel>(sent, "sentAt")->text(),
                 Timestamp::fromMicros(1709647629120000).toLocal().toString("dd/MM/yyyy, HH:mm"));
        // Bold marks a version the user has not read, and Ann's own sender record is stored as
        // read.
        QVERIFY(!Session::child<ElidedLabel>(sent, "author")->isBold());
        QCOMPARE(Session::child<IconLabel>(sent, "folder")->color(), Theme::BrandPurple);
        // Two of three unread; the removed recipient does not count.
        QCOMPARE(Session::child<IconLabel>(sent, "readState")->plainToolTipText(),
                 QStringLiteral("2 recipients have not read this version yet"));
        // The four recipients are Bob, Cem, Dan and the removed Eve; the sender is not counted.
        // Unlike the unread count above, this number includes removed people.
        QCOMPARE(Session::child<IconLabel>(sent, "folder")->plainToolTipText(),
                 QStringLiteral("Documents: 2\nRecipients: 4\nSize: 3.5 KB"));
        QCOMPARE(Session::child<IconLabel>(sent, "note")->plainToolTipText(), QStringLiteral("Clause <b>4</b>\nchanged"));
        QVERIFY(!Session::child<QToolButton>(sent, "sendVersion"));
        // The workspace holds the details of every version of the case.
        QCOMPARE(ann.state().versionDocuments.size(), size_t(4));
        QCOMPARE(ann.state().versionUsers.size(), size_t(7));
    }

    void aRemovedRecipientNoLongerSeesTheVersionAndAClickMarksItRead()
    {
        World w;
        AnnsCase c(w);
        {
            // The inner block closes Eve's session before Bob's is opened.
            Session eve(w.cloud.cloud(), w.db, c.eve);
            QVERIFY(waitUntil([&] { return Session::ready(eve.screen->casePanel()); }));
            // Whether the case is still listed for Eve is left open, since she remains among its
            // participants. If it is, it must show no version, and no user records may have been
            // loaded for her.
            if (eve.caseRow("C1")) {
                QVERIFY(eve.selectCase("C1", 0));
                QVERIFY(eve.state().versionUsers.empty());
            }
        }
        Session bob(w.cloud.cloud(), w.db, c.bob);
        // Bob sees one version. He is already a recipient in Ann's draft V1, but a draft must not
        // show up for him before it is sent.
        QVERIFY(bob.selectCase("C1", 1));
        PanelRow* row = bob.versions().rows()[0];
        QVERIFY(Session::child<ElidedLabel>(row, "author")->isBold());
        QCOMPARE(Session::child<IconLabel>(row, "folder")->color(), Theme::LightPurple);
        QVERIFY(bob.selectVersion("V0"));
        // Read from the store without a wait: by the time the lower panels show the version, the
        // receipt must already be written.
        QVERIFY(w.where<BXVersionUser>(DBServices::VersionUsers, "_id", "R0b")[0].read);
        // The row follows the stored receipt with a delay, so the change from bold to normal is
        // awaited.
        QVERIFY(waitUntil([&] {
            PanelRow* r = Session::rowOf(bob.versions(), "versionId", "V0");
            return r && !Session::child<ElidedLabel>(r, "author")->isBold();
        }));
        QCOMPARE(bob.state().currentVersion.versionId, QStringLiteral("V0"));
        QCOMPARE(Session::child<IconLabel>(Session::rowOf(bob.versions(), "versionId", "V0"), "folder")->codePoint(),
                 char32_t(0xF07C)); // the open folder marks the selected version
    }

    void recipientRowsAndTheirMenu()
    {
        World w;
        AnnsCase c(w);
        Session ann(w.cloud.cloud(), w.db, c.ann);
        QVERIFY(ann.selectCase("C1", 2));
        QVERIFY(ann.selectVersion("V0"));
        QVERIFY(waitUntil([&] { return ann.recipients().rows().size() == 4; }));
        // Sorted by received: Bob, Cem, then Eve and Dan.
        QStringList order;
        for (PanelRow* r : ann.recipients().rows())
            order << r->property("userId").toString();
        // Eve, whose record sets no received time in the fixture, comes first. Bob and Cem follow
        // one microsecond apart, and Dan, with the latest time, is last.
        QCOMPARE(order, (QStringList{c.eve.userId, c.bob.userId, c.cem.userId, c.dan.userId}));
        PanelRow* dan = Session::rowOf(ann.recipients(), "userId", c.dan.userId);
        QCOMPARE(Session::child<IconLabel>(dan, "person")->plainToolTipText(),
                 QStringLiteral("Added\nEmail: dan@example.com\nCompany: Acme Reader\nTelephone: +49 30 3"));
        QCOMPARE(Session::child<IconLabel>(dan, "readState")->plainToolTipText(), QStringLiteral("Read"));
        // For someone who has read the version, the row shows the record's received time, which
        // for Dan is the value set in the fixture.
        QCOMPARE(Session::child<ElidedLabel>(dan, "readAt")->text(),
                 Timestamp::fromMicros(1709650000000000).toLocal().toString("dd/MM/yyyy, HH:mm"));
        PanelRow* eve = Session::rowOf(ann.recipients(), "userId", c.eve.userId);
        QCOMPARE(Session::child<IconLabel>(eve, "person")->color(), Theme::AlertRed);
        // In a sent version the menu item is disabled.
        QMenu* menu = ann.menuOf(dan, "recipientMenu");
        QVERIFY(menu);
        // The item is present but disabled, because the recipients of a sent version can no longer
        // be changed.
        QVERIFY(!Session::item(menu, "delete")->isEnabled());
        menu->hide();

        // In the draft every row reads "notRead", and a recipient can be removed and restored.
        QVERIFY(ann.selectVersion("V1"));
        QVERIFY(waitUntil([&] { return ann.recipients().rows().size() == 1; }));
        PanelRow* bob = ann.recipients().rows()[0];
        // Bob's record in the draft is stored as read, so this text comes from the version being a
        // draft and not from the flag.
        QCOMPARE(Session::child<IconLabel>(bob, "readState")->plainToolTipText(), QStringLiteral("Not read yet"));
        QCOMPARE(Session::child<ElidedLabel>(bob, "readAt")->text(), QString());
        Session::choose(ann.menuOf(bob, "recipientMenu"), "delete");
        // The store is checked before the row, so a failure here means the change was not written
        // and not merely that it was not drawn.
        QVERIFY(waitUntil([&] { return w.where<BXVersionUser>(DBServices::VersionUsers, "_id", "R1b")[0].status == 3; }));
        QVERIFY(waitUntil([&] {
            PanelRow* r = Session::rowOf(ann.recipients(), "userId", c.bob.userId);
            return r && Session::child<IconLabel>(r, "person")->color() == Theme::AlertRed;
        }));
        // The removal has redrawn the panel, so the row is looked up again. Its menu now offers
        // "undelete".
        QMenu* again = ann.menuOf(Session::rowOf(ann.recipients(), "userId", c.bob.userId), "recipientMenu");
        QVERIFY(Session::item(again, "undelete"));
        Session::choose(again, "undelete");
        // Back to 4, the status Bob had before he was removed in this draft.
        QVERIFY(waitUntil([&] { return w.where<BXVersionUser>(DBServices::VersionUsers, "_id", "R1b")[0].status == 4; }));
    }

    void documentRowsAndTheirMenu()
    {
        World w;
        AnnsCase c(w);
        Session ann(w.cloud.cloud(), w.db, c.ann);
        QVERIFY(ann.selectCase("C1", 2));
        QVERIFY(ann.selectVersion("V0"));
        QVERIFY(waitUntil([&] { return ann.documents().rows().size() == 2; }));
        PanelRow* lease = Session::rowOf(ann.documents(), "versionDocumentId", "D0");
        QCOMPARE(Session::child<ElidedLabel>(lease, "name")->text(), QStringLiteral("lease.txt"));
        // Colour and tooltip both follow the status: 1 is teal and reads "Added". The 2048 bytes
        // are shown as 2.0 KB.
        QCOMPARE(Session::child<IconLabel>(lease, "type")->color(), Theme::AddedTeal);
        QCOMPARE(Session::child<IconLabel>(lease, "type")->plainToolTipText(), QStringLiteral("Added\nSize: 2.0 KB"));
        QCOMPARE(Session::child<ElidedLabel>(lease, "created")->text(),
                 Timestamp::fromMicros(1709647629120000).toLocal().toString("dd/MM/yyyy"));
        PanelRow* annex = Session::rowOf(ann.documents(), "versionDocumentId", "D0b");
        QCOMPARE(Session::child<IconLabel>(annex, "type")->codePoint(), char32_t(0xF15B)); // capitals: plain file
        // Status 2 marks a replaced document and gives the blue colour, whatever the extension is.
        QCOMPARE(Session::child<IconLabel>(annex, "type")->color(), Theme::UpdatedBlue);

        // Sent version: update and delete disabled, export enabled; compare only when comparable.
        QMenu* menu = ann.menuOf(annex, "documentMenu");
        QVERIFY(menu);
        // A sent version is fixed, so whatever would change its documents is disabled, while
        // export, which only reads, stays available.
        QVERIFY(!Session::item(menu, "update")->isEnabled());
        QVERIFY(!Session::item(menu, "delete")->isEnabled());
        QVERIFY(Session::item(menu, "export")->isEnabled());
        QVERIFY(!Session::item(menu, "compare")->isEnabled()); // "PDF" in capitals
        menu->hide();

        QVERIFY(ann.selectVersion("V1"));
        QVERIFY(waitUntil([&] { return ann.documents().rows().size() == 2; }));
        PanelRow* carried = Session::rowOf(ann.documents(), "versionDocumentId", "D1");
        menu = ann.menuOf(carried, "documentMenu");
        QVERIFY(Session::item(menu, "update")->isEnabled());
        // A carried-over document is the same file as in the round before, so there is nothing to
        // compare it with.
        QVERIFY(!Session::item(menu, "compare")->isEnabled()); // status 4
        Session::choose(menu, "delete");
        // Deleting in a draft keeps the row and turns it red. The wait therefore looks for the
        // colour on the same document id, not for a missing row.
        QVERIFY(waitUntil([&] {
            PanelRow* r = Session::rowOf(ann.documents(), "versionDocumentId", "D1");
            return r && Session::child<IconLabel>(r, "type") &&
                   Session::child<IconLabel>(r, "type")->color() == Theme::AlertRed;
        }));
    }

    void clickingADocumentOpensItAndASendRunsUnderItsBusyFlag()
    {
        World w;
        AnnsCase c(w);
        Session ann(w.cloud.cloud(), w.db, c.ann);
        QVERIFY(ann.selectCase("C1", 2));
        QVERIFY(ann.selectVersion("V1"));
        // The added document gets its local copy through the version menu's file picker.
        ann.platform->filePicker.filesAnswers.enqueue({w.file("offer.txt", "offer text")});
        Session::choose(ann.menuOf(Session::rowOf(ann.versions(), "versionId", "V1"), "versionMenu"), "addDoc");
        QVERIFY(waitUntil([&] { return ann.documents().rows().size() == 3; }));
        QCOMPARE(ann.platform->filePicker.titles.last(), QStringLiteral("Add documents to the version of Ann Author"));
        PanelRow* offer = nullptr;
        // The new document's id is made by the application, so its row is found by the shown file
        // name.
        for (PanelRow* r : ann.documents().rows())
            if (Session::child<ElidedLabel>(r, "name")->text() == "offer.txt")
                offer = r;
        QVERIFY(offer);
        // The row shows once the record is stored; the copy is placed right after.
        const QString copy = ann.state().appDirectory + "/C1/V1/" + offer->property("versionDocumentId").toString() + ".txt";
        QVERIFY(waitUntil([&] { return QFile::exists(copy); }));
        QTest::mouseClick(offer, Qt::LeftButton);
        QVERIFY(waitUntil([&] { return ann.platform->fileOpener.opened.size() == 1; }));
        // The local copy is named after the document's id, not after the name the user sees, so
        // the opened path must end in that id.
        QVERIFY(ann.platform->fileOpener.opened[0].endsWith(offer->property("versionDocumentId").toString() + ".txt"));

        // The plan has no local copy on this machine; taken out again, it is cleaned away by the send.
        w.update(DBServices::VersionDocuments, "D1n", Document{{"status", qint64(3)}});
        QVERIFY(waitUntil([&] { return Session::ready(ann.documents()); }));
        QToolButton* send = Session::child<QToolButton>(Session::rowOf(ann.versions(), "versionId", "V1"), "sendVersion");
        QVERIFY(send);
        QTest::mouseClick(send, Qt::LeftButton);
        // Checked right after the click without handling further events, so it holds only if the
        // send sets the flag synchronously.
        QVERIFY(ann.state().isUpLoading("V1")); // set before the first wait
        QVERIFY(waitUntil([&] { return !ann.state().isUpLoading("V1"); }));
        // The end of the busy flag does not show that the send succeeded. The stored version no
        // longer being a draft does.
        QVERIFY(waitUntil([&] {
            auto v = w.where<BXVersion>(DBServices::Versions, "versionId", "V1");
            return !v.empty() && !v[0].draft;
        }));
        QVERIFY(!ann.state().currentVersion.draft);
        // The row must also turn into that of a sent version: no send icon, and "Sent by" in place
        // of "Owner".
        QVERIFY(waitUntil([&] {
            PanelRow* r = Session::rowOf(ann.versions(), "versionId", "V1");
            return r && !Session::child<QToolButton>(r, "sendVersion") &&
                   Session::child<ElidedLabel>(r, "author")->text() == "Sent by Ann Author";
        }));
    }
    void twoUsersSendReadReplyAndCompare()
    {
        World w;
        const BXUser annUser = w.addUser("ann@example.com", "Ann", "Author");
        const BXUser bobUser = w.addUser("bob@example.com", "Bob", "Reader");
        Session ann(w.cloud.cloud(), w.db, annUser);

        // Ann creates a case, adds two documents and Bob, and sends.
        const auto created = createCaseThroughMenu(w, ann, "Offer");
        QVERIFY(created);
        const QString caseId = created->first;
        const QString firstId = created->second;
        // Both files are the answer to a single pick. The second is not a real DOCX, which does
        // not matter here because only the text contract is compared later.
        ann.platform->filePicker.filesAnswers.enqueue(
            {w.file("contract.txt", "The rent is 500 euros.\nPayable monthly.\n"), w.file("plan.docx", "not a real docx")});
        Session::choose(ann.menuOf(Session::rowOf(ann.versions(), "versionId", firstId), "versionMenu"), "addDoc");
        QVERIFY(waitUntil([&] { return ann.documents().rows().size() == 2; }));
        // Rows appear before the copies are in place. The send reads the local copies, so the test
        // waits until both files exist.
        QVERIFY(waitUntil([&] { return QDir(ann.state().appDirectory + "/" + caseId + "/" + firstId).entryList(QDir::Files).size() == 2; }));
        Session::choose(ann.menuOf(Session::rowOf(ann.versions(), "versionId", firstId), "versionMenu"), "addRecipient");
        QDialog* asking = ann.dialog("inputDialog");
        QVERIFY(asking);
        // The leading space and the capitals are deliberate. The address has to be trimmed and
        // compared without regard to case, or Bob's account would not be found and no recipient
        // row would appear.
        QTest::keyClicks(asking->findChild<QLineEdit*>("field"), " Bob@Example.com");
        QTest::mouseClick(asking->findChild<QPushButton*>("confirm"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return ann.recipients().rows().size() == 1; }));
        QTest::mouseClick(Session::child<QToolButton>(Session::rowOf(ann.versions(), "versionId", firstId), "sendVersion"),
                          Qt::LeftButton);
        QVERIFY(ann.state().isUpLoading(firstId));
        QVERIFY(waitUntil([&] { return !ann.state().isUpLoading(firstId); }, 20s));
        QVERIFY(waitUntil([&] {
            PanelRow* r = Session::rowOf(ann.versions(), "versionId", firstId);
            return r && !Session::child<QToolButton>(r, "sendVersion") && Session::ready(ann.versions());
        }, 20s));

        // Bob's unread list holds the case and his tray icon is teal.
        Session bob(w.cloud.cloud(), w.db, bobUser);
        // Checked without a wait, because the session's constructor returns only once the
        // workspace is ready, and the unread list must be known by then.
        QVERIFY(bob.state().unreadCaseIds.contains(caseId));
        QVERIFY(bob.platform->tray.icon().contains("tealTray"));
        QVERIFY(bob.selectCase(caseId, 1));
        // Selecting the version is what marks it as read for Bob. Ann's open session is expected
        // to pick that up by itself.
        QVERIFY(bob.selectVersion(firstId));

        // Ann's recipient panel shows when Bob read it.
        QVERIFY(waitUntil([&] {
            PanelRow* r = Session::rowOf(ann.recipients(), "userId", bobUser.userId);
            return r && !Session::child<ElidedLabel>(r, "readAt")->text().isEmpty() &&
                   Session::child<IconLabel>(r, "readState")->plainToolTipText() == "Read";
        }));

        // Bob replies an hour later (each session's clock stands still until moved) with the
        // contract replaced.
        bob.platform->clock.advance(std::chrono::hours(1));
        QMenu* caseMenu = bob.menuOf(bob.caseRow(caseId), "caseMenu");
        QVERIFY(caseMenu);
        Session::choose(caseMenu, "newReply");
        QVERIFY(waitUntil([&] { return Session::ready(bob.versions()) && bob.versions().versions().size() == 2; }));
        const QString replyId = bob.versions().versions()[0].versionId;
        QVERIFY(bob.versions().versions()[0].draft);
        QVERIFY(bob.selectVersion(replyId));
        // The reply starts with Ann's two documents carried over, so there is a contract to
        // replace.
        QVERIFY(waitUntil([&] { return bob.documents().rows().size() == 2; }));
        PanelRow* contract = nullptr;
        for (PanelRow* r : bob.documents().rows())
            if (Session::child<ElidedLabel>(r, "name")->text() == "contract.txt")
                contract = r;
        QVERIFY(contract);
        // The picked file has another name, but the document keeps its own: Ann finds the new text
        // under "contract.txt" further down.
        bob.platform->filePicker.fileAnswers.enqueue(w.file("contract-v2.txt", "The rent is 550 euros.\nPayable monthly.\n"));
        QMenu* documentMenu = bob.menuOf(contract, "documentMenu");
        QVERIFY(documentMenu);
        QVERIFY(Session::item(documentMenu, "update")->isEnabled());
        Session::choose(documentMenu, "update");
        QVERIFY(waitUntil([&] { return bob.platform->filePicker.titles.size() == 1; }));
        QCOMPARE(bob.platform->filePicker.titles[0], QStringLiteral("Select the newer file for  contract.txt"));

        QVERIFY(waitUntil([&] {
            for (PanelRow* r : bob.documents().rows())
                if (Session::child<IconLabel>(r, "type") && Session::child<IconLabel>(r, "type")->color() == Theme::UpdatedBlue)
                    return true;
            return false;
        }));
        // The status shows before the new copy is in place.
        QVERIFY(waitUntil([&] {
            // The new copy must lie under the reply's id and not under Ann's version, whose file
            // is needed unchanged as the other side of the comparison.
            for (const BXVersionDocument& d : bob.documents().documents())
                if (d.name == "contract")
                    return QFile::exists(bob.state().appDirectory + "/" + caseId + "/" + replyId + "/" + d.versionDocumentId + ".txt");
            return false;
        }));
        QTest::mouseClick(Session::child<QToolButton>(Session::rowOf(bob.versions(), "versionId", replyId), "sendVersion"),
                          Qt::LeftButton);
        QVERIFY(waitUntil([&] {
            auto v = w.where<BXVersion>(DBServices::Versions, "versionId", replyId);
            return !v.empty() && !v[0].draft;
        }, 20s));

        // Ann compares Bob's contract with her own.
        QVERIFY(waitUntil([&] { return Session::ready(ann.versions()) && Session::rowOf(ann.versions(), "versionId", replyId); }));
        QVERIFY(ann.selectVersion(replyId));
        QVERIFY(waitUntil([&] { return ann.documents().rows().size() == 2; }));
        PanelRow* replaced = nullptr;
        for (PanelRow* r : ann.documents().rows())
            if (Session::child<ElidedLabel>(r, "name")->text() == "contract.txt")
                replaced = r;
        QVERIFY(replaced);
        QMenu* menu = ann.menuOf(replaced, "documentMenu");
        // Enabled because the document was replaced in this version and its type can be compared.
        QVERIFY(Session::item(menu, "compare")->isEnabled());
        Session::choose(menu, "compare");
        QVERIFY(waitUntil([&] { return qobject_cast<TxtCompareScreen*>(ann.app->currentScreen()); }, 20s));
        auto* comparison = qobject_cast<TxtCompareScreen*>(ann.app->currentScreen());
        // The screen opens before its result is ready, so the differences are read only once it
        // reports that they are shown.
        QVERIFY(waitUntil([&] { return comparison->state() == CompareScreen::State::Shown; }, 20s));
        QStringList inserted, deleted;
        for (const StyledSpan& span : comparison->spans()) {
            if (span.style == StyledSpan::Style::Inserted)
                inserted << span.text.trimmed();
            if (span.style == StyledSpan::Style::Deleted)
                deleted << span.text.trimmed();
        }
        // The rent went from 500 to 550. The checks hold whether the comparison marks single
        // characters, "5" for "0", or whole words, "550" for "500", so they do not depend on how
        // finely it divides the text.
        QVERIFY2(inserted.join("").contains("5"), qPrintable(inserted.join("|")));
        QVERIFY2(deleted.join("").contains("0"), qPrintable(deleted.join("|")));
        QVERIFY(!inserted.isEmpty() && !deleted.isEmpty());
    }
    void aGuestAddedByAddressSignsInAfterVerifyingAndSeesTheCase()
    {
        World w;
        const BXUser annUser = w.addUser("ann@example.com", "Ann", "Author");
        const QString guestEmail = QStringLiteral("gus@example.com");
        // Ann is the signed-in user of her frame's client.
        QVERIFY(await(w.cloud.cloud().auth().signIn(annUser.email, QStringLiteral("secret12"))).ok());
        Session ann(w.cloud.cloud(), w.db, annUser);

        // Ann creates a case and adds a document.
        const auto created = createCaseThroughMenu(w, ann, "Visit");
        QVERIFY(created);
        const QString caseId = created->first;
        const QString draftId = created->second;
        ann.platform->filePicker.filesAnswers.enqueue({w.file("agenda.txt", "Visit on Monday.\n")});
        Session::choose(ann.menuOf(Session::rowOf(ann.versions(), "versionId", draftId), "versionMenu"), "addDoc");
        QVERIFY(waitUntil([&] { return ann.documents().rows().size() == 1; }));
        QVERIFY(waitUntil([&] { return QDir(ann.state().appDirectory + "/" + caseId + "/" + draftId).entryList(QDir::Files).size() == 1; }));

        // An address without an account: Ann confirms creating a guest and fills the guest screen.
        Session::choose(ann.menuOf(Session::rowOf(ann.versions(), "versionId", draftId), "versionMenu"), "addRecipient");
        QDialog* asking = ann.dialog("inputDialog");
        QVERIFY(asking);
        QTest::keyClicks(asking->findChild<QLineEdit*>("field"), guestEmail);
        QTest::mouseClick(asking->findChild<QPushButton*>("confirm"), Qt::LeftButton);
        // The confirmation appears because no account has this address. For a known address, as in
        // the test before, the recipient is added without it.
        QDialog* confirming = ann.dialog("confirmationDialog");
        QVERIFY(confirming);
        QTest::mouseClick(confirming->findChild<QPushButton*>("confirm"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return qobject_cast<CreateGuestScreen*>(ann.app->currentScreen()); }));
        auto* guestScreen = qobject_cast<CreateGuestScreen*>(ann.app->currentScreen());
        // The address typed in the dialog must be carried over to the guest screen, so Ann does
        // not have to enter it twice.
        QCOMPARE(guestScreen->findChild<QLineEdit*>("email")->text(), guestEmail);
        // The first part of each pair is the object name of a field on the guest screen. The email
        // field is left out because it is already filled in.
        const std::pair<const char*, QString> values[] = {{"first_name", "Gus"},         {"last_name", "Guest"},
                                                         {"country", "DE"},            {"password", "guest123"},
                                                         {"confirm_password", "guest123"}};
        for (const auto& [name, text] : values) {
            QLineEdit* edit = guestScreen->findChild<QLineEdit*>(QLatin1String(name));
            QVERIFY2(edit, name);
            QTest::keyClicks(edit, text);
        }
        QTest::mouseClick(guestScreen->findChild<QPushButton*>("create"), Qt::LeftButton);
        QDialog* told = ann.dialog("infoDialog");
        QVERIFY(told);
        QCOMPARE(told->findChild<QLabel*>("title")->text(), ann.app->translate(u"guestCreated"));
        QTest::mouseClick(told->findChild<QPushButton*>("okay"), Qt::LeftButton);
        // Compared with the session's own screen, so it must be the same workspace that returns
        // and not a new one with its selection lost.
        QVERIFY(waitUntil([&] { return ann.app->currentScreen() == ann.screen.data(); }));

        // The guest is a recipient of the draft; Ann is still the signed-in user of her frame.
        std::vector<BXUser> guests;
        // Exactly one record is expected: a second one with this address would mean the guest had
        // been created twice.
        QVERIFY(waitUntil([&] {
            guests = w.where<BXUser>(DBServices::Users, "email", guestEmail);
            return guests.size() == 1;
        }));
        const BXUser guest = guests[0];
        QVERIFY(guest.guest);
        QVERIFY(guest.userId != annUser.userId);
        QVERIFY(waitUntil([&] {
            // The sender flag is checked too, so a record that made the guest the author of the
            // draft would not pass.
            for (const BXVersionUser& r : w.where<BXVersionUser>(DBServices::VersionUsers, "versionId", draftId))
                if (r.userId == guest.userId && !r.sender)
                    return true;
            return false;
        }));
        QVERIFY(waitUntil([&] { return Session::rowOf(ann.recipients(), "userId", guest.userId) != nullptr; }));
        // Creating an account for somebody else must not replace Ann's own sign-in, neither in the
        // cloud's client nor in the account the workspace holds.
        const std::optional<Account> signedIn = await(w.cloud.cloud().auth().currentAccount());
        QVERIFY(signedIn);
        QCOMPARE(signedIn->uid, annUser.userId);
        QCOMPARE(ann.screen->account().uid, annUser.userId);

        QTest::mouseClick(Session::child<QToolButton>(Session::rowOf(ann.versions(), "versionId", draftId), "sendVersion"),
                          Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !ann.state().isUpLoading(draftId); }, 20s));
        QVERIFY(waitUntil([&] {
            auto v = w.where<BXVersion>(DBServices::Versions, "versionId", draftId);
            return !v.empty() && !v[0].draft;
        }, 20s));

        // The guest's address is verified with the administration program on the same folder.
        QProcess admin;
        // The macro is set by the build and names the program to run. Working on the same folder
        // as the test's cloud, it changes the very account Ann has just created.
        admin.start(QStringLiteral(BRIXEL_CLOUD_ADMIN), {"--folder", w.cloud.folder(), "verify", guestEmail});
        // This is also false when the program could not be started, so a missing executable fails
        // here and not at the later sign-in.
        QVERIFY(admin.waitForFinished(60000));
        QVERIFY2(admin.exitStatus() == QProcess::NormalExit && admin.exitCode() == 0,
                 admin.readAllStandardError().constData());

        // The guest signs in on another frame, with a client of its own, and finds the case unread.
        std::unique_ptr<LocalCloud> guestCloud = w.cloud.openAgain();
        QVERIFY(guestCloud);
        {
            // The Session helper would go straight to the workspace. Here the application starts
            // in the normal way, so the guest passes through the login screen.
            auto platform = std::make_unique<ScriptedPlatform>(guestCloud.get());
            platform->window().resize(1280, 800);
            auto started = platform->start();
            QVERIFY(started);
            MyApp* app = *started;
            (void)QTest::qWaitForWindowExposed(&platform->window(), 1000);
            QVERIFY(qobject_cast<LoginScreen*>(app->currentScreen()));
            QTest::keyClicks(app->findChild<QLineEdit*>("email"), guestEmail);
            QTest::keyClicks(app->findChild<QLineEdit*>("password"), "guest123");
            QTest::mouseClick(app->findChild<QPushButton*>("signIn"), Qt::LeftButton);
            QVERIFY(waitUntil([&] { return qobject_cast<WorkScreen*>(app->currentScreen()); }, 20s));
            QPointer<WorkScreen> work = qobject_cast<WorkScreen*>(app->currentScreen());
            QCOMPARE(work->account().uid, guest.userId);
            // The wait also ends if the workspace is deleted meanwhile. The check after it then
            // fails cleanly instead of using a screen that has gone.
            QVERIFY(waitUntil([&] { return !work || work->isReady(); }, 20s));
            QVERIFY(work);
            QVERIFY(work->state().unreadCaseIds.contains(caseId));
            QVERIFY(waitUntil([&] {
                const CasePanel& panel = work->casePanel();
                return Session::ready(panel) && panel.cases().size() == 1 && panel.cases()[0].caseId == caseId;
            }));
            // The frame is destroyed at the end of this block, so tasks still running on its
            // services get time to finish first.
            waitUntil([&] { return app->services().detachedTasksRunning() == 0; }, 5s);
        }
        // The guest's sign-in on the other client must have left Ann's untouched.
        QCOMPARE(await(w.cloud.cloud().auth().currentAccount())->uid, annUser.userId);
    }
    void theSelectionStaysOnItsRecordWhenRowsArriveAbove()
    {
        World w;
        AnnsCase c(w);
        Session ann(w.cloud.cloud(), w.db, c.ann);
        QVERIFY(ann.selectCase("C1", 2));
        QVERIFY(ann.selectVersion("V0")); // the lower row
        QCOMPARE(openVersionFolders(ann), QStringList{"V0"});

        // Another process adds a newer case and a newer version: both list above the selection.
        addDraftOnlyCase(w, c.ann, "C2", "V9");
        // Published at 1709750000 seconds, later than V1 at 1709700000, so it takes the top row
        // and moves V0 down from index 1 to index 2.
        w.data.version({.id = "V2", .caseId = "C1", .author = "Bob Reader", .participants = {c.ann.userId, c.bob.userId}, .published = Timestamp::fromMicros(1709750000000000)});
        QVERIFY(waitUntil([&] { return Session::ready(ann.versions()) && ann.versions().rows().size() == 3; }));
        QVERIFY(waitUntil([&] { return Session::ready(ann.screen->casePanel()) && ann.screen->casePanel().rows().size() == 2; }));

        QCOMPARE(shownVersionIds(ann), (QStringList{"V2", "V1", "V0"}));
        // If the selection were kept by row number, the open folder would now be on V1. It has to
        // follow the version's id.
        QCOMPARE(openVersionFolders(ann), QStringList{"V0"});
        QCOMPARE(ann.state().selectedVersionIndex, 2);
        QCOMPARE(ann.state().currentVersion.versionId, QStringLiteral("V0"));
        // The lower panels must still belong to V0, in step with the folder and the stored index.
        QCOMPARE(shownDocumentIds(ann), (QStringList{"D0", "D0b"}));
        QCOMPARE(openCaseFolders(ann), QStringList{"C1"});
        // "C2" is newer and takes index 0, so the selected case has moved from 0 to 1.
        QCOMPARE(ann.state().selectedCaseIndex, 1);
    }

    void aRightClickShowsWhatItsMenuActsOnWhenClosedUnused_data()
    {
        QTest::addColumn<QString>("selected");     // the version selected first
        QTest::addColumn<QString>("rightClicked"); // a case id ("C...") or a version id ("V...")
        QTest::addColumn<QString>("shownCase");
        QTest::addColumn<QStringList>("shownVersions");
        QTest::addColumn<QString>("shownVersion"); // "-1": none
        QTest::addColumn<QStringList>("shownDocuments");
        // Right-clicking a version moves the selection to it within the same case, so its
        // documents are shown while the version list stays as it was.
        QTest::newRow("another version") << "V0" << "V1" << "C1" << QStringList{"V1", "V0"} << "V1"
                                         << QStringList{"D1", "D1n"};
        // Right-clicking another case lists its versions but selects none of them: V9 is shown,
        // the version is "-1", and the document panel is empty.
        QTest::newRow("another case") << "V1" << "C2" << "C2" << QStringList{"V9"} << "-1" << QStringList{};
    }
    void aRightClickShowsWhatItsMenuActsOnWhenClosedUnused()
    {
        QFETCH(QString, selected);
        QFETCH(QString, rightClicked);
        QFETCH(QString, shownCase);
        QFETCH(QStringList, shownVersions);
        QFETCH(QString, shownVersion);
        QFETCH(QStringList, shownDocuments);
        World w;
        AnnsCase c(w);
        addDraftOnlyCase(w, c.ann, "C2", "V9");
        Session ann(w.cloud.cloud(), w.db, c.ann);
        QVERIFY(ann.selectCase("C1", 2));
        QVERIFY(ann.selectVersion(selected));

        // The first letter of the id decides which panel is clicked, so new data rows must keep to
        // ids beginning with "C" or "V".
        const bool onCase = rightClicked.startsWith('C');
        QMenu* menu = onCase ? ann.menuOf(ann.caseRow(rightClicked), "caseMenu")
                             : ann.menuOf(Session::rowOf(ann.versions(), "versionId", rightClicked), "versionMenu");
        QVERIFY(menu);
        // Escape closes the menu without choosing anything, which leaves the right-click itself as
        // the only cause of the change.
        QTest::keyClick(menu, Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !menu || !menu->isVisible(); }));

        // Every panel shows the right-clicked record, so what the menus and the send icon act
        // on is what the user sees.
        const QStringList openVersion = shownVersion == "-1" ? QStringList{} : QStringList{shownVersion};
        // Everything is awaited as one condition, because the panels redraw at different moments
        // and each could match for a while on its own.
        QVERIFY(waitUntil([&] {
            return Session::ready(ann.versions()) && Session::ready(ann.documents()) && Session::ready(ann.recipients()) &&
                   Session::ready(ann.screen->casePanel()) && shownVersionIds(ann) == shownVersions &&
                   shownDocumentIds(ann) == shownDocuments && openCaseFolders(ann) == QStringList{shownCase} &&
                   openVersionFolders(ann) == openVersion;
        }));
        QCOMPARE(ann.state().selectedCaseId, shownCase);
        QCOMPARE(ann.state().currentCase.caseId, shownCase);
        QCOMPARE(ann.state().selectedVersionId, shownVersion);
        // For the case without a selected version, the expected id is "-1", so any recipient row
        // left over from the old version fails here.
        for (const BXVersionUser& r : ann.recipients().recipients())
            QCOMPARE(r.versionId, shownVersion);
    }

    void theSendersRowFollowsTheReadReceipts()
    {
        World w;
        AnnsCase c(w);
        Session ann(w.cloud.cloud(), w.db, c.ann);
        QVERIFY(ann.selectCase("C1", 2));
        QVERIFY(ann.selectVersion("V0"));
        // Looks the row up on each call, since a receipt may redraw it. A missing icon gives an
        // empty text, which matches neither of the expected ones.
        auto readState = [&] {
            PanelRow* row = Session::rowOf(ann.versions(), "versionId", "V0");
            IconLabel* icon = Session::child<IconLabel>(row, "readState");
            return icon ? icon->plainToolTipText() : QString();
        };
        QCOMPARE(readState(), QStringLiteral("2 ") + ann.app->translate(u"manyUnreadReceipiants"));

        // Bob and Cem read the version on their machines.
        for (const char* id : {"R0b", "R0c"})
            QCoro::waitFor(w.db.versionRead(w.where<BXVersionUser>(DBServices::VersionUsers, "_id", id)[0]));
        QVERIFY(waitUntil([&] {
            PanelRow* r = Session::rowOf(ann.recipients(), "userId", c.cem.userId);
            return r && !Session::child<ElidedLabel>(r, "readAt")->text().isEmpty();
        }));
        // Eve is still unread at this point, but she was removed, so the two receipts are enough
        // to make it "all read".
        QVERIFY(waitUntil([&] { return readState() == ann.app->translate(u"allRead"); }));
        QCOMPARE(Session::child<IconLabel>(Session::rowOf(ann.versions(), "versionId", "V0"), "readState")->codePoint(),
                 char32_t(0xF00C));
    }

    void aSendKeepsParticipantsAddedSinceTheCaseWasSelected()
    {
        World w;
        AnnsCase c(w);
        // Zoe gets an account but is not among the case's participants, so Ann's session loads the
        // case without her.
        const BXUser zoe = w.addUser("zoe@example.com", "Zoe", "Later");
        Session ann(w.cloud.cloud(), w.db, c.ann);
        QVERIFY(ann.selectCase("C1", 2));
        QVERIFY(ann.selectVersion("V1"));
        ann.platform->filePicker.filesAnswers.enqueue({w.file("offer.txt", "offer text")});
        Session::choose(ann.menuOf(Session::rowOf(ann.versions(), "versionId", "V1"), "versionMenu"), "addDoc");
        QVERIFY(waitUntil([&] { return ann.documents().rows().size() == 3; }));
        // One file is expected: the offer just added is the only document with a local copy in
        // this folder.
        QVERIFY(waitUntil([&] { return QDir(ann.state().appDirectory + "/C1/V1").entryList(QDir::Files).size() == 1; }));
        w.update(DBServices::VersionDocuments, "D1n", Document{{"status", qint64(3)}});

        // Meanwhile another installation made Zoe a participant of the case.
        QStringList participants = w.where<BXCase>(DBServices::Cases, "caseId", "C1")[0].participants;
        participants << zoe.userId;
        // The whole list is written back with Zoe appended, so the people already in it stay.
        w.update(DBServices::Cases, "C1", Document{{"participants", Value::textList(participants)}});

        QToolButton* send = Session::child<QToolButton>(Session::rowOf(ann.versions(), "versionId", "V1"), "sendVersion");
        QVERIFY(send);
        QTest::mouseClick(send, Qt::LeftButton);
        QVERIFY(waitUntil([&] {
            auto v = w.where<BXVersion>(DBServices::Versions, "versionId", "V1");
            return !v.empty() && !v[0].draft;
        }, 20s));
        QVERIFY(waitUntil([&] { return !ann.state().isUpLoading("V1"); }));
        const BXCase stored = w.where<BXCase>(DBServices::Cases, "caseId", "C1")[0];
        // The send must combine its participants with those stored at that moment. Writing back
        // the list from when the case was selected would remove Zoe.
        QVERIFY(stored.participants.contains(zoe.userId));
        QCOMPARE(stored.lastVersion, QStringLiteral("V1"));
    }

    void deletingADraftDeletesOnlyItOnceTheCaseHasBeenSentElsewhere()
    {
        World w;
        const BXUser annUser = w.addUser("ann@example.com", "Ann", "Author");
        addDraftOnlyCase(w, annUser, "C2", "V9");
        Session ann(w.cloud.cloud(), w.db, annUser);
        // Ann's session loads the case while it is still unsent, with "-" as its last version.
        // What it knows from then is out of date after the changes below.
        QVERIFY(ann.selectCase("C2", 1));

        // Ann's other installation sends the first draft and starts the next one.
        w.update(DBServices::Versions, "V9", Document{{"draft", false}});
        w.update(DBServices::Cases, "C2", Document{{"lastVersion", QStringLiteral("V9")}});
        // Later than V9, so the new draft is the top row.
        w.data.version({.id = "V10", .caseId = "C2", .author = annUser.displayName(), .participants = {annUser.userId}, .draft = true, .published = Timestamp::fromMicros(1709900000000000)});
        w.data.recipient({.id = "S10", .caseId = "C2", .versionId = "V10", .userId = annUser.userId, .sender = true, .read = true, .status = 4});
        // The exact list makes sure Ann's panel has received the other installation's draft before
        // its menu is opened.
        QVERIFY(waitUntil([&] { return Session::ready(ann.versions()) && shownVersionIds(ann) == QStringList({"V10", "V9"}); }));

        QMenu* menu = ann.menuOf(Session::rowOf(ann.versions(), "versionId", "V10"), "versionMenu");
        QVERIFY(Session::item(menu, "deleteVersion") && Session::item(menu, "deleteVersion")->isEnabled());
        Session::choose(menu, "deleteVersion");
        QVERIFY(waitUntil([&] { return w.where<BXVersion>(DBServices::Versions, "versionId", "V10").empty(); }));
        // The action runs on without being waited for: deleting the whole case would take the
        // sent version and the case soon after the draft.
        QVERIFY(!waitUntil([&] {
            return w.where<BXVersion>(DBServices::Versions, "versionId", "V9").empty() ||
                   w.where<BXCase>(DBServices::Cases, "caseId", "C2").empty();
        }, 1500ms));
    }

    /// Pictures for the record, under Xvfb: BRIXEL_SCREENSHOTS=<folder> QT_QPA_PLATFORM=xcb.
    // The author's view of a sent round: "read by" without removed recipients, who keeps it
    // waiting, the reminder (refused the second time), and the round report with its rows.
    void authorSeesWhoHasReadRemindsAndOpensTheRoundReport()
    {
        // Without this variable the picture steps are skipped and the checks run the same, so the
        // test needs no real display.
        const QString folder = qEnvironmentVariable("BRIXEL_SCREENSHOTS");
        auto shoot = [&folder](QWidget& window, const QString& name) {
            if (folder.isEmpty())
                return;
            QDir().mkpath(folder);
            // Gives the window time to finish drawing before it is captured.
            QTest::qWait(400);
            QVERIFY(window.grab().save(folder + "/" + name));
        };
        World w;
        TwoRounds c(w);
        QVERIFY(await(w.cloud.cloud().auth().signIn("ann@example.com", "secret12")).ok());
        Session ann(w.cloud.cloud(), w.db, c.ann);
        // Puts the window into the screen's top left corner, so the full-screen picture of the
        // menu further down also shows it.
        ann.platform->window().move(0, 0);
        // The report counts the changes from these local copies, so they have to be in place
        // before it is opened.
        TwoRounds::writeTerms(ann.state().appDirectory);
        QVERIFY(ann.selectCase("C7", 2));
        QVERIFY(ann.selectVersion("V2"));
        QVERIFY(waitUntil([&] { return ann.recipients().rows().size() == 4; }));
        PanelRow* v2 = Session::rowOf(ann.versions(), "versionId", "V2");
        // Bob out of Bob, Cem and Dan. Counting the removed Eve would give 1 of 4.
        QCOMPARE(Session::child<ElidedLabel>(v2, "readBy")->text(), QStringLiteral("read by 1 of 3"));
        QCOMPARE(Session::child<ElidedLabel>(Session::rowOf(ann.versions(), "versionId", "V1"), "readBy")->text(),
                 QStringLiteral("read by 3 of 3"));
        // Cem and Dan keep it waiting; Bob has read it; Eve was removed.
        QStringList waiting;
        for (PanelRow* row : ann.recipients().rows())
            if (Session::child<ElidedLabel>(row, "readAt")->property("waiting").toBool())
                waiting.append(Session::child<ElidedLabel>(row, "name")->text());
        // Sorted because the order of the rows is not what is being checked here.
        waiting.sort();
        QCOMPARE(waiting, QStringList({"Cem Reader", "Dan Reader"}));
        const QString shown = Session::child<ElidedLabel>(Session::rowOf(ann.recipients(), "userId", c.cem.userId), "readAt")->text();
        // The round was sent 77 hours before the session's clock, which is 3 full days with 5
        // hours left over.
        QCOMPARE(shown, QStringLiteral("not read for 3 d"));
        shoot(ann.platform->window(), "version-panel-read-by.png");

        QMenu* menu = ann.menuOf(Session::rowOf(ann.versions(), "versionId", "V2"), "versionMenu");
        QVERIFY(menu);
        QVERIFY(Session::item(menu, "remind")->isEnabled());
        QVERIFY(Session::item(menu, "roundReport")->isEnabled());
        // The version is sent: reminders and the report are available, but its documents can no
        // longer be added to.
        QVERIFY(!Session::item(menu, "addDoc")->isEnabled());
        if (!folder.isEmpty()) { // the menu is a window of its own
            QTest::qWait(400);
            QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/version-menu.png"));
        }
        Session::choose(menu, "remind");
        QDialog* sent = ann.dialog("infoDialog");
        QVERIFY(sent);
        // The message has to contain the number of people reminded, which is two: Cem and Dan.
        QVERIFY2(sent->findChild<QLabel*>("message")->text().contains("2"), qPrintable(sent->findChild<QLabel*>("message")->text()));
        shoot(ann.platform->window(), "reminder-sent.png");
        QTest::mouseClick(sent->findChild<QPushButton*>("okay"), Qt::LeftButton);
        // The second message is a dialog of the same name. Without waiting for the first to go,
        // the lookup below could find the old one and read its text.
        QVERIFY(waitUntil([&] { return !ann.platform->window().findChild<QDialog*>("infoDialog"); }));

        // The session's clock has not moved since the first reminder, so this one comes too soon
        // and must be refused.
        Session::choose(ann.menuOf(Session::rowOf(ann.versions(), "versionId", "V2"), "versionMenu"), "remind");
        QDialog* refused = ann.dialog("infoDialog");
        QVERIFY(refused);
        QCOMPARE(refused->findChild<QLabel*>("message")->text(), ann.app->translate(u"reminderTooSoon"));
        shoot(ann.platform->window(), "reminder-refused.png");
        QTest::mouseClick(refused->findChild<QPushButton*>("okay"), Qt::LeftButton);
        auto mails = w.cloud.cloud().localAuth().listOutbox();
        QVERIFY(mails.ok());
        // One mail each to Cem and Dan from the first reminder. A total of 2 shows both that Bob
        // and Eve got none and that the refused attempt sent nothing.
        QCOMPARE(int(std::count_if(mails->begin(), mails->end(), [](const OutboxMail& m) { return m.subject.startsWith("Reminder"); })), 2);

        Session::choose(ann.menuOf(Session::rowOf(ann.versions(), "versionId", "V2"), "versionMenu"), "roundReport");
        RoundReportScreen* report = nullptr;
        QVERIFY(waitUntil([&] { return (report = qobject_cast<RoundReportScreen*>(ann.app->currentScreen())); }));
        // The rows appear before their changes have been counted, so the test waits until one of
        // them has a count. terms.txt is the one expected to get it.
        QVERIFY(waitUntil([&] {
            const auto& rows = report->rows();
            return std::any_of(rows.begin(), rows.end(), [](const rounds::RoundRow& r) { return r.changes.has_value(); });
        }));
        QStringList table;
        for (int i = 0; i < report->table()->rowCount(); ++i)
            table.append(report->table()->item(i, 0)->text() + " " + report->table()->item(i, 1)->text() + " " +
                         report->table()->item(i, 2)->text());
        // terms.txt: the rent, the notice period and the added line.
        QCOMPARE(table, QStringList({"annex.docx Unchanged ", "new.xlsx Added ", "old.csv Removed ", "terms.txt Replaced 3"}));
        shoot(ann.platform->window(), "round-report.png");
        // A row opens its comparison.
        report->activateRow(3);
        QVERIFY(waitUntil([&] { return qobject_cast<TxtCompareScreen*>(ann.app->currentScreen()) != nullptr; }));
        auto* compare = qobject_cast<TxtCompareScreen*>(ann.app->currentScreen());
        QCOMPARE(compare->info().oldVersion.versionId, QStringLiteral("V1"));
    }

    // A recipient back after a round sees what changed since he last read, and compares a
    // document with the copy he read.
    void recipientSeesWhatChangedSinceHeLastRead()
    {
        const QString folder = qEnvironmentVariable("BRIXEL_SCREENSHOTS");
        World w;
        TwoRounds c(w);
        Session cem(w.cloud.cloud(), w.db, c.cem);
        TwoRounds::writeTerms(cem.state().appDirectory);
        QVERIFY(cem.selectCase("C7", 2));
        PanelRow* v2 = Session::rowOf(cem.versions(), "versionId", "V2");
        ElidedLabel* since = Session::child<ElidedLabel>(v2, "sinceLastRead");
        QVERIFY(since);
        // The three are the replaced terms.txt, the removed old.csv and the added new.xlsx; the
        // unchanged annex does not count. The date is that of V1, the version Cem last read.
        QCOMPARE(since->text(), QStringLiteral("3 documents changed since the version you last read (%1)")
                                    .arg(TwoRounds::First.toLocal().toString("dd/MM/yyyy")));
        // V1 is the version he has read, so there is nothing newer to point out on its row.
        QVERIFY(!Session::child<ElidedLabel>(Session::rowOf(cem.versions(), "versionId", "V1"), "sinceLastRead"));
        if (!folder.isEmpty()) {
            QTest::qWait(400);
            QVERIFY(cem.platform->window().grab().save(folder + "/since-last-read.png"));
        }
        // The menu selects V2 without reading it; terms.txt compares with the copy of V1.
        QVERIFY(cem.menuOf(v2, "versionMenu"));
        cem.screen->findChild<QMenu*>("versionMenu")->hide();
        // Four rows, because old.csv is still listed although it was taken out.
        QVERIFY(waitUntil([&] { return Session::ready(cem.documents()) && cem.documents().rows().size() == 4; }));
        QMenu* documentMenu = cem.menuOf(Session::rowOf(cem.documents(), "versionDocumentId", "T2"), "documentMenu");
        QVERIFY(documentMenu);
        QVERIFY(Session::item(documentMenu, "compareLastRead")->isEnabled());
        Session::choose(documentMenu, "compareLastRead");
        QVERIFY(waitUntil([&] { return qobject_cast<TxtCompareScreen*>(cem.app->currentScreen()) != nullptr; }));
        auto* compare = qobject_cast<TxtCompareScreen*>(cem.app->currentScreen());
        // T1 is the copy in V1, which Cem read, so the comparison runs from his last read version
        // to the new one.
        QCOMPARE(compare->info().oldVersionDocument.versionDocumentId, QStringLiteral("T1"));
        QCOMPARE(compare->info().newVersionDocument.versionDocumentId, QStringLiteral("T2"));
    }

    void screenshots()
    {
        const QString folder = qEnvironmentVariable("BRIXEL_SCREENSHOTS");
        // The pictures are the whole purpose of this test, so it is skipped without a folder,
        // unlike the tests above, which merely leave them out.
        if (folder.isEmpty())
            QSKIP("set BRIXEL_SCREENSHOTS to a folder to take the screenshots");
        QDir().mkpath(folder);
        World w;
        AnnsCase c(w);
        Session ann(w.cloud.cloud(), w.db, c.ann);
        ann.platform->window().move(0, 0);
        QVERIFY(ann.selectCase("C1", 2));
        QVERIFY(ann.selectVersion("V0"));
        QVERIFY(waitUntil([&] { return ann.recipients().rows().size() == 4; }));
        QTest::qWait(500);
        QVERIFY(ann.platform->window().grab().save(folder + "/sent-version-and-draft.png"));
        // A version arriving above the selected one: the open folder stays on V0.
        w.data.version({.id = "V2", .caseId = "C1", .author = "Bob Reader", .participants = {c.ann.userId, c.bob.userId}, .published = Timestamp::fromMicros(1709750000000000)});
        QVERIFY(waitUntil([&] { return Session::ready(ann.versions()) && ann.versions().rows().size() == 3; }));
        QTest::qWait(500);
        QVERIFY(ann.platform->window().grab().save(folder + "/selection-kept-below-an-arrived-version.png"));
        // The arriving version refreshes the panels, so the recipient rows are awaited again
        // before tooltips are shown on them.
        QVERIFY(waitUntil([&] { return ann.recipients().rows().size() == 4; }));

        // Shows the tooltip from code because no real pointer rests on the icon. It is a window of
        // its own, so the whole screen is captured instead of the application's window.
        auto showTip = [&](IconLabel* icon, const QString& file) {
            QToolTip::showText(icon->mapToGlobal(icon->rect().center()), icon->toolTip(), icon);
            QTest::qWait(700);
            QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + file));
            QToolTip::hideText();
        };
        showTip(Session::child<IconLabel>(Session::rowOf(ann.recipients(), "userId", c.dan.userId), "person"),
                "recipient-tooltip.png");
        showTip(Session::child<IconLabel>(Session::rowOf(ann.recipients(), "userId", c.bob.userId), "readState"),
                "recipient-read-tooltip.png");
        showTip(Session::child<IconLabel>(Session::rowOf(ann.versions(), "versionId", "V0"), "readState"),
                "version-read-state-tooltip.png");

        // A DOCX comparison as the document menu opens it.
        auto docx = [](const std::string& paragraphs) {
            const std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                                    paragraphs + "</w:body></w:document>";
            return bx::test::makeZip({{"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
                                      {"word/document.xml", QByteArray::fromStdString(xml)}});
        };
        // The text goes into the XML as it is, so it must not contain characters such as "&" or
        // "<". The space attribute keeps blanks at either end of a run.
        auto para = [](const std::string& text) { return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>"; };
        const PickedFile older = w.file("older.docx", docx(para("Lease agreement between Ann Author and Bob Reader.") +
                                                           para("The monthly rent is 500 euros, payable on the first day of the month.") +
                                                           para("Either party may end the lease with three months notice.")));
        const PickedFile newer = w.file("newer.docx", docx(para("Lease agreement between Ann Author and Bob Reader.") +
                                                           para("The monthly rent is 550 euros, payable on the third day of the month.") +
                                                           para("Either party may end the lease with two months notice.") +
                                                           para("Pets are allowed.")));
        // The comparison is put together by hand because the lease in the fixture is a text file.
        // The records describe D0 and D1 as DOCX, and the paths lead directly to the two files
        // written above.
        DocComparisonInfo info;
        info.oldVersionDocument = TestData::make(DocumentFields{.id = "D0", .caseId = "C1", .versionId = "V0", .name = "lease", .extension = "docx", .status = 1, .size = 1536});
        info.newVersionDocument = TestData::make(DocumentFields{.id = "D1", .caseId = "C1", .versionId = "V1", .name = "lease", .extension = "docx", .status = 2, .size = 1536});
        info.oldVersion = TestData::make(VersionFields{.id = "V0", .caseId = "C1", .author = "Ann Author"});
        info.newVersion = TestData::make(VersionFields{.id = "V1", .caseId = "C1", .author = "Bob Reader", .published = Timestamp::fromMicros(1709700000000000)});
        info.oldFile = older.path;
        info.newFile = newer.path;
        ann.app->pushScreen(new DocCompareScreen(*ann.app, info));
        auto* compare = qobject_cast<DocCompareScreen*>(ann.app->currentScreen());
        // Reading and comparing the files takes a while after the screen has opened, so the
        // picture waits for the result.
        QVERIFY(waitUntil([&] { return compare->state() == CompareScreen::State::Shown; }, 20s));
        QTest::qWait(500);
        QVERIFY(ann.platform->window().grab().save(folder + "/docx-comparison.png"));
    }
};

// Creates the application object and runs the private slots as tests. The generated moc file has
// to be included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(VersionPanelsTest)
#include "VersionPanelsTest.moc"
