/*
 * Carries a Value to and from CBOR bytes and turns it into JSON for display. Writing goes in two
 * steps: a tree of Qt's CBOR values is built recursively and Qt serializes it. Reading bytes skips
 * that tree: CborReader walks the buffer once and fills Values in place. The conversion from a Qt
 * tree remains as a second way in, so a change to what an item means has to be made in both
 * readers and in the writer. The JSON side is for output; nothing here reads it back.
 */
#include "Value.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>

#include <algorithm>
#include <bit>
#include <string>
#include <unordered_map>
#include <cmath>
#include <limits>

namespace bx {

namespace {
// Our own tag for a timestamp in microseconds since the epoch (a private-use tag number).
constexpr auto TimestampMicrosTag = QCborTag(1001001);
} // namespace

// The order of the items is kept, and an empty input gives an empty list, not a null value.
Value Value::textList(const QStringList& items)
{
    ValueList list;
    list.reserve(items.size());
    for (const auto& item : items)
        list.emplace_back(item);
    return Value(std::move(list));
}

// Values of different types are unequal even when their numbers agree: Integer 1 is not equal to
// Real 1.0. Lists and maps compare their items by this same operator, so the rule holds at any
// depth. A Real that holds NaN is not equal even to itself.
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
    // Reached only when m_type holds none of the listed types. Leaving out a default label lets
    // the compiler warn when a new type is not handled above.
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
    // The tag is what tells a timestamp from a plain integer on reading. One and a half seconds
    // after the epoch is written as the tag followed by 1500000.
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
    // An empty QCborValue is "undefined", which both readers turn into a null value.
    return {};
}

// Recurses through lists and maps. Kinds that have no counterpart in Value, such as byte strings,
// become null and are not reported as errors.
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
        // toString() gives empty text for a key that is not text, and emplace keeps the entry
        // already there. A map with the integer keys 1 and 2 therefore ends up with one entry,
        // under the empty key, holding the value of 1.
        for (auto it = cborMap.begin(); it != cborMap.end(); ++it)
            map.emplace(it.key().toString(), fromCbor(it.value()));
        return Value(std::move(map));
    }
    case QCborValue::Tag:
        // Another tag, or our tag around something other than an integer, gives null; the value
        // inside is dropped. Qt gives tags it knows, such as date-time, types of their own, so
        // those end in the default branch with the same result.
        if (cbor.tag() == TimestampMicrosTag && cbor.taggedValue().isInteger())
            return Value(Timestamp::fromMicros(cbor.taggedValue().toInteger()));
        return {};
    default: return {};
    }
}

// The first toCbor() is ours and builds the tree; the second is Qt's and writes it as bytes.
QByteArray Value::encode() const
{
    return toCbor().toCbor();
}

namespace {

/// Reads the CBOR of one value straight into a Value, with the meaning fromCbor gives each
/// item: text, integers, doubles (half and single precision widened), flags, lists, maps with
/// text keys (another key reads as empty text; of repeated keys the first wins), our timestamp
/// tag; anything else reads as null. Malformed input (cut short, a reserved code, text that is
/// not UTF-8, nesting deeper than fromCbor allows) stops with an error.
class CborReader
{
public:
    // Keeps bare pointers into the buffer, so `bytes` must outlive the reader and stay unchanged
    // while it reads.
    explicit CborReader(const QByteArray& bytes)
        : m_at(reinterpret_cast<const unsigned char*>(bytes.constData())), m_end(m_at + bytes.size())
    {
    }

    // Reads one item from the current position. Success does not mean the input is used up: bytes
    // after the item are not looked at.
    bool read(Value& out) { return readItem(out, 0); }

private:
    // Bounds the recursion of readItem, since a single byte can open another level. 1024
    // one-element lists (byte 0x81) around an integer still read, because the integer is at depth
    // 1024; one more list fails.
    static constexpr int MaxDepth = 1024;

    // Hands out the next `count` bytes and steps past them. The size is checked against what is
    // left before anything moves, so m_at cannot pass m_end and a failed call leaves it where it
    // was.
    bool take(std::size_t count, const unsigned char*& start)
    {
        if (static_cast<std::size_t>(m_end - m_at) < count)
            return false;
        start = m_at;
        m_at += count;
        return true;
    }

