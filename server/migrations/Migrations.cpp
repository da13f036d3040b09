#include "Migrations.h"

#include <iterator>

namespace bx {

namespace {

// Migration 1. Names and ids compare byte by byte (COLLATE "C"), as the local cloud's SQLite
// store orders them, whatever locale the cluster was made with.
const char* const InitialSchema[] = {
    // Each document is its map in the store's CBOR encoding (Value::encode).
    R"sql(CREATE TABLE documents (
        collection text COLLATE "C" NOT NULL,
        id text COLLATE "C" NOT NULL,
        data bytea NOT NULL,
        PRIMARY KEY (collection, id)))sql",
    // What the two kinds of condition look up: kind 0 (equals) holds every top-level field
    // with its value, kind 1 (contains) every element of a top-level list. value_hash is the
    // SHA-256 of the value's CBOR, so long values fit the index. Rewritten with each write
    // of the document; removing the document removes its entries.
    R"sql(CREATE TABLE document_index (
        collection text COLLATE "C" NOT NULL,
        field text COLLATE "C" NOT NULL,
        kind smallint NOT NULL CHECK (kind IN (0, 1)),
        value_hash bytea NOT NULL CHECK (octet_length(value_hash) = 32),
        id text COLLATE "C" NOT NULL,
        PRIMARY KEY (collection, field, kind, value_hash, id),
        FOREIGN KEY (collection, id) REFERENCES documents (collection, id) ON DELETE CASCADE))sql",
    "CREATE INDEX document_index_by_document ON document_index (collection, id)",
    // One row per write of a document, appended in the write's transaction. A reader resumes
    // after the last sequence it saw; NOTIFY brixel_changes only wakes it.
    R"sql(CREATE TABLE change_log (
        seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        collection text COLLATE "C" NOT NULL,
        id text COLLATE "C" NOT NULL,
        written_at timestamptz NOT NULL DEFAULT now()))sql",
    "CREATE INDEX change_log_by_collection ON change_log (collection, seq)",
    // email_key is the address as accounts are looked up by (trimmed, lower case);
    // password_hash is the argon2id hash in its encoded text form.
    R"sql(CREATE TABLE accounts (
        uid text PRIMARY KEY,
        email text NOT NULL,
        email_key text NOT NULL UNIQUE,
        password_hash text NOT NULL,
        verified boolean NOT NULL DEFAULT false,
        disabled boolean NOT NULL DEFAULT false,
        created timestamptz NOT NULL DEFAULT now(),
        failed_attempts integer NOT NULL DEFAULT 0,
        locked_until timestamptz))sql",
    // Codes of verification and password-reset mails and session tokens, kept only as the
    // SHA-256 of the code.
    R"sql(CREATE TABLE action_codes (
        code_hash bytea NOT NULL CHECK (octet_length(code_hash) = 32),
        kind text NOT NULL CHECK (kind IN ('verify-email', 'reset-password', 'session')),
        uid text NOT NULL REFERENCES accounts (uid) ON DELETE CASCADE,
        expires timestamptz NOT NULL,
        PRIMARY KEY (code_hash, kind)))sql",
    "CREATE INDEX action_codes_by_account ON action_codes (uid, kind)",
    "CREATE INDEX action_codes_by_expiry ON action_codes (expires)",
    // Mails are written with the change that causes them; a sender claims unsent rows with
    // FOR UPDATE SKIP LOCKED.
    R"sql(CREATE TABLE mail_outbox (
        id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        recipient text NOT NULL,
        subject text NOT NULL,
        body text NOT NULL,
        created timestamptz NOT NULL DEFAULT now(),
        sent_at timestamptz,
        attempts integer NOT NULL DEFAULT 0))sql",
    "CREATE INDEX mail_outbox_unsent ON mail_outbox (id) WHERE sent_at IS NULL",
    R"sql(CREATE TABLE crash_reports (
        id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        received timestamptz NOT NULL DEFAULT now(),
        user_id text,
        kind text NOT NULL,
        text text NOT NULL))sql",
    // A stored object is its chunks in order of n, written and read one chunk at a time so
    // that no process holds a whole object; complete is set once the last chunk is in.
    R"sql(CREATE TABLE objects (
        path text COLLATE "C" PRIMARY KEY,
        size bigint NOT NULL DEFAULT 0 CHECK (size >= 0),
        complete boolean NOT NULL DEFAULT false,
        created timestamptz NOT NULL DEFAULT now()))sql",
    R"sql(CREATE TABLE object_chunks (
        path text COLLATE "C" NOT NULL REFERENCES objects (path) ON DELETE CASCADE,
        n integer NOT NULL CHECK (n >= 0),
        bytes bytea NOT NULL,
        PRIMARY KEY (path, n)))sql",
    // Packages are encrypted and do not compress; storing them as they are saves the attempt.
    "ALTER TABLE object_chunks ALTER COLUMN bytes SET STORAGE EXTERNAL",
};

