#pragma once

// Seeds a case history on a real local cloud the way peers would have stored it: whole
// records through toJson, packages packed and uploaded like a sent version's, local copies
// in the application folder. Every failure throws, so a test stops at the step that broke.
#include "store/records/BXCase.h"
#include "store/records/BXUser.h"
#include "store/records/BXVersion.h"
#include "store/records/BXVersionDocument.h"
#include "store/records/BXVersionUser.h"
#include "store/Value.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace bx {
class LocalCloud;
}

namespace bx::test {

class SummarySeed
{
public:
    /// Where a document's content lies before the export.
    enum class Copy {
        Local,   // the local copy is on disk (and a package is stored, as after sending)
        Stored,  // only the stored package: the export has to download it
        Nowhere, // neither (reference "-"): a download must fail
    };

    SummarySeed(LocalCloud& cloud, QString appDirectory, QByteArray key);

    BXUser user(const QString& id, const QString& firstName, const QString& lastName);
    BXCase theCase(const QString& id, const QString& name, const QStringList& participants);
    /// `published` is local wall-clock time.
    BXVersion version(const QString& id, const QString& caseId, const QString& author, const QStringList& participants,
                      const QDateTime& published, const QString& note = {}, bool draft = false);
    BXVersionDocument document(const QString& id, const BXVersion& version, const QString& name,
                               const QString& extension, qint64 status, const QByteArray& content,
                               Copy copy = Copy::Local);
    BXVersionUser recipient(const QString& id, const BXVersion& version, const QString& userId, bool sender,
                            qint64 status);

    /// <appDirectory>/<caseId>/<versionId>/<id>[.<extension>]
    [[nodiscard]] QString localCopy(const BXVersionDocument& document) const;

private:
    void put(const QString& collection, const QString& id, const Document& data);

    LocalCloud& m_cloud;
    QString m_appDirectory;
    QByteArray m_key;
};

/// A local time on 4 March 2024.
QDateTime march4(int hour, int minute, int second);

} // namespace bx::test
