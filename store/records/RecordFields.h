#pragma once

// Internal to the record classes: reading and writing the fields of one stored document.

#include "lib/base/Result.h"
#include "store/Timestamp.h"
#include "store/Value.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace bx::records {

/// Reads the fields of one stored document for the record named `record` ("BXCase").
/// The first failure is kept and every later read returns an empty value, so a fromJson reads
/// all its fields in one go and checks once at the end with finish(). The reader borrows the
/// document; it must outlive the reader.
class FieldReader
{
public:
    FieldReader(const Document& document, const char* record);

    /// Required text; null counts as the wrong type.
    QString readText(const char* key);
    /// Text that may be missing or null; both give `fallback`.
    QString readOptionalText(const char* key, const QString& fallback = {});
    qint64 readInteger(const char* key);
    bool readFlag(const char* key);
    /// A date-time in either stored form: a timestamp value, or ISO 8601 text (local time when
    /// the text has no zone designator).
    Timestamp readDate(const char* key);
    /// A list of text; missing or null gives an empty list, any non-text element fails.
    QStringList readList(const char* key);

    [[nodiscard]] bool failed() const { return m_error.has_value(); }

    /// The record, or the first failure met while reading it.
    template <typename R>
    [[nodiscard]] Result<R> finish(R record) const
    {
        if (m_error)
            return *m_error;
        return record;
    }

private:
    /// The value under `key`, or null after recording why not (missing, or not of `expected`).
    const Value* require(const char* key, Value::Type expected, const char* expectedName);
    /// The value under `key`, or null when it is missing or null; fails on another type.
    const Value* optional(const char* key, Value::Type expected, const char* expectedName);
    void fail(const QString& message);

    const Document& m_document;
    QString m_record;
    std::optional<Error> m_error;
};

/// The stored form of a date written as a whole document: local wall-clock ISO 8601 text.
Value dateValue(Timestamp time);

} // namespace bx::records
