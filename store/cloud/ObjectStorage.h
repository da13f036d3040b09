#pragma once

#include "lib/base/Result.h"

#include <QCoroTask>

namespace bx {

/// Object storage: files kept under "/"-separated paths relative to the bucket's root.
class ObjectStorage
{
public:
    virtual ~ObjectStorage() = default;

    /// Stores the local file at `path`, replacing any object there; yields the stored full path.
    virtual QCoro::Task<Result<QString>> upload(QString path, QString localFile) = 0;
    /// Writes the whole object into `localFile`; an error when no object exists.
    virtual QCoro::Task<Status> download(QString path, QString localFile) = 0;
    virtual QCoro::Task<Status> remove(QString path) = 0;
};

} // namespace bx
