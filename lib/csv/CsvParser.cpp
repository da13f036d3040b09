#include "lib/csv/CsvParser.h"

#include <utility>

namespace bx::csv {

namespace {

// Splits `text` into records and fields and hands them to a sink with
//   void field(QStringView content, bool quoted);
//   void endRecord();
// `content` is valid only during the call. Empty lines give no call at all.
template <typename Sink>
void tokenize(QStringView text, Sink& sink)
{
    const char16_t* s = text.utf16();
    const qsizetype n = text.size();
    QString scratch; // the unquoted content of the current quoted field, reused
    qsizetype pos = 0;

    const auto atRecordEnd = [&](qsizetype i) { return s[i] == u'\r' && i + 1 < n && s[i + 1] == u'\n'; };
    // The end of the unquoted run starting at `i`: the next separator, record end or the end.
    const auto runEnd = [&](qsizetype i) {
        while (i < n && s[i] != u',' && !atRecordEnd(i))
            ++i;
        return i;
    };

    while (pos < n) {
        if (atRecordEnd(pos)) { // an empty line: a record without fields
            pos += 2;
            continue;
        }
        for (;;) {
            if (pos < n && s[pos] == u'"') {
                scratch.clear();
                ++pos;
                for (;;) {
                    qsizetype quote = pos;
                    while (quote < n && s[quote] != u'"')
                        ++quote;
                    scratch.append(QStringView(s + pos, quote - pos));
                    if (quote == n) { // never closed: the field runs to the end
                        pos = n;
                        break;
                    }
                    if (quote + 1 < n && s[quote + 1] == u'"') {
                        scratch.append(QLatin1Char('"'));
                        pos = quote + 2;
                        continue;
                    }
                    pos = quote + 1;
                    break;
                }
                const qsizetype end = runEnd(pos); // anything after the closing quote is kept
                scratch.append(QStringView(s + pos, end - pos));
                pos = end;
                sink.field(QStringView(scratch), true);
            } else {
                const qsizetype end = runEnd(pos);
                sink.field(QStringView(s + pos, end - pos), false);
                pos = end;
            }
            if (pos < n && s[pos] == u',') {
                ++pos; // a separator at the very end still opens one more (empty) field
                continue;
            }
            if (pos < n) // a record end
                pos += 2;
            break;
        }
        sink.endRecord();
    }
}

// Cheap test before the full grammar: most text fields fail on their first character.
bool mayBeNumber(QStringView field)
{
    if (field.isEmpty())
        return false;
    const char16_t c = field.front().unicode();
    return (c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'.';
}

struct RecordSink
{
    QList<Record> records;
    Record current;

    void field(QStringView content, bool quoted)
    {
        if (!quoted && mayBeNumber(content)) {
            const NumberKind kind = numberKind(content);
            if (kind != NumberKind::None) {
                current.append(Field{kind, *canonicalNumber(content)});
                return;
            }
        }
        current.append(Field{NumberKind::None, content.toString()});
    }
    void endRecord() { records.append(std::exchange(current, {})); }
};

struct GridSink
{
    QString out;
    bool recordOpen = false;

    void field(QStringView content, bool quoted)
    {
        if (!recordOpen) {
            out += QLatin1Char('\n');
            recordOpen = true;
        }
        std::optional<QString> number;
        if (!quoted && mayBeNumber(content))
            number = canonicalNumber(content);
        out += number ? QStringView(*number) : content;
        out += QLatin1Char('\t');
    }
    void endRecord() { recordOpen = false; }
};

} // namespace

QList<Record> parse(QStringView text)
{
    RecordSink sink;
    tokenize(text, sink);
    return std::move(sink.records);
}

QString gridText(QStringView text)
{
    GridSink sink;
    sink.out.reserve(text.size() + text.size() / 8 + 16);
    tokenize(text, sink);
    return std::move(sink.out);
}

} // namespace bx::csv
