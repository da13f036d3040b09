#pragma once

#include "lib/base/Result.h"
#include "store/Timestamp.h"
#include "store/Value.h"

#include <QString>

namespace bx {

/// The global record: the first document of the collection "brixel", describing the newest
/// release for the update notice. The application only reads it; toJson exists to seed a store.
struct BRixel
{
    /// Build number of the newest release.
    qint64 version = 0;
    /// Date by which the newest release must be installed.
    Timestamp deadline;
    /// Download address of the macOS installer image.
    QString macos;
    /// Download address of the Windows installer.
    QString windows;
    QString releasenote;
    /// The update is compulsory now.
    bool mustupdate = false;

    /// Every key is required.
    static Result<BRixel> fromJson(const Document& map);
    [[nodiscard]] Document toJson() const;

    bool operator==(const BRixel&) const = default;
};

} // namespace bx
