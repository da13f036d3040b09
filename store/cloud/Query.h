#pragma once

#include "store/Value.h"

#include <QString>

#include <optional>
#include <vector>

namespace bx {

/// One condition of a query: a field equals a value, or a list field contains a value.
struct Condition
{
    enum class Op { Equals, Contains };
    QString field;
    Op op = Op::Equals;
    Value value;

    static Condition equals(QString field, Value value) { return {std::move(field), Op::Equals, std::move(value)}; }
    static Condition contains(QString field, Value value) { return {std::move(field), Op::Contains, std::move(value)}; }
};

/// A query on one collection with one or two conditions and an optional limit.
struct Query
{
    QString collection;
    std::vector<Condition> conditions;
    std::optional<int> limit;

    Query& where(Condition c)
    {
        conditions.push_back(std::move(c));
        return *this;
    }
    Query& limitTo(int n)
    {
        limit = n;
        return *this;
    }
};

/// A read document: its id and, when it exists, its map.
struct DocumentSnapshot
{
    QString id;
    std::optional<Document> data;

    [[nodiscard]] bool exists() const { return data.has_value(); }
    bool operator==(const DocumentSnapshot&) const = default;
};

using QueryResult = std::vector<DocumentSnapshot>;

} // namespace bx
