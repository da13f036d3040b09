/*
 * Delivers the mails queued in mail_outbox over SMTP from a background thread. run() alternates a
 * delivery pass with a sleep that a queued mail or stop() can cut short. deliverDue() handles one
 * row per transaction: lock it, hand the mail over, record the outcome, commit. Because the
 * hand-over comes before the commit, a failure in between can send a mail twice but does not mark
 * an undelivered one as sent. One database connection does this work, and a second one listens for
 * notifications.
 */
#include "PgMailSender.h"

#include "server/PgConnection.h"
#include "server/PgOutbox.h"
#include "server/mail/MailMessage.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace bx {

namespace {

/// The next attempt after `attempts` failed ones: firstMs, doubled each time, at most maxMs.
qint64 retryDelayMs(int attempts, int firstMs, int maxMs)
{
    // At least 1, since zero would stay zero however often it is doubled. With firstMs 1000 and
    // maxMs 60000, 0 attempts give 1000, 3 give 8000, and 6 reach 64000, which is cut to 60000.
    // The loop ends once maxMs is reached, so a large attempt count cannot overflow the delay.
    qint64 delay = std::max(1, firstMs);
    for (int i = 0; i < attempts && delay < maxMs; ++i)
        delay *= 2;
    return std::min<qint64>(delay, std::max(firstMs, maxMs));
}

} // namespace

PgMailSender::PgMailSender(QString databaseUrl, Options options) : m_url(std::move(databaseUrl)), m_options(std::move(options))
{
    // Non-blocking on both ends: the drain loop in waitForWork() ends when the pipe is empty, and
    // stop() cannot hang on a full one. If the pipe cannot be made, -1 marks both ends as absent
    // and stop() has to wait until the current sleep ends by itself.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
}

