/*
 * Turns Qt values, store values and whole records into readable text for GoogleTest failure
 * messages. GoogleTest finds each PrintTo overload by argument-dependent lookup and hands it the
 * stream to write to. Database records are laid out as name and value pairs and share printFields,
 * while small computed records stream their members directly. VersionDetails is composed from the
 * printers of its elements.
 */
#include "Printers.h"

#include "store/DBServices.h"

#include <initializer_list>
#include <ostream>
#include <utility>

// Lookup searches the namespace of the argument's type, so these overloads must sit in Qt's
// namespace, which is not the global one when Qt is built with a custom namespace.
QT_BEGIN_NAMESPACE
void PrintTo(const QString& value, std::ostream* os)
{
    *os << '"' << value.toStdString() << '"';
}

// Shows the full size but at most the first 64 bytes, to keep messages short. The bytes 01 02 ff
// print as QByteArray(3 bytes: 0102ff); an array of 100 bytes prints 128 hex digits followed by an
// ellipsis, and one of exactly 64 has no ellipsis.
void PrintTo(const QByteArray& value, std::ostream* os)
{
    *os << "QByteArray(" << value.size() << " bytes: " << value.left(64).toHex().toStdString()
        << (value.size() > 64 ? "...)" : ")");
}

void PrintTo(const QStringList& value, std::ostream* os)
{
    *os << '[';
    // The separator goes before each element but the first, so an empty list prints as [] and two
    // texts as ["a", "b"].
    for (qsizetype i = 0; i < value.size(); ++i)
        *os << (i ? ", " : "") << '"' << value[i].toStdString() << '"';
    *os << ']';
}
QT_END_NAMESPACE

