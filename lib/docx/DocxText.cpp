/*
 * Turns the main part of a DOCX package into plain text in a single pass over its XML tokens.
 * extractText() opens the package, reads the part and hands a reader to Extractor, whose run()
 * mirrors the open elements in a stack of frames: start() pushes one, an end tag pops it. A line
 * is created when its paragraph opens, which keeps lines in document order, and text goes to the
 * line of the innermost open paragraph. join() puts the lines together once the reader reports the
 * end.
 */
#include "lib/docx/DocxText.h"

#include "lib/docx/XmlReader.h"

#include <optional>
#include <vector>

namespace bx::docx {

namespace {

// The transitional and the strict form of the standard use different namespaces for the same
// elements; Names passes both, so either kind of document is recognised.
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kStrictMainNs = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr std::string_view kCompatibilityNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// Element and attribute names as this part writes them, from the root's declarations.
struct Names
{
    explicit Names(const ooxml::XmlReader& xml)
    {
        const auto w = [&](std::string_view local) { return xml.qualifiedName(kMainNs, kStrictMainNs, "w", local); };
        paragraph = w("p");
        text = w("t");
        properties = w("pPr");
        numbering = w("numPr");
        numberingId = w("numId");
        value = w("val");
        alternateContent = xml.qualifiedName(kCompatibilityNs, {}, "mc", "AlternateContent");
        choice = xml.qualifiedName(kCompatibilityNs, {}, "mc", "Choice");
        fallback = xml.qualifiedName(kCompatibilityNs, {}, "mc", "Fallback");
    }
    std::string paragraph, text, properties, numbering, numberingId, value, alternateContent, choice, fallback;
};

// What an open element is to the extraction.
enum class Kind : quint8 { Other, Paragraph, ParagraphProperties, NumberingProperties, Text, AlternateContent };

// `kind` decides what the other two fields mean; for kinds not named beside them they keep their
// defaults and are not read.
struct Frame
{
    Kind kind = Kind::Other;
    bool flag = false;  // a paragraph: it has its number; alternative content: a choice was read
    size_t line = 0;    // a paragraph: its line
};

class Extractor
{
public:
    explicit Extractor(ooxml::XmlReader& xml) : m_xml(xml) {}

    bx::Result<std::string> run()
    {
        for (;;) {
            switch (m_xml.next()) {
            case ooxml::XmlReader::Token::StartElement:
                if (!start())
                    return m_xml.error();
                break;
            case ooxml::XmlReader::Token::EndElement:
                // This has to look at the frame before it is popped. Dropping the innermost
                // paragraph makes the enclosing one current again, so text after a nested text box
                // goes back to the outer line.
                if (m_frames.back().kind == Kind::Paragraph)
                    m_paragraphs.pop_back();
                m_frames.pop_back();
                break;
            case ooxml::XmlReader::Token::Text:
                // Only text directly inside a text element counts, which drops the white space
                // between elements. Other elements may stand between the text element and its
                // paragraph, hence the separate stack of paragraphs; text outside any paragraph
                // has no line and is ignored.
                if (!m_frames.empty() && m_frames.back().kind == Kind::Text && !m_paragraphs.empty())
                    m_xml.appendText(m_lines[m_frames[m_paragraphs.back()].line]);
                break;
            case ooxml::XmlReader::Token::End:
                return join();
            case ooxml::XmlReader::Token::Invalid:
                return m_xml.error();
            }
        }
    }

private:
    // Returns false when skipping the element met an invalid document.
    bool start()
    {
        // The names must exist before the first comparison below, and the root is the first
        // element to arrive.
        if (m_xml.depth() == 1)
            m_names.emplace(m_xml);
        const Names& n = *m_names;
        const std::string_view name = m_xml.name();
        Frame* parent = m_frames.empty() ? nullptr : &m_frames.back();
        const Kind parentKind = parent ? parent->kind : Kind::Other;

        // Of alternative content only the first choice is read: the others and the fallback
        // repeat the same content for other readers.
        if (name == n.fallback || (name == n.choice && parentKind == Kind::AlternateContent && parent->flag))
            return m_xml.skipElement();
        // `parent` points into m_frames, so it may be used only before the push_back() at the end,
        // which can move the frames.
        if (name == n.choice && parentKind == Kind::AlternateContent)
            parent->flag = true;

        Frame frame;
        if (name == n.paragraph) {
            frame.kind = Kind::Paragraph;
            frame.line = m_lines.size();
            m_lines.emplace_back();
            // This is the index the paragraph's frame will get when it is pushed below.
            m_paragraphs.push_back(m_frames.size());
        } else if (name == n.text) {
            frame.kind = Kind::Text;
        } else if (name == n.alternateContent) {
            frame.kind = Kind::AlternateContent;
        } else if (name == n.properties && parentKind == Kind::Paragraph) {
            frame.kind = Kind::ParagraphProperties;
        } else if (name == n.numbering && parentKind == Kind::ParagraphProperties) {
            frame.kind = Kind::NumberingProperties;
        } else if (name == n.numberingId && parentKind == Kind::NumberingProperties) {
            // The frame of this element is not pushed yet, so the stack ends with paragraph,
            // paragraph properties, numbering properties: each of these kinds is given only
            // directly under the one before. With five open frames, index 2 is the paragraph.
            number(m_frames[m_frames.size() - 3], m_xml.rawAttribute(n.value));
        }
        m_frames.push_back(frame);
        return true;
    }

