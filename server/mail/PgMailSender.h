#pragma once

#include "lib/base/Result.h"
#include "server/mail/SmtpClient.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace bx {

class PgConnection;
class SmtpSession;

/// Delivers the mails of the outbox table (pgoutbox) through SMTP. Every server process runs
/// one; they share the table and never send one mail twice, because a sender claims a row with
/// SELECT ... FOR UPDATE SKIP LOCKED and holds that lock while it hands the mail to the mail
/// server, then marks it sent and commits in the same transaction. A mail that could not be
/// delivered (the server is down, answers 4xx, times out) gets its next attempt later, the delay
/// doubling from firstRetryMs up to maxRetryMs, so an outage delays mails and loses none; one
/// the server refused for good (5xx to its sender, recipient or content) is marked refused.
///
/// The window that remains: when the process dies, or loses the database, after the mail server
/// accepted a mail and before the commit, the lock goes with the connection and another sender
/// delivers the mail again. So a mail is delivered at least once and, but for that window of one
/// round trip, exactly once; the copy carries the same Message-ID. Marking it sent before handing
/// it over would close the window but lose the mail whenever the hand-over then failed.
///
/// The work runs on a thread of its own (start()), which blocks on the database and the mail
/// server; a queued mail wakes it at once (NOTIFY on pgoutbox::Channel), else it looks every
/// pollMs. The log receives one line per failure (never a password or a mail's body), from that
/// thread.
class PgMailSender
{
public:
    struct Options
    {
        SmtpSettings smtp;
        /// The From header, "Name <address>" or an address; the envelope sender is its address.
        QString from;
        int pollMs = 5000;
        int firstRetryMs = 10000;
        int maxRetryMs = 15 * 60 * 1000;
        std::function<void(const QString&)> log;
    };

    PgMailSender(QString databaseUrl, Options options);
    /// Stops and waits for the thread; a mail being handed over is given up to the SMTP timeout.
    ~PgMailSender();
    PgMailSender(const PgMailSender&) = delete;
    PgMailSender& operator=(const PgMailSender&) = delete;

    /// Starts the thread.
    void start();
    void stop();

    /// One pass on the calling thread: hands every due mail to the mail server until none is
    /// left or the server fails; how many were delivered. For tests and for the thread.
    Result<int> deliverDue();

private:
    void run();
    /// Waits up to `ms` for a queued mail's notification or stop().
    void waitForWork(int ms);
    Result<PgConnection*> database();
    void log(const QString& line) const;

    const QString m_url;
    Options m_options;
    std::unique_ptr<PgConnection> m_db;
    std::unique_ptr<PgConnection> m_listener;
    std::atomic<bool> m_stopping{false};
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace bx
