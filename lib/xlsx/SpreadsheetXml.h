#pragma once

#include "lib/docx/XmlReader.h"

#include "lib/base/Result.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// What the readers of a workbook's parts share.
namespace bx::xlsx::detail {

[[nodiscard]] bx::Error error(const QString& errorCode, const QString& message);

[[nodiscard]] QString fromUtf8(std::string_view text);

/// The name under which a part writes `local` of the SpreadsheetML namespace; the start of the
/// part's root element must just have been read.
[[nodiscard]] std::string spreadsheetName(const ooxml::XmlReader& xml, std::string_view local);

/// `text` as a decimal number from `min` to `max`, or nothing.
[[nodiscard]] std::optional<int> parseNumber(std::string_view text, int min, int max);

/// The value of the attribute `name` of the element whose start was just read, decoded into
/// `scratch` only when it holds a reference or white space to normalise; empty when absent.
[[nodiscard]] std::string_view attributeValue(const ooxml::XmlReader& xml, std::string_view name, std::string& scratch);

/// `text` with the escapes of Office strings undone: "_xHHHH_" stands for the character
/// HHHH ("_x000D_" is a carriage return), "_x005F_" for an underscore.
[[nodiscard]] QString decodeEscapes(QString text);

/// Collects the text of a shared or inline string (an "si" or "is" element) while it is read:
/// its own "t" or its rich-text runs' "t" joined; phonetic guides ("rPh") are not part of it.
class RichText
{
public:
    struct Names
    {
        std::string text, run;
    };

    void begin(int containerDepth)
    {
        m_base = containerDepth;
        m_collect = 0;
        m_inRun = false;
        m_text.clear();
    }

    // A start inside the container; returns false when skipping an element met an invalid document.
    bool start(ooxml::XmlReader& xml, const Names& names)
    {
        const int depth = xml.depth();
        if (depth == m_base + 1 && xml.name() == names.text) {
            m_collect = depth;
        } else if (depth == m_base + 1 && xml.name() == names.run) {
            m_inRun = true;
        } else if (depth == m_base + 2 && m_inRun && xml.name() == names.text) {
            m_collect = depth;
        } else {
            return xml.skipElement();
        }
        return true;
    }

    void end(const ooxml::XmlReader& xml)
    {
        if (xml.depth() == m_collect)
            m_collect = 0;
        else if (xml.depth() == m_base + 1)
            m_inRun = false;
    }

    void text(const ooxml::XmlReader& xml)
    {
        if (m_collect != 0 && xml.openElements() == m_collect)
            xml.appendText(m_text);
    }

    [[nodiscard]] QString result() const { return decodeEscapes(fromUtf8(m_text)); }

private:
    int m_base = 0;
    int m_collect = 0; // depth of the "t" being read; 0 when none
    bool m_inRun = false;
    std::string m_text;
};

} // namespace bx::xlsx::detail
