#pragma once

// Builds ZIP archives in memory for the reader tests, the benchmark and the fuzz seeds.
// Header-only so that each of them can use it without a library of its own.

#include <QByteArray>

#include <zip.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace bx::test {

struct ZipEntry
{
    std::string name;
    QByteArray data;
    bool stored = false; ///< without compression, so a test can patch the bytes in the archive
};

/// The archive holding `entries`, in order. Throws std::runtime_error when libzip fails.
inline QByteArray makeZip(const std::vector<ZipEntry>& entries)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    if (!archive)
        throw std::runtime_error(zip_error_strerror(&error));
    zip_source_keep(buffer);
    for (const ZipEntry& entry : entries) {
        zip_source_t* data = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index = data ? zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0)
            throw std::runtime_error(zip_strerror(archive));
        zip_set_file_compression(archive, zip_uint64_t(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    if (zip_close(archive) < 0)
        throw std::runtime_error(zip_strerror(archive));

    QByteArray out;
    zip_stat_t stat;
    if (zip_source_stat(buffer, &stat) < 0 || zip_source_open(buffer) < 0)
        throw std::runtime_error("cannot read the archive back");
    out.resize(qsizetype(stat.size));
    const zip_int64_t read = zip_source_read(buffer, out.data(), stat.size);
    zip_source_close(buffer);
    zip_source_free(buffer);
    if (read != zip_int64_t(stat.size))
        throw std::runtime_error("cannot read the archive back");
    return out;
}

/// Overwrites the uncompressed size that the local header and the central directory declare
/// for the first entry of `archive`, as a hostile archive would.
inline void declareFirstEntrySize(QByteArray& archive, quint32 size)
{
    const auto put = [&](qsizetype at) { std::memcpy(archive.data() + at, &size, sizeof size); };
    put(22); // local file header: uncompressed size
    const qsizetype central = archive.indexOf(QByteArrayView("PK\x01\x02", 4));
    if (central < 0)
        throw std::runtime_error("no central directory");
    put(central + 24);
}

} // namespace bx::test
