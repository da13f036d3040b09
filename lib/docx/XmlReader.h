#pragma once

#include "lib/base/Result.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace bx::ooxml {

/// A pull reader of one XML document held in memory, for parts of Office documents that any
/// peer may have sent. It builds no tree: memory stays that of the input and the open element
/// names, whatever the document holds. It checks as it reads what makes a document
/// well-formed (matching tags, one root, attribute syntax, character and entity references)
/// and refuses what an Office part never holds: text that is not UTF-8, a document type
/// declaration (which could declare entities), and element nesting deeper than `maxDepth`.
/// Any such fault ends the reading with Token::Invalid and an error naming the part. Checks
/// that change nothing of what is read are left out: duplicate attributes, the exact
/// character classes of names, "--" inside comments.
///
/// Not namespace-aware: names are compared as written, with the prefixes that the root
/// element declares (see qualifiedName()).
class XmlReader
{
public:
    enum class Token : quint8 {
        StartElement, ///< name(), attribute(); an empty element gives its end right after
        EndElement,   ///< name()
        Text,         ///< character data or a CDATA section inside the root: appendText()
        End,          ///< the document was read whole and is well-formed
        Invalid,      ///< error() says why; every later call returns Invalid as well
    };

    /// `xml` must outlive the reader. `partName` names the part in error messages.
    XmlReader(std::string_view xml, int maxDepth, QString partName);

    Token next();

    /// Reads up to and including the end of the element whose start was just read.
    /// Returns false when the document turns out invalid on the way.
    bool skipElement();

    /// The name of the element whose start or end was just read, as written ("w:p").
    [[nodiscard]] std::string_view name() const { return m_name; }
    /// Nesting of that element: 1 for the root.
    [[nodiscard]] int depth() const { return m_depth; }
    /// The number of elements open where the reader stands: for Text, the depth of the
    /// element the text is in.
    [[nodiscard]] int openElements() const { return int(m_open.size()); }

    /// The raw value of the attribute `name` of the element whose start was just read, or
    /// nullptr when it has none. Raw: references are not yet replaced (see appendValue()).
    [[nodiscard]] const std::string_view* rawAttribute(std::string_view name) const;
    /// The decoded value of the attribute `name`, empty when there is none.
    [[nodiscard]] std::string attribute(std::string_view name) const;

    /// Appends the text just read, references replaced and line ends normalised, to `out`.
    void appendText(std::string& out) const;

    /// The qualified name under which this document writes `localName` of the namespace
    /// `uri` (or `altUri`, the same namespace in the Strict variant of Office Open XML), judged
    /// by the declarations of the root element, whose start must just have been read:
    /// "prefix:localName", or `localName` when it is the default namespace there. Falls back
    /// to `usualPrefix` (none when empty) when neither namespace is declared.
    [[nodiscard]] std::string qualifiedName(std::string_view uri, std::string_view altUri, std::string_view usualPrefix,
                                            std::string_view localName) const;

    [[nodiscard]] const bx::Error& error() const { return m_error; }

    /// Appends `raw` (text or an attribute value that the reader accepted) with its references
    /// replaced and its line ends normalised; in attribute values white space becomes blanks.
    static void appendValue(std::string_view raw, bool attributeValue, std::string& out);

private:
    struct Attribute
    {
        std::string_view name;
        std::string_view value;
    };

    Token fail(const QString& code, const QString& reason);
    Token notWellFormed(const QString& reason);
    Token readMarkup();
    Token readStartTag();
    Token readEndTag();
    Token readText();
    bool skipSpace();
    std::string_view readName();
    bool checkReferences(std::string_view raw);

    const std::string_view m_xml;
    const int m_maxDepth;
    const QString m_partName;
    size_t m_pos = 0;

    std::vector<std::string_view> m_open; // names of the open elements, root first
    std::vector<Attribute> m_attributes;   // of the last start tag
    std::string_view m_name;
    std::string_view m_text;
    bool m_cdata = false;
    bool m_pendingEnd = false; // an empty element's end is still to be reported
    bool m_rootSeen = false;
    int m_depth = 0;
    bx::Error m_error;
    bool m_failed = false;
};

} // namespace bx::ooxml
