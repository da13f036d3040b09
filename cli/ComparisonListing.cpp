#include "ComparisonListing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace bx {

namespace {

/// The text of a span as compared: the screens end every insertion and deletion with a blank
/// that belongs to neither copy.
QStringView comparedText(const StyledSpan& span)
{
    QStringView text(span.text);
    if ((span.style == StyledSpan::Style::Inserted || span.style == StyledSpan::Style::Deleted) && text.endsWith(u' '))
        text.chop(1);
    return text;
}

struct Totals
{
    qsizetype insertions = 0;
    qsizetype deletions = 0;
};

Totals totalsOf(const QList<StyledSpan>& spans)
{
    Totals totals;
    for (const StyledSpan& span : spans) {
        if (span.style == StyledSpan::Style::Inserted)
            totals.insertions += comparedText(span).size();
        else if (span.style == StyledSpan::Style::Deleted)
            totals.deletions += comparedText(span).size();
    }
    return totals;
}

/// Builds the listing line by line: each side of the current line is collected until a line
/// end that both sides share (one in an equal run), then written.
class LineWriter
{
public:
    explicit LineWriter(QString& out) : m_out(out) {}

    void equal(QStringView text) { add(text, true, true); }
    void inserted(QStringView text)
    {
        m_changed = true;
        add(text, false, true);
    }
    void deleted(QStringView text)
    {
        m_changed = true;
        add(text, true, false);
    }
    void notice(QStringView text)
    {
        finish();
        for (QStringView part : text.split(u'\n', Qt::SkipEmptyParts))
            m_out += QStringLiteral("# ") + part.trimmed().toString() + u'\n';
    }
    void finish()
    {
        if (m_hasOld || m_hasNew)
            flush();
    }

private:
    void add(QStringView text, bool toOld, bool toNew)
    {
        while (!text.isEmpty()) {
            const qsizetype end = text.indexOf(u'\n');
            const QStringView piece = end < 0 ? text : text.left(end);
            if (toOld) {
                m_old += piece;
                m_hasOld = m_hasOld || !piece.isEmpty();
            }
            if (toNew) {
                m_new += piece;
                m_hasNew = m_hasNew || !piece.isEmpty();
            }
            if (end < 0)
                break;
            // A line end of one side only ends that side's line: a line inserted or deleted
            // whole is written as soon as it ends.
            if (toOld && toNew) {
                m_hasOld = m_hasNew = true;
                flush();
            } else if (toOld) {
                m_out += QStringLiteral("- ") + m_old + u'\n';
                m_old.clear();
                m_hasOld = false;
            } else {
                m_out += QStringLiteral("+ ") + m_new + u'\n';
                m_new.clear();
                m_hasNew = false;
            }
            text = text.mid(end + 1);
        }
    }
    void flush()
    {
        if (!m_changed) {
            m_out += QStringLiteral("  ") + m_new + u'\n';
        } else {
            if (m_hasOld)
                m_out += QStringLiteral("- ") + m_old + u'\n';
            if (m_hasNew)
                m_out += QStringLiteral("+ ") + m_new + u'\n';
        }
        m_old.clear();
        m_new.clear();
        m_hasOld = m_hasNew = m_changed = false;
    }

    QString& m_out;
    QString m_old;
    QString m_new;
    bool m_hasOld = false;
    bool m_hasNew = false;
    bool m_changed = false;
};

} // namespace

QString unifiedListing(const QList<StyledSpan>& spans)
{
    QString out;
    LineWriter writer(out);
    for (const StyledSpan& span : spans) {
        switch (span.style) {
        case StyledSpan::Style::Equal:
            writer.equal(span.text);
            break;
        case StyledSpan::Style::Inserted:
            writer.inserted(comparedText(span));
            break;
        case StyledSpan::Style::Deleted:
            writer.deleted(comparedText(span));
            break;
        case StyledSpan::Style::Notice:
        case StyledSpan::Style::Refusal:
            writer.notice(span.text);
            break;
        }
    }
    writer.finish();
    const Totals totals = totalsOf(spans);
    out += QStringLiteral("# insertions %1, deletions %2\n").arg(totals.insertions).arg(totals.deletions);
    return out;
}

QString comparisonJson(const QList<StyledSpan>& spans)
{
    QJsonArray runs;
    for (const StyledSpan& span : spans) {
        QString op;
        switch (span.style) {
        case StyledSpan::Style::Equal:
            op = QStringLiteral("equal");
            break;
        case StyledSpan::Style::Inserted:
            op = QStringLiteral("insert");
            break;
        case StyledSpan::Style::Deleted:
            op = QStringLiteral("delete");
            break;
        case StyledSpan::Style::Notice:
        case StyledSpan::Style::Refusal:
            op = QStringLiteral("notice");
            break;
        }
        runs.append(QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("text"), comparedText(span).toString()}});
    }
    const Totals totals = totalsOf(spans);
    const QJsonObject result{{QStringLiteral("runs"), runs},
                             {QStringLiteral("insertions"), double(totals.insertions)},
                             {QStringLiteral("deletions"), double(totals.deletions)}};
    return QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact)) + u'\n';
}

} // namespace bx
