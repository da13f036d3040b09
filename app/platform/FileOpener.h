#pragma once

#include <QString>

namespace bx {

/// Hands a file to the desktop, which opens it with its default application.
class FileOpener
{
public:
    virtual ~FileOpener() = default;
    /// Returns at once; false when the desktop refused the request.
    virtual bool openFile(const QString& path) = 0;
};

} // namespace bx
