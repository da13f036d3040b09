#pragma once

#include "lib/base/Result.h"

#include <QString>

#include <chrono>

namespace bx {

/// A private folder (mode 0700) for the intermediate files of one packing or unpacking, made
/// inside the folder of its final output so that finished files can be renamed into place.
/// Its name starts with ".bx-", ends with ".work" and never equals a document's local name.
/// The folder and everything in it are removed when the object goes, on success and failure
/// alike. While the object lives it holds an exclusive lock on the file "lock" inside, which
/// tells sweep() that the folder is in use; the lock ends with the process, so the folder of a
/// killed process can be told from a living one.
class WorkFolder
{
public:
    /// Leftovers younger than this are never swept: a folder or temporary file that is being
    /// set up has no lock yet.
    static constexpr std::chrono::seconds SweepGrace{60};

    static Result<WorkFolder> create(const QString& parent);

    /// Removes what killed processes left in `folder` (not below it): work folders whose lock
    /// nobody holds and temporary ".part" files that no writer holds locked, each when older
    /// than SweepGrace. A ".part" file that could be a document's local copy (an id, a point
    /// and the extension "part") is never touched. Returns how many entries went. Synchronous;
    /// errors are skipped, since the next sweep tries again.
    static int sweep(const QString& folder);
    /// sweep() on the application folder and on every case and version folder below it.
    static int sweepTree(const QString& appDirectory);

    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&&) = delete;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    [[nodiscard]] const QString& path() const { return m_path; }
    /// The path of a file of that name inside the folder.
    [[nodiscard]] QString file(const QString& name) const;

private:
    WorkFolder(QString path, int lock) : m_path(std::move(path)), m_lock(lock) {}
    QString m_path;
    int m_lock = -1;
};

} // namespace bx
