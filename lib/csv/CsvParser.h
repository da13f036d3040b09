#pragma once

#include "lib/csv/NumberText.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace bx::csv {

/// One field of a record. `number` tells whether the field was written without quotes and
/// reads as a number; for number fields `text` is the canonical form (canonicalNumber()),
/// for text fields the field itself with its quoting undone.
struct Field
{
    NumberKind number = NumberKind::None;
    QString text;

    friend bool operator==(const Field&, const Field&) = default;
};

using Record = QList<Field>;

// Comma-separated values as RFC 4180 writes them, read with fixed settings:
// - fields are separated by ","; only a carriage return followed by a line feed ends a record,
//   so a lone line feed or carriage return is part of the field it stands in;
// - a field that begins with a double quote is quoted: it runs to the next lone double quote,
//   two double quotes inside it stand for one, and it may hold separators and line breaks;
// - a field written without quotes that reads as a number (numberKind()) is taken as one;
// - a record without any field (an empty line) is dropped.
// Malformed input is never rejected: text after the closing quote of a quoted field is added
// to the field up to the next separator, and a quoted field left open runs to the end.

/// The records of `text`. Memory grows with the number of fields (a few dozen bytes each);
/// gridText() reads the same records without keeping them.
[[nodiscard]] QList<Record> parse(QStringView text);

/// The text grid of `text`: for each record, a line feed, then each field's text followed by a
/// tab, number fields in their canonical form. Copies that differ only in quoting or in how a
/// number is written give the same grid. Its length is at most a few times that of `text`.
[[nodiscard]] QString gridText(QStringView text);

} // namespace bx::csv