// Migration 2. Transfers of objects live in the database, so any process serves the next chunk:
// an upload row names its account and the path it becomes, and every chunk its first byte.
const char* const TransfersInTheDatabase[] = {
    "ALTER TABLE objects ADD COLUMN owner text",
    "ALTER TABLE objects ADD COLUMN target text",
    "ALTER TABLE object_chunks ADD COLUMN start bigint NOT NULL DEFAULT 0 CHECK (start >= 0)",
    "CREATE INDEX object_chunks_by_start ON object_chunks (path, start)",
};

// Migration 3. Mail leaves through SMTP: a mail that could not be delivered waits until
// next_attempt; one the mail server refused for good is marked refused_at with its reason. The
// requests a stranger could repeat (sign-ins, mails) are counted per key and fixed window, so
// that every process sees the same counts. Complete objects keep the account that uploaded them,
// whose storage they count against.
const char* const MailDeliveryAndLimits[] = {
    "ALTER TABLE mail_outbox ADD COLUMN next_attempt timestamptz",
    "ALTER TABLE mail_outbox ADD COLUMN last_error text",
    "ALTER TABLE mail_outbox ADD COLUMN refused_at timestamptz",
    "DROP INDEX mail_outbox_unsent",
    "CREATE INDEX mail_outbox_due ON mail_outbox (id) WHERE sent_at IS NULL AND refused_at IS NULL",
    // key_hash is the SHA-256 of the counted key (an action with an address or an account), so no
    // address typed at a sign-in is kept in clear.
    R"sql(CREATE TABLE request_counts (
        key_hash bytea NOT NULL CHECK (octet_length(key_hash) = 32),
        window_start timestamptz NOT NULL,
        count integer NOT NULL,
        PRIMARY KEY (key_hash, window_start)))sql",
    "CREATE INDEX request_counts_by_window ON request_counts (window_start)",
    "CREATE INDEX objects_by_owner ON objects (owner) WHERE owner IS NOT NULL",
};

// Migration 4. When each recipient was last reminded of each version: the row decides, in the
// transaction that writes the reminder's mail, whether another may go yet.
const char* const Reminders[] = {
    R"sql(CREATE TABLE reminders (
        version_id text COLLATE "C" NOT NULL,
        uid text NOT NULL REFERENCES accounts (uid) ON DELETE CASCADE,
        sent_at timestamptz NOT NULL,
        PRIMARY KEY (version_id, uid)))sql",
};

} // namespace

const std::vector<Migration>& schemaMigrations()
{
    static const std::vector<Migration> all = {
        Migration{1,
                  QStringLiteral("documents, change log, accounts, action codes, outbox, crash reports, objects"),
                  {std::begin(InitialSchema), std::end(InitialSchema)}},
        Migration{2, QStringLiteral("object transfers in the database"),
                  {std::begin(TransfersInTheDatabase), std::end(TransfersInTheDatabase)}},
        Migration{3, QStringLiteral("mail delivery, request counts, storage per account"),
                  {std::begin(MailDeliveryAndLimits), std::end(MailDeliveryAndLimits)}},
        Migration{4, QStringLiteral("reminders"), {std::begin(Reminders), std::end(Reminders)}},
    };
    return all;
}

} // namespace bx
