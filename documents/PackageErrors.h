#pragma once

#include <QString>

/// Codes of the errors that packing and unpacking report in bx::Error::code. File-system
/// failures (missing file, full disk) carry the store's "io" code.
namespace bx::packageerror {

inline const QString InvalidKey = QStringLiteral("package-invalid-key");
/// Fewer than 32 bytes: no room for the vector and one cipher block.
inline const QString TooShort = QStringLiteral("package-too-short");
/// The bytes after the vector are not a whole number of 16-byte blocks.
inline const QString PartialBlock = QStringLiteral("package-partial-block");
/// The padding after decryption is not PKCS#7: a different key or damaged bytes.
inline const QString BadPadding = QStringLiteral("package-bad-padding");
/// The decrypted bytes are not a ZIP archive.
inline const QString NotArchive = QStringLiteral("package-not-archive");
/// The archive holds no entry.
inline const QString NoEntry = QStringLiteral("package-no-entry");
/// The first entry cannot be decoded (unsupported method, encrypted entry, checksum mismatch,
/// shorter than declared).
inline const QString BadEntry = QStringLiteral("package-bad-entry");
/// The first entry declares more than the absolute limit or expands beyond its declared size.
inline const QString EntryTooLarge = QStringLiteral("package-entry-too-large");
inline const QString Io = QStringLiteral("io");

} // namespace bx::packageerror