    // Numbers a paragraph at most once. List ids 5, 5, 0, 5, 7, 5 on successive paragraphs give
    // "1. ", "2. ", nothing, "3. ", "1. ", "1. ": the id 0 returns before the counter is touched,
    // while a change of id restarts it.
    void number(Frame& paragraph, const std::string_view* listIdRaw)
    {
        if (paragraph.flag || !listIdRaw)
            return;
        std::string listId;
        ooxml::XmlReader::appendValue(*listIdRaw, true, listId);
        if (listId == "0") // Word's way of switching numbering off
            return;
        paragraph.flag = true;
        if (listId == m_lastListId) {
            ++m_number;
        } else {
            m_lastListId = std::move(listId);
            m_number = 1;
        }
        // Inserted at the front, so the number leads the line even if text was appended before it.
        m_lines[paragraph.line].insert(0, std::to_string(m_number) + ". ");
    }

    std::string join() const
    {
        size_t size = 0;
        for (const std::string& line : m_lines)
            size += line.size() + 1;
        std::string out;
        out.reserve(size);
        for (size_t i = 0; i < m_lines.size(); ++i) {
            // Testing the index instead of whether `out` is empty keeps the line feeds after empty
            // leading paragraphs.
            if (i > 0)
                out += '\n';
            out += m_lines[i];
        }
        return out;
    }

    ooxml::XmlReader& m_xml;
    std::optional<Names> m_names;
    std::vector<Frame> m_frames;      // one per open element, bounded by the depth limit
    std::vector<size_t> m_paragraphs; // frames of the open paragraphs, innermost last
    std::vector<std::string> m_lines;
    std::string m_lastListId;
    long long m_number = 0;
};

} // namespace

bx::Result<QString> extractText(QByteArrayView bytes, const ooxml::Limits& limits)
{
    static const std::string kDocumentPart = "word/document.xml";
    auto package = ooxml::Package::open(bytes, limits);
    if (!package)
        return package.error();
    // A missing part is a valid result here, whereas read() would report it as an error.
    if (!package->contains(kDocumentPart))
        return QString();
    const auto part = package->read(kDocumentPart);
    if (!part)
        return part.error();
    // The view does not own its bytes; `part` stays in scope until the extraction is done.
    ooxml::XmlReader xml(std::string_view(part->data(), size_t(part->size())), limits.maxXmlDepth,
                         ooxml::partLabel(kDocumentPart));
    const auto text = Extractor(xml).run();
    if (!text)
        return text.error();
    return QString::fromUtf8(text->data(), qsizetype(text->size()));
}

} // namespace bx::docx