    /// The argument of an item head; `indefinite` tells the indefinite-length marker.
    bool argument(unsigned info, quint64& value, bool& indefinite)
    {
        indefinite = info == 31;
        // Small arguments sit in the head byte itself; the cases below take 1, 2, 4 or 8 following
        // bytes, highest byte first. The bytes 0x19 0x01 0x00 have info 25 and give 1 << 8 | 0 =
        // 256.
        if (info < 24) {
            value = info;
            return true;
        }
        const unsigned char* p = nullptr;
        switch (info) {
        case 24:
            if (!take(1, p))
                return false;
            value = p[0];
            return true;
        case 25:
            if (!take(2, p))
                return false;
            value = quint64(p[0]) << 8 | p[1];
            return true;
        case 26:
            if (!take(4, p))
                return false;
            // The bytes are widened before the shift; as an int, a first byte of 0x80 or more
            // would not fit after moving 24 places.
            value = quint64(p[0]) << 24 | quint64(p[1]) << 16 | quint64(p[2]) << 8 | p[3];
            return true;
        case 27:
            if (!take(8, p))
                return false;
            value = 0;
            for (int i = 0; i < 8; ++i)
                value = value << 8 | p[i];
            return true;
        // Accepted here for any item; the caller must refuse `indefinite` where a length makes no
        // sense, as for integers and tags.
        case 31: value = 0; return true;
        default: return false;
        }
    }

    // Does not consume the break byte, so callers step over it themselves. It is also false at the
    // end of the input, so a loop waiting for the break has to check for the end separately.
    bool atBreak() const { return m_at < m_end && *m_at == 0xff; }

    /// Text (major type 3) or bytes (2), definite or made of definite chunks of the same type.
    bool readString(unsigned major, quint64 length, bool indefinite, QByteArray* bytes, QString* text)
    {
        auto chunk = [&](quint64 size) -> bool {
            const unsigned char* p = nullptr;
            // The 64-bit length is compared before it is narrowed to size_t, so a huge length
            // cannot be cut down to a small one that seems to fit.
            if (size > static_cast<quint64>(m_end - m_at) || !take(static_cast<std::size_t>(size), p))
                return false;
            if (major == 3) {
                bool ascii = true;
                for (quint64 i = 0; i < size && ascii; ++i)
                    ascii = p[i] < 0x80;
                // ASCII bytes mean the same in Latin-1 and UTF-8, so this common case can skip the
                // decoder.
                if (ascii) {
                    text->append(QLatin1String(reinterpret_cast<const char*>(p), static_cast<qsizetype>(size)));
                } else {
                    // A stateless decoder reports a character cut off at the end of its input.
                    // Since each chunk gets its own decoder, a character split over two chunks is
                    // an error, as CBOR requires.
                    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                    const QString part = decoder.decode(
                        QByteArrayView(reinterpret_cast<const char*>(p), static_cast<qsizetype>(size)));
                    if (decoder.hasError())
                        return false;
                    text->append(part);
                }
            } else if (bytes) {
                bytes->append(reinterpret_cast<const char*>(p), static_cast<qsizetype>(size));
            }
            return true;
        };
        if (!indefinite)
            return chunk(length);
        for (;;) {
            if (m_at >= m_end)
                return false;
            if (atBreak()) {
                ++m_at;
                return true;
            }
            const unsigned head = *m_at++;
            quint64 size = 0;
            bool nested = false;
            // A chunk must have the same major type as the whole and a definite length of its own.
            // 0x7f, 0x61 'a', 0x61 'b', 0xff reads as "ab".
            if (head >> 5 != major || !argument(head & 0x1f, size, nested) || nested || !chunk(size))
                return false;
        }
    }

