#include "WorkFolder.h"

#include "store/cloud/local/LocalFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace bx {

Result<WorkFolder> WorkFolder::create(const QString& parent)
{
    const QString path = QDir(parent).filePath(QStringLiteral(".bx-%1.work")
                                                   .arg(QString::fromLatin1(localfiles::randomBytes(8).toHex())));
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return Error(QStringLiteral("cannot create a work folder in %1: %2")
                         .arg(parent, QString::fromLocal8Bit(std::strerror(errno))),
                     QStringLiteral("io"));
    return WorkFolder(path);
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept : m_path(std::move(other.m_path))
{
    other.m_path.clear();
}

WorkFolder::~WorkFolder()
{
    if (!m_path.isEmpty())
        QDir(m_path).removeRecursively();
}

QString WorkFolder::file(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

} // namespace bx
