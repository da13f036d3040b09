#pragma once

#include "lib/base/Result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

struct zip;

// Office Open XML documents (DOCX, XLSX) are ZIP archives of XML parts. This layer reads such
// an archive from bytes any peer may have sent: parts are inflated as a stream with a bound on
// the bytes produced (sizes declared in the archive are never trusted); XML parts are then read
// with XmlReader, which builds no tree and bounds depth.
namespace bx::ooxml {

/// Machine codes of the errors this layer and the readers built on it report (Error::code).
namespace code {
/// the bytes are not a ZIP archive
inline const QString NotZip = QStringLiteral("not-zip");
/// a part cannot be inflated (damaged, encrypted)
inline const QString BadPart = QStringLiteral("bad-part");
/// a part inflates past Limits::maxPartBytes
inline const QString PartTooLarge = QStringLiteral("part-too-large");
/// all parts pass Limits::maxTotalBytes
inline const QString PackageTooLarge = QStringLiteral("package-too-large");
/// an XML part is not UTF-8
inline const QString NotUtf8 = QStringLiteral("not-utf8");
/// an XML part is not well-formed
inline const QString NotXml = QStringLiteral("not-xml");
/// elements nest past Limits::maxXmlDepth
inline const QString XmlTooDeep = QStringLiteral("xml-too-deep");
/// an XML part holds a DOCTYPE
inline const QString Doctype = QStringLiteral("doctype");
} // namespace code

/// Bounds on what reading one package may cost. Each bound that is passed is an error.
struct Limits
{
    /// Bytes one part may inflate to.
    qint64 maxPartBytes = qint64(256) << 20;
    /// Bytes all parts read from one package may inflate to together (a workbook may name the
    /// same large sheet part many times).
    qint64 maxTotalBytes = qint64(1) << 30;
    /// Element nesting an XML part may reach.
    int maxXmlDepth = 256;
};

/// A ZIP archive of parts, read from memory. The bytes passed to open() must outlive the
/// package. Not thread-safe; one package per thread.
class Package
{
public:
    /// Fails with code::NotZip when `bytes` are not a ZIP archive, with a hint when they are a
    /// document in the older binary Office format.
    [[nodiscard]] static bx::Result<Package> open(QByteArrayView bytes, const Limits& limits = {});

    Package(Package&&) noexcept;
    Package& operator=(Package&&) noexcept;
    ~Package();

    /// Whether the archive holds the part `name` ("word/document.xml"); as part names in
    /// Office documents, compared without regard to case when no exact match exists.
    [[nodiscard]] bool contains(const std::string& name) const;

    /// The inflated bytes of the part `name`, which must exist (contains()). Inflating stops
    /// with code::PartTooLarge as soon as the part passes Limits::maxPartBytes, or `maxBytes`
    /// when that is smaller (a caller's own bound on what it can still hold).
    [[nodiscard]] bx::Result<QByteArray> read(const std::string& name, qint64 maxBytes = std::numeric_limits<qint64>::max());

    [[nodiscard]] const Limits& limits() const { return m_limits; }

private:
    Package(zip* archive, const Limits& limits);
    [[nodiscard]] qint64 locate(const std::string& name) const;

    zip* m_archive = nullptr;
    Limits m_limits;
    qint64 m_produced = 0; // bytes inflated so far, for Limits::maxTotalBytes
};

/// `name` in double quotes, as error messages name parts.
[[nodiscard]] QString partLabel(std::string_view name);

/// The part a relationship target points to, for a relationship of the part `sourcePart`:
/// relative targets are resolved against the source part's folder ("xl/workbook.xml" and
/// "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml"), "/"-rooted ones against the root.
[[nodiscard]] std::string resolvePartName(std::string_view sourcePart, std::string_view target);

/// The relationships part of `part` ("xl/workbook.xml" gives "xl/_rels/workbook.xml.rels").
[[nodiscard]] std::string relationshipsPartName(std::string_view part);

/// One relationship of a part to another part.
struct Relationship
{
    std::string id;
    std::string type;   ///< the type's URI, such as ".../relationships/worksheet"
    std::string target; ///< the part name, resolved (resolvePartName()); empty for external targets
};

/// The relationships of `sourcePart`, in the order written; none when it has no relationships part.
[[nodiscard]] bx::Result<std::vector<Relationship>> readRelationships(Package& package, std::string_view sourcePart);

} // namespace bx::ooxml