PgMailSender::~PgMailSender()
{
    // The thread must be joined before the pipe it polls is closed.
    stop();
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

void PgMailSender::start()
{
    if (m_thread.joinable())
        return;
    // Cleared before the thread exists, or a restart after stop() would leave run() at once.
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void PgMailSender::stop()
{
    // Set before the byte is written. The other way round, the thread could drain the byte, still
    // see false and go back to sleep.
    m_stopping = true;
    if (m_wake[1] >= 0) {
        // The result of the write can be ignored: if the pipe is full, the bytes in it already
        // wake the thread.
        const char byte = 1;
        (void)!::write(m_wake[1], &byte, 1);
    }
    if (m_thread.joinable())
        m_thread.join();
}

void PgMailSender::log(const QString& line) const
{
    if (m_options.log)
        m_options.log(line);
}

Result<PgConnection*> PgMailSender::database()
{
    // The connection is kept between passes and replaced once unusable. The returned pointer stays
    // owned by m_db and holds only until the next reset.
    if (m_db && m_db->isUsable())
        return m_db.get();
    m_db.reset();
    auto opened = PgConnection::open(m_url);
    if (!opened)
        return opened.error();
    m_db = std::move(*opened);
    return m_db.get();
}

Result<int> PgMailSender::deliverDue()
{
    auto connected = database();
    if (!connected)
        return connected.error();
    PgConnection& db = **connected;
    const QString sender = envelopeAddress(m_options.from);
    SmtpSession session(m_options.smtp, [this] { return m_stopping.load(); });
    int delivered = 0;
    // Ends the open transaction if the connection still works, and passes on the error that caused
    // it, not one from the rollback.
    auto rollBack = [&db](const Error& error) -> Result<int> {
        if (db.isUsable())
            (void)db.execOnce("ROLLBACK");
        return error;
    };

    while (!m_stopping) {
        // Each mail gets its own transaction, so a later failure does not undo the record of mails
        // already sent.
        if (auto begun = db.execOnce("BEGIN"); !begun)
            return begun.error();
        // The row stays locked until the commit below: another sender skips it meanwhile.
        Result<PgRows> due = db.exec(
            "SELECT id, recipient, subject, body, created, attempts FROM mail_outbox "
            "WHERE sent_at IS NULL AND refused_at IS NULL AND (next_attempt IS NULL OR next_attempt <= now()) "
            "ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED");
        if (!due)
            return rollBack(due.error());
        if (due->empty()) {
            if (auto committed = db.execOnce("COMMIT"); !committed)
                return committed.error();
            break;
        }
        const qint64 id = due->integer(0, 0);
        MailMessage mail;
        mail.from = m_options.from;
        mail.to = due->text(0, 1);
        mail.subject = due->text(0, 2);
        mail.body = due->text(0, 3);
        mail.date = due->timestamp(0, 4);
        // Built from the row's id and creation time, not the current time, so every retry of a row
        // carries the same ID while the sender's domain stays the same.
        mail.messageId = QStringLiteral("brixel-mail-%1-%2@%3").arg(id).arg(mail.date.micros()).arg(domainOf(sender));
        const int attempts = static_cast<int>(due->integer(0, 5));

        // The SMTP session opens at the first due mail and is reused for the rest, so a pass with
        // nothing due does not open one.
        Status handed = session.isOpen() ? Status() : session.open();
        if (handed)
            handed = session.send(sender, mail.to, mail.encode());

        // A delivered mail gets sent_at and a rejected one refused_at, and either takes the row
        // out of the query above for good. Any other failure sets next_attempt. attempts was read
        // before this try, so the first failure waits firstRetryMs. PostgreSQL's now() is the
        // start of the transaction, so time spent on the SMTP exchange counts towards the delay.
        Result<PgRows> marked = handed ? db.exec("UPDATE mail_outbox SET sent_at = now(), attempts = attempts + 1, "
                                                 "last_error = NULL, next_attempt = NULL WHERE id = $1",
                                                 {PgParam::integer(id)})
                                : handed.error().code == QLatin1String("rejected")
                                    ? db.exec("UPDATE mail_outbox SET refused_at = now(), attempts = attempts + 1, last_error = $2 "
                                              "WHERE id = $1",
                                              {PgParam::integer(id), PgParam::text(handed.error().message)})
                                    : db.exec("UPDATE mail_outbox SET attempts = attempts + 1, last_error = $2, "
                                              "next_attempt = now() + $3::bigint * interval '1 millisecond' WHERE id = $1",
                                              {PgParam::integer(id), PgParam::text(handed.error().message),
                                               PgParam::integer(retryDelayMs(attempts, m_options.firstRetryMs, m_options.maxRetryMs))});
        Result<PgRows> committed = marked ? db.execOnce("COMMIT") : Result<PgRows>(marked.error());
        if (!committed) {
            if (handed)
                log(QStringLiteral("mail %1 was delivered but could not be marked sent (%2); it will be delivered again")
                        .arg(id)
                        .arg(committed.error().text()));
            return rollBack(committed.error());
        }
        if (handed) {
            ++delivered;
            continue;
        }
        log(QStringLiteral("mail %1 not delivered: %2").arg(id).arg(handed.error().text()));
        // A rejection concerns this mail only, so the loop goes on to the next one.
        if (handed.error().code != QLatin1String("rejected"))
            break; // the mail server is in trouble: the others wait for the next pass
    }
    session.quit();
    return delivered;
}

void PgMailSender::run()
{
    while (!m_stopping) {
        // Listening starts before the delivery pass, so a mail announced during the pass still
        // ends the following sleep. If it fails, the loop works by polling and tries again next
        // round.
        if (!m_listener || !m_listener->isUsable()) {
            m_listener.reset();
            auto opened = PgConnection::open(m_url);
            if (opened && (*opened)->execOnce(QByteArray("LISTEN ") + pgoutbox::Channel))
                m_listener = std::move(*opened);
        }
        auto delivered = deliverDue();
        if (!delivered)
            log(QStringLiteral("mail delivery paused: %1").arg(delivered.error().text()));

        // Sleep until the earliest retry falls due, a mail is queued, or pollMs passes.
        int wait = m_options.pollMs;
        if (delivered && m_db) {
            Result<PgRows> next = m_db->read(
                "SELECT (extract(epoch FROM min(next_attempt) - now()) * 1000)::bigint FROM mail_outbox "
                "WHERE sent_at IS NULL AND refused_at IS NULL AND next_attempt IS NOT NULL");
            // min() over no rows still yields one row holding NULL, hence the isNull test. A retry
            // due in 250 ms gives a wait of 251. An overdue one, perhaps locked by another sender,
            // gives a negative number, which is raised to 10 so the loop does not spin. The clamp
            // needs pollMs to be at least 10.
            if (next && !next->empty() && !next->isNull(0, 0))
                wait = static_cast<int>(std::clamp<qint64>(next->integer(0, 0) + 1, 10, m_options.pollMs));
        }
        waitForWork(wait);
    }
    m_listener.reset();
    m_db.reset();
}

void PgMailSender::waitForWork(int ms)
{
    // poll() ignores negative descriptors, so a missing pipe or listener needs no special case.
    pollfd waits[2] = {{m_wake[0], POLLIN, 0}, {m_listener ? m_listener->socket() : -1, POLLIN, 0}};
    if (::poll(waits, 2, std::max(0, ms)) <= 0)
        return;
    char drained[64];
    // Emptied completely, since a leftover byte would end the next sleep at once.
    while (m_wake[0] >= 0 && ::read(m_wake[0], drained, sizeof drained) > 0) {
    }
    // Errors and hang-ups count too, so a broken connection is noticed here. Dropping the listener
    // makes run() open a new one.
    if (m_listener && (waits[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        if (!m_listener->takeNotifications())
            m_listener.reset();
    }
}

} // namespace bx
