// The local tree and remote paths of documents, and the checks that keep ids written by any
// peer from leading a path out of its folder.
#include "store/StorageLayout.h"
#include "tests/support/Printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace bx;

TEST(StorageLayout, AcceptsOnlyGeneratedIdsAndHarmlessExtensions)
{
    // Length is not checked: a single letter passes as well as twenty characters.
    for (const char* id : {"Ab3xYz09Ab3xYz09Ab3x", "a", "case1"})
        EXPECT_TRUE(StorageLayout::isGeneratedId(id)) << id;
    // Dots, separators, blanks, hyphens and line breaks are refused, and so are letters outside
    // ASCII. The last id needs fromUtf8 to arrive as the accented letters.
    for (const char* id : {"", "..", ".", "a/b", "a\\b", "a b", "a.b", "a-b", "a\nb", "\u00e9t\u00e9"})
        EXPECT_FALSE(StorageLayout::isGeneratedId(QString::fromUtf8(id))) << id;
    // Both "-" and the empty string pass, so a document without an extension is not refused.
    for (const char* ext : {"pdf", "-", "tar", "DOCX", ""})
        EXPECT_TRUE(StorageLayout::isSafeExtension(ext)) << ext;
    for (const char* ext : {"..", "pdf/..", "a/b", "a\\b", "x\x01", "...."})
        EXPECT_FALSE(StorageLayout::isSafeExtension(ext)) << ext;
}

TEST(StorageLayout, BuildsTheLocalTreeAndTheRemotePaths)
{
    EXPECT_EQ(*StorageLayout::caseFolder("/docs", "C1"), "/docs/C1");
    // A trailing slash on the root does not end up doubled in the result.
    EXPECT_EQ(*StorageLayout::versionFolder("/docs/", "C1", "V1"), "/docs/C1/V1");
    EXPECT_EQ(*StorageLayout::localName("K", "docx"), "K.docx");
    // "-" stands for no extension and adds no dot: the name is "K", not "K.-". The package names
    // below follow the same rule.
    EXPECT_EQ(*StorageLayout::localName("K", "-"), "K");
    EXPECT_EQ(*StorageLayout::localCopy("/docs", "C1", "V1", "K", "docx"), "/docs/C1/V1/K.docx");
    EXPECT_EQ(*StorageLayout::localPackage("/docs", "C1", "V1", "K", "-"), "/docs/C1/V1/K.encrypted");
    EXPECT_EQ(*StorageLayout::remotePackage("C1", "V1", "K", "docx"), "Root/C1/V1/K.docx.encrypted");
    EXPECT_EQ(*StorageLayout::remotePackage("C1", "V1", "K", "-"), "Root/C1/V1/K.encrypted");

    // An empty or relative root is an error instead of a path that would depend on the working
    // directory.
    EXPECT_FALSE(StorageLayout::caseFolder("", "C1")) << "no folder below the working directory";
    EXPECT_FALSE(StorageLayout::caseFolder("docs", "C1"));
    EXPECT_FALSE(StorageLayout::versionFolder("/docs", "C1", ".."));
    EXPECT_FALSE(StorageLayout::remotePackage("C1", "V1", "K", "../x"));
    EXPECT_EQ(StorageLayout::caseFolder("/docs", "../etc").error().code, "invalid-argument");
}

// A reference counts only if it names a file directly in the folder of that case and version. The
// bare folder, a subfolder, a ".." step, a leading slash and the "-" placeholder all fail.
TEST(StorageLayout, RecognisesThePackagesOfOneVersion)
{
    const struct
    {
        const char* reference;
        bool inside;
    } references[] = {
        {"Root/C1/V1/K.pdf.encrypted", true},
        {"Root/C1/V1/K.encrypted", true},
        {"Root/C1/V2/K.pdf.encrypted", false},
        {"Root/C2/V1/K.pdf.encrypted", false},
        {"Root/C1/V1/", false},
        {"Root/C1/V1/sub/K.encrypted", false},
        {"Root/C1/V1/../V2/K.encrypted", false},
        {"Root/C1/V1/..", false},
        {"/Root/C1/V1/K.encrypted", false},
        {"-", false},
        {"", false},
    };
    for (const auto& r : references)
        EXPECT_EQ(StorageLayout::isInRemoteVersionFolder(r.reference, "C1", "V1"), r.inside) << r.reference;
}

TEST(StorageLayout, RemovesFoldersOnlyInsideTheApplicationFolder)
{
    QTemporaryDir app;
    QTemporaryDir outside;
    // ASSERT_TRUE needs a function returning void and leaves only this lambda, so a file that
    // could not be created shows up as a recorded failure while the test continues.
    auto makeFile = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        // Left read-only, so that removing the folder also has to cope with files that may not be
        // written.
        QFile::setPermissions(path, QFile::ReadOwner);
    };
    makeFile(outside.path() + "/keep/file.txt");
    makeFile(app.path() + "/C1/V1/K.pdf");
    ASSERT_TRUE(QFile::link(outside.path() + "/keep", app.path() + "/C1/V1/link"));

    // A missing folder is no error.
    EXPECT_TRUE(StorageLayout::removeFolder(app.path(), app.path() + "/C9"));
    // Links inside the folder are removed, not followed.
    EXPECT_TRUE(StorageLayout::removeFolder(app.path(), app.path() + "/C1/V1"));
    EXPECT_FALSE(QFileInfo::exists(app.path() + "/C1/V1"));
    // Had the link been followed, this file would have gone with the folder.
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/keep/file.txt"));

    // A case folder that is a link: the version folder "below" it is outside.
    ASSERT_TRUE(QFile::link(outside.path(), app.path() + "/C2"));
    // As text the path lies below the application folder, but through the link C2 it resolves to
    // outside/keep. The check therefore has to look at the resolved location.
    Status refused = StorageLayout::removeFolder(app.path(), app.path() + "/C2/keep");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid-argument");
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/keep/file.txt"));
    // The link itself goes as a link.
    EXPECT_TRUE(StorageLayout::removeFolder(app.path(), app.path() + "/C2"));
    // isSymLink asks about the link itself, whereas exists would follow it to its target.
    EXPECT_FALSE(QFileInfo(app.path() + "/C2").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/keep/file.txt"));

    // Neither the application folder itself nor anything next to it.
    EXPECT_FALSE(StorageLayout::removeFolder(app.path(), app.path()));
    EXPECT_FALSE(StorageLayout::removeFolder(app.path(), outside.path() + "/keep"));
    // A relative root is refused even though the folder is written as lying below it.
    EXPECT_FALSE(StorageLayout::removeFolder("relative", "relative/C1"));
    EXPECT_TRUE(QFileInfo::exists(app.path()));
    EXPECT_TRUE(QFileInfo::exists(outside.path() + "/keep/file.txt"));
}
