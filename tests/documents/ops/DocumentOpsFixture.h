#pragma once

// Document operations against a real back end: the store-operations fixture plus a draft
// ready to send, source files on disk, a package key and readers of local copies and records.
#include "OpsFixture.h"

#include "documents/DocumentServices.h"
#include "store/StorageLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace bx::test {

class DocumentOpsBase : public OpsBase
{
protected:
    explicit DocumentOpsBase(BackendKind kind) : OpsBase(kind) {}

    DocumentServices documents{db, clock(), DocumentSettings{}};

    static QByteArray key() { return QByteArray(32, '\x5a'); }
    static QByteArray otherKey() { return QByteArray(32, '\x17'); }

    /// A source file in the scratch folder, as the file picker would deliver it.
    DocumentServices::InputFile sourceFile(const QString& fileName, const QByteArray& bytes)
    {
        QDir(scratch()).mkpath("sources");
        const QString path = scratch() + "/sources/" + fileName;
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        return {fileName, path, bytes.size()};
    }

    static QByteArray readFile(const QString& path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        out.write(bytes);
    }
    static bool writeProtected(const QString& path)
    {
        struct stat info{};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & 0222) == 0;
    }

    [[nodiscard]] QString versionFolder() const { return appDirectory() + "/C1/V1"; }
    [[nodiscard]] QString localCopy(const BXVersionDocument& d) const
    {
        return versionFolder() + "/" + d.versionDocumentId + (d.extension == "-" ? QString() : "." + d.extension);
    }

    template <typename Record>
    Record record(const QString& collection, const QString& id) const
    {
        auto data = stored(collection, id);
        EXPECT_TRUE(data.has_value()) << (collection + "/" + id).toStdString();
        auto read = Record::fromJson(data.value_or(Document{}));
        EXPECT_TRUE(read) << read.error().text().toStdString();
        return read ? *read : Record{};
    }
    [[nodiscard]] std::vector<BXVersionDocument> documentsOfDraft() const
    {
        return recordsWhere<BXVersionDocument>(DBServices::VersionDocuments, "versionId", "V1");
    }
    [[nodiscard]] std::vector<BXVersionUser> recipientsOfDraft() const
    {
        return recordsWhere<BXVersionUser>(DBServices::VersionUsers, "versionId", "V1");
    }

    /// Case C1 with its draft V1 by u1 (locked, previous version P0), u1's sender record R1 and
    /// u2's carried-over record R2.
    void makeDraft()
    {
        data.user({.id = "u1", .firstName = "Ada", .lastName = "Author"});
        data.user({.id = "u2", .firstName = "Bo", .lastName = "Reader"});
        theCase = data.caseOf({.id = "C1", .name = "Contract review", .participants = {"u1"}, .lastVersion = "P0", .locked = true, .lockOwner = "Ada Author"});
        version = data.version({.id = "V1", .caseId = "C1", .author = "Ada Author", .participants = {"u1"}, .draft = true});
        data.recipient({.id = "R1", .caseId = "C1", .versionId = "V1", .userId = "u1", .sender = true, .read = true, .status = RecipientStatus::Added});
        data.recipient({.id = "R2", .caseId = "C1", .versionId = "V1", .userId = "u2", .sender = false, .read = true, .status = RecipientStatus::CarriedOver});
    }

    /// Rep1, "terms.txt" of the draft: carried over from P0's package Old1 and replaced.
    BXVersionDocument replacedTerms()
    {
        return data.document({.id = "Rep1",
                              .caseId = "C1",
                              .versionId = "V1",
                              .name = "terms",
                              .extension = "txt",
                              .status = DocumentStatus::Updated,
                              .orgStatus = DocumentStatus::Updated,
                              .size = 10,
                              .reference = "Root/C1/P0/Old1.txt.encrypted"});
    }

    /// sendVersion with freshly listed records, as the workspace calls it.
    Result<bool> send(const QByteArray& withKey = key())
    {
        return await(documents.sendVersion(theCase, version, recipientsOfDraft(), documentsOfDraft(), appDirectory(), withKey));
    }

    [[nodiscard]] QStringList linesWith(const QString& prefix) const
    {
        QStringList found;
        for (const QString& line : logLines())
            if (line.startsWith(prefix))
                found << line;
        return found;
    }

    /// Every file and folder below `folder`, as relative paths, sorted.
    static QStringList tree(const QString& folder)
    {
        QStringList names;
        QDir root(folder);
        std::function<void(const QString&)> walk = [&](const QString& path) {
            for (const QFileInfo& info :
                 QDir(path).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
                names << root.relativeFilePath(info.filePath());
                if (info.isDir() && !info.isSymLink())
                    walk(info.filePath());
            }
        };
        walk(folder);
        names.sort();
        return names;
    }

    BXCase theCase;
    BXVersion version;
};

/// On every back end (TEST_P).
class DocumentOps : public DocumentOpsBase, public ::testing::WithParamInterface<BackendKind>
{
protected:
    DocumentOps() : DocumentOpsBase(GetParam()) {}
};

/// What only the local cloud has; `temp` is its folder (TEST_F).
class LocalDocumentOps : public DocumentOpsBase
{
protected:
    LocalDocumentOps() : DocumentOpsBase(BackendKind::Local), temp(*localCloud()) {}
    TempCloud& temp;
};

} // namespace bx::test
