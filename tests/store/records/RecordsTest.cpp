/*
 * Pins down how six record types are written to a stored map and read back from it. Sample
 * functions build one filled record per type, and a table pairs each type with its key sets, a
 * writer and a reader. The table-driven tests take a fresh map from a row, damage or replace a
 * single key, and pass it through the type's fromJson, looking either at the error or at the map
 * written again by toJson. Cases that concern one type work on its sample directly. A new record
 * type needs a sample, a table row and a line in the round-trip test, which does not use the
 * table.
 */
#include "tests/support/Printers.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace bx;

namespace {

// 2024-03-05 14:07:09.120 on the local wall clock: the example date of the stored text form.
Timestamp localTime(int day, int hour, int micros = 0)
{
    // QTime stops at milliseconds, so the finer part travels separately: a micros value of 456
    // turns 14:07:09.120 into 14:07:09.120456. Building the time as local keeps the expected text
    // the same whatever zone the test machine is in.
    const QDateTime dt(QDate(2024, 3, day), QTime(hour, 7, 9, 120), Qt::LocalTime);
    return Timestamp::fromDateTime(dt, micros);
}

// The three optional fields (keywords, lockOwner, participants) are filled on purpose, so a read
// that drops one of them differs from this record.
BXCase sampleCase()
{
    return {.caseId = "c1",
            .lastVersion = "v9",
            .name = "Lease  renewal",
            .keywords = {"Lease", "", "renewal"}, // a double blank keeps an empty word
            .created = localTime(1, 9),
            .updated = localTime(5, 14, 456),
            .open = true,
            .locked = true,
            .lockOwner = "Ada Lovelace",
            .participants = {"u1", "u2"}};
}

// Published lies one microsecond past the millisecond, at 14:07:09.120001, so rounding to
// milliseconds would lose it.
BXVersion sampleVersion()
{
    return {.versionId = "v1",
            .caseId = "c1",
            .published = localTime(5, 14, 1),
            .name = "Ada Lovelace",
            .note = "second draft",
            .keywords = {"Ada", "Lovelace"},
            .draft = true,
            .participants = {"u1"}};
}

// Fields that are easy to mix up hold different values here: created is 5 March at 14:07,
// lastUpdated 1 March at 08:07, and status differs from orgStatus. The size is above
// 4,294,967,295, the largest unsigned 32-bit number, so a narrowed integer cannot hold it.
BXVersionDocument sampleDocument()
{
    return {.versionDocumentId = "d2",
            .caseId = "c1",
            .versionId = "v2",
            .name = "contract.v2",
            .extension = "docx",
            .reference = "Root/c1/v1/d1.docx.encrypted",
            .created = localTime(5, 14),
            .lastUpdated = localTime(1, 8, 999),
            .size = 5'000'000'000,
            .origin = "d1",
            .status = DocumentStatus::Removed,
            .orgStatus = DocumentStatus::Unchanged};
}

// The flags are opposite and the two statuses differ, so swapping either pair in the mapping
// changes the result.
BXVersionUser sampleVersionUser()
{
    return {.id = "r1",
            .userId = "u2",
            .caseId = "c1",
            .versionId = "v1",
            .sender = false,
            .received = localTime(5, 14),
            .read = true,
            .status = RecipientStatus::CarriedOver,
            .orgStatus = RecipientStatus::Added};
}

BXUser sampleUser()
{
    return {.userId = "u1",
            .created = localTime(1, 9),
            .lastLogin = localTime(5, 14, 7),
            .firstName = "Ada",
            .lastName = "Lovelace",
            .country = "United Kingdom",
            .email = "ada@example.org",
            .company = "-",
            .telephone = "-",
            .guest = true,
            .language = "de"};
}

BRixel sampleBrixel()
{
    return {.version = 42,
            .deadline = localTime(31, 23),
            .macos = "https://example.org/Brixel.dmg",
            .windows = "https://example.org/Brixel.msi",
            .releasenote = "Faster comparison",
            .mustupdate = true};
}

// Reads a stored map into the record and writes it back, so one table can drive every record.
template <typename R>
Result<Document> reread(const Document& map)
{
    // A failed read hands its error on unchanged, which lets the table tests inspect the message
    // that fromJson produced.
    auto record = R::fromJson(map);
    if (!record)
        return record.error();
    return record->toJson();
}

// One row per record type. The function objects hide the concrete type, so a single loop can treat
// all rows alike.
struct RecordKind
{
    // Must equal the prefix fromJson puts before the colon in its error messages, because a test
    // compares the two.
    const char* name;
    // Builds a new map on every call, so a test can damage its copy without affecting the next
    // key.
    std::function<Document()> stored;
    std::function<Result<Document>(const Document&)> reread;
    // The complete key list, optional and date keys included. A key left out here makes the exact
    // comparison with the written map fail.
    std::set<QString> keys;
    std::set<QString> optionalKeys; // missing or null reads as a default
    std::set<QString> dateKeys;
};

const std::vector<RecordKind>& recordKinds()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid in
    // every test.
    static const std::vector<RecordKind> kinds = {
        {"BXCase",
         [] { return sampleCase().toJson(); },
         reread<BXCase>,
         {"caseId", "lastVersion", "name", "keywords", "created", "updated", "open", "locked", "lockOwner",
          "participants"},
         {"keywords", "lockOwner", "participants"},
         {"created", "updated"}},
        {"BXVersion",
         [] { return sampleVersion().toJson(); },
         reread<BXVersion>,
         {"versionId", "caseId", "published", "name", "note", "keywords", "draft", "participants"},
         {"keywords", "participants"},
         {"published"}},
        {"BXVersionDocument",
         [] { return sampleDocument().toJson(); },
         reread<BXVersionDocument>,
         {"versionDocumentId", "caseId", "versionId", "name", "extension", "reference", "created", "lastUpdated",
          "size", "origin", "status", "orgStatus"},
         {"reference"},
         {"created", "lastUpdated"}},
        {"BXVersionUser",
         [] { return sampleVersionUser().toJson(); },
         reread<BXVersionUser>,
         {"_id", "userId", "caseId", "versionId", "sender", "received", "read", "status", "orgStatus"},
         {},
         {"received"}},
        {"BXUser",
         [] { return sampleUser().toJson(); },
         reread<BXUser>,
         {"userId", "created", "lastLogin", "firstName", "lastName", "country", "email", "company", "telephone",
          "guest", "language"},
         {},
         {"created", "lastLogin"}},
        {"BRixel",
         [] { return sampleBrixel().toJson(); },
         reread<BRixel>,
         {"version", "deadline", "macos", "windows", "releasenote", "mustupdate"},
         {},
         {"deadline"}},
    };
    return kinds;
}

