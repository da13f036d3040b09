// The command-line client as scripts use it: the real brixel-cli executable, one process per
// call, on a local cloud in a temporary folder that two people share.
#include "store/DBServices.h"
#include "store/cloud/local/LocalCloud.h"
#include "store/cloud/local/auth/LocalAuth.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {

// Runs the command-line client as real processes and judges it by exit status, both output streams
// and the files it leaves. A Terminal holds a home folder and an environment; calling it starts
// one process and returns an Outcome. What one call leaves for the next lies on disk, in the
// session file under that home and in the cloud folder that the terminals of a test share. The
// fixture owns that cloud, so tests also reach its store and accounts directly, to prepare records
// or to check what a process wrote. A person has to pass through join, or the same steps by hand,
// before commands that need a signed-in user.
struct Outcome
{
    int status = -1;
    QString out;
    QString err;

    /// The first tab-separated field of every output line.
    [[nodiscard]] QStringList ids() const
    {
        // Takes the text before the first tab, so "v1\tterms.txt\n" yields "v1"; a line without a
        // tab is taken whole. Empty lines are skipped, which makes the size of the list the number
        // of rows printed.
        QStringList found;
        for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts))
            found << line.section(u'\t', 0, 0);
        return found;
    }
    [[nodiscard]] std::string text() const { return (out + err).toStdString(); }
};

/// One person at a terminal: their own home, documents folder and session file.
class Terminal
{
public:
    // Terminals built on one cloud with different names get separate homes, and so separate
    // sessions, but the same BRIXEL_CLOUD_DIR. That is how two people meet in one store.
    Terminal(const TempCloud& cloud, const QString& name) : m_home(cloud.scratch() + QStringLiteral("/") + name)
    {
        QDir().mkpath(m_home);
        // Starts from the environment of the test run so that PATH and the like still reach the
        // client; the inserts below then replace whatever would point at the real user's folders.
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("HOME"), m_home);
        m_env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), m_home + QStringLiteral("/Documents"));
        // sessionFile() spells out a path below this folder, so the two must change together.
        m_env.insert(QStringLiteral("XDG_STATE_HOME"), m_home + QStringLiteral("/state"));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config"));
        m_env.insert(QStringLiteral("BRIXEL_CLOUD_DIR"), cloud.folder());
        m_env.insert(QStringLiteral("BRIXEL_CRASH_LOG"), m_home + QStringLiteral("/crash.jsonl"));
        m_env.insert(QStringLiteral("BRIXEL_ASSETS"), QStringLiteral(BRIXEL_ASSET_ROOT));
        // Values set in the shell that runs the tests would otherwise be inherited by each client
        // process.
        m_env.remove(QStringLiteral("BRIXEL_PASSWORD"));
        m_env.remove(QStringLiteral("BRIXEL_SETTINGS"));
    }

    // Takes effect from the next call on, because operator() hands the environment to each process
    // as it starts.
    void setVariable(const QString& name, const QString& value) { m_env.insert(name, value); }

    Outcome operator()(const QStringList& arguments, const QString& input = {}) const
    {
        QProcess process;
        process.setProcessEnvironment(m_env);
        process.start(QStringLiteral(BRIXEL_CLI), arguments);
        if (!process.waitForStarted())
            return {};
        // The bytes are only queued here. No event loop runs in these tests, so it is the wait
        // below that moves them to the process.
        process.write(input.toUtf8());
        // Signals the end of input once the queued bytes are out. Without it a client that reads
        // to the end of its input would sit there until the time limit, even when the input is
        // empty.
        process.closeWriteChannel();
        if (!process.waitForFinished(120000))
            process.kill();
        // A crashed process has no meaningful exit code and is reported as -1, which cannot be
        // mistaken for the 0, 1 and 2 that the tests expect of the client.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    [[nodiscard]] QString path(const QString& name) const { return m_home + QStringLiteral("/") + name; }
    [[nodiscard]] QString sessionFile() const { return m_home + QStringLiteral("/state/brixel/cli-session"); }

    // Replaces a file that already exists but makes no folders, so a name such as
    // "inbox/terms.txt" needs its folder first. The file is closed when the function returns, so
    // the content is complete before a client process opens it.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

private:
    QString m_home;
    QProcessEnvironment m_env;
};

