#pragma once

#include <QString>

namespace bx {

/// The user's standard folders.
class StandardFolders
{
public:
    virtual ~StandardFolders() = default;
    /// The application's documents folder: absolute, the same on every run for the same user.
    [[nodiscard]] virtual QString applicationDocumentsFolder() const = 0;
};

} // namespace bx
