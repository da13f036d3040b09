/*
 * Translates between the program's own types and the CBOR maps that travel on the wire, and checks
 * what arrives. The from functions build CBOR and cannot report failure, while most of their to
 * counterparts return an error with the code "malformed" as soon as a shape is wrong. They build
 * on each other: a result is a list of snapshots, and a snapshot may hold a document. parseBody
 * and encode handle the outermost map, whose single values the other functions then read.
 */
#include "WireProtocol.h"

#include <QCborArray>
#include <QCborStreamReader>

#include <limits>

namespace bx::wire {

namespace {
Error malformed(const QString& what)
{
    return Error(QStringLiteral("malformed request: %1").arg(what), QStringLiteral("malformed"));
}
} // namespace

QCborValue fromDocument(const Document& document)
{
    return Value(document).toCbor();
}

Result<Document> toDocument(const QCborValue& cbor)
{
    // Tested before the conversion, so value.map() is reached only for a value that came from a
    // CBOR map.
    if (!cbor.isMap())
        return malformed(QStringLiteral("a document must be a map"));
    Value value = Value::fromCbor(cbor);
    return Document(value.map());
}

QCborMap fromQuery(const Query& query)
{
    QCborArray conditions;
    for (const Condition& condition : query.conditions)
        conditions.append(QCborMap{{QStringLiteral("field"), condition.field},
                                   {QStringLiteral("op"), condition.op == Condition::Op::Equals ? QStringLiteral("==")
                                                                                                 : QStringLiteral("contains")},
                                   {QStringLiteral("value"), condition.value.toCbor()}});
    QCborMap map{{key::Collection, query.collection}, {QStringLiteral("conditions"), conditions}};
    // No limit means no key at all, which toQuery reads back as an unset limit.
    if (query.limit)
        map.insert(QStringLiteral("limit"), *query.limit);
    return map;
}

Result<Query> toQuery(const QCborValue& cbor)
{
    const QCborMap map = cbor.toMap();
    // toMap gives an empty map for anything that is not a map, so reading from it first does no
    // harm.
    if (!cbor.isMap() || !map.value(key::Collection).isString() || !map.value(QStringLiteral("conditions")).isArray())
        return malformed(QStringLiteral("a query needs a collection and a list of conditions"));
    Query query;
    query.collection = map.value(key::Collection).toString();
    for (const QCborValue& item : map.value(QStringLiteral("conditions")).toArray()) {
        const QCborMap c = item.toMap();
        const QString op = c.value(QStringLiteral("op")).toString();
        if (!c.value(QStringLiteral("field")).isString() || (op != QLatin1String("==") && op != QLatin1String("contains")))
            return malformed(QStringLiteral("a condition needs a field and the operator == or contains"));
        query.conditions.push_back(Condition{c.value(QStringLiteral("field")).toString(),
                                             op == QLatin1String("==") ? Condition::Op::Equals : Condition::Op::Contains,
                                             Value::fromCbor(c.value(QStringLiteral("value")))});
    }
    const QCborValue limit = map.value(QStringLiteral("limit"));
    if (limit.isInteger()) {
        // The range is tested on the 64-bit value, before the cast to int could change it:
        // 3000000000 is refused, while 0 passes as a limit.
        if (limit.toInteger() < 0 || limit.toInteger() > std::numeric_limits<int>::max())
            return malformed(QStringLiteral("a limit must be a count"));
        query.limit = static_cast<int>(limit.toInteger());
    } else if (!limit.isUndefined() && !limit.isNull()) {
        return malformed(QStringLiteral("a limit must be a count"));
    }
    return query;
}

QCborMap fromSnapshot(const DocumentSnapshot& snapshot)
{
    QCborMap map{{key::Id, snapshot.id}};
    // The key is left out when the snapshot has no data, which keeps that case apart from a
    // document with no fields, sent as an empty map.
    if (snapshot.data)
        map.insert(key::Data, fromDocument(*snapshot.data));
    return map;
}

Result<DocumentSnapshot> toSnapshot(const QCborValue& cbor)
{
    const QCborMap map = cbor.toMap();
    // Also catches a value that is not a map, since the empty map it turns into has no id.
    if (!map.value(key::Id).isString())
        return malformed(QStringLiteral("a snapshot needs an id"));
    DocumentSnapshot snapshot{map.value(key::Id).toString(), std::nullopt};
    if (map.contains(key::Data)) {
        auto data = toDocument(map.value(key::Data));
        if (!data)
            return data.error();
        snapshot.data = std::move(*data);
    }
    return snapshot;
}

QCborValue fromResult(const QueryResult& result)
{
    QCborArray array;
    for (const DocumentSnapshot& snapshot : result)
        array.append(fromSnapshot(snapshot));
    return array;
}

Result<QueryResult> toResult(const QCborValue& cbor)
{
    if (!cbor.isArray())
        return malformed(QStringLiteral("a result must be a list"));
    QueryResult result;
    for (const QCborValue& item : cbor.toArray()) {
        auto snapshot = toSnapshot(item);
        // One bad snapshot fails the whole list, so a caller never gets a shortened result.
        if (!snapshot)
            return snapshot.error();
        result.push_back(std::move(*snapshot));
    }
    return result;
}

QCborMap fromError(const Error& error)
{
    // The code must not go out empty, because toError drops the message of an error that has no
    // code.
    return QCborMap{{key::Code, error.code.isEmpty() ? QStringLiteral("internal") : error.code}, {key::Message, error.message}};
}

Error toError(const QCborValue& cbor, const QString& fallbackMessage)
{
    const QCborMap map = cbor.toMap();
    const QString code = map.value(key::Code).toString();
    const QString message = map.value(key::Message).toString();
    // Without a code the value is not taken as an error from the peer, and even a message found in
    // it gives way to the fallback. With a code but no message, the code is kept and only the text
    // is replaced.
    if (code.isEmpty())
        return Error(fallbackMessage, QStringLiteral("internal"));
    return Error(message.isEmpty() ? fallbackMessage : message, code);
}

Result<QCborMap> parseBody(const QByteArray& body)
{
    // Reading through a stream reader, not straight from the byte array, gives the position where
    // the value ended, which the last check needs.
    QCborStreamReader reader(body);
    const QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError)
        return malformed(QStringLiteral("the body is not CBOR (%1)").arg(reader.lastError().toString()));
    if (!value.isMap())
        return malformed(QStringLiteral("the body must be a CBOR map"));
    // If the map ends after 8 bytes of a 10-byte body, the offset is 8 and the body is refused.
    if (reader.currentOffset() != body.size())
        return malformed(QStringLiteral("bytes follow the CBOR map"));
    return value.toMap();
}

QByteArray encode(const QCborMap& map)
{
    return map.toCborValue().toCbor();
}

Result<QString> textField(const QCborMap& map, const QString& name)
{
    // A missing key gives an undefined value, which is not a string and so fails like a wrong
    // type. Empty text passes.
    const QCborValue value = map.value(name);
    if (!value.isString())
        return malformed(QStringLiteral("\"%1\" must be text").arg(name));
    return value.toString();
}

bool isPlainObjectPath(const QString& path)
{
    if (path.isEmpty() || path.size() > 1024)
        return false;
    for (const QChar c : path)
        if (c.category() == QChar::Other_Control || c == QLatin1Char('\\'))
            return false;
    // The split keeps empty parts, so "/a", "a/" and "a//b" are all refused. Dots count only as a
    // whole segment: "a/../b" fails, "a/..b" passes.
    for (const QStringView segment : QStringView(path).split(QLatin1Char('/')))
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    return true;
}

} // namespace bx::wire