// A missing file and an empty one both read as an empty array, so a comparison proves that the
// file exists only when the expected content is not empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// GoogleTest builds a new fixture for each test, so each starts with its own cloud and the same
// addresses can sign up again. The cloud is a member and therefore outlives the terminals made in
// the test body.
class CliTest : public ::testing::Test
{
protected:
    /// Signs up through the client, verifies the address as the mailed code would, signs in.
    void join(const Terminal& terminal, const QString& email, const QString& first, bool guest = false)
    {
        QStringList arguments{"signup", email, "--first-name", first, "--last-name", "Tester", "--country", "DE",
                              "--accept-terms"};
        if (guest)
            arguments << "--guest";
        // The password goes in through standard input, not as an argument. It is derived from the
        // first name, "pass-Ann" for Ann, and the sign-in below has to build the same one.
        const Outcome signedUp = terminal(arguments, "pass-" + first + "\n");
        // A failed ASSERT leaves only this helper; the calling test goes on and fails in its later
        // steps. These macros also need a function returning void, which is why seedPrivateCase
        // uses EXPECT.
        ASSERT_EQ(signedUp.status, 0) << signedUp.text();
        // Sign-in is refused for an unverified address, so this has to come between the two client
        // calls.
        ASSERT_TRUE(m_cloud.cloud().localAuth().setVerified(email, true).ok());
        const Outcome signedIn = terminal({"signin", email}, "pass-" + first + "\n");
        ASSERT_EQ(signedIn.status, 0) << signedIn.text();
    }

    /// Ann and Eve on their terminals, and a case of Ann's with its first draft.
    struct PrivateCase
    {
        QString caseId;
        QString draft;
    };
    PrivateCase seedPrivateCase(const Terminal& ann, const Terminal& eve)
    {
        join(ann, "ann@example.org", "Ann");
        join(eve, "eve@example.org", "Eve");
        const Outcome created = ann({"new-case", "Private"});
        EXPECT_EQ(created.status, 0) << created.text();
        // new-case prints the case and its draft on one line: "c1\tv1\n" gives caseId "c1" and
        // draft "v1", with trimmed() taking off the line end.
        return {created.out.section(u'\t', 0, 0).trimmed(), created.out.section(u'\t', 1, 1).trimmed()};
    }

    TempCloud m_cloud;
};

} // namespace

