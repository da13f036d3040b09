// The user directory, the profile, the storage figures and the case search.
#include "OpsFixture.h"

using namespace bx;
using namespace bx::test;

namespace {

// Keeps the order of the cases, so comparisons with the result check the order as well as the ids.
QStringList idsOf(const std::vector<BXCase>& cases)
{
    QStringList ids;
    for (const auto& c : cases)
        ids << c.caseId;
    return ids;
}

} // namespace

// Addresses are compared trimmed and in lower case, whatever form the record holds: records
// stored as typed (by earlier sign-ups) are found as well as those stored in that form.
TEST_F(StoreOps, FindUserByEmailComparesAddressesInOneForm)
{
    // Stored in mixed case on purpose: lower-casing only the typed address would not find this
    // record.
    const BXUser ann = addUser("u1", "Ann", "Lee", "Ann.Lee@Example.com");
    const BXUser bob = addUser("u2", "Bob", "Ray", "bob@example.org");
    const struct
    {
        const char* typed;
        // A null pointer marks an address that must find nobody.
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
            EXPECT_TRUE(found) << lookup.typed;
            // EXPECT_TRUE does not stop the test, so this keeps the next line from reading an
            // empty result and lets the remaining lookups run.
            if (!found)
                continue;
            EXPECT_EQ(*found, *lookup.user) << lookup.typed;
        } else {
            EXPECT_FALSE(found) << lookup.typed;
        }
    }
    EXPECT_TRUE(logLines().isEmpty()) << "no user is not a failure";

    // Text where the record expects a boolean makes Bob unreadable. The caller sees the same empty
    // result as for an unknown address, and only the log tells the two apart.
    patch(DBServices::Users, "u2", {{"guest", "no"}});
    EXPECT_FALSE(await(db.findUserByEmail("bob@example.org")));
    EXPECT_EQ(context(), QStringList({"User email=bob@example.org"}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("findUserByEmail failed with Error: "));
}

// All fields of the caller's copy are changed except the id, and the stored record is then
// compared as a whole. A field that was wrongly skipped or wrongly written shows up either way.
TEST_F(StoreOps, UpdateUserStoresTheProfileButNeverIdEmailOrCreation)
{
    BXUser user = addUser("u1", "Ann", "Lee", "ann@example.org");
    const BXUser original = user;
    user.firstName = "Anna";
    user.lastName = "Berg";
    user.company = "Acme";
    user.country = "France";
    user.telephone = "+33 1";
    user.language = "fr";
    user.guest = true;
    // The time has a fraction down to single microseconds, so a store that kept only milliseconds
    // would fail the comparison.
    user.lastLogin = Timestamp::fromMicros(1717000000654321);
    user.email = "changed@example.org";
    user.created = Timestamp::fromMicros(1);
    EXPECT_TRUE(await(db.updateUser(user)));
    auto data = stored(DBServices::Users, "u1");
    ASSERT_TRUE(data->at("lastLogin").isTimestamp());
    auto back = BXUser::fromJson(*data);
    ASSERT_TRUE(back);
    // What should be stored is the changed record with the old address and the old creation time
    // put back.
    BXUser expected = user;
    expected.email = original.email;
    expected.created = original.created;
    EXPECT_EQ(*back, expected);

    user.userId = "nobody";
    // Updating does not create: an unknown id gives false and one log line.
    EXPECT_FALSE(await(db.updateUser(user))) << "no document to update";
    EXPECT_EQ(context(), QStringList({"user=nobody"}));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("updateUser failed with Error: "));
}

// The first participant owns a case. For u1 that is case1 and the closed, empty case2, while case3
// belongs to u2. The bytes are d1 with 1000 plus d4 with 24, which makes 1024; the removed d2 and
// the unchanged d3 add nothing.
TEST_F(StoreOps, UserInfoCountsOwnedCasesAndTheirPackageBytes)
{
    addCase("case1", "Own", {"u1", "u2"});
    addVersion("v1", "case1", "Ann A", {"u1"});
    addDocument("d1", "case1", "v1", "a", "pdf", 1000, DocumentStatus::Added);
    addDocument("d2", "case1", "v1", "b", "pdf", 70, DocumentStatus::Removed);
    addVersion("v2", "case1", "Ann A", {"u1"});
    addDocument("d3", "case1", "v2", "a", "pdf", 1000, DocumentStatus::Unchanged);
    addDocument("d4", "case1", "v2", "c", "pdf", 24, DocumentStatus::Updated);
    addCase("case2", "Own and empty", {"u1"}, false);
    addCase("case3", "Theirs", {"u2", "u1"});
    addVersion("v3", "case3", "Bob B", {"u2"});
    addDocument("d5", "case3", "v3", "x", "pdf", 5000, DocumentStatus::Added);

    EXPECT_EQ(await(db.getUserInfo("u1")), (BXUserInfo{1024, 2}));
    EXPECT_EQ(await(db.getUserInfo("u3")), (BXUserInfo{0, 0})) << "a user who owns no case";
    EXPECT_EQ(await(db.getUserInfo("u2")), (BXUserInfo{5000, 1})) << "only owned cases count";
}