std::set<QString> keysOf(const Document& map)
{
    // Comparing whole sets catches a surplus key as well as a lacking one.
    std::set<QString> keys;
    for (const auto& [key, value] : map)
        keys.insert(key);
    return keys;
}

template <typename R>
void expectRoundTrip(const R& record)
{
    const auto back = R::fromJson(record.toJson());
    // The assertion leaves only this helper, so the remaining records are still checked, and a
    // failed result is never dereferenced below.
    ASSERT_TRUE(back.ok()) << back.error().text().toStdString();
    EXPECT_EQ(*back, record);
}

} // namespace

TEST(Records, RoundTripThroughStoredForm)
{
    expectRoundTrip(sampleCase());
    expectRoundTrip(sampleVersion());
    expectRoundTrip(sampleDocument());
    expectRoundTrip(sampleVersionUser());
    expectRoundTrip(sampleUser());
    expectRoundTrip(sampleBrixel());
}

// Other installations read these maps: exactly the agreed keys, each in its agreed type.
TEST(Records, ToJsonWritesExactlyTheStoredKeys)
{
    for (const auto& kind : recordKinds()) {
        SCOPED_TRACE(kind.name);
        const Document map = kind.stored();
        EXPECT_EQ(keysOf(map), kind.keys);
        for (const auto& key : kind.dateKeys)
            EXPECT_TRUE(map.at(key).isText()) << key.toStdString();
    }
    // The record's id field is stored under "_id", unlike the other fields, whose keys match their
    // names.
    const Document user = sampleVersionUser().toJson();
    EXPECT_EQ(user.at("_id"), Value("r1"));
    const Document document = sampleDocument().toJson();
    EXPECT_EQ(document.at("size"), Value(qint64(5'000'000'000)));
    // The empty middle keyword must keep its place in the list, giving three entries and not two.
    EXPECT_EQ(sampleCase().toJson().at("keywords"), Value(ValueList{Value("Lease"), Value(""), Value("renewal")}));
}

// A record copied into a new version keeps its old content date next to its new creation date.
TEST(Records, DatesAreWrittenAsLocalTextFromTheirOwnField)
{
    const Document map = sampleDocument().toJson();
    // With no microseconds the fraction has three digits; the 999 in the other date extends it to
    // six, .120999.
    EXPECT_EQ(map.at("created"), Value("2024-03-05T14:07:09.120"));
    EXPECT_EQ(map.at("lastUpdated"), Value("2024-03-01T08:07:09.120999"));
}

TEST(Records, EveryRequiredKeyMissingOrNullFailsTheRead)
{
    for (const auto& kind : recordKinds()) {
        for (const auto& key : kind.keys) {
            // Absent optional keys are legal and have their own test with the expected defaults.
            if (kind.optionalKeys.contains(key))
                continue;
            SCOPED_TRACE(std::string(kind.name) + " " + key.toStdString());
            Document missing = kind.stored();
            missing.erase(key);
            const auto result = kind.reread(missing);
            ASSERT_FALSE(result.ok());
            // The log line must say which record and which key.
            EXPECT_TRUE(result.error().message.startsWith(QString::fromLatin1(kind.name) + ":"))
                << result.error().message.toStdString();
            // The quotes make the message name the key itself, not merely contain its letters
            // inside another word.
            EXPECT_TRUE(result.error().message.contains("\"" + key + "\"")) << result.error().message.toStdString();

            Document null = kind.stored();
            // The key stays present but holds an empty value, which has to fail just like a key
            // that was erased.
            null[key] = Value();
            EXPECT_FALSE(kind.reread(null).ok());
        }
    }
}

// No key, optional or not, accepts a value of a foreign type.
TEST(Records, ValueOfWrongTypeFailsTheRead)
{
    for (const auto& kind : recordKinds()) {
        for (const auto& key : kind.keys) {
            SCOPED_TRACE(std::string(kind.name) + " " + key.toStdString());
            Document map = kind.stored();
            // None of the samples stores a map under a key, so an empty map is foreign to text,
            // numbers, flags, dates and lists alike.
            map[key] = Value(ValueMap{});
            EXPECT_FALSE(kind.reread(map).ok());
        }
    }

    Document textStatus = sampleDocument().toJson();
    // Text that looks like a number is still not converted; the whole message is compared, so its
    // wording is fixed too.
    textStatus["status"] = Value("3");
    const auto document = BXVersionDocument::fromJson(textStatus);
    ASSERT_FALSE(document.ok());
    EXPECT_EQ(document.error().message, "BXVersionDocument: key \"status\" is text, expected integer");

    // Integers are never taken from reals, flags never from integers.
    Document realSize = sampleDocument().toJson();
    // 12.0 has no fraction and would convert without loss, yet it must be refused.
    realSize["size"] = Value(12.0);
    EXPECT_FALSE(BXVersionDocument::fromJson(realSize).ok());
    Document integerFlag = sampleCase().toJson();
    integerFlag["open"] = Value(1);
    EXPECT_FALSE(BXCase::fromJson(integerFlag).ok());

    Document badKeyword = sampleCase().toJson();
    // One bad element spoils the whole list, and the error names the list's key.
    badKeyword["keywords"] = Value(ValueList{Value("Lease"), Value(7)});
    const auto withBadKeyword = BXCase::fromJson(badKeyword);
    ASSERT_FALSE(withBadKeyword.ok());
    EXPECT_TRUE(withBadKeyword.error().message.contains("\"keywords\""));
}

TEST(Records, OptionalKeysMissingOrNullReadAsDefaults)
{
    for (const bool asNull : {false, true}) {
        SCOPED_TRACE(asNull ? "null" : "missing");
        // Takes the map by value and returns the changed copy: the first pass erases the keys, the
        // second sets them to null.
        const auto absent = [asNull](Document map, std::initializer_list<const char*> keys) {
            for (const char* key : keys) {
                if (asNull)
                    map[key] = Value();
                else
                    map.erase(key);
            }
            return map;
        };

        // The sample holds real values under these keys, so the empty results below can only come
        // from the defaults.
        const auto bxCase = BXCase::fromJson(absent(sampleCase().toJson(), {"lockOwner", "keywords", "participants"}));
        ASSERT_TRUE(bxCase.ok()) << bxCase.error().text().toStdString();
        EXPECT_EQ(bxCase->lockOwner, "");
        EXPECT_EQ(bxCase->keywords, QStringList());
        EXPECT_EQ(bxCase->participants, QStringList());

        const auto version = BXVersion::fromJson(absent(sampleVersion().toJson(), {"keywords", "participants"}));
        ASSERT_TRUE(version.ok()) << version.error().text().toStdString();
        EXPECT_EQ(version->keywords, QStringList());
        EXPECT_EQ(version->participants, QStringList());

        const auto document = BXVersionDocument::fromJson(absent(sampleDocument().toJson(), {"reference"}));
        ASSERT_TRUE(document.ok()) << document.error().text().toStdString();
        EXPECT_EQ(document->reference, "");
    }
}

// Whole documents carry local ISO text, partial updates a native timestamp; every date key must
// read both, and text in universal time, as the same instant.
TEST(Records, DateReadsFromTimestampAndFromText)
{
    // In a zone one hour ahead of universal time, the third form below reads 13:07:09.120 and
    // still means this instant.
    const Timestamp instant = localTime(5, 14);
    const std::vector<Value> sameInstant = {
        Value(instant),
        Value("2024-03-05T14:07:09.120"),
        Value(instant.toUtcIsoText()),
    };
    // The integer is the exact microsecond count of the same instant and is refused all the same;
    // empty text does not count as a missing date.
    const std::vector<Value> unreadable = {Value("05/03/2024 14:07"), Value(""), Value(instant.micros()),
                                           Value(true)};

    for (const auto& kind : recordKinds()) {
        for (const auto& key : kind.dateKeys) {
            SCOPED_TRACE(std::string(kind.name) + " " + key.toStdString());
            for (const auto& stored : sameInstant) {
                Document map = kind.stored();
                map[key] = stored;
                const auto back = kind.reread(map);
                ASSERT_TRUE(back.ok()) << back.error().text().toStdString();
                // Reading and writing again brings all three input forms to the same local text.
                EXPECT_EQ(back->at(key), Value("2024-03-05T14:07:09.120")) << stored.debugText().toStdString();
            }
            for (const auto& stored : unreadable) {
                Document map = kind.stored();
                map[key] = stored;
                EXPECT_FALSE(kind.reread(map).ok()) << stored.debugText().toStdString();
            }
        }
    }

    // Microseconds survive both forms.
    Document map = sampleVersionUser().toJson();
    map["received"] = Value(Timestamp::fromMicros(instant.micros() + 456));
    // Subtracting the base instant cancels date, time and zone, leaving just the 456 microseconds.
    EXPECT_EQ(BXVersionUser::fromJson(map)->received.micros() - instant.micros(), 456);
    map["received"] = Value("2024-03-05T14:07:09.120456");
    EXPECT_EQ(BXVersionUser::fromJson(map)->received.micros() - instant.micros(), 456);
}