// Accounts as the screens make them: sign-up needs the terms and passes the form's checks,
// an unverified address cannot sign in, a kept session lasts until sign-out, and no password
// is written anywhere.
TEST_F(CliTest, AccountsAreMadeAndKeptAsTheScreensDo)
{
    Terminal ann(m_cloud, "ann");
    // Leaves out --accept-terms on purpose. The accepted call further down adds just that flag, so
    // the flag alone accounts for the different result.
    const QStringList signup{"signup", "ann@example.org", "--first-name", "Ann", "--last-name", "Lee", "--country", "DE",
                             "--company", "Lee & Partners"};

    Outcome refused = ann(signup, "secret-ann\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("--accept-terms")) << refused.text();

    // Four faults in one call: a first name of one character, an address without @, no country and
    // a password of three characters. Each must be reported, so the client may not stop at the
    // first.
    Outcome badForm = ann({"signup", "not-an-address", "--first-name", "A", "--last-name", "Lee", "--accept-terms"}, "123\n");
    EXPECT_EQ(badForm.status, 1);
    for (const char* message : {"first_name: Value must have a length greater than or equal to 2.",
                                "email: This field requires a valid email address.", "country: This field cannot be empty.",
                                "password: Value must have a length greater than or equal to 6."})
        EXPECT_TRUE(badForm.err.contains(message)) << message << "\n" << badForm.text();

    Outcome created = ann(signup + QStringList{"--accept-terms"}, "secret-ann\n");
    ASSERT_EQ(created.status, 0) << created.text();
    const QString uid = created.ids().value(0);
    auto outbox = m_cloud.cloud().localAuth().listOutbox();
    ASSERT_TRUE(outbox.ok());
    // Exactly one mail also shows that the two refused sign-ups before it sent none.
    ASSERT_EQ(outbox->size(), 1) << "the verification mail";
    auto record = await(m_cloud.cloud().store().get(DBServices::Users, uid));
    ASSERT_TRUE(record.ok() && record->exists());
    EXPECT_EQ(record->data->at("company").text(), "Lee & Partners");
    EXPECT_EQ(record->data->at("email").text(), "ann@example.org");

    // The password is the right one here, so the refusal can only come from the missing
    // verification.
    Outcome unverified = ann({"signin", "ann@example.org"}, "secret-ann\n");
    EXPECT_EQ(unverified.status, 1);
    EXPECT_TRUE(unverified.err.contains("not verified")) << unverified.text();
    EXPECT_FALSE(QFile::exists(ann.sessionFile()));

    ASSERT_TRUE(m_cloud.cloud().localAuth().setVerified("ann@example.org", true).ok());
    EXPECT_EQ(ann({"signin", "ann@example.org"}, "wrong-pass\n").status, 1);
    Outcome signedIn = ann({"signin", "ann@example.org"}, "secret-ann\n");
    ASSERT_EQ(signedIn.status, 0) << signedIn.text();
    const QByteArray session = readAll(ann.sessionFile());
    EXPECT_FALSE(session.contains("secret-ann"));
    EXPECT_EQ(QFile(ann.sessionFile()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    Outcome me = ann({"whoami"});
    ASSERT_EQ(me.status, 0) << me.text();
    EXPECT_EQ(me.out.trimmed(), uid + "\tann@example.org\tAnn Lee\tmember\ten");

    ASSERT_EQ(ann({"signout"}).status, 0);
    EXPECT_FALSE(QFile::exists(ann.sessionFile()));
    Outcome gone = ann({"whoami"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_TRUE(gone.err.contains("not signed in")) << gone.text();
    // An unknown command ends with 2, whereas a known command that is refused ends with 1, so
    // scripts can tell the two apart.
    EXPECT_EQ(ann({"frobnicate"}).status, 2);
}

// A round between two people on two terminals: a draft prepared, refused while it brings
// nothing new, sent, seen unread, fetched, read, answered with a replaced document, compared
// and exported.
TEST_F(CliTest, ARoundFromDraftToExport)
{
    Terminal ann(m_cloud, "ann");
    Terminal bob(m_cloud, "bob");
    join(ann, "ann@example.org", "Ann");
    join(bob, "bob@example.org", "Bob", /*guest=*/true);

    Outcome created = ann({"new-case", "Supply contract"});
    ASSERT_EQ(created.status, 0) << created.text();
    const QString caseId = created.out.section(u'\t', 0, 0).trimmed();
    const QString draft = created.out.section(u'\t', 1, 1).trimmed();
    EXPECT_EQ(bob({"new-case", "Mine"}).status, 1) << "a guest opens no cases of its own";

    const QString terms = ann.write("terms.txt", "Delivery within 30 days.\nPrice: 100 EUR.\n");
    const QString prices = ann.write("prices.csv", "item;price\nbolt;0.10\nnut;0.05\n");
    // The buffer starts uninitialized, so the loop has to set every byte. The values follow from
    // the index alone: 0 gives 0, and 1 gives 7919 >> 3 = 989, cut to the byte 221. The largest
    // product, about 554 million, still fits an int. Zero bytes and bytes that are not valid text
    // both occur, which a transfer treating documents as text would damage.
    QByteArray binary(70000, Qt::Uninitialized);
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 7919) >> 3);
    const QString drawing = ann.write("drawing.bin", binary);
    Outcome added = ann({"add-documents", draft, terms, prices, drawing});
    ASSERT_EQ(added.status, 0) << added.text();
    ASSERT_EQ(added.ids().size(), 3);
    // Three documents are in the draft but no recipient yet. The same command succeeds below once
    // a recipient and a note have been added.
    Outcome nothingNew = ann({"send", draft});
    EXPECT_EQ(nothingNew.status, 1);
    EXPECT_TRUE(nothingNew.err.contains("There is nothing new to send.")) << nothingNew.text();

    EXPECT_EQ(ann({"add-recipient", draft, "nobody@example.org"}).status, 1);
    ASSERT_EQ(ann({"add-recipient", draft, " BOB@example.org "}).status, 0);
    ASSERT_EQ(ann({"note", draft, "First offer"}).status, 0);
    EXPECT_EQ(bob({"add-documents", draft, terms}).status, 1) << "only the author prepares a draft";
    Outcome sent = ann({"send", draft});
    ASSERT_EQ(sent.status, 0) << sent.text();
    EXPECT_EQ(ann({"send", draft}).status, 1) << "a sent version is no draft any more";

    Outcome cases = bob({"cases", "--unread"});
    ASSERT_EQ(cases.status, 0) << cases.text();
    ASSERT_EQ(cases.ids(), QStringList{caseId});
    EXPECT_TRUE(cases.out.contains("Supply contract\t")) << cases.text();
    // The word searched for is not in the case's title but in the name of its document terms.txt.
    Outcome found = bob({"cases", "--search", "terms"});
    EXPECT_EQ(found.ids(), QStringList{caseId}) << found.text();
    Outcome versions = bob({"versions", caseId});
    // Sending keeps the id: the version Bob sees is the one Ann prepared as a draft.
    ASSERT_EQ(versions.ids(), QStringList{draft}) << versions.text();
    EXPECT_TRUE(versions.out.trimmed().endsWith("\tFirst offer")) << versions.text();
    EXPECT_TRUE(bob({"documents", draft}).out.contains("\tterms.txt\tAdded\t")) << bob({"documents", draft}).text();

    const QString inbox = bob.path("inbox");
    Outcome fetched = bob({"fetch", draft, "--to", inbox});
    ASSERT_EQ(fetched.status, 0) << fetched.text();
    EXPECT_EQ(readAll(inbox + "/terms.txt"), "Delivery within 30 days.\nPrice: 100 EUR.\n");
    EXPECT_EQ(readAll(inbox + "/prices.csv"), readAll(prices));
    EXPECT_EQ(readAll(inbox + "/drawing.bin"), binary);
    // Owner write access is set first so that the write below can open the file whatever mode the
    // fetch gave it.
    QFile::setPermissions(inbox + "/terms.txt", QFile::ReadOwner | QFile::WriteOwner);
    bob.write("inbox/terms.txt", "my own notes");
    EXPECT_EQ(bob({"fetch", draft, "--to", inbox}).status, 1) << "never overwrites without --force";
    EXPECT_EQ(readAll(inbox + "/terms.txt"), "my own notes");
    ASSERT_EQ(bob({"fetch", draft, "--to", inbox, "--force"}).status, 0);
    EXPECT_EQ(readAll(inbox + "/terms.txt"), "Delivery within 30 days.\nPrice: 100 EUR.\n");

    // Bob has listed and fetched the documents by now and still counts as unread; it takes the
    // read command below to change that.
    EXPECT_TRUE(ann({"recipients", draft}).out.contains("\tBob Tester\tbob@example.org\trecipient\tAdded\tunread\t"));
    ASSERT_EQ(bob({"read", draft}).status, 0);
    // Here --json stands before the command, in the compare call further down after it; both
    // places must work.
    const Outcome receipts = ann({"--json", "recipients", draft});
    const QJsonArray rows = QJsonDocument::fromJson(receipts.out.toUtf8()).array();
    ASSERT_EQ(rows.size(), 2) << receipts.text();
    for (const QJsonValue row : rows) {
        if (row["email"] == "bob@example.org") {
            EXPECT_EQ(row["read"], "read");
            EXPECT_TRUE(QDateTime::fromString(row["received"].toString(), Qt::ISODate).isValid()) << receipts.text();
        }
    }
    EXPECT_TRUE(bob({"cases", "--unread"}).out.isEmpty());

    Outcome replied = bob({"reply", caseId});
    ASSERT_EQ(replied.status, 0) << replied.text();
    const QString answer = replied.out.trimmed();
    EXPECT_EQ(ann({"reply", caseId}).status, 1) << "the case is locked while Bob drafts";
    Outcome carried = bob({"documents", answer});
    ASSERT_EQ(carried.ids().size(), 3) << carried.text();
    EXPECT_EQ(carried.out.count("\tUnchanged\t"), 3) << carried.text();
    // Finds the row of terms.txt without relying on the order of the listing. If it is on the
    // second line, the first test fails and the second picks ids().at(1); the last branch takes
    // the third row, which exists because the size was asserted above.
    const QString termsId = carried.out.section(u'\n', 0, 0).contains("terms.txt") ? carried.ids().at(0)
                            : carried.out.section(u'\n', 1, 1).contains("terms.txt") ? carried.ids().at(1)
                                                                                     : carried.ids().at(2);
    const QString counter = bob.write("counter.txt", "Delivery within 45 days.\nPrice: 100 EUR.\n");
    ASSERT_EQ(bob({"replace", termsId, counter}).status, 0);
    EXPECT_TRUE(bob({"documents", answer}).out.contains("\tterms.txt\tUpdated\t"));
    Outcome answered = bob({"send", answer});
    ASSERT_EQ(answered.status, 0) << answered.text();

    const QString mine = ann.path("round2");
    ASSERT_EQ(ann({"fetch", answer, "--to", mine}).status, 0);
    // The older copy is the one in Bob's inbox. It holds Ann's text again only because the fetch
    // with --force replaced his notes.
    Outcome listing = ann({"compare", inbox + "/terms.txt", mine + "/terms.txt"});
    ASSERT_EQ(listing.status, 0) << listing.text();
    EXPECT_TRUE(listing.out.contains("- Delivery within 30 days.\n+ Delivery within 45 days.\n  Price: 100 EUR.\n"))
        << listing.text();
    Outcome json = ann({"compare", "--json", inbox + "/terms.txt", mine + "/terms.txt"});
    ASSERT_EQ(json.status, 0) << json.text();
    const QJsonObject result = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QString older, newer;
    // Rebuilds both texts from the runs: an insert belongs to the newer copy alone, a delete to
    // the older alone, and a run with any other op to both. Shared "within ", deleted "30" and
    // inserted "45" would give "within 30" and "within 45".
    for (const QJsonValue run : result.value("runs").toArray()) {
        const QString op = run["op"].toString(), text = run["text"].toString();
        if (op != "insert")
            older += text;
        if (op != "delete")
            newer += text;
    }
    EXPECT_EQ(older, "Delivery within 30 days.\nPrice: 100 EUR.\n") << "the runs give back both copies";
    EXPECT_EQ(newer, "Delivery within 45 days.\nPrice: 100 EUR.\n");
    EXPECT_GT(result.value("insertions").toInt(), 0);

    const QString archive = ann.path("export.zip");
    Outcome exported = ann({"export", caseId, "--to", archive});
    ASSERT_EQ(exported.status, 0) << exported.text();
    EXPECT_TRUE(exported.out.contains("Export saved successfully")) << exported.text();
    // Lists the archive with the system's unzip, one entry name per line, so the check does not
    // depend on the client's own reading of it. Where unzip is not installed, the assertion below
    // fails.
    QProcess unzip;
    unzip.start("unzip", {"-Z1", archive});
    ASSERT_TRUE(unzip.waitForFinished());
    const QStringList entries = QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(entries.contains("Supply contract/Supply contract.pdf")) << entries.join(", ").toStdString();
    // The publishing time differs from run to run, so the pattern accepts any text there except a
    // slash, which keeps the match within one folder name.
    EXPECT_EQ(entries.filter(QRegularExpression("^Supply contract/1 - Ann Tester - Published on: [^/]+/terms.txt$")).size(), 1)
        << entries.join(", ").toStdString();
    EXPECT_EQ(entries.filter(QRegularExpression("^Supply contract/2 - Bob Tester - Published on: [^/]+/terms.txt$")).size(), 1)
        << entries.join(", ").toStdString();
    // The second round adds only the replaced terms.txt; the two documents Bob carried over
    // unchanged are not exported again.
    EXPECT_EQ(entries.size(), 5) << "the summary, three documents, one replaced: " << entries.join(", ").toStdString();
    EXPECT_EQ(ann({"export", caseId, "--to", archive}).status, 1) << "never overwrites without --force";
    EXPECT_EQ(bob({"export", "no-such-case", "--to", bob.path("x.zip")}).status, 1);
}

// Names come from records any peer may write: a fetch keeps every document inside the folder
// it was given, and a case the user is no party to is not shown.
TEST_F(CliTest, PeerWrittenNamesStayInsideTheFolder)
{
    Terminal ann(m_cloud, "ann");
    Terminal eve(m_cloud, "eve");
    const QString draft = seedPrivateCase(ann, eve).draft;
    Outcome added = ann({"add-documents", draft, ann.write("a.txt", "one"), ann.write("b.txt", "two")});
    ASSERT_EQ(added.status, 0) << added.text();
    // These ids are also the keys of the VersionDocuments records, so the loop below can rename
    // the records directly in the store, past any check the client makes.
    const QStringList ids = added.ids();
    ASSERT_EQ(ids.size(), 2);
    // Both records renamed as a hostile peer would write them.
    for (const QString& id : ids)
        ASSERT_TRUE(await(m_cloud.cloud().store().update(DBServices::VersionDocuments, id,
                                                         Document{{"name", QString("../../escape")}, {"extension", QString("txt")}}))
                        .ok());

    // Two levels below the home, so that a name climbing out would land where the test looks:
    // "../../escape" from out/inner leads to escape.txt in Ann's home, and a single step up to
    // out/escape.txt.
    const QString target = ann.path("out/inner");
    Outcome fetched = ann({"fetch", draft, "--to", target});
    ASSERT_EQ(fetched.status, 0) << fetched.text();
    // The expected names begin with a dot, and without the Hidden filter the listing would leave
    // them out.
    QStringList placed = QDir(target).entryList(QDir::Files | QDir::Hidden);
    placed.sort();
    // Slashes have become dashes, and the second document of the same name got a number instead of
    // replacing the first. The numbered name sorts first because a blank comes before a dot.
    EXPECT_EQ(placed, (QStringList{"..-..-escape (2).txt", "..-..-escape.txt"}));
    EXPECT_FALSE(QFile::exists(ann.path("out/escape.txt")));
    EXPECT_FALSE(QFile::exists(ann.path("escape.txt")));

    EXPECT_EQ(eve({"documents", draft}).status, 1) << "no party to the case";
    EXPECT_EQ(eve({"fetch", draft, "--to", eve.path("x")}).status, 1);
    EXPECT_TRUE(eve({"cases"}).out.isEmpty());
}

// Bad input gets one clear message on standard error and changes nothing in the store.
TEST_F(CliTest, BadInputGetsOneMessageAndChangesNothing)
{
    Terminal ann(m_cloud, "ann");
    Terminal eve(m_cloud, "eve");
    const auto [caseId, draft] = seedPrivateCase(ann, eve);
    const QString file = ann.write("a.txt", "one");
    ASSERT_EQ(ann({"add-documents", draft, file}).status, 0);
    // Serves two kinds of fault: as an existing file that an export may not replace, and as a
    // parent "folder" that is really a file, below which nothing can be created.
    const QString taken = ann.write("taken.zip", "mine");
    QDir().mkpath(ann.path("folder"));

    // Flattens five collections into one list of "collection/id" and content. The lists are
    // compared element by element, so an added, removed or altered record makes them differ.
    const auto snapshot = [&] {
        std::vector<std::pair<QString, Document>> all;
        for (const QString& collection : {DBServices::Users, DBServices::Cases, DBServices::Versions,
                                          DBServices::VersionDocuments, DBServices::VersionUsers}) {
            auto found = await(m_cloud.cloud().store().query(Query{collection, {}, std::nullopt}));
            EXPECT_TRUE(found.ok());
            for (const DocumentSnapshot& document : found ? *found : QueryResult{})
                all.emplace_back(collection + "/" + document.id, document.data.value_or(Document{}));
        }
        return all;
    };
    // Signing in stamps the login time: the snapshot is taken once both are signed in.
    const auto before = snapshot();

    struct Case
    {
        // A reference, so the rows must not outlive the two terminals; both are locals of the same
        // test.
        const Terminal& who;
        QStringList arguments;
        QString message;
    };
    // The rows use ids and paths that exist only once the test runs, which rules out a
    // parameterized suite with values fixed beforehand. Each message is only a part of the
    // expected error text.
    const Case cases[] = {
        {ann, {"documents", "NoSuchVersion1"}, "no version NoSuchVersion1 of yours"},
        {eve, {"versions", caseId}, "no case " + caseId + " of yours"},
        {eve, {"add-documents", draft, file}, "no version " + draft + " of yours"},
        {ann, {"add-documents", draft, ann.path("missing.txt")}, "missing.txt: no such file"},
        {ann, {"add-documents", draft, ann.path("folder")}, "folder: no such file"},
        {ann, {"replace", "NoSuchDocument1", file}, "no document NoSuchDocument1"},
        {ann, {"add-recipient", draft, "nobody@example.org"}, "nobody has the address nobody@example.org"},
        {ann, {"send", draft}, "There is nothing new to send."},
        {ann, {"export", caseId, "--to", taken}, "exists (--force replaces it)"},
        {ann, {"export", caseId, "--to", taken + "/x.zip"}, "export Failed: "},
        {ann, {"fetch", draft, "--to", taken + "/inbox"}, "cannot create"},
        {ann, {"compare", file, ann.path("missing.txt")}, "missing.txt: no such file"},
        {ann, {"compare", file, taken}, "of different kinds"},
    };
    for (const Case& c : cases) {
        const Outcome run = c.who(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments.join(' ').toStdString() << "\n" << run.text();
        EXPECT_TRUE(run.err.contains(c.message)) << c.arguments.join(' ').toStdString() << "\n" << run.text();
        // Standard output has to stay empty, so that a script reading rows from it never takes an
        // error for data.
        EXPECT_TRUE(run.out.isEmpty()) << run.text();
    }
    EXPECT_EQ(readAll(taken), "mine");
    EXPECT_TRUE(snapshot() == before);
}

// A kept session that cannot be checked because no server answers stays for the next call; the
// call fails with the back end's reason.
TEST_F(CliTest, ASessionOutlivesADeadNetwork)
{
    Terminal ann(m_cloud, "ann");
    // Nobody signs in here, so no client call has made the session folder, and write() does not
    // create it.
    QDir().mkpath(QFileInfo(ann.sessionFile()).path());
    // This relative path has to name the same file as sessionFile(), or the client would find no
    // session and fail for a different reason.
    ann.write("state/brixel/cli-session", "a-token-of-an-earlier-sign-in\n");
    ann.setVariable("BRIXEL_CLOUD_BACKEND", "server");
    ann.setVariable("BRIXEL_CLOUD_URL", "http://127.0.0.1:9"); // the discard port: nobody answers
    const Outcome offline = ann({"whoami"});
    EXPECT_EQ(offline.status, 1) << offline.text();
    EXPECT_FALSE(offline.err.isEmpty());
    // Compared byte for byte, line end included: the failed check may neither delete the session
    // nor rewrite it.
    EXPECT_EQ(readAll(ann.sessionFile()), "a-token-of-an-earlier-sign-in\n");
}
