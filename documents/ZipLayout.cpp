/*
 * Builds the byte records around a single deflated entry and, for reading, finds the way from the
 * end of an archive back to the entry's content. A writer emits localHeader, the content,
 * dataDescriptor and directoryAndEnd in that order, with the same WrittenEntry, because its zip64
 * flag sets the field widths in all three. A reader goes the other way: findEndRecord,
 * readZip64End if an offset came back, readCentralHeader, applyZip64Extra, then localHeaderTail.
 * No state is kept between calls. Apart from findEndRecord and applyZip64Extra, which take a size,
 * the readers trust the caller to supply the whole fixed part of the record.
 */
#include "ZipLayout.h"

#include <cstring>

namespace bx::ziplayout {

namespace {

constexpr quint32 LocalSignature = 0x04034b50;
constexpr quint32 DescriptorSignature = 0x08074b50;
constexpr quint32 CentralSignature = 0x02014b50;
constexpr quint32 EndSignature = 0x06054b50;
constexpr quint32 Zip64EndSignature = 0x06064b50;
constexpr quint32 Zip64LocatorSignature = 0x07064b50;
constexpr quint16 Zip64ExtraTag = 0x0001;
constexpr quint32 Marked32 = 0xFFFFFFFFu;
constexpr quint16 Marked16 = 0xFFFF;

// Bit 3: checksum and sizes follow the content; bit 11: the name is UTF-8.
constexpr quint16 WrittenFlags = 0x0008 | 0x0800;
// Made on Unix (upper byte 3) by a writer of version 2.0, or 4.5 for ZIP64.
constexpr quint16 Version = 20;
constexpr quint16 Version64 = 45;
// A regular file readable and writable by its owner, in the upper half of the attributes.
constexpr quint32 UnixAttributes = 0100600u << 16;

// Low byte first whatever the host's byte order, as ZIP demands; put32 and put64 build on this, so
// 0x04034b50 goes out as 50 4b 03 04.
void put16(QByteArray& out, quint16 v)
{
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    out.append(b, 2);
}

void put32(QByteArray& out, quint32 v)
{
    put16(out, quint16(v & 0xFFFF));
    put16(out, quint16(v >> 16));
}

void put64(QByteArray& out, quint64 v)
{
    put32(out, quint32(v & 0xFFFFFFFFu));
    put32(out, quint32(v >> 32));
}

// Each byte passes through quint8 because char may be signed: 0x80 would otherwise widen to 0xFF80
// and spoil the upper half. Reading bytewise also lets `p` be unaligned.
quint16 get16(const char* p)
{
    return quint16(quint8(p[0]) | (quint16(quint8(p[1])) << 8));
}

quint32 get32(const char* p)
{
    return quint32(get16(p)) | (quint32(get16(p + 2)) << 16);
}

quint64 get64(const char* p)
{
    return quint64(get32(p)) | (quint64(get32(p + 4)) << 32);
}

// MS-DOS time and date of a moment in local time; 1980 for anything before.
std::pair<quint16, quint16> dosTime(std::time_t moment)
{
    std::tm local{};
    if (!localtime_r(&moment, &local) || local.tm_year < 80)
        return {0, quint16((0 << 9) | (1 << 5) | 1)};
    // Seconds are stored halved to fit five bits: 13:45:31 gives 13 * 2048 + 45 * 32 + 15 = 28079,
    // which reads back as 13:45:30.
    const quint16 time = quint16((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    const quint16 date = quint16(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    return {time, date};
}

// Version needed, flags, method, time, date: the run shared by local and central headers.
void putCommon(QByteArray& out, const WrittenEntry& entry)
{
    const auto [time, date] = dosTime(entry.modified);
    put16(out, entry.zip64 ? Version64 : Version);
    put16(out, WrittenFlags);
    put16(out, Deflated);
    put16(out, time);
    put16(out, date);
}

} // namespace

QByteArray localHeader(const WrittenEntry& entry)
{
    QByteArray out;
    out.reserve(int(LocalHeaderSize + entry.name.size() + 20));
    put32(out, LocalSignature);
    putCommon(out, entry);
    put32(out, 0); // checksum, in the descriptor
    // The marks send a reader to the extra field and announce eight-byte sizes in the descriptor;
    // without ZIP64 the zeros stand until the descriptor gives the real sizes.
    put32(out, entry.zip64 ? Marked32 : 0);
    put32(out, entry.zip64 ? Marked32 : 0);
    put16(out, quint16(entry.name.size()));
    // Four bytes of tag and length plus two sizes of eight bytes; this must match what is appended
    // after the name.
    put16(out, entry.zip64 ? 20 : 0);
    out.append(entry.name);
    if (entry.zip64) {
        // Both sizes, zero here: they follow in the descriptor.
        put16(out, Zip64ExtraTag);
        put16(out, 16);
        put64(out, 0);
        put64(out, 0);
    }
    return out;
}

QByteArray dataDescriptor(const WrittenEntry& entry, quint32 crc, qint64 compressed, qint64 size)
{
    QByteArray out;
    put32(out, DescriptorSignature);
    put32(out, crc);
    // The width must agree with the local header: the descriptor takes 24 bytes with ZIP64 and 16
    // without. The narrow form keeps only the low 32 bits, so the caller has to choose zip64
    // before the content is written.
    if (entry.zip64) {
        put64(out, quint64(compressed));
        put64(out, quint64(size));
    } else {
        put32(out, quint32(compressed));
        put32(out, quint32(size));
    }
    return out;
}

QByteArray directoryAndEnd(const WrittenEntry& entry, quint32 crc, qint64 compressed, qint64 size,
                           qint64 directoryOffset)
{
    QByteArray out;
    put32(out, CentralSignature);
    put16(out, quint16((3 << 8) | (entry.zip64 ? Version64 : Version)));
    putCommon(out, entry);
    put32(out, crc);
    // With ZIP64 both sizes are marked even when they are small, so the extra field below carries
    // both. The local offset is a plain 0 and needs no place there.
    put32(out, entry.zip64 ? Marked32 : quint32(compressed));
    put32(out, entry.zip64 ? Marked32 : quint32(size));
    put16(out, quint16(entry.name.size()));
    put16(out, entry.zip64 ? 20 : 0);
    put16(out, 0); // comment
    put16(out, 0); // disk
    put16(out, 0); // internal attributes
    put32(out, UnixAttributes);
    put32(out, 0); // the local header starts the archive
    out.append(entry.name);
    if (entry.zip64) {
        put16(out, Zip64ExtraTag);
        put16(out, 16);
        // The uncompressed size comes first here, the reverse of the fixed header and the
        // descriptor; applyZip64Extra takes them in this same order.
        put64(out, quint64(size));
        put64(out, quint64(compressed));
    }
    // Taken before the end records are appended, so it covers the central header alone.
    const qint64 directorySize = out.size();
    const bool farDirectory = directoryOffset >= qint64(Marked32);
    if (entry.zip64) {
        // The ZIP64 end record follows the directory directly; the locator below repeats this
        // offset so that a reader can find it from the end.
        const qint64 zip64End = directoryOffset + directorySize;
        put32(out, Zip64EndSignature);
        // The record's own size field leaves out the signature and itself, 4 + 8 bytes: 56 - 12 =
        // 44.
        put64(out, Zip64EndRecordSize - 12);
        put16(out, quint16((3 << 8) | Version64));
        put16(out, Version64);
        put32(out, 0);
        put32(out, 0);
        // Entries on this disk, then entries in total.
        put64(out, 1);
        put64(out, 1);
        put64(out, quint64(directorySize));
        put64(out, quint64(directoryOffset));
        put32(out, Zip64LocatorSignature);
        put32(out, 0);
        put64(out, quint64(zip64End));
        put32(out, 1);
    }
    put32(out, EndSignature);
    put16(out, 0);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, quint32(directorySize));
    put32(out, farDirectory ? Marked32 : quint32(directoryOffset));
    put16(out, 0);
    return out;
}

std::optional<EndRecord> findEndRecord(const char* tail, qint64 tailSize, qint64 archiveSize)
{
    const qint64 tailStart = archiveSize - tailSize;
    // From the end: an exact fit of the comment first, as readers of standard archives do;
    // an end record followed by a few stray bytes is still taken when nothing fits exactly.
    std::optional<qint64> loose;
    std::optional<qint64> found;
    // Starting EndRecordSize before the end keeps the fixed part inside the tail; a shorter tail
    // makes `at` negative and the loop does not run.
    for (qint64 at = tailSize - EndRecordSize; at >= 0 && tailSize - at <= EndSearchSpan; --at) {
        if (get32(tail + at) != EndSignature)
            continue;
        const qint64 end = at + EndRecordSize + get16(tail + at + 20);
        if (end == tailSize) {
            found = at;
            break;
        }
        // Only the candidate nearest the end is kept. A signature whose comment would run past the
        // tail is passed over, as it may be chance bytes.
        if (end < tailSize && !loose)
            loose = at;
    }
    if (!found)
        found = loose;
    if (!found)
        return std::nullopt;
    const char* record = tail + *found;
    EndRecord end;
    end.directory.entries = get16(record + 10);
    end.directory.size = get32(record + 12);
    end.directory.offset = get32(record + 16);
    // Turns a tail index into an archive offset: with 1000 bytes of archive, a tail of 100 and a
    // record at 78, this is 900 + 78 = 978.
    end.directory.endOffset = tailStart + *found;
    const bool marked = get16(record + 10) == Marked16 || get32(record + 12) == Marked32 || get32(record + 16) == Marked32;
    // The locator stands directly before the end record. Without one the values stay as read,
    // since 65535 can also be a true count of entries.
    if (marked && *found >= Zip64LocatorSize && get32(record - Zip64LocatorSize) == Zip64LocatorSignature) {
        end.zip64EndOffset = qint64(get64(record - Zip64LocatorSize + 8));
        end.directory.endOffset = tailStart + *found - Zip64LocatorSize;
    }
    return end;
}

bool readZip64End(const char* record, Directory& directory)
{
    if (get32(record) != Zip64EndSignature)
        return false;
    // Values of 2^63 and more turn negative in the cast and are refused below; `directory` has
    // been overwritten by then, except for endOffset, which keeps what findEndRecord gave.
    directory.entries = qint64(get64(record + 32));
    directory.size = qint64(get64(record + 40));
    directory.offset = qint64(get64(record + 48));
    return directory.entries >= 0 && directory.size >= 0 && directory.offset >= 0;
}

bool readCentralHeader(const char* header, ReadEntry& entry, CentralLengths& lengths)
{
    if (get32(header) != CentralSignature)
        return false;
    entry.flags = get16(header + 8);
    entry.method = get16(header + 10);
    entry.crc = get32(header + 16);
    // Widened unsigned, so a mark arrives as 4294967295, the value applyZip64Extra compares with.
    entry.compressed = get32(header + 20);
    entry.size = get32(header + 24);
    lengths.name = get16(header + 28);
    lengths.extra = get16(header + 30);
    lengths.comment = get16(header + 32);
    entry.localOffset = get32(header + 42);
    return true;
}

bool applyZip64Extra(const char* extra, qint64 extraSize, ReadEntry& entry)
{
    // The marks are noted first because reading the extra field overwrites the values they are
    // judged by.
    const bool sizeMarked = entry.size == qint64(Marked32);
    const bool compressedMarked = entry.compressed == qint64(Marked32);
    const bool offsetMarked = entry.localOffset == qint64(Marked32);
    if (!sizeMarked && !compressedMarked && !offsetMarked)
        return true;
    for (qint64 at = 0; at + 4 <= extraSize;) {
        const quint16 tag = get16(extra + at);
        const qint64 length = get16(extra + at + 2);
        // A field that claims more bytes than are left ends the walk, and the marked sizes count
        // as missing.
        if (at + 4 + length > extraSize)
            break;
        if (tag == Zip64ExtraTag) {
            // The marked fields, in this order, each eight bytes.
            const char* field = extra + at + 4;
            const char* const end = field + length;
            auto take = [&](qint64& value) {
                if (end - field < 8)
                    return false;
                value = qint64(get64(field));
                field += 8;
                return value >= 0;
            };
            // Only marked fields are stored, so each one's position depends on those before it: if
            // just the compressed size is marked, it takes the first eight bytes. A failure part
            // way leaves the earlier fields already replaced.
            return (!sizeMarked || take(entry.size)) && (!compressedMarked || take(entry.compressed))
                && (!offsetMarked || take(entry.localOffset));
        }
        at += 4 + length;
    }
    return false;
}

std::optional<qint64> localHeaderTail(const char* header)
{
    if (get32(header) != LocalSignature)
        return std::nullopt;
    // Both lengths come from the local header because its extra field may differ from the central
    // one. A name of 8 bytes and an extra field of 20 give 28, so content starts 30 + 28 = 58
    // bytes after the header's start.
    return qint64(get16(header + 26)) + qint64(get16(header + 28));
}

} // namespace bx::ziplayout