namespace bx {
// The type name comes first, so that values of different types with the same text can still be
// told apart.
void PrintTo(const Value& value, std::ostream* os)
{
    *os << Value::typeName(value.type()).toStdString() << ' ' << value.debugText().toStdString();
}

// Gives the raw microsecond count next to the readable text, which makes small differences easy to
// compute.
void PrintTo(const Timestamp& value, std::ostream* os)
{
    *os << value.toUtcIsoText().toStdString() << " (" << value.micros() << " us)";
}

void PrintTo(const Error& value, std::ostream* os)
{
    *os << "Error(" << value.text().toStdString() << ")";
}

namespace {
// Records print field by field, independently of their toJson, so that a fault in toJson still
// shows up as a difference. Dates print in universal time with microseconds.
using Fields = std::initializer_list<std::pair<const char*, Value>>;

// Writes the record name and its fields in the order given, as in BXCase{caseId: ..., lastVersion:
// ...}. The list is only a view of a temporary array that lives until the call ends, so it must
// not be kept.
void printFields(const char* record, Fields fields, std::ostream* os)
{
    *os << record << '{';
    // Empty for the first field and a comma from then on, so no trailing comma appears.
    const char* separator = "";
    for (const auto& [name, value] : fields) {
        *os << separator << name << ": ";
        // Tested per value, so a date field needs no special mark in the lists below.
        if (value.isTimestamp())
            *os << value.timestamp().toUtcIsoText().toStdString();
        else
            *os << value.debugText().toStdString();
        separator = ", ";
    }
    *os << '}';
}
} // namespace

// Each field has to become a Value, which is why the text lists go through Value::textList. A
// field left out of the list stays invisible: two cases that differ only there would print alike,
// so a new member of the record needs an entry here.
void PrintTo(const BXCase& v, std::ostream* os)
{
    printFields("BXCase",
                {{"caseId", v.caseId},
                 {"lastVersion", v.lastVersion},
                 {"name", v.name},
                 {"keywords", Value::textList(v.keywords)},
                 {"created", v.created},
                 {"updated", v.updated},
                 {"open", v.open},
                 {"locked", v.locked},
                 {"lockOwner", v.lockOwner},
                 {"participants", Value::textList(v.participants)}},
                os);
}

void PrintTo(const BXVersion& v, std::ostream* os)
{
    printFields("BXVersion",
                {{"versionId", v.versionId},
                 {"caseId", v.caseId},
                 {"published", v.published},
                 {"name", v.name},
                 {"note", v.note},
                 {"keywords", Value::textList(v.keywords)},
                 {"draft", v.draft},
                 {"participants", Value::textList(v.participants)}},
                os);
}

void PrintTo(const BXVersionDocument& v, std::ostream* os)
{
    printFields("BXVersionDocument",
                {{"versionDocumentId", v.versionDocumentId},
                 {"caseId", v.caseId},
                 {"versionId", v.versionId},
                 {"name", v.name},
                 {"extension", v.extension},
                 {"reference", v.reference},
                 {"created", v.created},
                 {"lastUpdated", v.lastUpdated},
                 {"size", v.size},
                 {"origin", v.origin},
                 {"status", v.status},
                 {"orgStatus", v.orgStatus}},
                os);
}

// Prints both id and userId, so entries for the same user can be told apart.
void PrintTo(const BXVersionUser& v, std::ostream* os)
{
    printFields("BXVersionUser",
                {{"id", v.id},
                 {"userId", v.userId},
                 {"caseId", v.caseId},
                 {"versionId", v.versionId},
                 {"sender", v.sender},
                 {"received", v.received},
                 {"read", v.read},
                 {"status", v.status},
                 {"orgStatus", v.orgStatus}},
                os);
}

void PrintTo(const BXUser& v, std::ostream* os)
{
    printFields("BXUser",
                {{"userId", v.userId},
                 {"created", v.created},
                 {"lastLogin", v.lastLogin},
                 {"firstName", v.firstName},
                 {"lastName", v.lastName},
                 {"country", v.country},
                 {"email", v.email},
                 {"company", v.company},
                 {"telephone", v.telephone},
                 {"guest", v.guest},
                 {"language", v.language}},
                os);
}

void PrintTo(const BRixel& v, std::ostream* os)
{
    printFields("BRixel",
                {{"version", v.version},
                 {"deadline", v.deadline},
                 {"macos", v.macos},
                 {"windows", v.windows},
                 {"releasenote", v.releasenote},
                 {"mustupdate", v.mustupdate}},
                os);
}

// Computed records hold plain members and are streamed without going through Value.
void PrintTo(const BXUserInfo& value, std::ostream* os)
{
    *os << "BXUserInfo{size: " << value.size << ", cases: " << value.cases << '}';
}

void PrintTo(const CaseInfo& value, std::ostream* os)
{
    *os << "CaseInfo{size: " << value.size << '}';
}

void PrintTo(const VersionInfo& value, std::ostream* os)
{
    *os << "VersionInfo{size: " << value.size << ", documents: " << value.documents << ", users: " << value.users
        << '}';
}

// Number and unit are joined by a space, so a size of 12 with the unit KB prints as FileSize{12
// KB}.
void PrintTo(const FileSize& value, std::ostream* os)
{
    *os << "FileSize{" << value.size << ' ' << value.unit.toStdString() << '}';
}

// Prints three labelled lists, each shown even when empty, so a difference can be traced to users,
// recipients or documents.
void PrintTo(const VersionDetails& value, std::ostream* os)
{
    *os << "VersionDetails{users: [";
    for (std::size_t i = 0; i < value.users.size(); ++i) {
        *os << (i ? ", " : "");
        // Overload resolution picks the printer for the element type, so elements look the same
        // here as when compared alone.
        PrintTo(value.users[i], os);
    }
    *os << "], recipients: [";
    for (std::size_t i = 0; i < value.recipients.size(); ++i) {
        *os << (i ? ", " : "");
        PrintTo(value.recipients[i], os);
    }
    *os << "], documents: [";
    for (std::size_t i = 0; i < value.documents.size(); ++i) {
        *os << (i ? ", " : "");
        PrintTo(value.documents[i], os);
    }
    *os << "]}";
}
} // namespace bx
