#pragma once

#include "store/cloud/Query.h"

#include <QString>

#include <optional>
#include <vector>

namespace bx {

/// A document as a check found it: its data, or nothing when there was none. A write made on
/// conditions happens only while each of its documents is still as found, so whatever was
/// decided on them still holds when the write commits.
struct DocumentCondition
{
    QString collection;
    QString id;
    std::optional<Document> data;

    bool operator==(const DocumentCondition&) const = default;
};

using DocumentConditions = std::vector<DocumentCondition>;

/// One write of a document as a client asks for it.
struct DocumentWrite
{
    enum class Kind { Set, Update, UpdateIf, Remove };
    Kind kind = Kind::Set;
    QString collection;
    QString id;
    Document data;     // Set: the document; Update, UpdateIf: the fields changed
    Document expected; // UpdateIf: the document as it must stand
};

} // namespace bx
