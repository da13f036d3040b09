#pragma once

#include "lib/base/Result.h"
#include "store/Timestamp.h"
#include "store/Value.h"

#include <QString>
#include <QStringList>

namespace bx {

/// One version of a case: a document of the collection "versions", whose document id is also
/// held in `versionId`. A plain value, owned by whoever read it.
struct BXVersion
{
    QString versionId;
    QString caseId;
    /// The creation time while a draft, the time of sending afterwards.
    Timestamp published;
    /// Display name of the author.
    QString name;
    /// Free note of the author; "" at creation.
    QString note;
    /// `name` split at every single blank.
    QStringList keywords;
    /// True until the version is sent.
    bool draft = false;
    /// User ids: the author, and after sending everyone on the recipient list.
    QStringList participants;

    /// Missing or null `keywords` and `participants` read as empty lists; every other key is
    /// required.
    static Result<BXVersion> fromJson(const Document& map);
    [[nodiscard]] Document toJson() const;

    bool operator==(const BXVersion&) const = default;
};

} // namespace bx
