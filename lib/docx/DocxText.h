#pragma once

#include "lib/docx/OfficePackage.h"

#include <QByteArrayView>
#include <QString>

namespace bx::docx {

/// The plain text of a word-processing document (DOCX), from its part "word/document.xml":
/// - every paragraph ("w:p"), anywhere under the root and in document order, gives one line;
///   paragraphs in tables and text boxes are lines of their own, so a table's cells come out
///   one line per paragraph;
/// - a line is the text of the paragraph's own "w:t" elements joined with nothing between
///   them (not tabs, breaks, deleted text or field instructions, and not the text of a
///   paragraph nested in it, such as a text box's);
/// - a paragraph whose properties hold a list reference ("w:numPr"/"w:numId") is prefixed with
///   its running number and ". ": the number counts the numbered paragraphs in a row with the
///   same list id, restarting at 1 when a numbered paragraph has another list id than the
///   previous numbered one; paragraphs without numbering neither count nor restart it. List id
///   "0", which Word uses to switch numbering off, is no list;
/// - of alternative content ("mc:AlternateContent") only the first choice is read, so a text
///   box written twice, for new and old readers, gives its lines once;
/// - the lines are joined with line feeds, without a final one.
/// An archive without "word/document.xml" gives the empty text. Fails when the bytes are not a
/// ZIP archive or the part is not well-formed UTF-8 XML, and when `limits` are passed
/// (error codes in bx::ooxml::code).
[[nodiscard]] bx::Result<QString> extractText(QByteArrayView bytes, const ooxml::Limits& limits = {});

} // namespace bx::docx
