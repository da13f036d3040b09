#pragma once

#include "lib/base/Result.h"
#include "store/Timestamp.h"
#include "lib/base/Files.h"

#include <QList>
#include <QString>

namespace bx {

/// A mail as the outbox lists it.
struct OutboxMail
{
    QString fileName; // inside the outbox folder
    QString to;
    QString subject;
    Timestamp date;

    bool operator==(const OutboxMail&) const = default;
};

/// The local cloud's mail delivery: every mail becomes one RFC 5322 message file
/// (`<date>-<random>.eml`, CRLF line ends, UTF-8 plain text) in `<cloud folder>/outbox/`, written
/// atomically, so a reader sees whole mails only. Nothing is ever sent; a person or a tool
/// reads the files.
class Outbox
{
public:
    static constexpr const char* FolderName = "outbox";

    Outbox(QString cloudFolder, files::Sharing sharing);

    /// Writes one mail dated `date`; yields the file name. Header values must not hold line
    /// breaks.
    Result<QString> send(const QString& to, const QString& subject, const QString& body, Timestamp date);
    /// The mails in the outbox, oldest first. A missing outbox folder is an empty outbox.
    Result<QList<OutboxMail>> list() const;

    [[nodiscard]] QString folder() const { return m_folder; }

private:
    QString m_folder;
    files::Sharing m_sharing;
};

} // namespace bx
