#pragma once

#include "lib/base/Result.h"
#include "store/cloud/Query.h"

#include <QObject>

#include <optional>

namespace bx {

/// A running live query. It emits the complete result once soon after it is made (never
/// from inside the call that made it) and again after every change that alters the result,
/// including writes of other processes sharing the store. The owner deletes it to stop it.
/// Signals are delivered on the thread that created it.
class LiveQuery : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~LiveQuery() override = default;

    [[nodiscard]] virtual const Query& query() const = 0;
    /// The store's change sequence as of the last result emitted, for stores that number their
    /// changes; empty otherwise.
    [[nodiscard]] virtual std::optional<qint64> changeSequence() const { return std::nullopt; }

signals:
    void changed(const bx::QueryResult& result);
    void failed(const bx::Error& error);
};

} // namespace bx
