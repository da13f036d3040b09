#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>
#include <optional>

/// The records of a standard ZIP archive with one entry, written and read without an archive
/// library, so that the package streams straight between deflate and the cipher. The writer
/// puts the entry's checksum and sizes in a data descriptor after the content (bit 3 of the
/// flags), since the encrypted stream cannot be rewound to fill them in, and uses ZIP64 fields
/// only for entries that need them. The reader takes what any writer of standard archives
/// produces: data descriptors or not, ZIP64 or not, stored or deflated content.
namespace bx::ziplayout {

inline constexpr quint16 Stored = 0;
inline constexpr quint16 Deflated = 8;
/// Bit 0 of the flags: the entry is encrypted with a password.
inline constexpr quint16 EncryptedFlag = 0x0001;

/// Sizes of the fixed parts of the records.
inline constexpr qint64 LocalHeaderSize = 30;
inline constexpr qint64 CentralHeaderSize = 46;
inline constexpr qint64 EndRecordSize = 22;
inline constexpr qint64 Zip64LocatorSize = 20;
inline constexpr qint64 Zip64EndRecordSize = 56;
/// The end record's comment is at most this long, so the record lies within this many bytes
/// of the archive's end.
inline constexpr qint64 EndSearchSpan = EndRecordSize + 0xFFFF;

/// Entries at least this large get ZIP64 sizes: their compressed form may pass 4 GiB.
inline constexpr qint64 Zip64Threshold = qint64(0xFFFFFFFFu) - (qint64(64) << 20);

/// The entry as the writer describes it.
struct WrittenEntry
{
    QByteArray name; // UTF-8
    std::time_t modified = 0;
    bool zip64 = false;
};

/// The local header (sizes and checksum left to the data descriptor).
QByteArray localHeader(const WrittenEntry& entry);
/// The data descriptor that follows the content.
QByteArray dataDescriptor(const WrittenEntry& entry, quint32 crc, qint64 compressed, qint64 size);
/// The central directory, the ZIP64 end records when needed, and the end record, for the entry
/// whose local header starts the archive and whose content and descriptor end at
/// `directoryOffset`.
QByteArray directoryAndEnd(const WrittenEntry& entry, quint32 crc, qint64 compressed, qint64 size,
                           qint64 directoryOffset);

/// Where the central directory lies, from the end records.
struct Directory
{
    qint64 entries = 0;
    qint64 offset = 0;
    qint64 size = 0;
    /// Where the end records start: the directory lies before it.
    qint64 endOffset = 0;
};

/// The entry as the central directory describes it.
struct ReadEntry
{
    quint16 flags = 0;
    quint16 method = 0;
    quint32 crc = 0;
    qint64 compressed = 0;
    qint64 size = 0;
    qint64 localOffset = 0;
};

/// The end record in the last `tail` bytes of an archive of `archiveSize` bytes (the tail is
/// what holds the end of the archive, at most EndSearchSpan plus the ZIP64 records). Nothing
/// when no end record is there. `endOffset` is filled in; when the end record asks for ZIP64,
/// `zip64EndOffset` gives where that record lies (its locator says), otherwise it stays empty.
struct EndRecord
{
    Directory directory;
    std::optional<qint64> zip64EndOffset;
};
std::optional<EndRecord> findEndRecord(const char* tail, qint64 tailSize, qint64 archiveSize);
/// Reads the ZIP64 end record (Zip64EndRecordSize bytes) into `directory`; false when it is not one.
bool readZip64End(const char* record, Directory& directory);

/// The fixed part of a central header and the lengths after it; false when it is not one.
struct CentralLengths
{
    qint64 name = 0, extra = 0, comment = 0;
};
bool readCentralHeader(const char* header, ReadEntry& entry, CentralLengths& lengths);
/// Replaces the fields the header marked as too large (0xFFFFFFFF) by those of the ZIP64 extra
/// field; false when a marked field is missing from it.
bool applyZip64Extra(const char* extra, qint64 extraSize, ReadEntry& entry);
/// The local header's fixed part; gives the bytes of name and extra field after it, or nothing
/// when it is not a local header.
std::optional<qint64> localHeaderTail(const char* header);

} // namespace bx::ziplayout
