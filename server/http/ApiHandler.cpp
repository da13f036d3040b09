/*
 * Turns one parsed request into one answer: the session token becomes a caller, the body is
 * parsed, sign-ins and mails are admitted, and a chain of path comparisons picks the operation.
 * Failures travel as Result or Status errors up to handle, where their codes become HTTP statuses.
 * Queries, gets, writes and the start of object operations ask the access rules first and go on
 * only when they agree. Uploads, once started, are carried on by the transfers object under the
 * caller's uid.
 */
#include "ApiHandler.h"

#include "server/http/ServerBackend.h"
#include "store/cloud/CrashReports.h"
#include "store/cloud/ObjectStorage.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/server/WireProtocol.h"

#include <QCborArray>

namespace bx {

using namespace wire;

namespace {
// Its code maps to 401. Besides the check in handle, a Resume without a token ends here too,
// because that path is open to signed-out callers.
Error denied()
{
    return Error(QStringLiteral("sign in first"), QStringLiteral("unauthenticated"));
}

// Returned before the access rules see the path, so the caller gets a 400 for its form and not a
// 403.
Error badPath()
{
    return Error(QStringLiteral("an object path is \"/\"-separated names, none empty, \".\" or \"..\", no backslash"),
                 QStringLiteral("invalid-path"));
}

// Paths are compared exactly, and anything else counts as closed. A signed-out caller who asks for
// an unknown path therefore gets 401, while a signed-in one gets as far as the 404 at the end of
// dispatch.
bool openToSignedOut(const QString& path)
{
    return path == QLatin1String(path::SignIn) || path == QLatin1String(path::CreateAccount)
           || path == QLatin1String(path::SendReset) || path == QLatin1String(path::Resume);
}

// The answer of an operation that has nothing to tell. An empty map is still a success and goes
// out with status 200; failures use the error side of the Result.
QCborMap none()
{
    return QCborMap{};
}
} // namespace

// The rules read from the same store that dispatch queries, so a decision and the operation after
// it concern the same records. The transfers object stays with the back end and is only referred
// to here.
ApiHandler::ApiHandler(ServerBackend& backend)
    : m_backend(backend), m_rules(backend.store()), m_transfers(backend.transfers())
{
}

// The code in the body stays the precise answer; the status only groups codes. "wrong-password"
// and "user-not-found", for instance, both give 401.
int ApiHandler::statusOf(const QString& code)
{
    // Built on the first call and shared by later ones.
    static const std::map<QString, int> statuses{
        {QStringLiteral("malformed"), 400},         {QStringLiteral("invalid-path"), 400},
        {QStringLiteral("invalid-argument"), 400},  {QStringLiteral("invalid-email"), 400},
        {QStringLiteral("weak-password"), 400},     {QStringLiteral("unauthenticated"), 401},
        {QStringLiteral("session-expired"), 401},   {QStringLiteral("wrong-password"), 401},
        {QStringLiteral("user-not-found"), 401},    {QStringLiteral("user-disabled"), 403},
        {QStringLiteral("permission-denied"), 403}, {QStringLiteral("not-found"), 404},
        {QStringLiteral("unknown-operation"), 404}, {QStringLiteral("email-already-in-use"), 409},
        {QStringLiteral("object-changed"), 409},    {QStringLiteral("out-of-order"), 409},
        {QStringLiteral("incomplete"), 409},        {QStringLiteral("aborted"), 409},
        {QStringLiteral("too-large"), 413},
        {QStringLiteral("quota-exceeded"), 413},    {QStringLiteral("too-many-requests"), 429},
        {QStringLiteral("internal"), 500},
        {QStringLiteral("reminder-too-soon"), 429}, {QStringLiteral("nothing-to-remind"), 409},
        {QStringLiteral("unavailable"), 503},
    };
    // A code missing from the table gives 422, so a new error code that deserves another status
    // must be entered above. "too-large" gives 413; a code nobody listed gives 422.
    const auto found = statuses.find(code);
    return found == statuses.end() ? 422 : found->second;
}

// The request is taken by value because the coroutine outlives the call that starts it, and a
// reference could dangle across an await. The order matters: caller, then body, then admission,
// then dispatch, so that each refusal comes before the costlier step behind it.
QCoro::Task<HttpResponse> ApiHandler::handle(HttpRequest request)
{
    // Stays invalid when the request has no token, and also when a stale token comes with a
    // sign-in or account creation.
    Account caller;
    if (!request.bearerToken.isEmpty()) {
        QCoro::Task<Result<Account>> resolving = m_backend.accounts().resolve(request.bearerToken);
        auto account = co_await resolving;
        // A token that doesn't resolve is overlooked only for SignIn and CreateAccount, since a
        // client still holding an expired token must be able to get a new one. On other paths,
        // Resume included, it ends the request with "session-expired". "unavailable" is kept apart
        // with 503 so that a passing failure isn't taken for the end of the session.
        if (account)
            caller = *account;
        else if (account.error().code == QLatin1String("unavailable")) // the session may be fine: no sign-out
            co_return HttpResponse{503, fromError(account.error()), {}};
        else if (request.path != QLatin1String(path::SignIn) && request.path != QLatin1String(path::CreateAccount))
            co_return HttpResponse{401, fromError(Error(QStringLiteral("the session is not valid; sign in again"),
                                                        QStringLiteral("session-expired"))), {}};
    }
    // Checked before the body is parsed, so a signed-out caller can't make the server decode one
    // for a closed operation.
    if (!caller.isValid() && !openToSignedOut(request.path))
        co_return HttpResponse{401, fromError(denied()), {}};
    // The uid in the third field of the response isn't part of the body; the connection puts it in
    // its request record.
    auto body = parseBody(request.body);
    if (!body)
        co_return HttpResponse{400, fromError(body.error()), caller.uid};
    // Sign-ins and mails are counted per account and per client address before any work.
    const bool signIn = request.path == QLatin1String(path::SignIn);
    if (signIn || request.path == QLatin1String(path::SendReset) || request.path == QLatin1String(path::SendVerification)) {
        const QString account = request.path == QLatin1String(path::SendVerification)
                                    ? caller.uid
                                    : body->value(key::Email).toString().trimmed().toCaseFolded();
        // A client that reaches a dual-stack socket over IPv4 shows up as an IPv6 address with the
        // IPv4 one inside. Turning it back gives both notations the same text, and so the same
        // count.
        bool mapped = false;
        const QHostAddress v4(request.peer.toIPv4Address(&mapped));
        QCoro::Task<Status> admitting = m_backend.admit(request.path, account, (mapped ? v4 : request.peer).toString());
        Status admitted = co_await admitting;
        // Ends the request before dispatch, so a refused sign-in never gets its password checked.
        if (!admitted)
            co_return HttpResponse{statusOf(admitted.error().code), fromError(admitted.error()), caller.uid};
    }
    // The last use of the body, which is therefore moved and not copied.
    QCoro::Task<Result<QCborMap>> dispatching = dispatch(request.path, request.bearerToken, caller, std::move(*body));
    auto answer = co_await dispatching;
    if (!answer)
        co_return HttpResponse{statusOf(answer.error().code), fromError(answer.error()), caller.uid};
    // A sign-in names its account only in the answer.
    const QString user = caller.isValid() ? caller.uid : answer->value(key::Uid).toString();
    // The answer is moved out here, so the uid had to be read from it beforehand.
    co_return HttpResponse{200, std::move(*answer), user};
}

// One branch per operation, each ending in a co_return. Only the paths of openToSignedOut can
// arrive with an invalid caller; the other branches rely on handle for a valid one.
QCoro::Task<Result<QCborMap>> ApiHandler::dispatch(QString path, QString token, Account caller, QCborMap body)
{
    // Shared by sign-in and account creation. The uid in it is also what handle reads to learn
    // whose request this was.
    auto sessionMap = [](const Session& session) {
        return QCborMap{{key::Uid, session.account.uid}, {key::Email, session.account.email}, {key::Token, session.token}};
    };
    AccountService& accounts = m_backend.accounts();
    DocumentStore& store = m_backend.store();

    // Accounts.
    if (path == QLatin1String(path::SignIn) || path == QLatin1String(path::CreateAccount)) {
        auto email = textField(body, key::Email);
        auto password = textField(body, key::Password);
        // When both fields are bad, the email's error is the one reported.
        if (!email || !password)
            co_return Error(!email ? email.error() : password.error());
        // The conditional evaluates just one side, so only the chosen service call is started.
        QCoro::Task<Result<Session>> starting = path == QLatin1String(path::SignIn) ? accounts.signIn(*email, *password)
                                                                                     : accounts.createAccount(*email, *password);
        auto session = co_await starting;
        if (!session)
            co_return session.error();
        co_return sessionMap(*session);
    }
    // handle has already turned away a token that doesn't resolve; this second lookup fetches the
    // account for the answer. No token is returned, as the client goes on with the one it sent.
    if (path == QLatin1String(path::Resume)) {
        if (token.isEmpty())
            co_return denied();
        QCoro::Task<Result<Account>> resolving = accounts.resolve(token);
        auto account = co_await resolving;
        if (!account)
            co_return account.error();
        co_return QCborMap{{key::Uid, account->uid}, {key::Email, account->email}};
    }
    if (path == QLatin1String(path::SendReset)) {
        auto email = textField(body, key::Email);
        if (!email)
            co_return email.error();
        QCoro::Task<Status> mailing = accounts.sendPasswordResetMail(*email);
        Status sent = co_await mailing;
        if (!sent)
            co_return sent.error();
        co_return none();
    }
    // This and the next three operations pass the token itself, as the account service works on
    // the session and not on the uid.
    if (path == QLatin1String(path::Verified)) {
        QCoro::Task<Result<bool>> asking = accounts.isEmailVerified(token);
        auto verified = co_await asking;
        if (!verified)
            co_return verified.error();
        co_return QCborMap{{key::Verified, *verified}};
    }
    if (path == QLatin1String(path::SendVerification)) {
        QCoro::Task<Status> mailing = accounts.sendVerificationMail(token);
        Status sent = co_await mailing;
        if (!sent)
            co_return sent.error();
        co_return none();
    }
    // The answer carries the token the service gives back, which the client is to use from then
    // on.
    if (path == QLatin1String(path::ChangePassword)) {
        auto password = textField(body, key::Password);
        if (!password)
            co_return password.error();
        QCoro::Task<Result<QString>> changing = accounts.changePassword(token, *password);
        auto fresh = co_await changing;
        if (!fresh)
            co_return fresh.error();
        co_return QCborMap{{key::Token, *fresh}};
    }
    if (path == QLatin1String(path::SignOut)) {
        QCoro::Task<Status> ending = accounts.signOut(token);
        Status ended = co_await ending;
        if (!ended)
            co_return ended.error();
        co_return none();
    }

    // Documents.
    if (path == QLatin1String(path::NewId)) {
        auto collection = textField(body, key::Collection);
        if (!collection)
            co_return collection.error();
        // An id reveals no record, so knowing the collection is enough here; whether the caller
        // may write under that id is decided when the write arrives.
        if (!AccessRules::collections().contains(*collection))
            co_return Error(QStringLiteral("not allowed: ids of %1").arg(*collection), QStringLiteral("permission-denied"));
        QCoro::Task<Result<QString>> naming = store.newDocumentId(*collection);
        auto id = co_await naming;
        if (!id)
            co_return id.error();
        co_return QCborMap{{key::Id, *id}};
    }
    if (path == QLatin1String(path::Query)) {
        auto query = toQuery(body.value(key::Query));
        if (!query)
            co_return query.error();
        // The rules judge the same parsed query that is then run, so nothing can differ between
        // what was checked and what is read.
        QCoro::Task<Status> checking = m_rules.mayQuery(caller, *query);
        Status allowed = co_await checking;
        if (!allowed)
            co_return allowed.error();
        QCoro::Task<Result<QueryResult>> querying = store.query(*query);
        auto found = co_await querying;
        if (!found)
            co_return found.error();
        co_return QCborMap{{key::Documents, fromResult(*found)}};
    }
    const bool documentOperation = path == QLatin1String(path::Set) || path == QLatin1String(path::Update)
                                   || path == QLatin1String(path::UpdateIf) || path == QLatin1String(path::Remove)
                                   || path == QLatin1String(path::Get);
    // The five operations share the checks of collection and id; after them a get goes its own way
    // and the four writes meet again in one loop.
    if (documentOperation) {
        auto collection = textField(body, key::Collection);
        auto id = textField(body, key::Id);
        if (!collection || !id)
            co_return Error(!collection ? collection.error() : id.error());
        // The size counts UTF-16 units, so a character outside the basic plane counts as two. An
        // id of 256 letters passes, while 257 letters, an empty id and "a/b" are refused.
        if (id->isEmpty() || id->size() > 256 || id->contains(QLatin1Char('/')))
            co_return Error(QStringLiteral("a document id is 1 to 256 characters without \"/\""), QStringLiteral("malformed"));
        Operation operation = Operation::Get;
        Document change;
        if (path == QLatin1String(path::Set)) {
            auto data = toDocument(body.value(key::Data));
            if (!data)
                co_return data.error();
            change = std::move(*data);
            // Used whether or not the document exists, since this code hasn't looked.
            operation = Operation::Replace;
        } else if (path == QLatin1String(path::Update) || path == QLatin1String(path::UpdateIf)) {
            auto fields = toDocument(body.value(key::Fields));
            if (!fields)
                co_return fields.error();
            change = std::move(*fields);
            // UpdateIf is an Update to the rules as well: they see the changed fields, not the
            // expected ones.
            operation = Operation::Update;
        } else if (path == QLatin1String(path::Remove)) {
            operation = Operation::Remove;
        }
        // A document that doesn't exist but may be read is no error here: the snapshot goes out
        // with the id and without content.
        if (path == QLatin1String(path::Get)) {
            QCoro::Task<Result<AccessRules::Allowed>> checking = m_rules.mayAccess(caller, operation, *collection, *id, change);
            auto allowed = co_await checking;
            if (!allowed)
                co_return allowed.error();
            // The document the rules were checked on, read once.
            co_return fromSnapshot(DocumentSnapshot{*id, allowed->stored});
        }
        // Starts as a Remove, for which the change stays empty; the branches below set the kind
        // for the other three.
        DocumentWrite write{DocumentWrite::Kind::Remove, *collection, *id, change, {}};
        if (path == QLatin1String(path::Set)) {
            write.kind = DocumentWrite::Kind::Set;
        } else if (path == QLatin1String(path::Update)) {
            write.kind = DocumentWrite::Kind::Update;
        } else if (path == QLatin1String(path::UpdateIf)) {
            // Parsed before the loop, so a malformed expectation is refused once and before any
            // rule is checked.
            auto expected = toDocument(body.value(key::Expected));
            if (!expected)
                co_return expected.error();
            write.kind = DocumentWrite::Kind::UpdateIf;
            write.expected = std::move(*expected);
        }
        // The write holds only while what the rules read stands; when another writer changed it
        // in between, the rules decide again on what is there now.
        constexpr int Attempts = 3;
        // Each round asks the rules afresh and hands what they read to the write. If rounds 1 and
        // 2 end in "aborted", round 3 still runs; if that aborts too, 3 < 3 fails and the client
        // gets the error as a 409. The write is kept for the next round, while the read documents
        // belong to one round and are moved.
        for (int attempt = 1;; ++attempt) {
            QCoro::Task<Result<AccessRules::Allowed>> checking = m_rules.mayAccess(caller, operation, *collection, *id, change);
            auto allowed = co_await checking;
            if (!allowed)
                co_return allowed.error();
            QCoro::Task<Result<bool>> writing = m_backend.write(write, std::move(allowed->readDocuments));
            auto written = co_await writing;
            // Only "aborted" is worth another round; any other error would not be cured by asking
            // the rules again.
            if (!written && written.error().code == QLatin1String("aborted") && attempt < Attempts)
                continue;
            if (!written)
                co_return written.error();
            // A conditional update that wasn't carried out is a successful answer with false, not
            // an error. For the other kinds the flag is dropped.
            if (write.kind == DocumentWrite::Kind::UpdateIf)
                co_return QCborMap{{key::Written, *written}};
            co_return none();
        }
    }

    // Objects.
    if (path == QLatin1String(path::UploadStart) || path == QLatin1String(path::Download)
        || path == QLatin1String(path::RemoveObject)) {
        auto objectPath = textField(body, key::Path);
        if (!objectPath)
            co_return objectPath.error();
        // Must come before the rules, which judge a path by its leading names: with ".." allowed,
        // a path could pass as one version and lead to another.
        if (!isPlainObjectPath(*objectPath))
            co_return badPath();
        // The enclosing condition admits three paths, so what is left at the end is RemoveObject.
        const ObjectOperation operation = path == QLatin1String(path::UploadStart) ? ObjectOperation::Upload
                                          : path == QLatin1String(path::Download)  ? ObjectOperation::Download
                                                                                   : ObjectOperation::Remove;
        QCoro::Task<Status> checking = m_rules.mayObject(caller, operation, *objectPath);
        Status allowed = co_await checking;
        if (!allowed)
            co_return allowed.error();
        // Only opens the upload. The bytes follow in UploadChunk requests and UploadFinish ends
        // it, both naming the upload returned here.
        if (operation == ObjectOperation::Upload) {
            QCoro::Task<Result<QString>> starting = m_transfers.startUpload(caller.uid, *objectPath);
            auto upload = co_await starting;
            if (!upload)
                co_return upload.error();
            co_return QCborMap{{key::Upload, *upload}};
        }
        if (operation == ObjectOperation::Remove) {
            QCoro::Task<Status> removing = m_backend.objects().remove(*objectPath);
            Status removed = co_await removing;
            if (!removed)
                co_return removed.error();
            co_return none();
        }
        // Every chunk is a request of its own, so the rules are asked again for each. A missing
        // offset reads as 0 and a missing tag as an empty string, so a body with just the path
        // asks for the beginning. The tag in the answer is what the client sends along with the
        // next offset.
        QCoro::Task<Result<ObjectTransfers::Chunk>> reading = m_transfers.readChunk(
            caller.uid, *objectPath, body.value(key::Offset).toInteger(), body.value(key::Tag).toString());
        auto chunk = co_await reading;
        if (!chunk)
            co_return chunk.error();
        co_return QCborMap{{key::Bytes, chunk->bytes}, {key::Size, chunk->size}, {key::Tag, chunk->tag}};
    }
    if (path == QLatin1String(path::UploadChunk)) {
        auto upload = textField(body, key::Upload);
        if (!upload)
            co_return upload.error();
        // Types are checked because the conversions below don't fail: a missing offset would
        // become 0 and missing bytes an empty chunk.
        if (!body.value(key::Bytes).isByteArray() || !body.value(key::Offset).isInteger())
            co_return Error(QStringLiteral("a chunk needs bytes and an offset"), QStringLiteral("malformed"));
        QCoro::Task<Status> appending =
            m_transfers.appendChunk(caller.uid, *upload, body.value(key::Offset).toInteger(), body.value(key::Bytes).toByteArray());
        Status appended = co_await appending;
        if (!appended)
            co_return appended.error();
        co_return none();
    }
    // The size comes from the client, and a missing one is passed on as 0. The answer names the
    // path as the transfers object reports it.
    if (path == QLatin1String(path::UploadFinish)) {
        auto upload = textField(body, key::Upload);
        if (!upload)
            co_return upload.error();
        QCoro::Task<Result<QString>> finishing = m_transfers.finishUpload(caller.uid, *upload, body.value(key::Size).toInteger());
        auto stored = co_await finishing;
        if (!stored)
            co_return stored.error();
        co_return QCborMap{{key::Path, *stored}};
    }

    // Reminders: planned from the stored records for the caller, never from the request.
    if (path == QLatin1String(path::Remind)) {
        // The version id is all the request contributes. Planning comes first and nothing is
        // mailed when it fails; the count in the answer is what the mailing reports.
        auto versionId = textField(body, key::VersionId);
        if (!versionId)
            co_return versionId.error();
        QCoro::Task<Result<ReminderPlan>> planning = reminders::plan(store, caller.uid, *versionId);
        auto planned = co_await planning;
        if (!planned)
            co_return planned.error();
        QCoro::Task<Result<int>> mailing = accounts.mailReminders(*planned);
        auto mailed = co_await mailing;
        if (!mailed)
            co_return mailed.error();
        co_return QCborMap{{key::Count, *mailed}};
    }

    // Crash reports: appended with the caller's account, whatever the client claims.
    if (path == QLatin1String(path::CrashAppend)) {
        // Anything but an array reads as an empty one and leads to an empty list of reports. 100
        // entries pass, 101 are refused as a whole.
        const QCborArray entries = body.value(key::Entries).toArray();
        if (entries.size() > 100)
            co_return Error(QStringLiteral("at most 100 entries at once"), QStringLiteral("too-large"));
        QList<ClientReport> reports;
        // Missing or mistyped fields turn into empty values, so one odd entry doesn't cost the
        // client the rest of its reports.
        for (const QCborValue& item : entries) {
            const QCborMap entry = item.toMap();
            QString kind = entry.value(key::Kind).toString();
            QString text = entry.value(key::Text).toString();
            // An error with text "boom" and trace "at f" is kept as "boom", a line break and "at
            // f", and becomes "fatal" when flagged so. A client that sends "fatal" as the kind
            // itself falls through to "log", like any unknown kind.
            if (kind == QLatin1String("error")) {
                if (entry.value(key::Fatal).toBool())
                    kind = QStringLiteral("fatal");
                const QString trace = entry.value(key::Trace).toString();
                if (!trace.isEmpty())
                    text += QLatin1Char('\n') + trace;
            } else if (kind != QLatin1String("framework") && kind != QLatin1String("key") && kind != QLatin1String("user")) {
                kind = QStringLiteral("log");
            }
            reports.append(ClientReport{kind, text});
        }
        QCoro::Task<Status> appending = m_backend.appendClientReports(caller.uid, std::move(reports));
        if (Status kept = co_await appending; !kept)
            co_return kept.error();
        co_return none();
    }
    // Only signed-in callers get here, as handle has stopped the others.
    co_return Error(QStringLiteral("no operation %1").arg(path), QStringLiteral("unknown-operation"));
}

} // namespace bx
