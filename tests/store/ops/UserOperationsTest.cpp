// The user directory, the profile, the storage figures and the case search.
#include "OpsFixture.h"

using namespace bx;
using namespace bx::test;

namespace {

// Keeps the vector's order and any repeats, so comparing the result with a list of ids checks the
// order of the hits and the absence of duplicates as well as membership.
QStringList idsOf(const std::vector<BXCase>& cases)
{
    QStringList ids;
    for (const auto& c : cases)
        ids << c.caseId;
    return ids;
}

} // namespace

// Addresses are compared trimmed and in lower case, whatever form the record holds: records
// stored as typed (by earlier sign-ups of a local cloud) are found as well as those stored in
// that form.
TEST_F(LocalStoreOps, FindUserByEmailComparesAddressesInOneForm)
{
    // Ann's address is stored in mixed case and Bob's in lower case. Lower-casing just the typed
    // text and asking for equality would find Bob but miss Ann.
    const BXUser ann = data.user({.id = "u1", .firstName = "Ann", .lastName = "Lee", .email = "Ann.Lee@Example.com"});
    const BXUser bob = data.user({.id = "u2", .firstName = "Bob", .lastName = "Ray", .email = "bob@example.org"});
    const struct
    {
        const char* typed;
        // Null where no user may be found; otherwise the complete record that has to come back.
        const BXUser* user;
    } lookups[] = {
        {"Ann.Lee@Example.com", &ann},
        {"ann.lee@example.com", &ann},
        {" ANN.LEE@EXAMPLE.COM ", &ann},
        {"bob@example.org", &bob},
        {"Bob@Example.org\t", &bob},
        {"ann.lee@example.org", nullptr},
        {"lee@example.com", nullptr},
    };
    for (const auto& lookup : lookups) {
        const auto found = await(db.findUserByEmail(QString::fromUtf8(lookup.typed)));
        if (lookup.user) {
            // Not ASSERT, so that one failed lookup does not hide the others; the check below then
            // keeps an empty result from being dereferenced.
            EXPECT_TRUE(found) << lookup.typed;
            if (!found)
                continue;
            EXPECT_EQ(*found, *lookup.user) << lookup.typed;
        } else {
            EXPECT_FALSE(found) << lookup.typed;
        }
    }
    // Has to stand before the damage below, which adds a log line of its own.
    EXPECT_TRUE(logLines().isEmpty()) << "no user is not a failure";

    // Text in place of the flag makes u2's record unreadable. The result is empty just as for an
    // unknown address, so the log line and its context are what tell a failure from a miss.
    patch(DBServices::Users, "u2", {{"guest", "no"}});
    EXPECT_FALSE(await(db.findUserByEmail("bob@example.org")));
    EXPECT_EQ(context(), QStringList({"User email=bob@example.org"}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("findUserByEmail failed with Error: "));
}

// Records in one form are found whatever form is typed; on a back end with access rules an
// address nobody has is no failure either, though the directory cannot be read.
TEST_P(StoreOps, FindUserByEmailFindsAddressesTypedInAnyForm)
{
    const BXUser ann = data.user({.id = "u1", .firstName = "Ann", .lastName = "Lee", .email = "ann.lee@example.com"});
    // The last form has a blank in front and a tab behind, so both ends have to be trimmed, and of
    // more than blanks.
    for (const char* typed : {"ann.lee@example.com", "Ann.Lee@Example.com", " ANN.LEE@EXAMPLE.COM\t"}) {
        const auto found = await(db.findUserByEmail(QString::fromUtf8(typed)));
        ASSERT_TRUE(found) << typed;
        EXPECT_EQ(*found, ann) << typed;
    }
    EXPECT_FALSE(await(db.findUserByEmail("lee@example.com")));
    EXPECT_TRUE(logLines().isEmpty()) << "no user is not a failure";
}

TEST_P(StoreOps, UpdateUserStoresTheProfileButNeverIdEmailOrCreation)
{
    BXUser user = data.user({.id = "u1", .firstName = "Ann", .lastName = "Lee", .email = "ann@example.org"});
    // Copied before the changes, as the old address and creation time are needed for the
    // comparison.
    const BXUser original = user;
    user.firstName = "Anna";
    user.lastName = "Berg";
    user.company = "Acme";
    user.country = "France";
    user.telephone = "+33 1";
    user.language = "fr";
    user.guest = true;
    // The last three digits are microseconds: a time cut to milliseconds would come back as
    // 1717000000654000 and fail the comparison.
    user.lastLogin = Timestamp::fromMicros(1717000000654321);
    user.email = "changed@example.org";
    user.created = Timestamp::fromMicros(1);
    EXPECT_TRUE(await(db.updateUser(user)));
    // From here on this local hides the data helper used above, so further records of this test
    // have to be made before this line.
    auto data = stored(DBServices::Users, "u1");
    ASSERT_TRUE(data->at("lastLogin").isTimestamp());
    auto back = BXUser::fromJson(*data);
    ASSERT_TRUE(back);
    // Starts from the changed record and takes back just the two protected fields, so a change to
    // another field that got lost on the way to the store fails the comparison too.
    BXUser expected = user;
    expected.email = original.email;
    expected.created = original.created;
    EXPECT_EQ(*back, expected);

    // An update must not create the document it does not find: the result is false and one line is
    // logged.
    user.userId = "nobody";
    EXPECT_FALSE(await(db.updateUser(user))) << "no document to update";
    EXPECT_EQ(context(), QStringList({"user=nobody"}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("updateUser failed with Error: "));
}

// The owner is the first participant. For u1 that gives case1 and case2, and 1000 (d1) + 24 (d4) =
// 1024 bytes. The removed d2 adds nothing, and the unchanged d3 stands for a package already
// counted with d1; counting it again would give 2024.
TEST_P(StoreOps, UserInfoCountsOwnedCasesAndTheirPackageBytes)
{
    data.caseOf({.id = "case1", .name = "Own", .participants = {"u1", "u2"}});
    data.version({.id = "v1", .caseId = "case1", .author = "Ann A", .participants = {"u1"}});
    data.document({.id = "d1", .caseId = "case1", .versionId = "v1", .name = "a", .extension = "pdf", .status = DocumentStatus::Added, .size = 1000});
    data.document({.id = "d2", .caseId = "case1", .versionId = "v1", .name = "b", .extension = "pdf", .status = DocumentStatus::Removed, .size = 70});
    data.version({.id = "v2", .caseId = "case1", .author = "Ann A", .participants = {"u1"}});
    data.document({.id = "d3", .caseId = "case1", .versionId = "v2", .name = "a", .extension = "pdf", .status = DocumentStatus::Unchanged, .size = 1000});
    data.document({.id = "d4", .caseId = "case1", .versionId = "v2", .name = "c", .extension = "pdf", .status = DocumentStatus::Updated, .orgStatus = DocumentStatus::Updated, .size = 24});
    // Archived and without a version, yet it counts as a case; it adds no bytes.
    data.caseOf({.id = "case2", .name = "Own and empty", .participants = {"u1"}, .open = false});
    // u1 takes part here but comes second, so the case and its 5000 bytes belong to u2.
    data.caseOf({.id = "case3", .name = "Theirs", .participants = {"u2", "u1"}});
    data.version({.id = "v3", .caseId = "case3", .author = "Bob B", .participants = {"u2"}});
    data.document({.id = "d5", .caseId = "case3", .versionId = "v3", .name = "x", .extension = "pdf", .status = DocumentStatus::Added, .size = 5000});

    EXPECT_EQ(await(db.getUserInfo("u1")), (BXUserInfo{1024, 2}));
    // The acting user changes together with the argument, so that on a back end with access rules
    // the figures are asked for by the user they describe.
    actAs("u3");
    EXPECT_EQ(await(db.getUserInfo("u3")), (BXUserInfo{0, 0})) << "a user who owns no case";
    actAs("u2");
    EXPECT_EQ(await(db.getUserInfo("u2")), (BXUserInfo{5000, 1})) << "only owned cases count";
}

// The cases differ in where a word can hit them, and some are there to be left out. The tests
// expect exact id lists, so a record added here must not reuse a word they search for, or those
// lists change.
class Search : public StoreOps
{
protected:
    void SetUp() override
    {
        data.user({.id = "me", .firstName = "Mia", .lastName = "Maier"});
        data.user({.id = "u2", .firstName = "Tom", .lastName = "Smith"});
        data.user({.id = "u3", .firstName = "Eve", .lastName = "Stone"});
        data.caseOf({.id = "c1", .name = "Monthly report", .participants = {"me"}});
        data.caseOf({.id = "c2", .name = "Budget", .participants = {"u2", "me"}});
        data.version({.id = "v2", .caseId = "c2", .author = "Tom Smith", .participants = {"u2", "me"}});
        data.recipient({.id = "r2a", .caseId = "c2", .versionId = "v2", .userId = "u2", .sender = true, .read = true, .status = RecipientStatus::Added});
        // The searching user is a recipient of c2 and c7, so "maier" would find both if the own
        // name counted.
        data.recipient({.id = "r2b", .caseId = "c2", .versionId = "v2", .userId = "me", .sender = false, .read = true, .status = RecipientStatus::Added});
        data.caseOf({.id = "c3", .name = "Plans", .participants = {"me"}});
        data.version({.id = "v3", .caseId = "c3", .author = "Eve Stone", .participants = {"me"}});
        data.document({.id = "d3a", .caseId = "c3", .versionId = "v3", .name = "Report 2024", .extension = "docx", .status = DocumentStatus::Added, .size = 1});
        // "report" reaches c3 through this removed document alone, as the other one's name is
        // "report 2024" as a whole.
        data.document({.id = "d3b", .caseId = "c3", .versionId = "v3", .name = "Report", .extension = "docx", .status = DocumentStatus::Removed, .size = 1});
        data.caseOf({.id = "c4", .name = "Misc", .participants = {"me"}});
        data.version({.id = "v4", .caseId = "c4", .author = "Eve Stone", .participants = {"me"}, .draft = true});
        // The extension is stored in upper case, so "pdf" finds it only if the stored side is
        // lower-cased too.
        data.document({.id = "d4", .caseId = "c4", .versionId = "v4", .name = "Report 2024", .extension = "PDF", .status = DocumentStatus::Added, .size = 1});
        data.caseOf({.id = "c5", .name = "Archived report", .participants = {"me"}, .open = false});
        // Has the word "report", but the searching user is no participant, so it must stay out of
        // the results.
        data.caseOf({.id = "c6", .name = "Other report", .participants = {"u3"}});
        data.caseOf({.id = "c7", .name = "Team", .participants = {"me", "u2"}});
        data.version({.id = "v7", .caseId = "c7", .author = "Eve Stone", .participants = {"me", "u2"}});
        data.recipient({.id = "r7a", .caseId = "c7", .versionId = "v7", .userId = "me", .sender = true, .read = true, .status = RecipientStatus::Added});
        data.recipient({.id = "r7b", .caseId = "c7", .versionId = "v7", .userId = "u2", .sender = false, .read = false, .status = RecipientStatus::Removed});
        // Split at each blank the name gives "two", an empty word and "blanks"; the empty one is
        // what a search text with two blanks in a row can hit.
        data.caseOf({.id = "c8", .name = "Two  blanks", .participants = {"me"}});
        actAs("me");
    }

    std::vector<BXCase> search(const QString& text, bool open = true)
    {
        return await(db.userSearchQuery("me", open, text));
    }
};
// Parameterised tests are instantiated per fixture name, so Search needs its own line although it
// derives from StoreOps.
BRIXEL_ON_EVERY_BACKEND(Search);

// Whole-word equality after lower-casing, on case names, authors, document names and
// extensions and recipients' names; statuses and draft flags play no part.
TEST_P(Search, MatchesWholeWordsInEveryPlace)
{
    const struct
    {
        const char* text;
        QStringList ids;
    } searches[] = {
        {"report", {"c1", "c3"}},             // a case name, a document name
        {"REPORT", {"c1", "c3"}},             // both sides lower-cased
        {"repo", {}},                         // no substrings
        {"2024", {}},                         // "Report 2024" is one name, not two words
        {"pdf", {"c4"}},                      // an extension, of a draft's document
        {"smith", {"c2", "c7"}},              // an author; a recipient (removed, still counted)
        {"tom", {"c2", "c7"}},                // v2's author first, then Tom's recipient record
        {"maier", {}},                        // the searching user's own name never counts
        {"budget", {"c2"}},
        {"nothing  here", {"c8"}},            // the empty word matches the empty keyword
    };
    for (const auto& s : searches)
        EXPECT_EQ(idsOf(search(s.text)), s.ids) << s.text;
    // A failed search returns an empty list as well, so the silent log shows that the empty
    // results above are real misses.
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join("\n").toStdString();
}

// The words are taken in the order typed. "smith" gives c2 and c7, "report" appends c1 and c3, and
// "budget" hits c2, which is already listed and keeps its first place.
TEST_P(Search, KeepsTheOrderOfFirstMatchWithoutRepeats)
{
    EXPECT_EQ(idsOf(search("smith report budget")), QStringList({"c2", "c7", "c1", "c3"}));
    EXPECT_EQ(idsOf(search("report smith")), QStringList({"c1", "c3", "c2", "c7"}));
    const auto cases = search("budget");
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_EQ(cases[0], *BXCase::fromJson(*stored(DBServices::Cases, "c2"))) << "the whole case as stored";
}

// Each word here does occur in a case of the other state or in both: "archived" in c5, "misc" in
// c4, "report" in cases of either kind.
TEST_P(Search, NeverMixesActiveAndArchivedCases)
{
    EXPECT_EQ(idsOf(search("report", false)), QStringList({"c5"}));
    EXPECT_EQ(idsOf(search("archived", true)), QStringList());
    EXPECT_EQ(idsOf(search("misc", false)), QStringList());
}

TEST_P(Search, FailsAsAWholeOnARecordItCannotRead)
{
    // A recipient whose user is missing, reached by a word that no earlier place decided.
    data.recipient({.id = "r8", .caseId = "c8", .versionId = "v8", .userId = "ghost", .sender = false, .read = true, .status = RecipientStatus::Added});
    EXPECT_EQ(idsOf(search("blanks")), QStringList({"c8"})) << "c8 is decided before its recipients are looked at";
    EXPECT_TRUE(logLines().isEmpty());
    // Eve Stone is the author in c3, c4 and c7, so those cases would match. The empty result shows
    // that hits are dropped when a later record fails, instead of a partial list being returned.
    EXPECT_TRUE(search("stone").empty());
    EXPECT_EQ(context(), QStringList({"user=me", "inputText=stone"}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("userSearchQuery failed with Error: [not-found]")) << logLines()[0].toStdString();
}

