#pragma once

#include "lib/base/Result.h"
#include "server/PgConnection.h"
#include "store/Timestamp.h"

#include <QString>

namespace bx {

/// The mail outbox (table "mail_outbox"): a mail is a row written in the transaction of the
/// change that causes it, so it exists exactly when the change does. The mail senders of the
/// server processes (PgMailSender) deliver the rows and mark them sent.
namespace pgoutbox {

/// The channel on which a queued mail wakes the senders (sent when its transaction commits).
inline constexpr char Channel[] = "brixel_mail";

/// Queues a mail on `tx`, which should be inside the transaction that stores what the mail
/// carries; nothing is queued if that transaction rolls back.
Status queue(PgConnection& tx, const QString& recipient, const QString& subject, const QString& body, Timestamp created);

} // namespace pgoutbox

} // namespace bx
