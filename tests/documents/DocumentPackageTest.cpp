// Packing and unpacking documents: the bytes of a package, what unpacking refuses, and that
// nothing half-made is ever left under a final name.
#include "PackageTestSupport.h"

#include "documents/DocumentPackage.h"
#include "documents/PackageCipher.h"
#include "documents/PackageErrors.h"
#include "tests/store/cloud/FullDisk.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <ostream>
#include <set>

namespace bx {
namespace {

using namespace bx::test;
namespace pkg = bx::documentpackage;

// The two folders are kept apart on purpose: tests compare the full listing of folder() with the
// names they expect, so the archives that helpers build or read go to scratch() and cannot disturb
// that listing. gtest builds a new fixture for each test, so each one starts with both folders
// empty.
class PackageFolder : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }
    QString folder() const { return m_dir.path(); }
    QString scratch() const { return m_scratch.path(); }

    // Packs `content` saved as doc.bin into doc.bin.encrypted and returns the package bytes.
    QByteArray packed(const QByteArray& content)
    {
        // Both doc.bin and its package stay in folder() afterwards. Callers unpack from there and
        // must count both names in their listings.
        writeBytes(path(QStringLiteral("doc.bin")), content);
        Status status = pkg::pack(path(QStringLiteral("doc.bin")), path(QStringLiteral("doc.bin.encrypted")), packageKey());
        // This has to be EXPECT, since gtest's ASSERT macros work only in functions that return
        // void. After a failed pack the read below therefore still runs.
        EXPECT_TRUE(status.ok()) << status.error().text().toStdString();
        return readBytes(path(QStringLiteral("doc.bin.encrypted")));
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_scratch;
};

// One document to send through the round trip tests. The name becomes part of the test's name, and
// the content is a function so that documents of several megabytes are built when a test runs, not
// when the program starts.
struct DocumentCase
{
    const char* name;
    std::function<QByteArray()> content;
};

// Parameters print as their names in failure messages.
void PrintTo(const DocumentCase& c, std::ostream* os)
{
    *os << c.name;
}

// gtest accepts only letters, digits and underscores in these suffixes and needs them to differ
// within a suite, so a new case needs a unique name without spaces or dashes.
std::string caseName(const ::testing::TestParamInfo<DocumentCase>& info)
{
    return info.param.name;
}

// Sizes around the 1 MiB stream buffer as well as the empty document.
const auto Documents = ::testing::Values(
    DocumentCase{"Empty", [] { return QByteArray(); }}, DocumentCase{"OneByte", [] { return QByteArray("x"); }},
    DocumentCase{"TextAcrossBuffers", [] { return textLike(3 * 1024 * 1024 + 5); }},
    DocumentCase{"IncompressibleAcrossBuffers", [] { return incompressible(2 * 1024 * 1024 + 17); }});

// WithParamInterface supplies the parameter alone. TestWithParam would not do here, because it
// derives from Test itself and PackageFolder already brings that base. The other parameterised
// fixtures on PackageFolder are built the same way.
class PackageRoundTrip : public PackageFolder, public ::testing::WithParamInterface<DocumentCase>
{
};

TEST_P(PackageRoundTrip, PackageIsAVectorThenOneDeflateEntryEncrypted)
{
    const QByteArray content = GetParam().content();
    const QByteArray package = packed(content);

    // The smallest possible package is a vector of 16 bytes and one cipher block of 16. Even the
    // empty document goes past that, since its archive still has headers.
    ASSERT_GE(package.size(), 32);
    EXPECT_EQ((package.size() - 16) % 16, 0);
    // The package is taken apart in two steps, deciphering and then reading the archive, so that
    // the form in between can be checked. Both ASSERTs guard what follows: the dereference of
    // archive and the index into entries.
    auto archive = openPackage(package, packageKey());
    ASSERT_TRUE(archive.ok()) << archive.error().text().toStdString();
    const auto entries = readArchive(scratch(), *archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entries[0].content, content);
    // Named after the package file alone: no folder of the sending machine travels along.
    EXPECT_EQ(entries[0].name, QStringLiteral("doc.bin.encrypted"));
    // Comparing the whole listing also shows that no temporary file was left beside the package.
    EXPECT_EQ(folderNames(folder()), (QStringList{"doc.bin", "doc.bin.encrypted"}));
}

TEST_P(PackageRoundTrip, UnpackGivesTheDocumentBackOwnerOnly)
{
    const QByteArray content = GetParam().content();
    packed(content);
    const QString copy = path(QStringLiteral("copy.bin"));

    Status status = pkg::unpack(path(QStringLiteral("doc.bin.encrypted")), copy, packageKey());

    ASSERT_TRUE(status.ok()) << status.error().text().toStdString();
    EXPECT_EQ(readBytes(copy), content);
    // Qt reports the owner's rights and the current user's rights in separate bits, so a file with
    // mode 0600 gives both pairs, 0x6600 in all. The mask 0x7777 keeps the digits for owner, user,
    // group and other; a copy readable by its group would add 0x0040 and fail.
    EXPECT_EQ(QFileInfo(copy).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(folderNames(folder()), (QStringList{"copy.bin", "doc.bin", "doc.bin.encrypted"}));
}

// A record's own size lets its document through, however little deflate shrinks it.
TEST_P(PackageRoundTrip, UnpacksWithinTheLimitsOfItsRecord)
{
    const QByteArray content = GetParam().content();
    packed(content);
    const QString copy = path(QStringLiteral("copy.bin"));

    // The record gives the exact document size, and the ceiling of 64 GiB is far out of reach. The
    // incompressible document is the hard case: its archive is a little larger than the 2 MiB + 17
    // bytes it holds, so the limits must leave room for that overhead.
    Status status = pkg::unpack(path(QStringLiteral("doc.bin.encrypted")), copy, packageKey(),
                                pkg::limitsForRecord(content.size(), qint64(64) << 30));

    ASSERT_TRUE(status.ok()) << status.error().text().toStdString();
    EXPECT_EQ(readBytes(copy), content);
}

INSTANTIATE_TEST_SUITE_P(Documents, PackageRoundTrip, Documents, caseName);

TEST_F(PackageFolder, PackingTwiceGivesDifferentPackagesOfTheSameDocument)
{
    const QByteArray content = textLike(4096);
    // Both calls use the same paths, so the second package replaces the first on disk. The
    // returned bytes keep both at hand for the comparison.
    const QByteArray first = packed(content);
    const QByteArray second = packed(content);

    // The first 16 bytes are the vector. CBC mixes it into the first block and each block into the
    // next, so a new vector changes the ciphertext even when key and document are the same.
    EXPECT_NE(first.left(16), second.left(16));
    EXPECT_NE(first, second);
    EXPECT_EQ(readArchive(scratch(), *openPackage(first, packageKey()))[0].content, content);
    EXPECT_EQ(readArchive(scratch(), *openPackage(second, packageKey()))[0].content, content);
}

// Small and large documents (the latter written on a second thread) both take the old copy's
// place and leave nothing else behind.
TEST_F(PackageFolder, UnpackReplacesAWriteProtectedCopy)
{
    for (const QByteArray& content : {QByteArray("new content"), textLike(2 * 1024 * 1024 + 3)}) {
        packed(content);
        const QString copy = path(QStringLiteral("copy.bin"));
        writeBytes(copy, "old content");
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        const QStringList before = folderNames(folder());

        Status status = pkg::unpack(path(QStringLiteral("doc.bin.encrypted")), copy, packageKey());

        ASSERT_TRUE(status.ok()) << status.error().text().toStdString();
        EXPECT_EQ(readBytes(copy), content);
        EXPECT_TRUE(pkg::isWholeCopy(copy));
        EXPECT_EQ(folderNames(folder()), before);
        QFile::remove(copy);
    }
}

// The copy takes its name unflushed with its size recorded beside it; a crash before its
// content reached the disk leaves it shorter than recorded, which readers must tell.
TEST_F(PackageFolder, AnUnpackedCopyTellsWhetherItIsWhole)
{
    packed(textLike(100000));
    const QString copy = path(QStringLiteral("copy.bin"));
    ASSERT_TRUE(pkg::unpack(path(QStringLiteral("doc.bin.encrypted")), copy, packageKey()));
    EXPECT_TRUE(pkg::isWholeCopy(copy));

    QFile cut(copy);
    ASSERT_TRUE(cut.resize(4096)) << "what a crash leaves of an unflushed copy";
    EXPECT_FALSE(pkg::isWholeCopy(copy));
    ASSERT_TRUE(cut.resize(0));
    EXPECT_FALSE(pkg::isWholeCopy(copy));

    const QString placed = path(QStringLiteral("placed.bin"));
    writeBytes(placed, "a copy placed another way records no size");
    EXPECT_TRUE(pkg::isWholeCopy(placed));
    EXPECT_FALSE(pkg::isWholeCopy(path(QStringLiteral("missing.bin"))));
    EXPECT_FALSE(pkg::isWholeCopy(folder())) << "a folder is no copy";
}

TEST_F(PackageFolder, WorkerFormsRoundTrip)
{
    const QByteArray content = textLike(100000);
    writeBytes(path(QStringLiteral("doc.bin")), content);

    // The second worker call reads the package the first one writes, so the first must be awaited
    // and have succeeded before the second starts.
    Status packedStatus = await(pkg::packOnWorker(path(QStringLiteral("doc.bin")),
                                                  path(QStringLiteral("doc.bin.encrypted")), packageKey()));
    ASSERT_TRUE(packedStatus.ok()) << packedStatus.error().text().toStdString();
    Status unpackedStatus = await(pkg::unpackOnWorker(path(QStringLiteral("doc.bin.encrypted")),
                                                      path(QStringLiteral("copy.bin")), packageKey()));
    ASSERT_TRUE(unpackedStatus.ok()) << unpackedStatus.error().text().toStdString();
    EXPECT_EQ(readBytes(path(QStringLiteral("copy.bin"))), content);
}

// Unpacking takes the first entry's content and nothing else from the archive: the names
// below would leave the folder or hit another file if anything used them.
struct EntryNameCase
{
    const char* name;
    // Must hold at least one entry, as the test reads front() for the content it expects. Order
    // matters too, because the first entry is the one that gets unpacked.
    std::vector<ZipEntryInput> entries;
};

// gtest finds this overload through the namespace of its argument, so it has to stay in the same
// namespace as the struct. Without it a failure message would show the object's raw bytes.
void PrintTo(const EntryNameCase& c, std::ostream* os)
{
    *os << c.name;
}

class EntryNames : public PackageFolder, public ::testing::WithParamInterface<EntryNameCase>
{
};

TEST_P(EntryNames, OnlyTheFirstEntrysContentIsWritten)
{
    // The package sits two levels down so that an escape would be seen. From a/b, the name
    // ../../escaped.bin leads to the outer folder itself, where the listing below expects nothing
    // but a.
    QTemporaryDir outer;
    const QString inner = outer.path() + QStringLiteral("/a/b");
    ASSERT_TRUE(QDir().mkpath(inner));
    writeBytes(inner + QStringLiteral("/doc.bin.encrypted"),
               sealPackage(zipArchive(scratch(), GetParam().entries), packageKey()));

    Status status = pkg::unpack(inner + QStringLiteral("/doc.bin.encrypted"), inner + QStringLiteral("/doc.bin"),
                                packageKey());

    ASSERT_TRUE(status.ok()) << status.error().text().toStdString();
    // With two entries, front() is "first"; if the last entry won or the two were joined, this
    // comparison would fail. The three listings then check every level from a/b up to the outer
    // folder for stray files.
    EXPECT_EQ(readBytes(inner + QStringLiteral("/doc.bin")), GetParam().entries.front().content);
    EXPECT_EQ(folderNames(inner), (QStringList{"doc.bin", "doc.bin.encrypted"}));
    EXPECT_EQ(folderNames(outer.path()), QStringList{"a"});
    EXPECT_EQ(folderNames(outer.path() + QStringLiteral("/a")), QStringList{"b"});
}

INSTANTIATE_TEST_SUITE_P(
    Archives, EntryNames,
    ::testing::Values(
        EntryNameCase{"ClimbingName", {{"../../escaped.bin", "first"}}},
        EntryNameCase{"AbsoluteName", {{"/tmp/brixel-absolute-entry.bin", "first"}}},
        EntryNameCase{"NameOfTheTarget", {{"doc.bin.encrypted", "first"}}},
        EntryNameCase{"TwoEntries", {{"a.bin", "first"}, {"b.bin", "second"}}},
        EntryNameCase{"StoredEntryFromAnotherWriter", {{"x", "stored, not deflated", true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Packages that must be refused. Each fixture carries one fault and is named after it.
struct FaultCase
{
    // Serves as the test's name and as the package's file name, so it must be valid as both.
    const char* name;
    // Builds the package bytes; gets a scratch folder.
    std::function<QByteArray(const QString&)> package;
    // Two codes are listed where the result depends on how the last deciphered block happens to
    // end: as bad padding, or as passable padding around something that is no archive.
    std::set<QString> codes; // any of these
    // Cases that leave this out run with default limits, so their fault has to be found in the
    // package bytes alone.
    pkg::UnpackLimits limits = {};
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// A sound package with one deflated entry. The fault cases cut or alter its bytes, or leave it
// whole and set limits that it breaks.
QByteArray goodPackage(const QString& scratch, const QByteArray& content)
{
    return sealPackage(zipArchive(scratch, {{"doc.bin", content}}), packageKey());
}

// Limits that find only `bytes` free in every folder.
pkg::UnpackLimits withFreeSpace(qint64 bytes)
{
    pkg::UnpackLimits limits;
    // The folder argument is ignored, so the same figure holds wherever the archive or the
    // document is about to be written. The number is captured by value because the function is
    // called long after withFreeSpace has returned.
    limits.freeSpace = [bytes](const QString&) -> Result<qint64> { return bytes; };
    return limits;
}

// 64 GiB, far above any document in these tests, so in cases that pass it the record's size is
// what decides. The cast comes before the shift because 64 << 30 does not fit in an int.
const qint64 Ceiling = qint64(64) << 30;

class FaultyPackages : public PackageFolder, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(FaultyPackages, AreRefusedAndWriteNoCopy)
{
    // The target doc.bin does not exist yet and the package is the only file in the folder, so
    // anything a refused unpack leaves behind shows up in the listing.
    const QString package = path(QStringLiteral("%1.encrypted").arg(QLatin1String(GetParam().name)));
    writeBytes(package, GetParam().package(scratch()));
    const QString copy = path(QStringLiteral("doc.bin"));

    Status status = pkg::unpack(package, copy, packageKey(), GetParam().limits);

    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(GetParam().codes.count(status.error().code)) << status.error().text().toStdString();
    EXPECT_FALSE(status.error().message.isEmpty());
    EXPECT_EQ(folderNames(folder()), QStringList{QFileInfo(package).fileName()});

    // A copy already in place stays as it was.
    writeBytes(copy, "earlier copy");
    Status again = pkg::unpack(package, copy, packageKey(), GetParam().limits);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(readBytes(copy), QByteArray("earlier copy"));
    // Exactly the package and the earlier copy: the second refusal must not leave a temporary file
    // next to them either.
    EXPECT_EQ(folderNames(folder()).size(), 2);
}

const QByteArray Text = textLike(200000);

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultyPackages,
    ::testing::Values(
        FaultCase{"Empty", [](const QString&) { return QByteArray(); }, {packageerror::TooShort}},
        FaultCase{"ShorterThanTheVector", [](const QString& s) { return goodPackage(s, Text).left(10); },
                  {packageerror::TooShort}},
        FaultCase{"VectorOnly", [](const QString& s) { return goodPackage(s, Text).left(16); },
                  {packageerror::TooShort}},
        FaultCase{"PartialLastBlock", [](const QString& s) { return goodPackage(s, Text).chopped(5); },
                  {packageerror::PartialBlock}},
        // Whole blocks cut off: the new last block is archive bytes, which fail as padding
        // or, if they happen to pass, as an archive without its directory.
        FaultCase{"TruncatedAtABlock", [](const QString& s) { return goodPackage(s, Text).chopped(64); },
                  {packageerror::BadPadding, packageerror::NotArchive}},
        FaultCase{"CorruptedLastBlock",
                  [](const QString& s) {
                      QByteArray p = goodPackage(s, Text);
                      p[p.size() - 17] = char(p[p.size() - 17] ^ 0x80);
                      return p;
                  },
                  {packageerror::BadPadding}},
        FaultCase{"WrongKey", [](const QString& s) {
                      return sealPackage(zipArchive(s, {{"doc.bin", Text}}), otherPackageKey());
                  },
                  {packageerror::BadPadding, packageerror::NotArchive}},
        FaultCase{"NotAnArchive", [](const QString&) { return sealPackage(Text, packageKey()); },
                  {packageerror::NotArchive}},
        FaultCase{"EncryptedEmptyInput", [](const QString&) { return sealPackage(QByteArray(), packageKey()); },
                  {packageerror::NotArchive}},
        // An end-of-central-directory record and nothing else: a valid archive of no entry.
        FaultCase{"ArchiveWithoutEntries",
                  [](const QString&) { return sealPackage(QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'), packageKey()); },
                  {packageerror::NoEntry}},
        // 1 MiB of zeros deflates to about 1 KiB; the headers claim 1 KiB of content.
        FaultCase{"EntryBiggerThanDeclared",
                  [](const QString& s) {
                      return sealPackage(withDeclaredSize(zipArchive(s, {{"bomb", QByteArray(1 << 20, '\0')}}), 1024),
                                         packageKey());
                  },
                  {packageerror::EntryTooLarge}},
        // The same past a size that is written on a second thread: 2 MiB of zeros said to be 1 MiB.
        FaultCase{"LargeEntryBiggerThanDeclared",
                  [](const QString& s) {
                      return sealPackage(withDeclaredSize(zipArchive(s, {{"bomb", QByteArray(2 << 20, '\0')}}), 1 << 20),
                                         packageKey());
                  },
                  {packageerror::EntryTooLarge}},
        FaultCase{"EntrySmallerThanDeclared",
                  [](const QString& s) {
                      return sealPackage(withDeclaredSize(zipArchive(s, {{"doc.bin", Text}}), Text.size() + 1000),
                                         packageKey());
                  },
                  {packageerror::BadEntry}},
        FaultCase{"EntryOverTheAbsoluteLimit", [](const QString& s) { return goodPackage(s, Text); },
                  {packageerror::EntryTooLarge},
                  pkg::UnpackLimits{100000, {}}},
        // A few KiB that deflate 8 MiB of zeros, sent for a record of 3,000 bytes.
        FaultCase{"EntryOverItsRecordsSize",
                  [](const QString& s) { return goodPackage(s, QByteArray(8 << 20, '\0')); },
                  {packageerror::EntryTooLarge},
                  pkg::limitsForRecord(3000, Ceiling)},
        FaultCase{"EntryOverTheCeilingThoughItsRecordAgrees",
                  [](const QString& s) { return goodPackage(s, QByteArray(8 << 20, '\0')); },
                  {packageerror::EntryTooLarge},
                  pkg::limitsForRecord(8 << 20, 1 << 20)},
        FaultCase{"PackageFarLargerThanItsRecord",
                  [](const QString& s) { return goodPackage(s, incompressible(3 << 20)); },
                  {packageerror::EntryTooLarge},
                  pkg::limitsForRecord(100, Ceiling)},
        FaultCase{"NoFreeSpaceForTheArchive", [](const QString& s) { return goodPackage(s, Text); },
                  {packageerror::Io},
                  withFreeSpace(1000)},
        // The archive of 1 MiB of zeros takes about a KiB; the document does not fit.
        FaultCase{"NoFreeSpaceForTheDocument",
                  [](const QString& s) { return goodPackage(s, QByteArray(1 << 20, '\0')); },
                  {packageerror::Io},
                  withFreeSpace(64 * 1024)},
        FaultCase{"ChecksumMismatch",
                  [](const QString& s) {
                      QByteArray archive = zipArchive(s, {{"doc.bin", "stored content of the entry", true}});
                      const qsizetype at = archive.indexOf("stored content");
                      archive[at] = 'S';
                      return sealPackage(archive, packageKey());
                  },
                  {packageerror::BadEntry}},
        FaultCase{"PasswordProtectedEntry",
                  [](const QString& s) { return sealPackage(zipArchive(s, {{"doc.bin", Text, false, true}}), packageKey()); },
                  {packageerror::BadEntry}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageFolder, PackingAMissingCopyFailsAndLeavesNothing)
{
    // The source is never created, so the empty listing below shows that neither a package nor a
    // temporary file came of the attempt.
    Status status = pkg::pack(path(QStringLiteral("missing.bin")), path(QStringLiteral("missing.bin.encrypted")),
                              packageKey());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, packageerror::Io);
    EXPECT_TRUE(folderNames(folder()).isEmpty());
}

TEST_F(PackageFolder, KeysOfTheWrongSizeAreRefusedBeforeAnythingIsWritten)
{
    writeBytes(path(QStringLiteral("doc.bin")), "content");
    // Sixteen bytes would be a key for AES-128, but the package cipher takes 32. The refusal must
    // name the key, and doc.bin must still be alone in the folder.
    Status packed = pkg::pack(path(QStringLiteral("doc.bin")), path(QStringLiteral("doc.bin.encrypted")),
                              packageKey().left(16));
    ASSERT_FALSE(packed.ok());
    EXPECT_EQ(packed.error().code, packageerror::InvalidKey);
    EXPECT_EQ(folderNames(folder()), QStringList{"doc.bin"});
}

// A full disk, made by a limit on the size of any file this process writes. Each case
// picks a limit that lets earlier files through and stops one particular write.
struct FullDiskCase
{
    const char* name;
    bool packing;       // else unpacking
    bool compressible;  // text, else incompressible
    // The limit, from the sizes of the archive and the document.
    std::function<rlim_t(qint64 archive, qint64 document)> limit;
};

void PrintTo(const FullDiskCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullDiskFaults : public PackageFolder, public ::testing::WithParamInterface<FullDiskCase>
{
};

TEST_P(FullDiskFaults, FailAsIoAndLeavePreviousFilesAlone)
{
    const FullDiskCase& c = GetParam();
    // The kind of content sets the gap between archive and document. Incompressible bytes give an
    // archive about as large as the document, while text gives a clearly smaller one, which leaves
    // room for a limit between the two.
    const QByteArray content = c.compressible ? textLike(1 << 20) : incompressible(1 << 20);
    // This runs before the limit is set. It supplies the package to unpack, the earlier package
    // that a failed pack must leave in place, and the archive size from which the limit is worked
    // out.
    const QByteArray package = packed(content);
    const qint64 archiveSize = openPackage(package, packageKey())->size();
    // The package and copy from a previous round, which a failure must not touch.
    writeBytes(path(QStringLiteral("copy.bin")), "previous copy");
    const QStringList before = folderNames(folder());

    Status status;
    {
        // The inner block ends the life of disk right after the one call under test, before the
        // checks below. That is why status is declared outside it.
        FullDisk disk(c.limit(archiveSize, content.size()));
        status = c.packing ? pkg::pack(path(QStringLiteral("doc.bin")), path(QStringLiteral("doc.bin.encrypted")),
                                       packageKey())
                           : pkg::unpack(path(QStringLiteral("doc.bin.encrypted")), path(QStringLiteral("copy.bin")),
                                         packageKey());
    }

    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, packageerror::Io) << status.error().text().toStdString();
    EXPECT_EQ(folderNames(folder()), before);
    // Packing aims at this very name. Another pack would start with another vector, so equal bytes
    // prove that the earlier package was not replaced.
    EXPECT_EQ(readBytes(path(QStringLiteral("doc.bin.encrypted"))), package);
    EXPECT_EQ(readBytes(path(QStringLiteral("copy.bin"))), QByteArray("previous copy"));
}

// Half the archive's size stops the archive itself. One byte more than the archive lets it through
// but stops the package, which adds a 16-byte vector and 1 to 16 bytes of padding. The last limit
// is the midpoint: with an archive of 400,000 bytes and a document of 1,048,576 it is 724,288, so
// the archive fits and the document does not.
INSTANTIATE_TEST_SUITE_P(
    Writes, FullDiskFaults,
    ::testing::Values(
        FullDiskCase{"PackingTheArchive", true, false, [](qint64 archive, qint64) { return rlim_t(archive / 2); }},
        FullDiskCase{"PackingThePackage", true, false, [](qint64 archive, qint64) { return rlim_t(archive + 1); }},
        FullDiskCase{"UnpackingTheArchive", false, false, [](qint64 archive, qint64) { return rlim_t(archive / 2); }},
        FullDiskCase{"UnpackingTheDocument", false, true,
                     [](qint64 archive, qint64 document) { return rlim_t((archive + document) / 2); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace bx
