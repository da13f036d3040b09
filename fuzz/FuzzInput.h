#pragma once

// How the ZIP-based fuzz targets read their input. The first byte chooses the mode: with its
// low bit clear the rest is the file itself, so the fuzzer works on the archive; with it set
// the rest is a list of parts separated by 0xFF bytes (never part of UTF-8 text) that are
// stored, uncompressed, under fixed names, so the fuzzer reaches the XML behind the
// archive's checksums.

#include "tests/lib/ZipFixture.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bx::fuzz {

inline QByteArray fileFromInput(const uint8_t* data, size_t size, const std::vector<std::string>& partNames)
{
    if (size == 0)
        return {};
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if ((data[0] & 1) == 0)
        return rest;
    std::vector<test::ZipEntry> entries;
    qsizetype from = 0;
    for (const std::string& name : partNames) {
        if (from > rest.size())
            break;
        qsizetype to = rest.indexOf('\xFF', from);
        if (to < 0)
            to = rest.size();
        entries.push_back({name, rest.mid(from, to - from), true});
        from = to + 1;
    }
    return test::makeZip(entries);
}

/// The opposite of fileFromInput() in part mode, for the seeds.
inline QByteArray inputFromParts(const std::vector<QByteArray>& parts)
{
    QByteArray input(1, '\x01');
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            input += '\xFF';
        input += parts[i];
    }
    return input;
}

} // namespace bx::fuzz
