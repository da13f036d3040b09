/*
 * Inflates parts of a ZIP archive held in memory through libzip, and turns a part's relationships
 * into part names that can be read next. Package is the single owner of the libzip handle;
 * contains() and read() both find parts through locate(), and the bytes inflated by successive
 * read() calls add up in one count. readRelationships() ties the halves together: it derives the
 * name of the relationships part, reads it through the package, parses it with XmlReader and
 * resolves the internal targets.
 */
#include "lib/docx/OfficePackage.h"

#include "lib/docx/XmlReader.h"

#include <QScopeGuard>

#include <zip.h>

#include <algorithm>
#include <cstring>

namespace bx::ooxml {

namespace {

constexpr qsizetype kChunk = 64 * 1024;

QString zipErrorText(zip_error_t* error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

bx::Error notZip(const QString& detail)
{
    return bx::Error(QStringLiteral("The file is not a ZIP archive (%1).").arg(detail), code::NotZip);
}

} // namespace

QString partLabel(std::string_view name)
{
    return QLatin1Char('"') + QString::fromUtf8(name.data(), qsizetype(name.size())) + QLatin1Char('"');
}

// ---- Package

Package::Package(zip* archive, const Limits& limits) : m_archive(archive), m_limits(limits) {}

// The moved-from package is left without a handle, so the archive is discarded only once. The byte
// count moves along, so a move does not reset the total bound.
Package::Package(Package&& other) noexcept
    : m_archive(std::exchange(other.m_archive, nullptr)), m_limits(other.m_limits), m_produced(other.m_produced)
{
}

Package& Package::operator=(Package&& other) noexcept
{
    // Without this test a self-assignment would discard the archive it is about to keep.
    if (this != &other) {
        if (m_archive)
            zip_discard(m_archive);
        m_archive = std::exchange(other.m_archive, nullptr);
        m_limits = other.m_limits;
        m_produced = other.m_produced;
    }
    return *this;
}

Package::~Package()
{
    if (m_archive)
        zip_discard(m_archive);
}

bx::Result<Package> Package::open(QByteArrayView bytes, const Limits& limits)
{
    if (bytes.isEmpty())
        return notZip(QStringLiteral("the file is empty"));
    if (bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return notZip(QStringLiteral("it is a document in the older binary Office format"));

    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer; it goes on reading from the caller's bytes while
    // the package is in use.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), zip_uint64_t(bytes.size()), 0, &error);
    if (!source) {
        // The text is copied out before zip_error_fini() releases the error's own storage.
        const QString text = zipErrorText(&error);
        zip_error_fini(&error);
        return notZip(text);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // zip_open_from_source() takes over the source only when it succeeds, so after a failure
        // it must be freed here; after a success, discarding the archive frees it.
        zip_source_free(source);
        const QString text = zipErrorText(&error);
        zip_error_fini(&error);
        return notZip(text);
    }
    zip_error_fini(&error);
    return Package(archive, limits);
}

qint64 Package::locate(const std::string& name) const
{
    // The exact name is tried first, so an archive holding both "A.xml" and "a.xml" gives the one
    // asked for. A negative result means that neither search found the part.
    qint64 index = zip_name_locate(m_archive, name.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0)
        index = zip_name_locate(m_archive, name.c_str(), ZIP_FL_ENC_RAW | ZIP_FL_NOCASE);
    return index;
}

bool Package::contains(const std::string& name) const
{
    return locate(name) >= 0;
}

bx::Result<QByteArray> Package::read(const std::string& name, qint64 maxBytes)
{
    const qint64 bound = std::min(maxBytes, m_limits.maxPartBytes);
    const qint64 index = locate(name);
    if (index < 0)
        return bx::Error(QStringLiteral("The archive holds no part %1.").arg(partLabel(name)), code::BadPart);

    zip_file_t* file = zip_fopen_index(m_archive, zip_uint64_t(index), 0);
    if (!file) {
        return bx::Error(QStringLiteral("The part %1 cannot be read: %2.")
                             .arg(partLabel(name), QString::fromUtf8(zip_strerror(m_archive))),
                         code::BadPart);
    }
    const auto closeFile = qScopeGuard([file] { zip_fclose(file); });

    // The declared size is not trusted, not even as a hint: the buffer grows with the bytes
    // actually produced, and reading stops one byte past the bound.
    QByteArray out;
    qsizetype size = 0;
    for (;;) {
        // Makes room for a whole chunk before each call. The buffer doubles (64 KiB, 128 KiB, 256
        // KiB), so a large part is not copied again for every chunk.
        if (out.size() - size < kChunk)
            out.resize(std::max<qsizetype>(out.size() * 2, size + kChunk));
        const zip_int64_t got = zip_fread(file, out.data() + size, zip_uint64_t(kChunk));
        if (got < 0) {
            return bx::Error(QStringLiteral("The part %1 is damaged: %2.")
                                 .arg(partLabel(name), QString::fromUtf8(zip_file_strerror(file))),
                             code::BadPart);
        }
        if (got == 0)
            break;
        size += qsizetype(got);
        // Not taken back when this read fails, and a part read twice counts twice.
        m_produced += got;
        // Checked after each chunk, so a part of exactly `bound` bytes passes. A chunk that passes
        // both bounds is reported as PartTooLarge, because this test comes first.
        if (size > bound) {
            return bx::Error(QStringLiteral("The part %1 inflates to more than %2 bytes.").arg(partLabel(name)).arg(std::max<qint64>(bound, 0)),
                             code::PartTooLarge);
        }
        if (m_produced > m_limits.maxTotalBytes) {
            return bx::Error(QStringLiteral("The archive's parts inflate to more than %1 bytes together.").arg(m_limits.maxTotalBytes),
                             code::PackageTooLarge);
        }
    }
    out.truncate(size);
    return out;
}

// ---- Part names and relationships

std::string resolvePartName(std::string_view sourcePart, std::string_view target)
{
    std::string path;
    if (target.starts_with('/')) {
        target.remove_prefix(1);
    } else {
        const auto slash = sourcePart.rfind('/');
        if (slash != std::string_view::npos)
            path = std::string(sourcePart.substr(0, slash + 1));
    }
    path += target;

    // The segments are views into `path`, which must not change from here on.
    std::vector<std::string_view> segments;
    std::string_view rest = path;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            // At the root ".." is dropped, so the result cannot climb out of the archive:
            // "xl/workbook.xml" with "../../docProps/app.xml" gives "docProps/app.xml".
            if (!segments.empty())
                segments.pop_back();
            continue;
        }
        segments.push_back(segment);
    }
    std::string resolved;
    for (const std::string_view segment : segments) {
        if (!resolved.empty())
            resolved += '/';
        resolved += segment;
    }
    return resolved;
}

// An empty `part` gives "_rels/.rels", the relationships of the package itself.
std::string relationshipsPartName(std::string_view part)
{
    const auto slash = part.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
    const std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
    return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

bx::Result<std::vector<Relationship>> readRelationships(Package& package, std::string_view sourcePart)
{
    const std::string relsName = relationshipsPartName(sourcePart);
    std::vector<Relationship> relationships;
    if (!package.contains(relsName))
        return relationships;
    const auto bytes = package.read(relsName);
    if (!bytes)
        return bytes.error();
    // The reader works on views into `bytes`, which has to live until the loop ends.
    XmlReader xml(std::string_view(bytes->data(), size_t(bytes->size())), package.limits().maxXmlDepth, partLabel(relsName));
    std::string elementName;
    for (;;) {
        switch (xml.next()) {
        case XmlReader::Token::StartElement:
            if (xml.depth() == 1) {
                // The root's namespace declarations decide how its children are written:
                // "Relationship" under a default namespace, "r:Relationship" under the prefix r.
                elementName = xml.qualifiedName("http://schemas.openxmlformats.org/package/2006/relationships", {}, {},
                                                "Relationship");
            } else if (xml.depth() == 2 && xml.name() == elementName) {
                Relationship relationship;
                relationship.id = xml.attribute("Id");
                relationship.type = xml.attribute("Type");
                // A missing TargetMode reads as an empty string and so counts as internal.
                if (xml.attribute("TargetMode") != "External")
                    relationship.target = resolvePartName(sourcePart, xml.attribute("Target"));
                relationships.push_back(std::move(relationship));
            }
            break;
        case XmlReader::Token::Invalid:
            return xml.error();
        // The list is handed out only here, so a part that breaks off halfway gives an error and
        // no partial list.
        case XmlReader::Token::End:
            return relationships;
        default:
            break;
        }
    }
}

} // namespace bx::ooxml