    /// A map key: text as it stands, anything else as empty text. Short ASCII keys repeat from
    /// document to document, so their text is kept (per thread) and shared instead of made anew.
    bool readKey(QString& key, int depth)
    {
        // The fast path takes text keys of up to 23 bytes, whose length is in the head byte.
        // Nothing is consumed until the key is accepted, so any other key falls through to
        // readItem with m_at still at its head.
        if (m_at < m_end && (*m_at >> 5) == 3 && (*m_at & 0x1f) < 24) {
            const std::size_t size = *m_at & 0x1f;
            // Strictly greater, because the head byte is still unread and counts among the bytes
            // left.
            if (static_cast<std::size_t>(m_end - m_at) > size) {
                const char* bytes = reinterpret_cast<const char*>(m_at + 1);
                if (std::all_of(bytes, bytes + size, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
                    thread_local std::unordered_map<std::string, QString> known;
                    thread_local std::string probe;
                    // The probe keeps its storage between calls, so looking up a known key need
                    // not allocate.
                    probe.assign(bytes, size);
                    auto it = known.find(probe);
                    if (it == known.end()) {
                        // Stops changing keys from growing the table without limit. Clearing is
                        // harmless to keys handed out earlier, as QString shares its text by
                        // reference count.
                        if (known.size() > 4096)
                            known.clear();
                        it = known.emplace(probe, QString::fromLatin1(bytes, static_cast<qsizetype>(size))).first;
                    }
                    key = it->second;
                    m_at += 1 + size;
                    return true;
                }
            }
        }
        // The whole item is read even when it is no text, so that the value after it starts at the
        // right byte. `key` is then left as the caller passed it, which is empty.
        Value read;
        if (!readItem(read, depth))
            return false;
        if (read.isText())
            key = read.text();
        return true;
    }

    static double halfToDouble(quint16 half)
    {
        // Half precision has 1 sign bit, 5 exponent bits and 10 mantissa bits. For 0x3e00 the
        // exponent is 15 and the mantissa 512, so the value is (512 + 1024) * 2^(15 - 25) = 1.5.
        // Exponent 0 has no implied leading bit, hence no 1024 there.
        const int exponent = (half >> 10) & 0x1f;
        const int mantissa = half & 0x3ff;
        double value = 0;
        if (exponent == 0)
            value = std::ldexp(mantissa, -24);
        else if (exponent != 31)
            value = std::ldexp(mantissa + 1024, exponent - 25);
        else
            value = mantissa == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
        return (half & 0x8000) ? -value : value;
    }

    // Reads the item at m_at, with everything nested in it, and leaves m_at just behind it. After
    // a failure neither `out` nor the position is meaningful, and the callers give up at once.
    bool readItem(Value& out, int depth)
    {
        if (depth > MaxDepth || m_at >= m_end)
            return false;
        const unsigned head = *m_at++;
        const unsigned major = head >> 5;
        const unsigned info = head & 0x1f;
        quint64 arg = 0;
        bool indefinite = false;
        // For major type 7 the low bits select a kind of value and not a length, so its following
        // bytes are left for the switch at the end.
        if (major != 7 && !argument(info, arg, indefinite))
            return false;
        switch (major) {
        case 0:
            if (indefinite)
                return false;
            // An unsigned argument can exceed qint64; from 2^63 on it becomes a Real, which may
            // lose the low digits.
            out = arg <= quint64(std::numeric_limits<qint64>::max()) ? Value(static_cast<qint64>(arg))
                                                                    : Value(static_cast<double>(arg));
            return true;
        case 1:
            if (indefinite)
                return false;
            // CBOR stores a negative number n as -1 - n: argument 0 is -1, and the largest qint64
            // gives exactly the smallest one, so the subtraction cannot overflow.
            out = arg <= quint64(std::numeric_limits<qint64>::max()) ? Value(-1 - static_cast<qint64>(arg))
                                                                    : Value(-1.0 - static_cast<double>(arg));
            return true;
        case 2:
            // Byte strings become null, but their content still has to be stepped over and checked
            // for length.
            out = Value();
            return readString(2, arg, indefinite, nullptr, nullptr);
        case 3: {
            QString text;
            if (!readString(3, arg, indefinite, nullptr, &text))
                return false;
            out = Value(std::move(text));
            return true;
        }
        case 4: {
            ValueList list;
            if (!indefinite) {
                // Every element takes at least a byte: a length beyond the input is malformed.
                if (arg > static_cast<quint64>(m_end - m_at))
                    return false;
                list.resize(static_cast<std::size_t>(arg));
                for (Value& item : list)
                    if (!readItem(item, depth + 1))
                        return false;
            } else {
                while (!atBreak()) {
                    if (m_at >= m_end)
                        return false;
                    list.emplace_back();
                    if (!readItem(list.back(), depth + 1))
                        return false;
                }
                ++m_at;
            }
            out = Value(std::move(list));
            return true;
        }
        case 5: {
            ValueMap map;
            auto pair = [&]() -> bool {
                QString key;
                // Key and value both count as one level deeper, so nesting through keys is bounded
                // too.
                if (!readKey(key, depth + 1))
                    return false;
                Value item;
                if (!readItem(item, depth + 1))
                    return false;
                map.emplace(std::move(key), std::move(item));
                return true;
            };
            if (!indefinite) {
                // A pair takes at least two bytes. Halving what is left, instead of doubling
                // `arg`, avoids an overflow for huge counts.
                if (arg > static_cast<quint64>(m_end - m_at) / 2)
                    return false;
                for (quint64 i = 0; i < arg; ++i)
                    if (!pair())
                        return false;
            } else {
                while (!atBreak()) {
                    // A break right after a key is not taken as the end of the map: readItem meets
                    // it in place of the value and fails.
                    if (m_at >= m_end || !pair())
                        return false;
                }
                ++m_at;
            }
            out = Value(std::move(map));
            return true;
        }
        case 6: {
            if (indefinite)
                return false;
            Value tagged;
            // The tagged item is read before the tag is judged, so an unknown tag is skipped
            // together with its content.
            if (!readItem(tagged, depth + 1))
                return false;
            out = arg == quint64(TimestampMicrosTag) && tagged.isInteger() ? Value(Timestamp::fromMicros(tagged.integer()))
                                                                           : Value();
            return true;
        }
        default: break;
        }
        // Major type 7: simple values and floating point numbers.
        const unsigned char* p = nullptr;
        switch (info) {
        case 20: out = Value(false); return true;
        case 21: out = Value(true); return true;
        case 24:
            // CBOR does not allow the two-byte form for simple values below 32.
            if (!take(1, p) || p[0] < 32)
                return false;
            out = Value();
            return true;
        case 25:
            if (!take(2, p))
                return false;
            out = Value(halfToDouble(static_cast<quint16>(p[0] << 8 | p[1])));
            return true;
        case 26: {
            if (!take(4, p))
                return false;
            const quint32 bits = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
            // The bits were put together from the highest byte down, so the result does not depend
            // on the byte order of the machine.
            out = Value(static_cast<double>(std::bit_cast<float>(bits)));
            return true;
        }
        case 27: {
            if (!take(8, p))
                return false;
            quint64 bits = 0;
            for (int i = 0; i < 8; ++i)
                bits = bits << 8 | p[i];
            out = Value(std::bit_cast<double>(bits));
            return true;
        }
        default:
            if (info < 24) {
                out = Value(); // null, undefined and unassigned simple values
                return true;
            }
            return false; // reserved codes and a stray break
        }
    }

    // The next unread byte; it stays between the start of the buffer and m_end.
    const unsigned char* m_at;
    const unsigned char* m_end;
};

} // namespace

// A failure gives null, which is also what an encoded null gives; pass `ok` to tell them apart.
// Nothing read before the error is returned.
Value Value::decode(const QByteArray& bytes, bool* ok)
{
    Value value;
    CborReader reader(bytes);
    const bool read = reader.read(value);
    if (ok)
        *ok = read;
    if (!read)
        value = Value();
    return value;
}

QJsonValue Value::toJsonView() const
{
    switch (m_type) {
    case Type::Null: return QJsonValue(QJsonValue::Null);
    case Type::Text: return m_text;
    case Type::Integer: return QJsonValue(m_integer);
    case Type::Real: return m_real;
    case Type::Flag: return m_flag;
    // Wrapped in an object so that it stands out from ordinary text. A map with the one key
    // "timestamp" and the same text looks identical.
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
    // QJsonDocument takes an object or an array at the top, so single values are written by hand
    // below. Timestamps leave here too, being objects in the JSON view.
    if (json.isObject())
        return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    if (json.isArray())
        return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    if (m_type == Type::Text)
        return QLatin1Char('"') + m_text + QLatin1Char('"');
    if (m_type == Type::Integer)
        return QString::number(m_integer);
    // 17 significant digits are enough to get the same double back; 0.1 shows as
    // 0.10000000000000001.
    if (m_type == Type::Real)
        return QString::number(m_real, 'g', 17);
    if (m_type == Type::Flag)
        return m_flag ? QStringLiteral("true") : QStringLiteral("false");
    return QStringLiteral("null");
}

} // namespace bx
