/*
 * Reads typed fields out of a document map for the record classes and keeps the first error. The
 * typed readers go through require or optional, which return null on failure, and then yield a
 * default value. Once an error is set, later reads do nothing, so a record can be filled in one
 * expression and judged at the end. dateValue is the writing counterpart of readDate.
 */
#include "RecordFields.h"

#include <unordered_map>

namespace bx::records {

namespace {
/// The key text for a key name. The record classes pass string literals, so the text is made
/// once per literal (and thread) instead of once per read; a pointer that comes back with other
/// characters gets its text made anew.
const QString& keyText(const char* key)
{
    // One map per thread needs no lock, and references to its elements stay valid when later keys
    // are added, so returning one is sound.
    thread_local std::unordered_map<const char*, QString> known;
    QString& text = known[key];
    // A new entry starts empty and is filled here too.
    if (text != QLatin1String(key))
        text = QString::fromLatin1(key);
    return text;
}

QString quoted(const char* key)
{
    return QLatin1Char('"') + QString::fromLatin1(key) + QLatin1Char('"');
}
} // namespace

FieldReader::FieldReader(const Document& document, const char* record)
    : m_document(document), m_record(QString::fromLatin1(record))
{
}

void FieldReader::fail(const QString& message)
{
    // The first error wins: later failures must not hide the key that went wrong first.
    if (m_error)
        return;
    m_error = Error(m_record + QStringLiteral(": ") + message);
    m_error->at(m_record + QStringLiteral("::fromJson"));
}

const Value* FieldReader::require(const char* key, Value::Type expected, const char* expectedName)
{
    if (m_error)
        return nullptr;
    const auto it = m_document.find(keyText(key));
    if (it == m_document.end()) {
        fail(QStringLiteral("key %1 is missing").arg(quoted(key)));
        return nullptr;
    }
    // A null value has its own type, so under a required key it fails as a type mismatch, not as
    // missing.
    if (it->second.type() != expected) {
        fail(QStringLiteral("key %1 is %2, expected %3")
                 .arg(quoted(key), Value::typeName(it->second.type()), QString::fromLatin1(expectedName)));
        return nullptr;
    }
    return &it->second;
}

const Value* FieldReader::optional(const char* key, Value::Type expected, const char* expectedName)
{
    if (m_error)
        return nullptr;
    const auto it = m_document.find(keyText(key));
    // Null counts as missing and is no error; a value of another wrong type still fails in
    // require.
    if (it == m_document.end() || it->second.isNull())
        return nullptr;
    return require(key, expected, expectedName);
}

QString FieldReader::readText(const char* key)
{
    const Value* value = require(key, Value::Type::Text, "text");
    return value ? value->text() : QString();
}

QString FieldReader::readOptionalText(const char* key, const QString& fallback)
{
    const Value* value = optional(key, Value::Type::Text, "text");
    return value ? value->text() : fallback;
}

qint64 FieldReader::readInteger(const char* key)
{
    const Value* value = require(key, Value::Type::Integer, "integer");
    // The 0 may also be a real value; only the stored error tells a failed read apart.
    return value ? value->integer() : 0;
}

bool FieldReader::readFlag(const char* key)
{
    const Value* value = require(key, Value::Type::Flag, "flag");
    return value ? value->flag() : false;
}

Timestamp FieldReader::readDate(const char* key)
{
    if (m_error)
        return {};
    const auto it = m_document.find(keyText(key));
    // A missing key falls through to require below, which reports it.
    if (it != m_document.end() && it->second.isTimestamp())
        return it->second.timestamp();
    // Not a timestamp: it must be ISO text, and the error names text as what was expected.
    const Value* value = require(key, Value::Type::Text, "a timestamp or ISO 8601 text");
    if (!value)
        return {};
    if (const auto time = Timestamp::parseIso(value->text()))
        return *time;
    fail(QStringLiteral("key %1 holds \"%2\", which is not an ISO 8601 date-time").arg(quoted(key), value->text()));
    return {};
}

QStringList FieldReader::readList(const char* key)
{
    const Value* value = optional(key, Value::Type::List, "list");
    if (!value)
        return {};
    QStringList items;
    items.reserve(static_cast<qsizetype>(value->list().size()));
    for (std::size_t i = 0; i < value->list().size(); ++i) {
        const Value& item = value->list()[i];
        // One element that is not text fails the whole list. The index counts from 0, so "element
        // 2" is the third.
        if (!item.isText()) {
            fail(QStringLiteral("key %1 element %2 is %3, expected text")
                     .arg(quoted(key))
                     .arg(i)
                     .arg(Value::typeName(item.type())));
            return {};
        }
        items.append(item.text());
    }
    return items;
}

Value dateValue(Timestamp time)
{
    return Value(time.toLocalIsoText());
}

} // namespace bx::records
