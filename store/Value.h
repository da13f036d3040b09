#pragma once

#include "Timestamp.h"

#include <QByteArray>
#include <QString>

#include <concepts>
#include <map>
#include <vector>

class QCborValue;
class QJsonValue;

namespace bx {

class Value;
using ValueList = std::vector<Value>;
using ValueMap = std::map<QString, Value>;

/// One value of a stored document. The type is kept exactly: an integer never turns into a
/// real, a timestamp never into text.
class Value
{
public:
    enum class Type { Null, Text, Integer, Real, Flag, Timestamp, List, Map };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(const QString& text) : m_type(Type::Text), m_text(text) {}
    Value(const char* text) : m_type(Type::Text), m_text(QString::fromUtf8(text)) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Value(I integer) : m_type(Type::Integer), m_integer(static_cast<qint64>(integer))
    {
    }
    Value(double real) : m_type(Type::Real), m_real(real) {}
    Value(bool flag) : m_type(Type::Flag), m_flag(flag) {}
    Value(Timestamp time) : m_type(Type::Timestamp), m_time(time) {}
    Value(ValueList list) : m_type(Type::List), m_list(std::move(list)) {}
    Value(ValueMap map) : m_type(Type::Map), m_map(std::move(map)) {}
    /// A list of text values.
    static Value textList(const QStringList& items);

    [[nodiscard]] Type type() const { return m_type; }
    [[nodiscard]] bool isNull() const { return m_type == Type::Null; }
    [[nodiscard]] bool isText() const { return m_type == Type::Text; }
    [[nodiscard]] bool isInteger() const { return m_type == Type::Integer; }
    [[nodiscard]] bool isReal() const { return m_type == Type::Real; }
    [[nodiscard]] bool isFlag() const { return m_type == Type::Flag; }
    [[nodiscard]] bool isTimestamp() const { return m_type == Type::Timestamp; }
    [[nodiscard]] bool isList() const { return m_type == Type::List; }
    [[nodiscard]] bool isMap() const { return m_type == Type::Map; }

    // Accessors return the held value; on another type they return an empty value.
    [[nodiscard]] const QString& text() const { return m_text; }
    [[nodiscard]] qint64 integer() const { return m_integer; }
    [[nodiscard]] double real() const { return m_real; }
    [[nodiscard]] bool flag() const { return m_flag; }
    [[nodiscard]] Timestamp timestamp() const { return m_time; }
    [[nodiscard]] const ValueList& list() const { return m_list; }
    [[nodiscard]] const ValueMap& map() const { return m_map; }

    bool operator==(const Value& other) const;

    static QString typeName(Type type);

    /// Encoding used on disk: CBOR, with timestamps as a tagged integer of microseconds.
    [[nodiscard]] QCborValue toCbor() const;
    static Value fromCbor(const QCborValue& cbor);
    [[nodiscard]] QByteArray encode() const;
    static Value decode(const QByteArray& bytes, bool* ok = nullptr);

    /// A readable JSON view (timestamps as UTC ISO text); for printing, not for storage.
    [[nodiscard]] QJsonValue toJsonView() const;
    [[nodiscard]] QString debugText() const;

private:
    Type m_type = Type::Null;
    QString m_text;
    qint64 m_integer = 0;
    double m_real = 0;
    bool m_flag = false;
    Timestamp m_time;
    ValueList m_list;
    ValueMap m_map;
};

/// A map with a document's key/value pairs.
using Document = ValueMap;

} // namespace bx
