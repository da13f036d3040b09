// The actions of the version and document menus and sending, on real dialogs under the
// offscreen platform, with scripted file pickers and against a real local cloud.
#include "WorkspaceDesk.h"

#include "screens/workspace/DocumentMenuActions.h"
#include "screens/workspace/VersionMenuActions.h"
#include "screens/workspace/VersionSending.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using namespace bx;
using namespace bx::test;

namespace {

// The refusal test compares the dialog's message with this text as a whole, so a change to the
// wording in the application, even a comma, has to be made here too.
const QString IdenticalVersion = QStringLiteral(
    "There is nothing new to send. A version needs at least one document and one recipient, and it must add or "
    "update a document or add a recipient.");

// Looks at the mode bits themselves instead of asking whether this process may write, since an
// account with full rights may write to a read-only file as well. 0222 is the write bit of owner,
// group and others: mode 0444 leaves 0 and gives true, 0644 leaves 0200 and gives false. A missing
// path makes stat fail and gives false, so a passing check also shows that the file exists.
bool writeProtected(const QString& path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & 0222) == 0;
}

// A file that cannot be opened reads as empty, the same as a file with no content. Callers compare
// with a text that is not empty, so a missing file fails their comparison without a separate check
// for existence.
QByteArray readFile(const QString& path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

/// Ann's case C1: a sent first version V0 (Ann to Bob) and Ann's draft V1 carried over from
/// it, with Ann's sender record and Bob's carried-over record.
struct CarriedOverDraft
{
    // These are the records as they were when the fixture stored them. They do not follow later
    // changes in the store, so tests read a record again through desk.record() when they want to
    // see what an action did.
    BXCase theCase;
    BXVersion sent, draft;

    // Fills the desk's store and keeps no reference to the desk. Both recipients of V1 are
    // CarriedOver and there is no document yet, so the draft brings nothing new until a test adds
    // a document or recipient that does. Tests choose their outcome through the document status
    // they add: Unchanged or Removed leads to a refusal, Updated or Added gets past it.
    explicit CarriedOverDraft(WorkspaceDesk& desk)
    {
        desk.data.user({.id = "ann", .firstName = "Ann", .lastName = "Author"});
        desk.data.user({.id = "bob", .firstName = "Bob", .lastName = "Reader"});
        theCase = desk.data.caseOf({.id = "C1", .participants = {"ann", "bob"}, .lastVersion = "V0", .locked = true});
        // V0 carries a time 100000000000 microseconds, a little under 28 hours, before that of V1,
        // so the sent version is clearly the older of the two. Keep this order when changing
        // either number.
        sent = desk.data.version({.id = "V0", .caseId = "C1", .author = "Ann Author", .participants = {"ann", "bob"}, .published = Timestamp::fromMicros(1709600000000000)});
        desk.data.recipient({.id = "S0", .caseId = "C1", .versionId = "V0", .userId = "ann", .sender = true, .read = true, .status = RecipientStatus::Added});
        desk.data.recipient({.id = "B0", .caseId = "C1", .versionId = "V0", .userId = "bob", .sender = false, .read = true, .status = RecipientStatus::Added});
        // Only Ann is a participant of the draft, although Bob has a recipient record for it.
        // Being addressed and taking part are kept apart until the version is sent.
        draft = desk.data.version({.id = "V1", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .draft = true, .published = Timestamp::fromMicros(1709700000000000)});
        desk.data.recipient({.id = "S1", .caseId = "C1", .versionId = "V1", .userId = "ann", .sender = true, .read = true, .status = RecipientStatus::CarriedOver});
        desk.data.recipient({.id = "B1", .caseId = "C1", .versionId = "V1", .userId = "bob", .sender = false, .read = true, .status = RecipientStatus::CarriedOver});
    }
};

/// Ann's case C1 with her first draft V1, addressed to Bob, holding the picked file
/// "offer.txt" with `offer` in it.
struct FirstDraft
{
    BXCase theCase;
    BXVersion draft;

    // Unlike CarriedOverDraft this goes through the real import of a picked file, so the document
    // has both a record and a local copy that a send can pack. The import is run to its end here,
    // so the draft is complete when the constructor returns.
    FirstDraft(WorkspaceDesk& desk, const QByteArray& offer)
    {
        desk.data.user({.id = "ann", .firstName = "Ann", .lastName = "Author"});
        desk.data.user({.id = "bob", .firstName = "Bob", .lastName = "Reader"});
        // No lastVersion is set, which marks a case that was never sent, and Bob is not yet among
        // the participants. The sending test relies on this when it expects him there afterwards.
        theCase = desk.data.caseOf({.id = "C1", .participants = {"ann"}, .locked = true});
        draft = desk.data.version({.id = "V1", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .draft = true});
        desk.data.recipient({.id = "S1", .caseId = "C1", .versionId = "V1", .userId = "ann", .sender = true, .read = true, .status = RecipientStatus::Added});
        desk.data.recipient({.id = "B1", .caseId = "C1", .versionId = "V1", .userId = "bob", .sender = false, .read = true, .status = RecipientStatus::Added});
        run(desk.documents.newFilesFromOS({{"offer.txt", desk.sourceFile("offer.txt", offer).path, offer.size()}}, "C1", "V1", desk.appDirectory()));
    }
};

// Starts a send and drives it to its end. Pass closeRefusal as true exactly when a refusal is
// expected: the dialog is then awaited and closed, so that it does not stay open behind the test.
// With false no dialog is looked for, which suits both a successful send and one that fails
// without a message.
VersionSending::Outcome send(WorkspaceDesk& desk, const BXCase& theCase, const BXVersion& version, bool closeRefusal)
{
    // The send is only started here and not yet awaited, because the dialog has to be found and
    // pressed from outside while the desk is still at work.
    Running<VersionSending::Outcome> sending(VersionSending::send(desk.context(), theCase.caseId, version, desk.appDirectory()));
    if (closeRefusal) {
        QDialog* refused = desk.dialog("infoDialog");
        if (!refused)
            qWarning("no refusal shown");
        WorkspaceDesk::press(refused, "okay");
    }
    if (!sending.finish())
        qWarning("the send did not finish");
    // Without a result a default Outcome is returned, so the caller gets a value in either case.
    // The warning above is what tells an unfinished send from one that ended with that outcome.
    return sending.result.value_or(VersionSending::Outcome{});
}

} // namespace

