#include "WorkFolder.h"

#include "store/StorageLayout.h"
#include "lib/base/Files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bx {

namespace {

const QString LockName = QStringLiteral("lock");

bool isWorkFolderName(const QString& name)
{
    return name.startsWith(QLatin1String(".bx-")) && name.endsWith(QLatin1String(".work"));
}

// Only the exact names this application gives its temporary files: a copy being placed,
// ".<local name>.<12 hex digits>.part", and a PDF's text being written, "<id>.txt.part". A
// local copy's name is an id with at most one point, so neither is ever a document; anything
// else ending in ".part" (another program's download, say) is never touched.
bool isTemporaryName(const QString& name)
{
    static const QRegularExpression copyBeingPlaced(QStringLiteral("^\\..+\\.[0-9a-f]{12}\\.part$"));
    static const QRegularExpression textBeingWritten(QStringLiteral("^[A-Za-z0-9]+\\.txt\\.part$"));
    return copyBeingPlaced.match(name).hasMatch() || textBeingWritten.match(name).hasMatch();
}

bool olderThanGrace(const struct stat& info)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return now - qint64(info.st_mtim.tv_sec) >= qint64(WorkFolder::SweepGrace.count());
}

// True when nobody holds `path` locked (and the lock could be taken and given back).
bool unlocked(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

} // namespace

Result<WorkFolder> WorkFolder::create(const QString& parent)
{
    const QString path = QDir(parent).filePath(QStringLiteral(".bx-%1.work")
                                                   .arg(QString::fromLatin1(files::randomBytes(8).toHex())));
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return Error(QStringLiteral("cannot create a work folder in %1: %2")
                         .arg(parent, QString::fromLocal8Bit(std::strerror(errno))),
                     QStringLiteral("io"));
    const QByteArray lockPath = QFile::encodeName(path + QLatin1Char('/') + LockName);
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (lock >= 0)
            ::close(lock);
        QDir(path).removeRecursively();
        return Error(QStringLiteral("cannot lock the work folder %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err))),
                     QStringLiteral("io"));
    }
    return WorkFolder(path, lock);
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept : m_path(std::move(other.m_path)), m_lock(other.m_lock)
{
    other.m_path.clear();
    other.m_lock = -1;
}

WorkFolder::~WorkFolder()
{
    // Removed while still locked, so a sweep never sees it half gone and unlocked.
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
    if (m_lock >= 0)
        ::close(m_lock);
}

QString WorkFolder::file(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

int WorkFolder::sweep(const QString& folder)
{
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const bool workFolder = isWorkFolderName(name);
        if (!workFolder && !isTemporaryName(name))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(path);
        struct stat info{};
        if (::lstat(native.constData(), &info) != 0 || !olderThanGrace(info))
            continue;
        if (workFolder && S_ISDIR(info.st_mode)) {
            if (unlocked(QFile::encodeName(path + QLatin1Char('/') + LockName)) && QDir(path).removeRecursively())
                ++removed;
        } else if (!workFolder && S_ISREG(info.st_mode)) {
            if (unlocked(native) && ::unlink(native.constData()) == 0)
                ++removed;
        }
    }
    return removed;
}

int WorkFolder::sweepTree(const QString& appDirectory)
{
    // The application folder is the user's own documents folder: only the case and version
    // folders this application makes there (named by generated ids) are swept, never the
    // folder itself or any other folder in it.
    int removed = 0;
    const QDir::Filters folders = QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks;
    for (const QString& caseId : QDir(appDirectory).entryList(folders)) {
        if (!StorageLayout::isGeneratedId(caseId))
            continue;
        const QString caseFolder = appDirectory + QLatin1Char('/') + caseId;
        removed += sweep(caseFolder);
        for (const QString& versionId : QDir(caseFolder).entryList(folders))
            if (StorageLayout::isGeneratedId(versionId))
                removed += sweep(caseFolder + QLatin1Char('/') + versionId);
    }
    return removed;
}

} // namespace bx
