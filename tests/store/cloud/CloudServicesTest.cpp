/*
 * Exercises the local cloud through its public calls and then looks at the raw files below its
 * folder, so a wrong result and a wrong trace on disk both show. The tests cover stored objects,
 * crash reports, the encryption key, deployment settings and a second signed-in instance. Most get
 * a fresh TempCloud, whose folder() holds the cloud's own files and whose scratch() holds the
 * files a test hands in or gets back. Calls on the storage, the store and the accounts are awaited
 * before the next step, while settings are loaded directly from a file and an explicit
 * environment. Where a FullDisk is used, it stands in a scope of its own, because it limits the
 * whole process and must be gone before later writes.
 */
#include "FullDisk.h"

#include "store/cloud/DeploymentSettings.h"
#include "store/cloud/local/LocalCrashReports.h"
#include "store/cloud/local/LocalObjectStorage.h"
#include "tests/support/Printers.h"
#include "tests/support/TempCloud.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <thread>

#include <gtest/gtest.h>

using namespace bx;
using namespace bx::test;

namespace {
// Gives the path back so that a call can write its input and pass it on in one expression. The
// QFile is closed when the function returns, so the bytes are written out before the caller uses
// the path.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// A file that cannot be opened reads as an empty array, so a test that only sets an upper bound on
// the size would also pass for a missing file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}
} // namespace

