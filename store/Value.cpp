#include "Value.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace bx {

namespace {
// Our own tag for a timestamp in microseconds since the epoch (a private-use tag number).
constexpr auto TimestampMicrosTag = QCborTag(1001001);
} // namespace

Value Value::textList(const QStringList& items)
{
    ValueList list;
    list.reserve(items.size());
    for (const auto& item : items)
        list.emplace_back(item);
    return Value(std::move(list));
}

bool Value::operator==(const Value& other) const
{
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case Type::Null: return true;
    case Type::Text: return m_text == other.m_text;
    case Type::Integer: return m_integer == other.m_integer;
    case Type::Real: return m_real == other.m_real;
    case Type::Flag: return m_flag == other.m_flag;
    case Type::Timestamp: return m_time == other.m_time;
    case Type::List: return m_list == other.m_list;
    case Type::Map: return m_map == other.m_map;
    }
    return false;
}

QString Value::typeName(Type type)
{
    switch (type) {
    case Type::Null: return QStringLiteral("null");
    case Type::Text: return QStringLiteral("text");
    case Type::Integer: return QStringLiteral("integer");
    case Type::Real: return QStringLiteral("real");
    case Type::Flag: return QStringLiteral("flag");
    case Type::Timestamp: return QStringLiteral("timestamp");
    case Type::List: return QStringLiteral("list");
    case Type::Map: return QStringLiteral("map");
    }
    return QStringLiteral("?");
}

QCborValue Value::toCbor() const
{
    switch (m_type) {
    case Type::Null: return QCborValue(nullptr);
    case Type::Text: return QCborValue(m_text);
    case Type::Integer: return QCborValue(m_integer);
    case Type::Real: return QCborValue(m_real);
    case Type::Flag: return QCborValue(m_flag);
    case Type::Timestamp: return QCborValue(TimestampMicrosTag, QCborValue(m_time.micros()));
    case Type::List: {
        QCborArray array;
        for (const auto& item : m_list)
            array.append(item.toCbor());
        return array;
    }
    case Type::Map: {
        QCborMap map;
        for (const auto& [key, item] : m_map)
            map.insert(key, item.toCbor());
        return map;
    }
    }
    return {};
}

Value Value::fromCbor(const QCborValue& cbor)
{
    switch (cbor.type()) {
    case QCborValue::String: return Value(cbor.toString());
    case QCborValue::Integer: return Value(cbor.toInteger());
    case QCborValue::Double: return Value(cbor.toDouble());
    case QCborValue::True: return Value(true);
    case QCborValue::False: return Value(false);
    case QCborValue::Array: {
        ValueList list;
        const auto array = cbor.toArray();
        list.reserve(array.size());
        for (const auto& item : array)
            list.push_back(fromCbor(item));
        return Value(std::move(list));
    }
    case QCborValue::Map: {
        ValueMap map;
        const auto cborMap = cbor.toMap();
        for (auto it = cborMap.begin(); it != cborMap.end(); ++it)
            map.emplace(it.key().toString(), fromCbor(it.value()));
        return Value(std::move(map));
    }
    case QCborValue::Tag:
        if (cbor.tag() == TimestampMicrosTag && cbor.taggedValue().isInteger())
            return Value(Timestamp::fromMicros(cbor.taggedValue().toInteger()));
        return {};
    default: return {};
    }
}

QByteArray Value::encode() const
{
    return toCbor().toCbor();
}

Value Value::decode(const QByteArray& bytes, bool* ok)
{
    QCborParserError error;
    const auto cbor = QCborValue::fromCbor(bytes, &error);
    if (ok)
        *ok = error.error == QCborError::NoError;
    return fromCbor(cbor);
}

QJsonValue Value::toJsonView() const
{
    switch (m_type) {
    case Type::Null: return QJsonValue(QJsonValue::Null);
    case Type::Text: return m_text;
    case Type::Integer: return QJsonValue(m_integer);
    case Type::Real: return m_real;
    case Type::Flag: return m_flag;
    case Type::Timestamp: return QJsonObject{{QStringLiteral("timestamp"), m_time.toUtcIsoText()}};
    case Type::List: {
        QJsonArray array;
        for (const auto& item : m_list)
            array.append(item.toJsonView());
        return array;
    }
    case Type::Map: {
        QJsonObject object;
        for (const auto& [key, item] : m_map)
            object.insert(key, item.toJsonView());
        return object;
    }
    }
    return {};
}

QString Value::debugText() const
{
    const auto json = toJsonView();
    if (json.isObject())
        return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    if (json.isArray())
        return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    if (m_type == Type::Text)
        return QLatin1Char('"') + m_text + QLatin1Char('"');
    if (m_type == Type::Integer)
        return QString::number(m_integer);
    if (m_type == Type::Real)
        return QString::number(m_real, 'g', 17);
    if (m_type == Type::Flag)
        return m_flag ? QStringLiteral("true") : QStringLiteral("false");
    return QStringLiteral("null");
}

} // namespace bx
