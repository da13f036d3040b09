#pragma once

// Records that the store computes for display; they are never stored.

#include <QString>

namespace bx {

/// Totals over one user's cases.
struct BXUserInfo
{
    /// Total bytes of the user's documents.
    qint64 size = 0;
    /// Number of cases the user owns.
    qint64 cases = 0;

    bool operator==(const BXUserInfo&) const = default;
};

struct CaseInfo
{
    /// Total bytes of the case's documents.
    qint64 size = 0;

    bool operator==(const CaseInfo&) const = default;
};

struct VersionInfo
{
    /// Total bytes of the version's documents.
    qint64 size = 0;
    qint64 documents = 0;
    qint64 users = 0;

    bool operator==(const VersionInfo&) const = default;
};

/// A byte count scaled for display: 1.5 and "MB". The size is not rounded.
struct FileSize
{
    double size = 0;
    /// "Bytes", "KB", "MB" or "GB".
    QString unit;

    bool operator==(const FileSize&) const = default;
};

} // namespace bx