TEST(ObjectStorage, UploadReplacesDownloadWritesWholeObjectAndRemoveDeletes)
{
    TempCloud temp;
    ObjectStorage& storage = temp.cloud().storage();
    const QString path = "Root/case/version/doc.pdf.encrypted";

    auto stored = await(storage.upload(path, writeFile(temp.scratch() + "/a", "first")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, path);
    // The second upload goes to the same path: 300000 bytes take the place of the five of "first",
    // and the download below must give exactly the new bytes.
    ASSERT_TRUE(await(storage.upload(path, writeFile(temp.scratch() + "/b", QByteArray(300000, 'z')))));

    const QString local = temp.scratch() + "/copy";
    ASSERT_TRUE(await(storage.download(path, local)));
    EXPECT_EQ(readFile(local), QByteArray(300000, 'z'));
    // Neither the group nor others may read a stored object, so both bits must be missing from its
    // permissions.
    EXPECT_EQ(QFileInfo(temp.folder() + "/objects/" + path).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    ASSERT_TRUE(await(storage.remove(path)));
    // A failed download must not leave an empty or partial file at the local path, which a caller
    // could take for the object.
    Status missing = await(storage.download(path, temp.scratch() + "/none"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, QStringLiteral("object-not-found"));
    EXPECT_FALSE(QFileInfo::exists(temp.scratch() + "/none"));
    EXPECT_FALSE(QFileInfo::exists(temp.folder() + "/objects/Root")) << "empty folders are tidied away";
}

TEST(ObjectStorage, PathsThatLeaveTheBucketAreRefused)
{
    TempCloud temp;
    const QString source = writeFile(temp.scratch() + "/a", "x");
    // The source file is fine, so only the path can cause the refusal. The list holds an empty
    // path, an absolute one, one that climbs out ("Root/../../escape" below objects would end
    // beside it), an empty and a "." segment, a trailing slash, a backslash and a line break.
    for (const char* bad : {"", "/etc/passwd", "Root/../../escape", "Root//x", "Root/./x", "Root/x/", "a\\b", "Root/\n"}) {
        auto result = await(temp.cloud().storage().upload(QString::fromUtf8(bad), source));
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().code, QStringLiteral("invalid-argument")) << bad;
    }
    // The check comes before anything is created: a path such as "Root//x" may not even leave its
    // Root folder behind.
    EXPECT_TRUE(QDir(temp.folder() + "/objects").isEmpty());
}

TEST(ObjectStorage, FullDiskKeepsTheOldObjectWhole)
{
    TempCloud temp;
    const QString path = "Root/c/v/d.encrypted";
    ASSERT_TRUE(await(temp.cloud().storage().upload(path, writeFile(temp.scratch() + "/old", "old object"))));
    // Written before the limit is set, since the limit holds for every file this process writes
    // and would cut the source short too.
    const QString big = writeFile(temp.scratch() + "/big", QByteArray(1 << 20, 'b'));
    {
        // The limit of 65536 bytes lies well below the 1048576 bytes of the source, so the upload
        // fails partway through the copy. FullDisk also ignores SIGXFSZ; with the default action
        // that signal would end the test process instead of letting the write return an error.
        FullDisk full(64 * 1024);
        EXPECT_FALSE(await(temp.cloud().storage().upload(path, big)));
    }
    EXPECT_EQ(readFile(temp.folder() + "/objects/" + path), QByteArray("old object"));
    // Hidden files are counted as well, so a half-written temporary file left beside the old
    // object would make this 2.
    EXPECT_EQ(QDir(temp.folder() + "/objects/Root/c/v").entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(DocumentStoreFaults, FullDiskFailsTheWriteAndStoresNothing)
{
    TempCloud temp;
    ASSERT_TRUE(await(temp.cloud().store().set("cases", "small", Document{{"a", Value(1)}})));
    {
        // The limit is a position within a file, not an amount still free. SQLite appends to its
        // write-ahead log, so the present size of that log is added: 64 KiB more fit, but the
        // value of 1048576 characters does not.
        FullDisk full(QFileInfo(temp.folder() + "/store.sqlite-wal").size() + 64 * 1024);
        Status written = await(temp.cloud().store().set("cases", "big", Document{{"a", Value(QString(1 << 20, 'x'))}}));
        EXPECT_FALSE(written);
    }
    // Reading a document that does not exist is a success whose exists() is false, so the result
    // can be dereferenced here. The small document shows that earlier data outlives the failed
    // write.
    EXPECT_FALSE(await(temp.cloud().store().get("cases", "big"))->exists());
    EXPECT_TRUE(await(temp.cloud().store().get("cases", "small"))->exists());
}

TEST(CrashReports, EntriesAreJsonLinesWithoutSecrets)
{
    TempCloud temp;
    auto& reports = temp.cloud().crashReports();
    // This is the text form in which the key could slip into a report. It is logged on purpose
    // below and must come out as "[redacted]".
    const QString key = QString::fromLatin1(temp.cloud().encryptionKey().toBase64());
    reports.setCustomKey("caseId", "c1");
    reports.setUserIdentifier("u1");
    reports.log("findOneById failed with Error: boom, at somewhere");
    reports.log("leaked " + key);
    reports.recordError("bad", "trace", true);
    reports.recordFrameworkError("widget");

    const auto entries = temp.crashEntries();
    // Six calls make six entries in the order of the calls, which is what the fixed indexes below
    // rely on.
    ASSERT_EQ(entries.size(), 6);
    EXPECT_EQ(entries[0]["type"].toString(), "key");
    EXPECT_EQ(entries[0]["name"].toString(), "caseId");
    EXPECT_EQ(entries[1]["id"].toString(), "u1");
    EXPECT_EQ(entries[2]["line"].toString(), "findOneById failed with Error: boom, at somewhere");
    EXPECT_EQ(entries[3]["line"].toString(), "leaked [redacted]");
    EXPECT_TRUE(entries[4]["fatal"].toBool());
    EXPECT_FALSE(entries[5]["fatal"].toBool());
    // Searches the raw bytes of the file, so the key would be found in a field that the checks
    // above do not read.
    EXPECT_FALSE(readFile(temp.folder() + "/crash-reports.jsonl").contains(key.toLatin1()));
}

TEST(CrashReports, UnwritableLogNeitherThrowsNorBlocks)
{
    QTemporaryDir dir;
    writeFile(dir.path() + "/file", "x");
    // The parent of the log is a regular file, so neither the folder nor the log can be created
    // there. The test passes by getting to its end: the calls must return without an exception
    // although no line can be stored.
    LocalCrashReports reports(dir.path() + "/file/below/log.jsonl");
    for (int i = 0; i < 100; ++i)
        reports.log("line");
    reports.flush();
    SUCCEED();
}

// The log is bounded however much is written: two writers on one file (as two processes
// share it) rotate it into "<file>.1", and every line in either file stays a whole entry.
TEST(CrashReports, LogIsRotatedAtItsBoundAndKeepsWholeLines)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/crash.jsonl";
    // Each line carries 60 characters of padding, so the 600 lines come to more than 36000 bytes.
    // That is over eight times the bound, and the log has to rotate many times while both writers
    // are busy.
    constexpr qint64 bound = 4096;
    constexpr int perWriter = 300;
    const QString padding(60, 'p');
    {
        LocalCrashReports first(file, bound);
        LocalCrashReports second(file, bound);
        // The thread uses only second and this thread only first, so the file is what the two
        // compete for, not one object.
        std::thread other([&] {
            for (int i = 0; i < perWriter; ++i)
                second.log(QString("second %1 %2").arg(i).arg(padding));
        });
        for (int i = 0; i < perWriter; ++i)
            first.log(QString("first %1 %2").arg(i).arg(padding));
        // Joined before second is flushed, so that the flush comes after the last line of that
        // thread.
        other.join();
        first.flush();
        second.flush();
        // Logged after both writers are done, so nothing that follows can rotate it away and it
        // has to be in the current file.
        first.log("last words");
        first.flush();
        EXPECT_EQ(first.rotatedFile(), file + ".1");
    }
    const QByteArray current = readFile(file);
    const QByteArray rotated = readFile(file + ".1");
    EXPECT_LE(current.size(), bound);
    EXPECT_LE(rotated.size(), bound);
    EXPECT_GT(rotated.size(), bound / 2) << "the older entries are kept, not thrown away";
    for (const QByteArray& content : {current, rotated}) {
        // The last newline is checked and then cut off; otherwise split would yield an empty last
        // piece, which is not valid JSON.
        ASSERT_TRUE(content.endsWith('\n'));
        for (const QByteArray& line : content.chopped(1).split('\n')) {
            QJsonParseError error;
            const QJsonObject entry = QJsonDocument::fromJson(line, &error).object();
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
            EXPECT_EQ(entry["type"].toString(), "log");
        }
    }
    EXPECT_TRUE(current.contains("\"last words\""));
}

TEST(CrashReports, OversizedTextIsCutSoOneEntryCannotOutgrowTheLog)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/crash.jsonl";
    {
        LocalCrashReports reports(file, 1024 * 1024);
        // The text is ten times as long as the whole log may be. The file is read after the object
        // is gone and without a flush, so the entry must be on disk by then.
        reports.recordError("huge", QString(10 * 1024 * 1024, 's'), false);
    }
    const QByteArray content = readFile(file);
    // The 1024 bytes leave room for the rest of the entry around the cut text.
    EXPECT_LT(content.size(), LocalCrashReports::MaxTextLength + 1024);
    const QJsonObject entry = QJsonDocument::fromJson(content.trimmed()).object();
    EXPECT_EQ(entry["error"].toString(), "huge");
    EXPECT_TRUE(entry["stack"].toString().endsWith(" [cut]"));
}

TEST(Cloud, KeyIsMadeOnceAndSharedByEveryOpening)
{
    TempCloud temp;
    const QByteArray key = temp.cloud().encryptionKey();
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(temp.openAgain()->encryptionKey(), key);
    // On Unix, Qt reports the rights of the owner and of the current user as separate flags, so
    // both pairs are masked out. Whatever remains would be a right of the group or others, or a
    // right to execute.
    EXPECT_EQ(QFileInfo(temp.folder() + "/encryption.key").permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser), 0);
    EXPECT_EQ(QFileInfo(temp.folder()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST(DeploymentSettingsTest, FileThenEnvironment)
{
    QTemporaryDir dir;
    const QByteArray key(32, '\x07');
    // The Base64 text of 32 bytes has 44 characters and ends in "=", so the reader must keep an
    // "=" that belongs to the value.
    const QString file = writeFile(dir.path() + "/brixel.ini",
                                   "[cloud]\nfolder=/from/file\n[pdf]\nconverter=cloudconvert\n[cloudconvert]\napiKey=key-from-file\n[General]\nencryptionKey="
                                       + key.toBase64() + "\n");
    // Starts empty instead of from the system's environment, so variables set on the machine
    // cannot change the result. The variables added below pile up from one load to the next.
    QProcessEnvironment env;
    auto fromFile = DeploymentSettings::load(file, env);
    ASSERT_TRUE(fromFile) << fromFile.error().text().toStdString();
    EXPECT_EQ(fromFile->cloudFolder, "/from/file");
    EXPECT_EQ(fromFile->pdfConverter, "cloudconvert");
    EXPECT_EQ(fromFile->encryptionKey, key);
    EXPECT_EQ(fromFile->cloudConvertApiKey, "key-from-file");
    // The file does not set this bound, so the value is the default of 10485760 bytes.
    EXPECT_EQ(fromFile->crashLogMaxBytes, 10 * 1024 * 1024);

    env.insert("BRIXEL_CLOUD_DIR", "/from/env");
    env.insert("BRIXEL_CLOUDCONVERT_URL", "http://127.0.0.1:9");
    auto overridden = DeploymentSettings::load(file, env);
    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->cloudFolder, "/from/env");
    EXPECT_EQ(overridden->cloudConvertBaseUrl.toString(), "http://127.0.0.1:9");
    // A variable replaces its own setting only; what the environment leaves out still comes from
    // the file.
    EXPECT_EQ(overridden->cloudConvertApiKey, "key-from-file");
    env.insert("BRIXEL_CRASH_LOG_MAX_BYTES", "65536");
    auto bounded = DeploymentSettings::load(file, env);
    ASSERT_TRUE(bounded);
    EXPECT_EQ(bounded->crashLogMaxBytes, 65536);
    EXPECT_EQ(LocalCloudOptions::fromSettings(*bounded).crashLogMaxBytes, 65536);

    // The key of the environment replaces the file's.
    env.insert("BRIXEL_CLOUDCONVERT_API_KEY", "key-from-env");
    auto withKey = DeploymentSettings::load(file, env);
    ASSERT_TRUE(withKey);
    EXPECT_EQ(withKey->pdfConverter, "cloudconvert");
    EXPECT_EQ(withKey->cloudConvertApiKey, "key-from-env");

    const struct
    {
        const char* name;
        const char* value;
    } bad[] = {{"BRIXEL_ENCRYPTION_KEY", "c2hvcnQ="},
               {"BRIXEL_CLOUD_BACKEND", "elsewhere"},
               {"BRIXEL_PDF_CONVERTER", "magic"},
               {"BRIXEL_CRASH_LOG_MAX_BYTES", "0"},
               {"BRIXEL_CRASH_LOG_MAX_BYTES", "ten megabytes"}};
    for (const auto& b : bad) {
        // Each case starts from a copy of an environment that has just loaded well, so the one
        // changed variable must be the reason for the refusal.
        QProcessEnvironment wrong = env;
        wrong.insert(b.name, b.value);
        auto refused = DeploymentSettings::load(file, wrong);
        ASSERT_FALSE(refused) << b.name;
        if (QString::fromUtf8(b.name) == "BRIXEL_ENCRYPTION_KEY") {
            EXPECT_FALSE(refused.error().message.contains(b.value)) << "the key's text is never repeated";
        }
    }
}

TEST(DeploymentSettingsTest, ServerBackEndWithItsAddressesAndCertificates)
{
    QTemporaryDir dir;
    const QString file = writeFile(dir.path() + "/brixel.ini",
                                   "[cloud]\nbackend=server\nurl=https://one.example.org, https://two.example.org:8443\n"
                                   "caFile=/etc/brixel/ca.pem\n");
    QProcessEnvironment env;
    auto fromFile = DeploymentSettings::load(file, env);
    ASSERT_TRUE(fromFile) << fromFile.error().text().toStdString();
    EXPECT_EQ(fromFile->backend, "server");
    ASSERT_EQ(fromFile->cloudUrls.size(), 2);
    // The addresses are separated by a comma and a blank, and the blank must not become part of
    // the second one.
    EXPECT_EQ(fromFile->cloudUrls[1].toString(), "https://two.example.org:8443");
    EXPECT_EQ(fromFile->cloudCaFile, "/etc/brixel/ca.pem");

    env.insert("BRIXEL_CLOUD_URL", "http://127.0.0.1:8080");
    // A variable that is set but empty still overrides: it clears the certificate file instead of
    // falling back to the file's entry.
    env.insert("BRIXEL_CLOUD_CA_FILE", "");
    auto fromEnv = DeploymentSettings::load(file, env);
    ASSERT_TRUE(fromEnv);
    ASSERT_EQ(fromEnv->cloudUrls.size(), 1);
    EXPECT_EQ(fromEnv->cloudUrls[0].port(), 8080);
    EXPECT_TRUE(fromEnv->cloudCaFile.isEmpty());

    // For the address, an empty variable is refused and does not bring back the two addresses of
    // the file. The others have a scheme that is not accepted and no host.
    for (const char* wrong : {"", "ftp://files.example.org", "https://"}) {
        env.insert("BRIXEL_CLOUD_URL", wrong);
        EXPECT_FALSE(DeploymentSettings::load(file, env)) << wrong;
    }
}

TEST(DeploymentSettingsTest, LargestDocumentFromFileThenEnvironment)
{
    QTemporaryDir dir;
    QProcessEnvironment env;
    // A settings file that does not exist is no error; the defaults apply, here 64 GiB. The 64 is
    // widened before the shift, as the result does not fit in 32 bits.
    auto defaults = DeploymentSettings::load(dir.path() + "/missing.ini", env);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->maxDocumentSize, qint64(64) << 30);

    const QString file = writeFile(dir.path() + "/brixel.ini", "[documents]\nmaxSize=1048576\n");
    auto fromFile = DeploymentSettings::load(file, env);
    ASSERT_TRUE(fromFile) << fromFile.error().text().toStdString();
    EXPECT_EQ(fromFile->maxDocumentSize, 1048576);
    env.insert("BRIXEL_MAX_DOCUMENT_SIZE", "4096");
    auto fromEnv = DeploymentSettings::load(file, env);
    ASSERT_TRUE(fromEnv);
    EXPECT_EQ(fromEnv->maxDocumentSize, 4096);

    // The last value is beyond the range of a signed 64-bit number and must be refused, not
    // wrapped or clamped. The file still holds a good 1048576, so a bad variable is not passed
    // over in favour of the file either.
    for (const char* wrong : {"0", "-1", "ten", "1.5", "99999999999999999999"}) {
        QProcessEnvironment bad;
        bad.insert("BRIXEL_MAX_DOCUMENT_SIZE", wrong);
        auto refused = DeploymentSettings::load(file, bad);
        ASSERT_FALSE(refused) << wrong;
        EXPECT_TRUE(refused.error().message.contains("documents/maxSize")) << wrong;
    }
}

// A second instance (used to create another person's account) must not disturb the signed-in
// account of the first, and has a store client of its own.
TEST(Cloud, SecondaryInstanceHasItsOwnSignInAndStoreClient)
{
    TempCloud temp;
    CloudApp& primary = temp.cloud();
    ASSERT_TRUE(await(primary.auth().createAccount("owner@example.com", "password1")));

    auto secondary = primary.createSecondaryInstance();
    EXPECT_FALSE(await(secondary->auth().currentAccount())) << "a new instance starts signed out";
    auto guest = await(secondary->auth().createAccount("guest@example.com", "password2"));
    ASSERT_TRUE(guest);
    EXPECT_EQ(await(secondary->auth().currentAccount())->email, "guest@example.com");
    EXPECT_EQ(await(primary.auth().currentAccount())->email, "owner@example.com");
    EXPECT_NE(&secondary->store(), &primary.store());

    // Written through the second instance and read through the first at the end: the clients are
    // separate, the stored data is shared.
    ASSERT_TRUE(await(secondary->store().set("users", guest->uid, Document{{"email", Value("guest@example.com")}})));
    ASSERT_TRUE(await(secondary->auth().signOut()));
    // Signing out and destroying the second instance must leave the first one's account and store
    // usable.
    secondary.reset();
    EXPECT_EQ(await(primary.auth().currentAccount())->email, "owner@example.com");
    EXPECT_TRUE(await(primary.store().get("users", guest->uid))->exists());
}
