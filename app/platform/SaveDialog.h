#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace bx {

/// The desktop's native save dialog.
class SaveDialog
{
public:
    virtual ~SaveDialog() = default;
    /// The path the user chose for a new file, or nothing when cancelled. `extension` is
    /// without the point ("zip").
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName, QString extension) = 0;
};

} // namespace bx