// Seeds cases that each match in a different place, all searched as the user "me". c5 is archived,
// c6 does not have "me" as a participant, c4 has only a draft, and c8 has an empty keyword from
// its double blank.
class Search : public StoreOps
{
protected:
    void SetUp() override
    {
        addUser("me", "Mia", "Maier");
        addUser("u2", "Tom", "Smith");
        addUser("u3", "Eve", "Stone");
        addCase("c1", "Monthly report", {"me"});
        addCase("c2", "Budget", {"u2", "me"});
        addVersion("v2", "c2", "Tom Smith", {"u2", "me"});
        addRecipient("r2a", "c2", "v2", "u2", true, true, RecipientStatus::Added);
        addRecipient("r2b", "c2", "v2", "me", false, true, RecipientStatus::Added);
        addCase("c3", "Plans", {"me"});
        addVersion("v3", "c3", "Eve Stone", {"me"});
        addDocument("d3a", "c3", "v3", "Report 2024", "docx", 1, DocumentStatus::Added);
        // This removed document is what makes c3 match "report"; "Report 2024" above is compared
        // as one name and does not.
        addDocument("d3b", "c3", "v3", "Report", "docx", 1, DocumentStatus::Removed);
        addCase("c4", "Misc", {"me"});
        addVersion("v4", "c4", "Eve Stone", {"me"}, true);
        addDocument("d4", "c4", "v4", "Report 2024", "PDF", 1, DocumentStatus::Added);
        addCase("c5", "Archived report", {"me"}, false);
        addCase("c6", "Other report", {"u3"});
        addCase("c7", "Team", {"me", "u2"});
        addVersion("v7", "c7", "Eve Stone", {"me", "u2"});
        addRecipient("r7a", "c7", "v7", "me", true, true, RecipientStatus::Added);
        // Tom is on c7 only through this removed record, so finding c7 by his name shows that the
        // status is ignored.
        addRecipient("r7b", "c7", "v7", "u2", false, false, RecipientStatus::Removed);
        addCase("c8", "Two  blanks", {"me"});
    }

    std::vector<BXCase> search(const QString& text, bool open = true)
    {
        // Waits for the search to finish; open selects the active or the archived cases.
        return await(db.userSearchQuery("me", open, text));
    }
};

// Whole-word equality after lower-casing, on case names, authors, document names and
// extensions and recipients' names; statuses and draft flags play no part.
TEST_F(Search, MatchesWholeWordsInEveryPlace)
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
    // The ids are compared in order, so a case found in the wrong sequence fails too.
    for (const auto& s : searches)
        EXPECT_EQ(idsOf(search(s.text)), s.ids) << s.text;
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join("\n").toStdString();
}

TEST_F(Search, KeepsTheOrderOfFirstMatchWithoutRepeats)
{
    // "smith" brings c2 and c7, then "report" adds c1 and c3. "budget" would bring c2, which is
    // already there, so it neither moves nor repeats.
    EXPECT_EQ(idsOf(search("smith report budget")), QStringList({"c2", "c7", "c1", "c3"}));
    EXPECT_EQ(idsOf(search("report smith")), QStringList({"c1", "c3", "c2", "c7"}));
    const auto cases = search("budget");
    ASSERT_EQ(cases.size(), 1u);
    EXPECT_EQ(cases[0], *BXCase::fromJson(*stored(DBServices::Cases, "c2"))) << "the whole case as stored";
}

// c5 is the only archived case, so "report" finds just that one when archived cases are asked for.
// Its own keyword finds nothing among the active cases, and the active c4 stays out of the
// archived ones.
TEST_F(Search, NeverMixesActiveAndArchivedCases)
{
    EXPECT_EQ(idsOf(search("report", false)), QStringList({"c5"}));
    EXPECT_EQ(idsOf(search("archived", true)), QStringList());
    EXPECT_EQ(idsOf(search("misc", false)), QStringList());
}

TEST_F(Search, FailsAsAWholeOnARecordItCannotRead)
{
    // A recipient whose user is missing, reached by a word that no earlier place decided.
    addRecipient("r8", "c8", "v8", "ghost", false, true, RecipientStatus::Added);
    EXPECT_EQ(idsOf(search("blanks")), QStringList({"c8"})) << "c8 is decided before its recipients are looked at";
    EXPECT_TRUE(logLines().isEmpty());
    // c3, c4 and c7 match through their author, Eve Stone, but c8 does not match by name and its
    // recipients have to be read. The missing user there discards the matches already found.
    EXPECT_TRUE(search("stone").empty());
    EXPECT_EQ(context(), QStringList({"user=me", "inputText=stone"}));
    ASSERT_EQ(logLines().size(), 1);
    // The code in brackets shows that the missing user document caused the failure.
    EXPECT_TRUE(logLines()[0].startsWith("userSearchQuery failed with Error: [not-found]")) << logLines()[0].toStdString();
}
