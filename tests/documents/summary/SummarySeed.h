#pragma once

// Seeds a case history on a real local cloud the way peers would have stored it: the records
// through TestData, packages packed and uploaded like a sent version's, local copies in the
// application folder. Every failure throws, so a test stops at the step that broke.
#include "tests/support/TestData.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace bx {
class LocalCloud;
}

namespace bx::test {

class SummarySeed : public TestData
{
public:
    /// Where a document's content lies before the export.
    enum class Copy {
        Local,   // the local copy is on disk (and a package is stored, as after sending)
        Stored,  // only the stored package: the export has to download it
        Nowhere, // neither (reference "-"): a download must fail
    };

    SummarySeed(LocalCloud& cloud, QString appDirectory, QByteArray key);

    using TestData::document;
    /// A document of `version` holding `content`, created when the version was published; its
    /// size and, for Copy::Stored, its reference are the content's.
    BXVersionDocument document(const BXVersion& version, DocumentFields fields, const QByteArray& content,
                               Copy copy = Copy::Local);

    /// <appDirectory>/<caseId>/<versionId>/<id>[.<extension>]
    [[nodiscard]] QString localCopy(const BXVersionDocument& document) const;

private:
    LocalCloud& m_cloud;
    QString m_appDirectory;
    QByteArray m_key;
};

/// A local time on 4 March 2024.
QDateTime march4(int hour, int minute, int second);

} // namespace bx::test