// Every test that needs a store builds its own WorkspaceDesk and fixture, so tests share no
// records and can run alone or in any order. Qt Test pairs a slot with the slot of the same name
// ending in _data and calls it once for each row. Actions that open a dialog are held in a
// Running, so the test can answer the dialog before finishing them; the others are simply run to
// their end.
class WorkspaceActionsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test. Test mode points the standard paths to
    // separate locations, so that nothing here reads or writes the real application data of the
    // person running the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The numbers are record statuses: 1 added, 2 updated, 3 removed, 4 carried over or unchanged.
    // A send is refused without a document, without a recipient besides the sender, or when no
    // document is 1 or 2 and no further recipient is 1. The first row has two added documents but
    // only the sender, so it is refused; the last has only an old document, but its third
    // recipient is new, so it passes.
    void bringsNothingNew_data()
    {
        QTest::addColumn<QList<qint64>>("documents");
        QTest::addColumn<QList<qint64>>("recipients"); // the sender's record first
        QTest::addColumn<bool>("refused");
        QTest::newRow("first draft, documents, no recipient") << QList<qint64>{1, 1} << QList<qint64>{1} << true;
        QTest::newRow("no document at all") << QList<qint64>{} << QList<qint64>{1, 1} << true;
        QTest::newRow("carried over, nothing new") << QList<qint64>{4, 4} << QList<qint64>{4, 4} << true;
        // Taking something out is not news by itself. This row and the next each change a 4 into a
        // 3, in the documents and in the recipients, and both stay refused.
        QTest::newRow("carried over, one removed") << QList<qint64>{4, 3} << QList<qint64>{4, 4} << true;
        QTest::newRow("carried over, recipient removed") << QList<qint64>{4} << QList<qint64>{4, 3} << true;
        QTest::newRow("one added document and a recipient") << QList<qint64>{1} << QList<qint64>{1, 1} << false;
        QTest::newRow("one updated document") << QList<qint64>{4, 2} << QList<qint64>{4, 4} << false;
        QTest::newRow("one added recipient") << QList<qint64>{4} << QList<qint64>{4, 4, 1} << false;
    }
    // Only the status of each record is set, all other fields keep their defaults. The answer
    // therefore has to follow from the statuses and the number of records, not from ids, names or
    // the sender flag.
    void bringsNothingNew()
    {
        QFETCH(QList<qint64>, documents);
        QFETCH(QList<qint64>, recipients);
        QFETCH(bool, refused);
        std::vector<BXVersionDocument> d;
        for (qint64 s : documents) {
            BXVersionDocument document;
            document.status = s;
            d.push_back(document);
        }
        std::vector<BXVersionUser> r;
        for (qint64 s : recipients) {
            BXVersionUser recipient;
            recipient.status = s;
            r.push_back(recipient);
        }
        QCOMPARE(DocumentServices::bringsNothingNew(d, r), refused);
    }

    // The rows reach the refusal in different ways. The first has a new document but nobody to
    // send it to; the other two have a recipient, but all that happened to the documents is
    // nothing or a removal.
    void aRefusedSendStoresNothingAndClearsTheBusyFlag_data()
    {
        QTest::addColumn<bool>("firstDraft");
        QTest::addColumn<bool>("removeADocument");
        QTest::newRow("first draft without recipient") << true << false;
        QTest::newRow("carried-over draft, nothing added") << false << false;
        QTest::newRow("carried-over draft, a document removed") << false << true;
    }
    void aRefusedSendStoresNothingAndClearsTheBusyFlag()
    {
        QFETCH(bool, firstDraft);
        QFETCH(bool, removeADocument);
        WorkspaceDesk desk;
        BXCase theCase;
        BXVersion draft;
        if (firstDraft) {
            desk.data.user({.id = "ann", .firstName = "Ann", .lastName = "Author"});
            theCase = desk.data.caseOf({.id = "C1", .participants = {"ann"}, .locked = true});
            draft = desk.data.version({.id = "V1", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .draft = true});
            desk.data.recipient({.id = "S1", .caseId = "C1", .versionId = "V1", .userId = "ann", .sender = true, .read = true, .status = RecipientStatus::Added});
            // The file is really imported, so the document counts as added. That leaves the
            // missing recipient as the only reason for the refusal in this row.
            run(desk.documents.newFilesFromOS({{"a.txt", desk.sourceFile("a.txt", "a").path, 1}}, "C1", "V1", desk.appDirectory()));
        } else {
            CarriedOverDraft made(desk);
            theCase = made.theCase;
            draft = made.draft;
            desk.data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = "terms", .extension = "txt", .status = DocumentStatus::Unchanged, .origin = "O1", .reference = "Root/C1/V0/O1.txt.encrypted"});
            desk.data.document({.id = "D2", .caseId = "C1", .versionId = "V1", .name = "annex", .extension = "txt", .status = removeADocument ? DocumentStatus::Removed : DocumentStatus::Unchanged, .origin = "O2"});
        }
        // Building the fixture writes to the store too. The record of calls has to be emptied
        // after the setup and before the send, or the check for no writes would count the setup's
        // own.
        desk.faulty.plan().forgetCalls();

        const auto outcome = send(desk, theCase, draft, true);
        QVERIFY(!outcome.sent);
        // Each entry is an id and the new state, so this demands that the flag went on once and
        // off once, in that order. A second switch or a flag left on changes the list and fails.
        QCOMPARE(desk.busyChanges, (QStringList{"V1:1", "V1:0"}));
        QVERIFY(desk.faulty.plan().writes().empty());
        QVERIFY(desk.record<BXVersion>(DBServices::Versions, "V1")->draft);
    }

    // Does not use the send() helper, because that closes the dialog at once and the texts have to
    // be read while it is still open.
    void theRefusalNamesWhy()
    {
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        desk.data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = "terms", .extension = "txt", .status = DocumentStatus::Unchanged});
        Running<VersionSending::Outcome> sending(VersionSending::send(desk.context(), made.theCase.caseId, made.draft, desk.appDirectory()));
        QDialog* refused = desk.dialog("infoDialog");
        QVERIFY(refused);
        QCOMPARE(WorkspaceDesk::text(refused, "title"), QStringLiteral("Operation failed"));
        QCOMPARE(WorkspaceDesk::text(refused, "message"), IdenticalVersion);
        // The busy flag does not wait for the dialog.
        QVERIFY(sending.finish());
        QVERIFY(!desk.uploading.value("V1"));
        WorkspaceDesk::press(refused, "okay");
    }

    // Follows a first draft through a successful send and checks three things together: the
    // returned outcome, the records left in the store, and that all writing took place while the
    // version was marked busy.
    void aDraftWithAnAddedDocumentAndARecipientIsSentUnderItsBusyFlag()
    {
        WorkspaceDesk desk;
        const FirstDraft made(desk, "offer");
        BXCase theCase = made.theCase;
        BXVersion draft = made.draft;

        // What the store had seen when the flag went on and off.
        std::vector<size_t> writesAtChange;
        // The replaced hook has to append to desk.busyChanges itself, since it takes the place of
        // the desk's own. It captures writesAtChange by reference, so that list must be declared
        // before the Running below and thereby outlive it.
        ActionContext context = desk.context();
        context.setUpLoadingState = [&](const QString& id, bool busy) {
            desk.busyChanges << id + (busy ? ":1" : ":0");
            writesAtChange.push_back(desk.faulty.plan().writes().size());
        };
        desk.faulty.plan().forgetCalls();
        Running<VersionSending::Outcome> sending(VersionSending::send(context, theCase.caseId, draft, desk.appDirectory()));
        QVERIFY(sending.finish());

        QVERIFY(sending.result->sent);
        QVERIFY(!sending.result->version.draft);
        // Bob was only a recipient of the draft. Sending is what makes him a participant of the
        // case.
        QCOMPARE(sending.result->theCase.participants, (QStringList{"ann", "bob"}));
        QCOMPARE(desk.busyChanges, (QStringList{"V1:1", "V1:0"}));
        // The two counts enclose the work. Zero writes at the first change means the flag was on
        // before anything was stored, and a last count equal to the total means nothing was stored
        // after it went off. With seven writes the counts must be 0 and 7; one more write after
        // the flag would make the total 8 and fail.
        QCOMPARE(writesAtChange.front(), size_t(0));
        QCOMPARE(writesAtChange.back(), desk.faulty.plan().writes().size());
        QVERIFY(!desk.record<BXVersion>(DBServices::Versions, "V1")->draft);
        QVERIFY(!desk.record<BXCase>(DBServices::Cases, "C1")->locked);
        // Bob's record was marked as read while the version was a draft. Sending has to turn it to
        // unread, so that the version is new to him.
        QCOMPARE(desk.record<BXVersionUser>(DBServices::VersionUsers, "B1")->read, false);
    }

    // Covers a send that passes the check for something new and breaks down later. It must end
    // like a refusal, with the draft kept and the flag off, but it leaves its trace in the log and
    // not in a dialog.
    void aFailedSendLeavesTheDraftAndClearsTheBusyFlag()
    {
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        // Updated is what gets this draft past the refusal: one document with status 2 and two
        // recipients with status 4 count as something new. With Unchanged the test would end in
        // the refusal dialog and never reach the packing.
        desk.data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = "terms", .extension = "txt", .status = DocumentStatus::Updated, .origin = "O1"});
        // No local copy of the updated document: packing it fails.
        const auto outcome = send(desk, made.theCase, made.draft, false);
        QVERIFY(!outcome.sent);
        QCOMPARE(desk.busyChanges, (QStringList{"V1:1", "V1:0"}));
        QVERIFY(desk.record<BXVersion>(DBServices::Versions, "V1")->draft);
        QVERIFY(!desk.app->findChild<QDialog*>("infoDialog"));
        QVERIFY(desk.logLines().join('\n').contains("sendVersion failed with Error: "));
    }

    // One picked file that fails must not cost the user the others. Of two picked files one has
    // vanished, and the test expects one stored document and one message.
    void addDocumentsTakesThePickedFilesAndLeavesOutOneGoneSince()
    {
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        const PickedFile kept = desk.sourceFile("offer.final.docx", "offer");
        const PickedFile gone = desk.sourceFile("gone.txt", "gone");
        // Removed only after the PickedFile was made, so the picker still hands out a path and
        // size for it. This plays a file that disappears between picking and importing.
        QFile::remove(gone.path);
        // Each picker call takes one answer from the queue. Only one is put in, so the second
        // addDocuments call below finds none and behaves as cancelled.
        desk.platform->filePicker.filesAnswers.enqueue({kept, gone});

        run(VersionMenuActions::addDocuments(desk.context(), made.draft, "C1", desk.appDirectory()));

        QCOMPARE(desk.platform->filePicker.titles, QStringList{"Add documents to the version of Ann Author"});
        const auto documents = desk.recordsWhere<BXVersionDocument>(DBServices::VersionDocuments, "versionId", "V1");
        QCOMPARE(documents.size(), size_t(1));
        // Only the part after the last point is taken as the extension, so offer.final.docx keeps
        // offer.final as its name.
        QCOMPARE(documents[0].name, QStringLiteral("offer.final"));
        QCOMPARE(documents[0].status, DocumentStatus::Added);
        QVERIFY(writeProtected(desk.localCopy(documents[0])));
        QCOMPARE(desk.platform->messages.shown.size(), 1);
        QCOMPARE(desk.platform->messages.shown[0].text, QStringLiteral("Operation failed"));

        // A cancelled picker changes nothing.
        run(VersionMenuActions::addDocuments(desk.context(), made.draft, "C1", desk.appDirectory()));
        QCOMPARE(desk.recordsWhere<BXVersionDocument>(DBServices::VersionDocuments, "versionId", "V1").size(), size_t(1));
    }

    // The draft gets an old note in memory only, so the stored note can come only from the
    // dialog's answer. The answer holds a line break, which must come back unchanged.
    void attachNoteStoresTheAnswer()
    {
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        made.draft.note = "old note";
        Running<void> attaching(VersionMenuActions::attachNote(desk.context(), made.draft));
        QDialog* editor = desk.dialog("inputVersionName");
        QVERIFY(editor);
        WorkspaceDesk::answer(editor, "Please check\nclause 4");
        QVERIFY(attaching.finish());
        QCOMPARE(desk.record<BXVersion>(DBServices::Versions, "V1")->note, QStringLiteral("Please check\nclause 4"));
    }

    // The rows count on each built user having an address made of the id and example.com, which is
    // why none is given when the users are created. The expected lists hold every recipient of V1,
    // so an unwanted second record for the same person would show as an extra entry.
    void addRecipient_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirmGuest");
        QTest::addColumn<bool>("guestHook");
        QTest::addColumn<QStringList>("recipientsAfter"); // "user:status" of V1, sorted
        QTest::addColumn<QString>("message");
        // The starting point for all rows: Ann and Bob carried over with status 4, Cem removed
        // with status 3. Rows in which nothing may change expect exactly this list.
        const QStringList before{"ann:4", "bob:4", "cem:3"};
        QTest::newRow("user found by address, blanks and capitals")
            << "  Dan@Example.com " << false << false << QStringList{"ann:4", "bob:4", "cem:3", "dan:1"} << "";
        // Cem's existing record is used again. His entry goes from cem:3 to cem:1 and the list
        // stays at three entries.
        QTest::newRow("a removed recipient is restored")
            << "cem@example.com" << false << false << QStringList{"ann:4", "bob:4", "cem:1"} << "";
        QTest::newRow("an existing recipient adds nothing") << "bob@example.com" << false << false << before << "";
        QTest::newRow("the sender adds nothing") << "ann@example.com" << false << false << before << "";
        QTest::newRow("unknown address, guest declined") << "new@example.com" << false << false << before << "";
        // The user agrees to the guest account, but the context has no createGuest hook. The
        // action has to say so and leave the recipients as they were.
        QTest::newRow("unknown address, guest cannot be created here")
            << "new@example.com" << true << false << before << "The guest account could not be created. Please try again.";
        QTest::newRow("unknown address, guest created")
            << "new@example.com" << true << true << QStringList{"ann:4", "bob:4", "cem:3", "new:1"} << "";
    }
    // Walks through the dialogs as a user would: type an address, then confirm or decline a guest
    // account if the address is unknown. Afterwards the stored recipients, the message and the
    // remembered users are compared with the row.
    void addRecipient()
    {
        QFETCH(QString, typed);
        QFETCH(bool, confirmGuest);
        QFETCH(bool, guestHook);
        QFETCH(QStringList, recipientsAfter);
        QFETCH(QString, message);
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        desk.data.user({.id = "cem", .firstName = "Cem", .lastName = "Removed"});
        desk.data.user({.id = "dan", .firstName = "Dan", .lastName = "Found"});
        desk.data.recipient({.id = "C1R", .caseId = "C1", .versionId = "V1", .userId = "cem", .sender = false, .read = true, .status = RecipientStatus::Removed, .orgStatus = RecipientStatus::Added});
        ActionContext context = desk.context();
        if (guestHook)
            context.createGuest = [&desk](QString email) -> QCoro::Task<bool> {
                desk.data.user({.id = "new", .firstName = "New", .lastName = "Guest", .email = email});
                co_return true;
            };
        // Only Ann and Bob are handed over as known. Dan and Cem are left out on purpose, so they
        // have to be found in the store.
        const std::vector<BXUser> known{*desk.record<BXUser>(DBServices::Users, "ann"),
                                        *desk.record<BXUser>(DBServices::Users, "bob")};

        Running<void> adding(VersionMenuActions::addRecipient(context, made.draft, "C1", known, {}));
        QDialog* asking = desk.dialog("inputDialog");
        QVERIFY(asking);
        QCOMPARE(WorkspaceDesk::text(asking, "title"), QStringLiteral("Add recipient"));
        WorkspaceDesk::answer(asking, typed);
        // The question about a guest appears only for an address that belongs to nobody. For the
        // other rows waiting for this dialog would fail the test.
        if (typed.contains("new@")) {
            QDialog* confirm = desk.dialog("confirmationDialog");
            QVERIFY(confirm);
            QCOMPARE(WorkspaceDesk::text(confirm, "message"),
                     QStringLiteral("No user has this email address. Would you like to create a guest account for this person?"));
            WorkspaceDesk::press(confirm, confirmGuest ? "confirm" : "cancel");
        }
        QVERIFY(adding.finish());

        QStringList after;
        for (const auto& r : desk.recordsWhere<BXVersionUser>(DBServices::VersionUsers, "versionId", "V1")) {
            after << r.userId + ":" + QString::number(r.status);
            // A newly added recipient is stored as read and not as sender, since the version is
            // still a draft. Cem is left out because his is a restored record, not a new one.
            if (r.status == RecipientStatus::Added && r.userId != "cem")
                QVERIFY(r.read && !r.sender);
        }
        after.sort();
        QCOMPARE(after, recipientsAfter);
        QCOMPARE(desk.platform->messages.shown.isEmpty() ? QString() : desk.platform->messages.shown[0].text, message);
        // The starting list has three entries, so a fourth means that a new person was added, and
        // only then is one user remembered. Restoring Cem leaves three entries and remembers
        // nobody.
        const bool added = recipientsAfter.size() > 3;
        QCOMPARE(desk.remembered.size(), size_t(added ? 1 : 0));
    }

    void deleteVersion_data()
    {
        QTest::addColumn<bool>("everSent");
        QTest::newRow("draft of a never-sent case deletes the case") << false;
        QTest::newRow("draft after a sent version deletes the version") << true;
    }
    // What deleting a draft removes depends on whether the case was ever sent. With V0 behind it
    // only the draft goes and V0 stays; with no sent version the case would be left empty, so it
    // goes as well.
    void deleteVersion()
    {
        QFETCH(bool, everSent);
        WorkspaceDesk desk;
        BXCase theCase;
        BXVersion draft;
        if (everSent) {
            CarriedOverDraft made(desk);
            theCase = made.theCase;
            draft = made.draft;
        } else {
            desk.data.user({.id = "ann", .firstName = "Ann", .lastName = "Author"});
            theCase = desk.data.caseOf({.id = "C1", .participants = {"ann"}, .locked = true});
            draft = desk.data.version({.id = "V1", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .draft = true});
            desk.data.recipient({.id = "S1", .caseId = "C1", .versionId = "V1", .userId = "ann", .sender = true, .read = true, .status = RecipientStatus::Added});
        }
        run(VersionMenuActions::deleteVersion(desk.context(), theCase.caseId, draft, desk.appDirectory()));
        QVERIFY(!desk.record<BXVersion>(DBServices::Versions, "V1"));
        // One comparison serves both rows: the case must still exist exactly when it was sent
        // before.
        QCOMPARE(desk.record<BXCase>(DBServices::Cases, "C1").has_value(), everSent);
        if (everSent) {
            QVERIFY(desk.record<BXVersion>(DBServices::Versions, "V0"));
        }
    }
    void sendAndDeleteChangeNothingWhenTheCaseCannotBeRead_data()
    {
        QTest::addColumn<bool>("sending");
        QTest::newRow("send") << true;
        QTest::newRow("delete") << false;
    }
    void sendAndDeleteChangeNothingWhenTheCaseCannotBeRead()
    {
        // Both decide on the case's stored record (its participants, whether it was ever sent):
        // without it they must not guess from a copy.
        QFETCH(bool, sending);
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        // An added document gives the send something new to bring. It would otherwise be refused
        // for that reason, with another message than the one expected below.
        desk.data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = "terms", .extension = "txt", .status = DocumentStatus::Added});
        // The fault covers only reading from Cases. Reading versions still works, and the last
        // check of this test needs that. It is set after the fixture is stored, so the setup is
        // not affected.
        desk.faulty.fail(Fault(StoreOp::Get, DBServices::Cases));
        desk.faulty.plan().forgetCalls();
        // The lambda turns the send, which returns an Outcome, into a task without a result, so
        // that both branches have the same type. It captures nothing and takes the desk and the
        // version as parameters: the lambda object is gone at the end of this statement, while
        // parameters stay with the coroutine.
        Running<void> acting(sending ? [](WorkspaceDesk& d, BXVersion v) -> QCoro::Task<> {
            QCoro::Task<VersionSending::Outcome> running = VersionSending::send(d.context(), "C1", v, d.appDirectory());
            const VersionSending::Outcome outcome = co_await running;
            if (outcome.sent)
                qWarning("sent without a readable case");
        }(desk, made.draft)
                                     : VersionMenuActions::deleteVersion(desk.context(), "C1", made.draft, desk.appDirectory()));
        QDialog* told = desk.dialog("infoDialog");
        QVERIFY(told);
        QCOMPARE(WorkspaceDesk::text(told, "message"), QStringLiteral("Operation failed"));
        WorkspaceDesk::press(told, "okay");
        QVERIFY(acting.finish());
        QVERIFY(desk.faulty.plan().writes().empty());
        QVERIFY(desk.record<BXVersion>(DBServices::Versions, "V1")->draft);
    }

    // Plays two machines with one desk. Ann's send uploads the document, then Bob opens it from an
    // empty folder, which forces a download. Opening it again must find the copy and do without
    // the store altogether.
    void openFetchesOnceAndThenStaysOffTheStore()
    {
        WorkspaceDesk desk;
        // Ann sends a first version with one document; Bob opens it on his own machine.
        const FirstDraft made(desk, "the offer");
        BXCase theCase = made.theCase;
        BXVersion draft = made.draft;
        QVERIFY(send(desk, theCase, draft, false).sent);
        // Read after the send, so that it is the record as the send left it. Opening works from
        // this record, and one taken before the send would not show what sending stored in it.
        const BXVersionDocument d = desk.recordsWhere<BXVersionDocument>(DBServices::VersionDocuments, "versionId", "V1")[0];

        QTemporaryDir bobsFolder;
        // Local copies lie under folder, case, version, and are named by the document's id and
        // extension, not by its display name. Writing the path out here pins that layout.
        const QString bobsCopy = bobsFolder.path() + "/C1/V1/" + d.versionDocumentId + ".txt";
        desk.faulty.plan().forgetCalls();
        desk.busyChanges.clear();
        run(DocumentMenuActions::open(desk.context(), d, "C1", "V1", bobsFolder.path()));
        QCOMPARE(desk.platform->fileOpener.opened, QStringList{bobsCopy});
        QCOMPARE(readFile(bobsCopy), QByteArray("the offer"));
        QVERIFY(writeProtected(bobsCopy));
        QCOMPARE(desk.faulty.plan().callsOf(test::StoreOp::Download).size(), size_t(1));
        // Opening marks the document as busy and not the version, so the id in the list is the
        // document's.
        QCOMPARE(desk.busyChanges, (QStringList{d.versionDocumentId + ":1", d.versionDocumentId + ":0"}));

        // The second time the local copy is opened as it stands.
        desk.faulty.plan().forgetCalls();
        run(DocumentMenuActions::open(desk.context(), d, "C1", "V1", bobsFolder.path()));
        QCOMPARE(desk.platform->fileOpener.opened.size(), 2);
        // Stricter than counting downloads: not even a read of a record is allowed the second
        // time. The list of opened files has grown to two all the same, so the file really was
        // opened again.
        QVERIFY(desk.faulty.plan().calls().empty());
    }

    void openingWriteProtectsACopyPlacedWritable()
    {
        // Whoever placed it (an earlier export, another tool), the copy opened is read-only.
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        const auto d = desk.data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = "terms", .extension = "txt", .status = DocumentStatus::Unchanged});
        const QString copy = desk.writeLocalCopy(d, "content");
        // Makes the copy writable explicitly, so the starting point does not depend on the
        // permissions writeLocalCopy leaves.
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        run(DocumentMenuActions::open(desk.context(), d, "C1", "V1", desk.appDirectory()));
        QCOMPARE(desk.platform->fileOpener.opened, QStringList{copy});
        QCOMPARE(QFileInfo(copy).permissions() & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions{});
    }

    // The rows fail in different places: no reference at all, a reference with no object behind
    // it, a storage that does not answer, and a reference whose path climbs upwards. The second
    // and third share the same reference, so only the injected fault tells them apart. All must
    // end alike for the user.
    void aFailedDownloadOpensNothingAndClearsTheBusyFlag_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("storageFails");
        QTest::newRow("never uploaded") << "-" << false;
        QTest::newRow("no object") << "Root/C1/V1/D1.txt.encrypted" << false;
        QTest::newRow("storage unavailable") << "Root/C1/V1/D1.txt.encrypted" << true;
        QTest::newRow("reference of a faulty peer") << "Root/../../etc/passwd" << false;
    }
    void aFailedDownloadOpensNothingAndClearsTheBusyFlag()
    {
        QFETCH(QString, reference);
        QFETCH(bool, storageFails);
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        const auto d = desk.data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = "terms", .extension = "txt", .status = DocumentStatus::Unchanged, .origin = "D1", .reference = reference});
        if (storageFails)
            desk.faulty.fail(test::Fault(test::StoreOp::Download));
        run(DocumentMenuActions::open(desk.context(), d, "C1", "V1", desk.appDirectory()));
        QVERIFY(desk.platform->fileOpener.opened.isEmpty());
        // The failed download must not leave a file under the local name. The next opening would
        // take it for the finished copy and never fetch the document.
        QVERIFY(!QFileInfo::exists(desk.localCopy(d)));
        QCOMPARE(desk.busyChanges, (QStringList{"D1:1", "D1:0"}));
        QVERIFY(desk.logLines().join('\n').contains("downloadFile failed with Error: "));
    }

    // Each separator in the name becomes an underscore and the extension is added after it:
    // ../../.bashrc with txt has two slashes and ends as .._.._.bashrc.txt. An extension of "-"
    // stands for none, so README gets no point. A name of points only cannot name a file, so the
    // document's id takes its place.
    void exportNamesTheCopyByASafeDisplayName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("exported");
        QTest::newRow("plain") << "offer" << "docx" << "offer.docx";
        QTest::newRow("no extension") << "README" << "-" << "README";
        QTest::newRow("separators") << "../../.bashrc" << "txt" << ".._.._.bashrc.txt";
        QTest::newRow("backslash") << "a\\b" << "txt" << "a_b.txt";
        QTest::newRow("only points") << ".." << "-" << "D1";
    }
    void exportNamesTheCopyByASafeDisplayName()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFETCH(QString, exported);
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        const auto d = desk.data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = name, .extension = extension, .status = DocumentStatus::Added});
        desk.writeLocalCopy(d, "content");
        QTemporaryDir target;
        // The picked folder is a subfolder of the temporary one. A name that still climbed upwards
        // would put the file outside of it, and the listing below would come out empty.
        desk.platform->filePicker.folderAnswers.enqueue(target.path() + "/out");
        QDir().mkpath(target.path() + "/out");

        run(DocumentMenuActions::exportCopy(desk.context(), d, "C1", "V1", desk.appDirectory()));
        QCOMPARE(desk.platform->filePicker.titles, QStringList{"Pick a folder"});
        // Hidden files are listed too, because a name such as .._.._.bashrc.txt begins with a
        // point and would otherwise be missing. Comparing the whole listing also shows that
        // nothing else was written.
        QCOMPARE(QDir(target.path() + "/out").entryList(QDir::Files | QDir::Hidden), QStringList{exported});
        QCOMPARE(readFile(target.path() + "/out/" + exported), QByteArray("content"));
        QCOMPARE(desk.platform->messages.shown.last().text, QStringLiteral("Document exported"));
    }

    // Runs the export twice on a document without a local copy. The first time no folder answer is
    // queued, which counts as cancelling; the second time there is a folder but the document has
    // no object to fetch. The two must end in different messages.
    void exportFetchesAMissingCopyAndReportsCancelAndFailure()
    {
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        const auto d = desk.data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = "terms", .extension = "txt", .status = DocumentStatus::Unchanged, .origin = "D1"});
        // Cancelled.
        run(DocumentMenuActions::exportCopy(desk.context(), d, "C1", "V1", desk.appDirectory()));
        QCOMPARE(desk.platform->messages.shown.last().text, QStringLiteral("Export cancelled"));
        // No local copy and nothing to fetch: told, nothing written.
        QTemporaryDir target;
        desk.platform->filePicker.folderAnswers.enqueue(target.path());
        run(DocumentMenuActions::exportCopy(desk.context(), d, "C1", "V1", desk.appDirectory()));
        QCOMPARE(desk.platform->messages.shown.last().text, QStringLiteral("Operation failed"));
        // Also rules out an empty or half-written file left behind by the failed export.
        QVERIFY(QDir(target.path()).isEmpty());
    }

    void exportAsksBeforeReplacingAFile_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("message");
        QTest::newRow("cancelled") << "cancel" << false << QByteArray("mine") << "Export cancelled";
        QTest::newRow("confirmed") << "confirm" << false << QByteArray("content") << "Document exported";
        QTest::newRow("confirmed over a read-only file") << "confirm" << true << QByteArray("content") << "Document exported";
    }
    // A file of the same name already lies in the chosen folder, and its content tells the result:
    // "mine" means it was left alone, "content" means it was replaced.
    void exportAsksBeforeReplacingAFile()
    {
        QFETCH(QString, answer);
        QFETCH(bool, readOnly);
        QFETCH(QByteArray, after);
        QFETCH(QString, message);
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        const auto d = desk.data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = "terms", .extension = "txt", .status = DocumentStatus::Added});
        desk.writeLocalCopy(d, "content");
        QTemporaryDir target;
        const QString mine = target.path() + "/terms.txt";
        QFile file(mine);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mine");
        file.close();
        if (readOnly)
            QFile::setPermissions(mine, QFileDevice::ReadOwner);
        desk.platform->filePicker.folderAnswers.enqueue(target.path());

        Running<void> exporting(DocumentMenuActions::exportCopy(desk.context(), d, "C1", "V1", desk.appDirectory()));
        QDialog* asking = desk.dialog("confirmationDialog");
        QVERIFY(asking);
        QCOMPARE(WorkspaceDesk::text(asking, "message"),
                 QStringLiteral("A file named \"terms.txt\" already exists in this folder. Do you want to replace it?"));
        // A picture for the record, under Xvfb: BRIXEL_SCREENSHOTS=<folder> QT_QPA_PLATFORM=xcb.
        if (const QString pictures = qEnvironmentVariable("BRIXEL_SCREENSHOTS"); !pictures.isEmpty() && !readOnly) {
            QDir().mkpath(pictures);
            QTest::qWait(300);
            QVERIFY(asking->window()->grab().save(pictures + "/replace-exported-file-" + answer + ".png"));
        }
        // The row's answer is also the name of the button, so the same word picks the button here
        // and the picture's file name above.
        WorkspaceDesk::press(asking, answer.toLatin1().constData());
        QVERIFY(exporting.finish());

        QCOMPARE(readFile(mine), after);
        QCOMPARE(desk.platform->messages.shown.last().text, message);
        // The folder must hold this one file whatever was answered. A helper file left over from
        // the replacement, hidden or not, would show up here.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"terms.txt"});
        // In the read-only row this shows that the replacement does not take over the permissions
        // of the file it replaced.
        if (answer == "confirm")
            QVERIFY(QFileInfo(mine).isWritable());
    }

    // Takes one document through a full round: replaced by a newer file, removed, and brought
    // back. The stored status is checked after each step.
    void updateOffersOnlyTheDocumentsExtension()
    {
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        const auto d = desk.data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = "terms", .extension = "txt", .status = DocumentStatus::Unchanged});
        desk.writeLocalCopy(d, "old");
        desk.platform->filePicker.fileAnswers.enqueue(desk.sourceFile("terms-v2.txt", "new terms"));
        run(DocumentMenuActions::update(desk.context(), d, "C1", "V1", desk.appDirectory()));
        // The two blanks before the file name belong to the expected title.
        QCOMPARE(desk.platform->filePicker.titles, QStringList{"Select the newer file for  terms.txt"});
        QCOMPARE(desk.record<BXVersionDocument>(DBServices::VersionDocuments, "D1")->status, DocumentStatus::Updated);
        QCOMPARE(readFile(desk.localCopy(d)), QByteArray("new terms"));

        // The record is read again before each toggle. The action decides by the status it is
        // handed, and the local variable d still holds the one from before the update.
        run(DocumentMenuActions::toggleRemoved(desk.context(), *desk.record<BXVersionDocument>(DBServices::VersionDocuments, "D1")));
        QCOMPARE(desk.record<BXVersionDocument>(DBServices::VersionDocuments, "D1")->status, DocumentStatus::Removed);
        run(DocumentMenuActions::toggleRemoved(desk.context(), *desk.record<BXVersionDocument>(DBServices::VersionDocuments, "D1")));
        // Bringing the document back ends at Unchanged, the status it had at the start, and not at
        // Updated, which it had just before the removal.
        QCOMPARE(desk.record<BXVersionDocument>(DBServices::VersionDocuments, "D1")->status, DocumentStatus::Unchanged);
    }

    // A filter may tell capitals apart, so the document's own spelling is offered first and the
    // other one after it. The picked files use the other spelling to show that it is accepted. A
    // document without an extension gets an empty list, which means no filter.
    void updateOffersAFilterThatMatchesTheDocument_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("picked");
        QTest::newRow("lower case") << "txt" << QStringList{"txt", "TXT"} << "terms-v2.TXT";
        QTest::newRow("capitals") << "PDF" << QStringList{"PDF", "pdf"} << "terms-v2.pdf";
        QTest::newRow("no extension") << "-" << QStringList{} << "terms-v2";
    }
    void updateOffersAFilterThatMatchesTheDocument()
    {
        QFETCH(QString, extension);
        QFETCH(QStringList, offered);
        QFETCH(QString, picked);
        WorkspaceDesk desk;
        CarriedOverDraft made(desk);
        const auto d = desk.data.document({.id = "D1", .caseId = "C1", .versionId = "V1", .name = "terms", .extension = extension, .status = DocumentStatus::Unchanged});
        desk.writeLocalCopy(d, "old");
        desk.platform->filePicker.fileAnswers.enqueue(desk.sourceFile(picked, "new terms"));
        run(DocumentMenuActions::update(desk.context(), d, "C1", "V1", desk.appDirectory()));
        // The outer list has one entry for each time the picker was opened, so this also shows
        // that it was opened just once.
        QCOMPARE(desk.platform->filePicker.extensions, QList<QStringList>{offered});
        // The replacement stands under the document's own local name, where the send looks.
        QCOMPARE(readFile(desk.localCopy(d)), QByteArray("new terms"));
        // A replacement stored under the picked file's spelling would lie as D1.TXT beside D1.txt.
        // The pattern finds both where the file system tells capitals apart, so the listing must
        // hold exactly the document's own file name.
        QCOMPARE(QDir(QFileInfo(desk.localCopy(d)).path()).entryList({"D1*"}, QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(desk.localCopy(d)).fileName()});
    }

    // Both conditions have to hold: the status is Updated and the extension is one of the six,
    // spelled in lower case. The capitals row differs from the accepted pdf row in spelling only
    // and is not comparable.
    void isComparable_data()
    {
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("comparable");
        for (const char* e : {"txt", "csv", "xls", "xlsx", "pdf", "docx"})
            QTest::addRow("updated %s", e) << DocumentStatus::Updated << QString(e) << true;
        QTest::newRow("unchanged docx") << DocumentStatus::Unchanged << "docx" << false;
        QTest::newRow("added docx") << DocumentStatus::Added << "docx" << false;
        QTest::newRow("capitals") << DocumentStatus::Updated << "PDF" << false;
        QTest::newRow("other type") << DocumentStatus::Updated << "odt" << false;
    }
    void isComparable()
    {
        QFETCH(qint64, status);
        QFETCH(QString, extension);
        QFETCH(bool, comparable);
        BXVersionDocument document;
        document.extension = extension;
        document.status = status;
        QCOMPARE(DocumentMenuActions::isComparable(document), comparable);
    }

    // The screen is passed as an int because a test column needs a type known to Qt's meta-type
    // system. PDF has no row here, since it needs a conversion first and has its own test.
    void compareFindsTheNearestEarlierCopyByOrigin_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<int>("screen");
        QTest::newRow("docx") << "docx" << int(DocumentMenuActions::Screen::Doc);
        QTest::newRow("xlsx") << "xlsx" << int(DocumentMenuActions::Screen::Excel);
        QTest::newRow("xls") << "xls" << int(DocumentMenuActions::Screen::Excel);
        QTest::newRow("csv") << "csv" << int(DocumentMenuActions::Screen::Csv);
        QTest::newRow("txt") << "txt" << int(DocumentMenuActions::Screen::Txt);
    }
    // The search goes back from V3 along the document's origin. F2 in V2 has the right origin but
    // is removed there, so it is passed over; F1 in V1 is the origin itself and is taken. W1 lies
    // in the same version but has nothing to do with F1 and must not be chosen.
    void compareFindsTheNearestEarlierCopyByOrigin()
    {
        QFETCH(QString, extension);
        QFETCH(int, screen);
        WorkspaceDesk desk;
        desk.data.user({.id = "ann", .firstName = "Ann", .lastName = "Author"});
        desk.data.caseOf({.id = "C1", .participants = {"ann"}, .lastVersion = "V3"});
        // V1 brought the file in, V2 removed it, V3 (newest) replaced it; W is another file.
        desk.data.version({.id = "V1", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .published = Timestamp::fromMicros(1709100000000000)});
        desk.data.version({.id = "V2", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .published = Timestamp::fromMicros(1709200000000000)});
        const auto v3 = desk.data.version({.id = "V3", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .published = Timestamp::fromMicros(1709300000000000)});
        desk.data.document({.id = "W1", .caseId = "C1", .versionId = "V1", .name = "other", .extension = extension, .status = DocumentStatus::Added});
        const auto first = desk.data.document({.id = "F1", .caseId = "C1", .versionId = "V1", .name = "file", .extension = extension, .status = DocumentStatus::Added});
        // Both copies that will be compared are already on the disk, so the test is about finding
        // the right ones and not about fetching them. F2 gets none, as it must not be chosen.
        desk.writeLocalCopy(first, "first");
        desk.data.document({.id = "F2", .caseId = "C1", .versionId = "V2", .name = "file", .extension = extension, .status = DocumentStatus::Removed, .origin = "F1"});
        const auto latest = desk.data.document({.id = "F3", .caseId = "C1", .versionId = "V3", .name = "file", .extension = extension, .status = DocumentStatus::Updated, .origin = "F1"});
        desk.writeLocalCopy(latest, "latest");

        auto found = await(DocumentMenuActions::prepareComparison(desk.context(), latest, v3, "C1", desk.appDirectory()));
        QVERIFY(found);
        QCOMPARE(int(found->screen), screen);
        QCOMPARE(found->oldVersionDocument.versionDocumentId, QStringLiteral("F1"));
        QCOMPARE(found->oldVersion.versionId, QStringLiteral("V1"));
        QCOMPARE(found->newVersion, v3);
        QCOMPARE(found->newVersionDocument, latest);
        QCOMPARE(found->oldFile, desk.localCopy(first));
        QCOMPARE(found->newFile, desk.localCopy(latest));
        QVERIFY(desk.busyChanges.isEmpty()); // only PDF conversions are busy
    }

    void compareWithListsEveryEarlierSentCopyNewestFirst()
    {
        WorkspaceDesk desk;
        desk.data.user({.id = "ann", .firstName = "Ann", .lastName = "Author"});
        desk.data.caseOf({.id = "C1", .participants = {"ann"}, .lastVersion = "V4"});
        // V1 brought the file in, V2 changed it, V3 removed it, V4 (looked at) brought it back;
        // W1 is another file of the same name.
        const auto v1 = desk.data.version({.id = "V1", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .published = Timestamp::fromMicros(1709100000000000)});
        const auto v2 = desk.data.version({.id = "V2", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .published = Timestamp::fromMicros(1709200000000000)});
        desk.data.version({.id = "V3", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .published = Timestamp::fromMicros(1709300000000000)});
        const auto v4 = desk.data.version({.id = "V4", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .published = Timestamp::fromMicros(1709400000000000)});
        // Has the same name, extension and version as F1 but no link to it. A search by name would
        // list it; only a search by origin leaves it out.
        desk.data.document({.id = "W1", .caseId = "C1", .versionId = "V1", .name = "file", .extension = "txt", .status = DocumentStatus::Added});
        const auto first = desk.data.document({.id = "F1", .caseId = "C1", .versionId = "V1", .name = "file", .extension = "txt", .status = DocumentStatus::Added});
        desk.writeLocalCopy(first, "first");
        desk.data.document({.id = "F2", .caseId = "C1", .versionId = "V2", .name = "file", .extension = "txt", .status = DocumentStatus::Updated, .origin = "F1"});
        desk.data.document({.id = "F3", .caseId = "C1", .versionId = "V3", .name = "file", .extension = "txt", .status = DocumentStatus::Removed, .origin = "F1"});
        const auto latest = desk.data.document({.id = "F4", .caseId = "C1", .versionId = "V4", .name = "file", .extension = "txt", .status = DocumentStatus::Updated, .origin = "F1"});
        desk.writeLocalCopy(latest, "latest");

        const auto copies = await(DocumentMenuActions::earlierCopies(desk.context(), latest, v4, "C1"));
        QStringList listed;
        for (const auto& copy : copies)
            listed << copy.version.versionId + "/" + copy.document.versionDocumentId;
        // Of the four versions V4 is the one looked at and V3 holds the file as removed, which
        // leaves V2 and V1, the newer first. The order matters, because the test takes the nearest
        // copy from the front and the oldest from the back.
        QCOMPARE(listed, (QStringList{"V2/F2", "V1/F1"}));
        // Looked at from V2, only V1 is earlier.
        QCOMPARE(await(DocumentMenuActions::earlierCopies(desk.context(), copies.front().document, v2, "C1")).size(), std::size_t(1));

        // Picking the oldest compares with it, not with the nearest.
        auto found = await(DocumentMenuActions::prepareComparisonWith(desk.context(), latest, v4, copies.back(), "C1", desk.appDirectory()));
        QVERIFY(found);
        QCOMPARE(found->oldVersion, v1);
        QCOMPARE(found->oldVersionDocument.versionDocumentId, QStringLiteral("F1"));
        QCOMPARE(found->oldFile, desk.localCopy(first));
        QCOMPARE(found->newFile, desk.localCopy(latest));
    }

    // The one earlier record is a removal, so there is nothing to compare with. The result is
    // empty and no dialog appears: having no earlier copy is not treated as a failure.
    void compareWithoutAnEarlierCopyDoesNothing()
    {
        WorkspaceDesk desk;
        desk.data.user({.id = "ann", .firstName = "Ann", .lastName = "Author"});
        desk.data.caseOf({.id = "C1", .participants = {"ann"}, .lastVersion = "V2"});
        desk.data.version({.id = "V1", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .published = Timestamp::fromMicros(1709100000000000)});
        const auto v2 = desk.data.version({.id = "V2", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .published = Timestamp::fromMicros(1709200000000000)});
        desk.data.document({.id = "F1", .caseId = "C1", .versionId = "V1", .name = "file", .extension = "txt", .status = DocumentStatus::Removed});
        const auto latest = desk.data.document({.id = "F2", .caseId = "C1", .versionId = "V2", .name = "file", .extension = "txt", .status = DocumentStatus::Updated, .origin = "F1"});
        auto found = await(DocumentMenuActions::prepareComparison(desk.context(), latest, v2, "C1", desk.appDirectory()));
        QVERIFY(!found);
        QVERIFY(!desk.app->findChild<QDialog*>("infoDialog"));
    }

    // Compares the same two PDF documents three times and counts the conversions. The first
    // attempt converts P1 and fails on P2, the second needs only P2, the third needs none, so the
    // count goes 2, 3, 3.
    void comparingAPdfTwiceConvertsNothingTheSecondTime()
    {
        WorkspaceDesk desk;
        desk.data.user({.id = "ann", .firstName = "Ann", .lastName = "Author"});
        desk.data.caseOf({.id = "C1", .participants = {"ann"}, .lastVersion = "V2"});
        desk.data.version({.id = "V1", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .published = Timestamp::fromMicros(1709100000000000)});
        const auto v2 = desk.data.version({.id = "V2", .caseId = "C1", .author = "Ann Author", .participants = {"ann"}, .published = Timestamp::fromMicros(1709200000000000)});
        desk.writeLocalCopy(desk.data.document({.id = "P1", .caseId = "C1", .versionId = "V1", .name = "scan", .extension = "pdf", .status = DocumentStatus::Added}), "%PDF old");
        const auto latest = desk.data.document({.id = "P2", .caseId = "C1", .versionId = "V2", .name = "scan", .extension = "pdf", .status = DocumentStatus::Updated, .origin = "P1"});
        desk.writeLocalCopy(latest, "%PDF new");

        QStringList conversions;
        bool failNext = true;
        ActionContext context = desk.context();
        // Notes each call before deciding on the result, so a failed conversion is counted too.
        // With failNext set the second call fails and writes no text. The file name is appended
        // directly to the folder, so the folder has to arrive with its closing separator. Both
        // captured variables are locals of the test and must outlive every comparison that uses
        // this context.
        context.convertPdfToTxt = [&](QString pdf, QString folder, QString id) -> QCoro::Task<bool> {
            conversions << QFileInfo(pdf).fileName() + " -> " + id;
            if (failNext && conversions.size() == 2)
                co_return false;
            QFile out(folder + id + ".txt");
            co_return out.open(QIODevice::WriteOnly) && out.write("text") == 4;
        };

        // The later conversion fails: told, and the earlier text stays for the next time.
        Running<std::optional<DocumentMenuActions::Comparison>> failing(
            DocumentMenuActions::prepareComparison(context, latest, v2, "C1", desk.appDirectory()));
        QDialog* told = desk.dialog("infoDialog");
        QVERIFY(told);
        QCOMPARE(WorkspaceDesk::text(told, "message"),
                 QStringLiteral("The PDF documents could not be converted for the comparison. Please try again later."));
        // The comparison ends while the dialog is still open, as the button is pressed only
        // afterwards.
        QVERIFY(failing.finish());
        QVERIFY(!*failing.result);
        WorkspaceDesk::press(told, "okay");
        QCOMPARE(conversions, (QStringList{"P1.pdf -> P1", "P2.pdf -> P2"}));
        // The flag belongs to the newer document, the one being looked at. It goes on once for
        // both conversions together, and it goes off although the second one failed.
        QCOMPARE(desk.busyChanges, (QStringList{"P2:1", "P2:0"}));

        failNext = false;
        auto second = await(DocumentMenuActions::prepareComparison(context, latest, v2, "C1", desk.appDirectory()));
        QVERIFY(second);
        QCOMPARE(conversions.size(), 3); // only the later one, the earlier text reused
        auto third = await(DocumentMenuActions::prepareComparison(context, latest, v2, "C1", desk.appDirectory()));
        QVERIFY(third);
        QCOMPARE(conversions.size(), 3);
        // What is compared are the converted texts, so the text screen is used and both paths end
        // in txt. The texts lie beside the PDF copies under the document's id, which is where the
        // next comparison finds them.
        QCOMPARE(int(third->screen), int(DocumentMenuActions::Screen::Txt));
        QCOMPARE(third->oldFile, desk.appDirectory() + "/C1/V1/P1.txt");
        QCOMPARE(third->newFile, desk.appDirectory() + "/C1/V2/P2.txt");
    }
};

// Supplies main() with an application object and runs the slots of the class. The .moc file has to
// be included below because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(WorkspaceActionsTest)
#include "WorkspaceActionsTest.moc"
