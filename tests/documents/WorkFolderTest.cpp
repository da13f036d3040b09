// Sweeping what killed transfers leave in the document tree: stale work folders and
// temporary files go, whatever is alive or could be a document stays.
#include "PackageTestSupport.h"

#include "documents/WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bx {
namespace {

using namespace bx::test;

// Dates a file or folder back beyond the sweep's grace.
void age(const QString& path)
{
    const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), old), 0) << path.toStdString();
}

// A work folder as a process leaves it when it is killed in the middle of unpacking: the
// plain archive inside, the lock file there, nobody holding it.
QString killedWorkFolder(const QString& parent)
{
    const pid_t child = ::fork();
    if (child == 0) {
        auto work = WorkFolder::create(parent);
        if (work)
            writeBytes(work->file(QStringLiteral("archive.zip")), "plain archive");
        ::_exit(work ? 0 : 1); // no destructor runs, as after a kill
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const QStringList made = QDir(parent).entryList({".bx-*.work"}, QDir::Dirs | QDir::Hidden);
    EXPECT_EQ(made.size(), 1);
    return made.isEmpty() ? QString() : parent + QLatin1Char('/') + made.first();
}

TEST(WorkFolderSweep, RemovesOnlyWhatNobodyHoldsAndNoDocumentCouldBe)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/C1/V1");
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto file = [&](const QString& name) {
        writeBytes(folder + QLatin1Char('/') + name, "bytes");
        return folder + QLatin1Char('/') + name;
    };

    // Gone: leftovers of killed processes, older than the grace.
    age(killedWorkFolder(folder));
    age(file(QStringLiteral(".D1.docx.0a1b2c3d4e5f.part"))); // a copy being placed
    age(file(QStringLiteral("D2.txt.part")));                 // a PDF's text being written
    // Kept: documents, whatever their extension, and the package of a transfer.
    age(file(QStringLiteral("D3.part")));
    age(file(QStringLiteral("D4")));
    age(file(QStringLiteral("D5.pdf.encrypted")));
    // Kept: a work folder of this living process, and a temporary file its writer holds.
    auto living = WorkFolder::create(folder);
    ASSERT_TRUE(living);
    age(living->path());
    const QString written = file(QStringLiteral(".D6.txt.ffffffffffff.part"));
    QFile writer(written);
    ASSERT_TRUE(writer.open(QIODevice::ReadWrite));
    ASSERT_EQ(::flock(writer.handle(), LOCK_EX | LOCK_NB), 0);
    age(written);
    // Kept: a leftover younger than the grace (it may still be being set up).
    killedWorkFolder(dir.path() + QStringLiteral("/C1"));
    file(QStringLiteral(".D7.txt.000000000000.part"));
    // Kept: the application folder is the user's documents folder, so other programs' partial
    // files there and in folders that are no case of this application are never touched.
    const QString userFolder = dir.path() + QStringLiteral("/My Projects");
    ASSERT_TRUE(QDir().mkpath(userFolder + QStringLiteral("/V1")));
    const QStringList othersFiles = {dir.path() + QStringLiteral("/dataset.zip.part"),
                                     dir.path() + QStringLiteral("/.resume.0a1b2c3d4e5f.part"),
                                     userFolder + QStringLiteral("/.x.docx.0a1b2c3d4e5f.part"),
                                     userFolder + QStringLiteral("/V1/D8.txt.part"),
                                     folder + QStringLiteral("/film.mkv.part")};
    for (const QString& path : othersFiles) {
        writeBytes(path, "bytes");
        age(path);
    }

    EXPECT_EQ(WorkFolder::sweepTree(dir.path()), 3);

    const QStringList left = folderNames(folder);
    EXPECT_EQ(left.size(), 7) << left.join(QStringLiteral(", ")).toStdString();
    for (const QString& kept : {QStringLiteral("D3.part"), QStringLiteral("D4"), QStringLiteral("D5.pdf.encrypted"),
                                QFileInfo(living->path()).fileName(), QStringLiteral(".D6.txt.ffffffffffff.part"),
                                QStringLiteral(".D7.txt.000000000000.part"), QStringLiteral("film.mkv.part")})
        EXPECT_TRUE(left.contains(kept)) << kept.toStdString();
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/C1")).entryList({".bx-*.work"}, QDir::Dirs | QDir::Hidden).size(), 1);
    for (const QString& path : othersFiles)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();

    // Once its writer is gone, the held file goes too.
    writer.close();
    EXPECT_EQ(WorkFolder::sweep(folder), 1);
    EXPECT_FALSE(QFileInfo::exists(written));
}

} // namespace
} // namespace bx
