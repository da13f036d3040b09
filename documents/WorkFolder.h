#pragma once

#include "store/Result.h"

#include <QString>

namespace bx {

/// A private folder (mode 0700) for the intermediate files of one packing or unpacking, made
/// inside the folder of its final output so that finished files can be renamed into place.
/// Its name starts with "." and never equals a document's local name. The folder and
/// everything in it are removed when the object goes, on success and failure alike.
class WorkFolder
{
public:
    static Result<WorkFolder> create(const QString& parent);

    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&&) = delete;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    [[nodiscard]] const QString& path() const { return m_path; }
    /// The path of a file of that name inside the folder.
    [[nodiscard]] QString file(const QString& name) const;

private:
    explicit WorkFolder(QString path) : m_path(std::move(path)) {}
    QString m_path;
};

} // namespace bx
