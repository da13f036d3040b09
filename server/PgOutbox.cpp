#include "PgOutbox.h"

namespace bx::pgoutbox {

Status queue(PgConnection& tx, const QString& recipient, const QString& subject, const QString& body, Timestamp created)
{
    Result<PgRows> queued = tx.exec("INSERT INTO mail_outbox (recipient, subject, body, created) VALUES ($1, $2, $3, $4)",
                                    {PgParam::text(recipient), PgParam::text(subject), PgParam::text(body), PgParam::timestamp(created)});
    if (!queued)
        return queued.error();
    Result<PgRows> woken = tx.exec("SELECT pg_notify($1, '')", {PgParam::text(QString::fromLatin1(Channel))});
    return woken ? Status() : Status(woken.error());
}

} // namespace bx::pgoutbox
