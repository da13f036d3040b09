#pragma once

#include "lib/base/Result.h"
#include "store/Timestamp.h"
#include "store/Value.h"

#include <QString>
#include <QStringList>

namespace bx {

/// A case: one document of the collection "cases", whose document id is also held in `caseId`.
/// A plain value, owned by whoever read it.
struct BXCase
{
    QString caseId;
    /// Id of the last sent version; "-" while none has been sent.
    QString lastVersion;
    QString name;
    /// The name split at every single blank at creation, empty words kept.
    QStringList keywords;
    Timestamp created;
    /// The creation time, then the time of the last send.
    Timestamp updated;
    /// False once the case is archived.
    bool open = false;
    /// True while a draft version of the case exists (an advisory lock between users).
    bool locked = false;
    /// Display name of the user who started the current draft; "-" at creation.
    QString lockOwner;
    /// User ids; element 0 is always the owner.
    QStringList participants;

    /// Missing or null `keywords` and `participants` read as empty lists, a missing or null
    /// `lockOwner` as ""; every other key is required.
    static Result<BXCase> fromJson(const Document& map);
    /// Every key, dates as local ISO text.
    [[nodiscard]] Document toJson() const;

    bool operator==(const BXCase&) const = default;
};

} // namespace bx
