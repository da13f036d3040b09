// DocumentServices::convertPdfToTxt: a PDF document's text, made on this machine by a confined
// helper process or by the CloudConvert API version 2.
#include "DocumentServices.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroProcess>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QScopeGuard>

#include <cstdio>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(pdfLog, "brixel.pdf")

namespace bx {

namespace {

// Both names repeat the ones spelled out in JobBody. createJob and waitForExport find their task
// in the answers by comparing with them, so a change on one side alone leaves the task unfound.
const QString ImportTask = QStringLiteral("import-brixel-file");
const QString ExportTask = QStringLiteral("export-brixel-file");

/// The job: three tasks in this order, each task's members in the order operation, input,
/// output_format. Written out by hand because QJsonObject sorts its members.
const QByteArray JobBody = QByteArrayLiteral(
    R"({"tasks":{"import-brixel-file":{"operation":"import/upload"},)"
    R"("convert-brixel-file":{"operation":"convert","input":["import-brixel-file"],"output_format":"txt"},)"
    R"("export-brixel-file":{"operation":"export/url","input":["convert-brixel-file"]}}})");

/// The text file <folder><id>.txt, or nothing when the id could leave the folder.
std::optional<QString> resultPath(const QString& targetFolder, const QString& documentId)
{
    // The id must stay a single path component. An id such as a..b passes, because dots are
    // refused only when they make up the whole name.
    if (documentId.isEmpty() || documentId.contains(QLatin1Char('/')) || documentId.contains(QLatin1Char('\\'))
        || documentId == QLatin1String(".") || documentId == QLatin1String("..") || documentId.contains(QChar(0)))
        return std::nullopt;
    // No separator is added, so the folder has to end with a slash: /out/ and 7 give /out/7.txt,
    // while /out and 7 would give /out7.txt.
    return targetFolder + documentId + QStringLiteral(".txt");
}

/// Moves `from` over `to` in one step (both in one folder).
bool replaceFile(const QString& from, const QString& to)
{
    // std::rename replaces an existing target on POSIX, where QFile::rename would refuse. A reader
    // therefore finds the old text or the new one, not a half-written file.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Returns false in every case, so a converter can log the reason and end in one statement. The
// caller of convertPdfToTxt gets only the bool; the reason is found in the log.
bool fail(const QString& what)
{
    qCInfo(pdfLog).noquote() << "convertPdfToTxt failed:" << what;
    return false;
}

// ---- Local conversion -------------------------------------------------------------------

QString helperProgram(const PdfConversion& conversion)
{
    if (!conversion.helperProgram.isEmpty())
        return conversion.helperProgram;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/brixel-pdftotext");
}

// Starts the helper, waits for it, judges it by its exit and only then publishes its output. The
// parameters are taken by value because the coroutine goes on after its caller's arguments may be
// gone.
QCoro::Task<bool> convertLocally(PdfConversion conversion, QString pdfFile, QString target)
{
    if (!QFileInfo(pdfFile).isFile())
        co_return fail(QStringLiteral("%1 is not a file").arg(pdfFile));
    // The helper writes into a file of its own beside the target, which then replaces the target.
    const QString partial = target + QStringLiteral(".part");
    // A leftover of an interrupted run must not pass for this run's output. With it gone, a helper
    // that exits with 0 but writes nothing makes the rename fail.
    QFile::remove(partial);
    // Declared before the process, so on every way out the process object is destroyed first and
    // the file removed after it. Once the rename has succeeded, there is nothing left under this
    // name to remove.
    auto cleanUp = qScopeGuard([partial] { QFile::remove(partial); });

    auto process = std::make_unique<QProcess>();
    process->setProgram(helperProgram(conversion));
    process->setArguments({pdfFile, partial});
    // With input and output on the null device, standard error is the one stream read back, for
    // the reason of a failure.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    // The limits are worked out before the fork, so the child's code captures three plain numbers
    // and does nothing but system calls with them.
    const rlim_t memory = rlim_t(conversion.memoryLimitBytes);
    const rlim_t textBytes = rlim_t(conversion.maxTextBytes);
    // RLIMIT_CPU counts whole seconds, so the limit is rounded up: 60000 ms gives 60, 1500 ms
    // gives 2, and 1 ms gives 1 instead of 0.
    const rlim_t cpuSeconds = rlim_t((conversion.timeLimit.count() + 999) / 1000);
    process->setChildProcessModifier([memory, textBytes, cpuSeconds] {
        // Runs in the child between fork and exec: only async-signal-safe calls.
        const rlimit as{memory, memory};
        // Soft and hard values are equal, so an unprivileged helper cannot raise the limit again.
        // Writing past this size raises SIGXFSZ, which by default ends the process.
        const rlimit fsize{textBytes, textBytes};
        // This counts processor time, not elapsed time. A helper that merely sleeps never reaches
        // it and is ended by the timed wait further down.
        const rlimit cpu{cpuSeconds, cpuSeconds};
        // A core dump could hold parts of the document, so none is written.
        const rlimit core{0, 0};
        // If one limit cannot be set, the child ends here and the helper is not run without it.
        // _exit is used because exit would run handlers and flush buffers inherited from the
        // parent.
        if (::setrlimit(RLIMIT_AS, &as) != 0 || ::setrlimit(RLIMIT_FSIZE, &fsize) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0
            || ::setrlimit(RLIMIT_CORE, &core) != 0)
            ::_exit(127);
    });
    QCoro::Task<bool> starting = qCoro(process.get()).start();
    if (!co_await starting)
        co_return fail(QStringLiteral("the PDF helper %1 did not start: %2").arg(process->program(), process->errorString()));
    // The coroutine is suspended while the helper works, so the event loop of this thread keeps
    // running.
    QCoro::Task<bool> finishing = qCoro(process.get()).waitForFinished(conversion.timeLimit);
    if (!co_await finishing) {
        // kill sends SIGKILL, which the helper cannot ignore. The wait that follows does block the
        // thread, for one second at most, so that the process is gone before its file is removed.
        process->kill();
        process->waitForFinished(1000);
        co_return fail(QStringLiteral("the PDF helper took longer than %1 ms").arg(conversion.timeLimit.count()));
    }
    // The exit code means something only after a normal exit, so the status is checked first. A
    // helper ended by a signal, for instance at the CPU or file size limit, counts as abnormal.
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        // The message is cut to 2000 bytes before decoding, which keeps a talkative helper from
        // flooding the log.
        const QString reason = QString::fromUtf8(process->readAllStandardError().left(2000)).trimmed();
        co_return fail(process->exitStatus() != QProcess::NormalExit
                           ? QStringLiteral("the PDF helper stopped abnormally (a limit may have been reached)")
                           : QStringLiteral("the PDF helper reported: %1").arg(reason));
    }
    // The target changes only here. Until the helper has ended with 0, an earlier text of that
    // name stays as it was.
    if (!replaceFile(partial, target))
        co_return fail(QStringLiteral("cannot write %1").arg(target));
    co_return true;
}

// ---- CloudConvert -----------------------------------------------------------------------

std::optional<QJsonObject> jsonObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // An empty body, broken JSON and a top-level array all give nothing. Callers word the error
    // themselves, so the parser's own message is dropped.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

/// The text form of a form parameter's value.
QString parameterText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // A whole number is written without point or exponent, so 1700000000 does not become
        // 1.7e+09. Others get 17 significant digits, enough to read back the same double: 0.5
        // stays 0.5, and 0.1 becomes 0.10000000000000001.
        if (number == double(qint64(number)))
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Null:
    // Undefined is what QJsonObject::value gives for a name the object lacks; it is sent like a
    // null.
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

/// The names of the members of the object at `path` in the JSON text, in the order written
/// (QJsonObject keeps them sorted). Empty when the text cannot be scanned.
class MemberOrder
{
public:
    static QStringList of(const QByteArray& json, const QStringList& path)
    {
        MemberOrder scanner(json, path);
        // The verdict of the scan is not looked at: text that breaks off inside the wanted object
        // yields the names read so far. readUploadForm compares the counts before it relies on the
        // list.
        scanner.value(0);
        return scanner.m_found;
    }

private:
    MemberOrder(const QByteArray& json, QStringList path) : m_json(json), m_path(std::move(path)) {}

    void skipBlanks()
    {
        while (m_pos < m_json.size() && QChar::isSpace(uchar(m_json[m_pos])))
            ++m_pos;
    }
    // Moves past one quoted string and decodes it only if the caller wants the value. After false
    // the position is of no use, and the callers give up the whole scan.
    bool string(QString* out)
    {
        skipBlanks();
        if (m_pos >= m_json.size() || m_json[m_pos] != '"')
            return false;
        const qsizetype start = m_pos++;
        // A backslash takes the next byte with it, so an escaped quote does not end the string. If
        // the backslash is the last byte, the position lands past the end, which the check below
        // catches.
        while (m_pos < m_json.size() && m_json[m_pos] != '"')
            m_pos += m_json[m_pos] == '\\' ? 2 : 1;
        if (m_pos >= m_json.size())
            return false;
        ++m_pos;
        if (out) {
            const QJsonDocument wrapped = QJsonDocument::fromJson('[' + m_json.mid(start, m_pos - start) + ']');
            *out = wrapped.array().at(0).toString();
        }
        return true;
    }
    /// `depth` is the number of path names matched so far (-1: off the path).
    bool value(int depth)
    {
        // Each level of nesting is one recursion, so the depth is bounded to protect the stack.
        // The early return leaves the counter raised, which does no harm because false ends the
        // scan at every level above.
        if (++m_nesting > 64)
            return false;
        auto leave = qScopeGuard([this] { --m_nesting; });
        skipBlanks();
        if (m_pos >= m_json.size())
            return false;
        const char c = m_json[m_pos];
        if (c == '{') {
            ++m_pos;
            // The path is used up at this depth, so the members of this object are the ones to
            // collect. For data, result, form, parameters, the outermost object has depth 0 and
            // the parameters object depth 4.
            const bool target = depth == m_path.size();
            skipBlanks();
            // An empty object has to be finished here, because the loop below demands a name
            // first.
            if (m_pos < m_json.size() && m_json[m_pos] == '}')
                return ++m_pos, true;
            for (;;) {
                QString name;
                if (!string(&name))
                    return false;
                skipBlanks();
                if (m_pos >= m_json.size() || m_json[m_pos++] != ':')
                    return false;
                // A name that occurs twice is listed twice, while QJsonObject keeps it once; the
                // counts then differ, and readUploadForm notices.
                if (target)
                    m_found.append(name);
                // Once off the path, the depth stays at -1 for everything below. A member called
                // data somewhere inside another branch is therefore not mistaken for a step of the
                // path.
                const bool onPath = depth >= 0 && depth < m_path.size() && name == m_path[depth];
                if (!value(onPath ? depth + 1 : -1))
                    return false;
                skipBlanks();
                if (m_pos < m_json.size() && m_json[m_pos] == ',') {
                    ++m_pos;
                    continue;
                }
                return m_pos < m_json.size() && m_json[m_pos++] == '}';
            }
        }
        if (c == '[') {
            ++m_pos;
            skipBlanks();
            if (m_pos < m_json.size() && m_json[m_pos] == ']')
                return ++m_pos, true;
            for (;;) {
                // The path consists of member names only, so whatever lies inside an array is off
                // it.
                if (!value(-1))
                    return false;
                skipBlanks();
                if (m_pos < m_json.size() && m_json[m_pos] == ',') {
                    ++m_pos;
                    continue;
                }
                return m_pos < m_json.size() && m_json[m_pos++] == ']';
            }
        }
        if (c == '"')
            return string(nullptr);
        // A number, true, false or null is skipped up to the next delimiter without being checked.
        // That suffices because readUploadForm passes only text that QJsonDocument has already
        // accepted.
        while (m_pos < m_json.size() && !QByteArrayView(",]} \t\r\n").contains(m_json[m_pos]))
            ++m_pos;
        return true;
    }

    // Held by reference: the scanner exists only during the call of of(), whose caller keeps the
    // bytes alive.
    const QByteArray& m_json;
    QStringList m_path;
    QStringList m_found;
    qsizetype m_pos = 0;
    int m_nesting = 0;
};

// What remains of a reply once it has been deleted. The status stays 0 when no HTTP answer
// arrived, which tells a failed connection from an error the server reported.
struct Answer
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
};

// Takes ownership of the reply and deletes it when done. HTTP errors are not judged here: status,
// body and error text all go back to the caller, since each step accepts different answers.
QCoro::Task<Answer> finish(QNetworkReply* reply)
{
    std::unique_ptr<QNetworkReply> owned(reply);
    // -1 sets no time limit for this wait, so it ends when the reply finishes, be it with success
    // or an error.
    QCoro::Task<bool> waiting = qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    co_await waiting;
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.error = reply->error();
    answer.errorText = reply->errorString();
    co_return answer;
}

/// A request to the API base address, the only one that carries the key. Redirects are not
/// followed, so the key never travels to another address.
QNetworkRequest apiRequest(const QUrl& base, const QString& path, const QByteArray& authorization)
{
    QUrl url = base;
    // setPath replaces the whole path, so the base's own path is put back in front, less a
    // trailing slash: /proxy/ and /v2/jobs give /proxy/v2/jobs, and an empty base path gives
    // /v2/jobs.
    url.setPath(base.path().chopped(base.path().endsWith(QLatin1Char('/')) ? 1 : 0) + path);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

/// An address handed out by the service, fetched without the key.
QNetworkRequest plainRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    // Redirects may be followed here because no key is attached; a step from https down to http is
    // still refused.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

/// The API as one conversion talks to it: the conversion's own network access, the base address and the authorization header that only the base address sees.
struct CloudConvertApi
{
    // Borrowed from the frame of convertWithCloudConvert, which awaits every step before it ends.
    // The steps copy this struct, and the copies share the one manager.
    QNetworkAccessManager& network;
    QUrl base;
    QByteArray authorization;
};

struct CreatedJob
{
    // The job id is polled for the result, the import id serves to fetch the upload form; neither
    // can stand in for the other.
    QString jobId;
    QString importId;
};

struct UploadForm
{
    QUrl url;
    QJsonObject parameters;
    /// The parameters' names in the order the service wrote them.
    QStringList names;
};

/// "Bearer <key>": the deployment's key replaces the settings asset's, read anew; a missing key
/// is sent as the word null. Without the asset nothing is sent.
Result<QByteArray> authorization(const PdfConversion& conversion)
{
    // The asset is required even when the deployment brings its own key: if it is missing,
    // unreadable or malformed, the conversion ends here.
    if (!conversion.readSettingsAsset)
        return Error(QStringLiteral("no settings asset"));
    const Result<QByteArray> asset = conversion.readSettingsAsset();
    if (!asset)
        return Error(QStringLiteral("settings asset: ") + asset.error().message);
    const auto settings = jsonObject(*asset);
    if (!settings)
        return Error(QStringLiteral("the settings asset is not a JSON object"));
    QString key = conversion.apiKey;
    if (key.isEmpty()) {
        const QJsonValue assetKey = settings->value(QStringLiteral("cloudconvert_api_key"));
        key = assetKey.isString() ? assetKey.toString() : QStringLiteral("null");
    }
    return QByteArray("Bearer " + key.toUtf8());
}

/// Creates the job; gives its id and the id of its import task.
QCoro::Task<Result<CreatedJob>> createJob(CloudConvertApi api)
{
    QNetworkRequest create = apiRequest(api.base, QStringLiteral("/v2/jobs"), api.authorization);
    create.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QCoro::Task<Answer> creating = finish(api.network.post(create, JobBody));
    const Answer created = co_await creating;
    // Only 201 counts as created. A redirect, which apiRequest leaves unfollowed, and a status of
    // 0 are reported as failures too.
    if (created.status != 201)
        co_return Error(QStringLiteral("job creation answered %1 %2").arg(created.status).arg(created.errorText));
    const auto job = jsonObject(created.body);
    if (!job)
        co_return Error(QStringLiteral("the job answer is not JSON"));
    // Missing or wrongly typed members turn into empty objects and strings along the way, so the
    // single test of both ids below covers every malformed answer.
    const QJsonObject jobData = job->value(QStringLiteral("data")).toObject();
    CreatedJob result{jobData.value(QStringLiteral("id")).toString(), {}};
    for (const QJsonValue task : jobData.value(QStringLiteral("tasks")).toArray()) {
        if (task.toObject().value(QStringLiteral("name")).toString() == ImportTask) {
            result.importId = task.toObject().value(QStringLiteral("id")).toString();
            break;
        }
    }
    if (result.jobId.isEmpty() || result.importId.isEmpty())
        co_return Error(QStringLiteral("the job answer lacks the job's or the import task's id"));
    co_return result;
}

/// The upload form the import task hands out.
QCoro::Task<Result<UploadForm>> readUploadForm(CloudConvertApi api, QString importId)
{
    QCoro::Task<Answer> reading =
        finish(api.network.get(apiRequest(api.base, QStringLiteral("/v2/tasks/") + importId, api.authorization)));
    const Answer answer = co_await reading;
    // Only a request without any HTTP status ends here. An error status goes on to the parsing and
    // fails there if the body lacks JSON or an upload address.
    if (answer.error != QNetworkReply::NoError && answer.status == 0)
        co_return Error(QStringLiteral("reading the import task: ") + answer.errorText);
    const auto importTask = jsonObject(answer.body);
    if (!importTask)
        co_return Error(QStringLiteral("the import task answer is not JSON"));
    const QJsonObject form =
        importTask->value(QStringLiteral("data")).toObject().value(QStringLiteral("result")).toObject().value(QStringLiteral("form")).toObject();
    UploadForm result;
    result.url = QUrl(form.value(QStringLiteral("url")).toString());
    // QUrl regards a relative address such as upload/1 as valid, hence the separate test for a
    // scheme.
    if (!result.url.isValid() || result.url.scheme().isEmpty())
        co_return Error(QStringLiteral("the import task has no upload address"));
    result.parameters = form.value(QStringLiteral("parameters")).toObject();
    result.names = MemberOrder::of(answer.body, {QStringLiteral("data"), QStringLiteral("result"), QStringLiteral("form"),
                                                 QStringLiteral("parameters")});
    // The sorted keys step in when the scan broke off or a name was written twice: a, b, a makes
    // three names for two parameters. Each parameter is then sent once, though not in the written
    // order.
    if (result.names.size() != result.parameters.size())
        result.names = result.parameters.keys();
    co_return result;
}

/// Posts the form's parameters in the order written, then the file, to the form's address
/// (without the key).
QCoro::Task<Status> uploadFile(CloudConvertApi api, UploadForm form, QString pdfFile)
{
    // Ownership is a chain: the file is a child of the multipart, which later becomes a child of
    // the reply. Deleting the reply then frees all of them, but not before the transfer is over.
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const QString& name : std::as_const(form.names)) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(name));
        part.setBody(parameterText(form.parameters.value(name)).toUtf8());
        multipart->append(part);
    }
    auto* file = new QFile(pdfFile, multipart);
    if (!file->open(QIODevice::ReadOnly)) {
        // No reply exists yet to own the multipart, so it is deleted by hand, and the file with
        // it.
        delete multipart;
        co_return Error(QStringLiteral("cannot read %1").arg(pdfFile));
    }
    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    QString fileName = QFileInfo(pdfFile).fileName();
    // A quote would end the quoted file name in the header too early, so my"file.pdf is sent as
    // my%22file.pdf.
    fileName.replace(QLatin1Char('"'), QStringLiteral("%22"));
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(fileName));
    // The body is read from the device during the transfer, so the file has to stay open until the
    // reply has finished.
    filePart.setBodyDevice(file);
    multipart->append(filePart);
    QNetworkReply* uploadReply = api.network.post(plainRequest(form.url), multipart);
    // This must come before finish, whose deletion of the reply is what releases the multipart and
    // the file.
    multipart->setParent(uploadReply);
    QCoro::Task<Answer> uploading = finish(uploadReply);
    const Answer uploaded = co_await uploading;
    if (uploaded.status != 201)
        co_return Error(QStringLiteral("the upload answered %1 %2").arg(uploaded.status).arg(uploaded.errorText));
    co_return Status{};
}

/// Polls the job until its export has a file (its address), the job failed or the polls are
/// used up.
QCoro::Task<Result<QUrl>> waitForExport(CloudConvertApi api, QString jobId, std::chrono::milliseconds pollInterval,
                                        int maxPolls)
{
    // The first poll goes out at once, and a pause follows every poll without a result, the last
    // one included. With the defaults, 60 pauses of 3000 ms make 180 seconds plus the time of the
    // requests. With maxPolls 0 no request is sent.
    for (int poll = 0; poll < maxPolls; ++poll) {
        QCoro::Task<Answer> polling =
            finish(api.network.get(apiRequest(api.base, QStringLiteral("/v2/jobs/") + jobId, api.authorization)));
        const Answer answer = co_await polling;
        const auto state = jsonObject(answer.body);
        // JSON without a known status, whatever the HTTP code, counts as not ready and is polled
        // again; only a body that is no JSON object ends the wait here.
        if (!state)
            co_return Error(QStringLiteral("a job poll answered %1 without JSON").arg(answer.status));
        const QJsonObject data = state->value(QStringLiteral("data")).toObject();
        const QString status = data.value(QStringLiteral("status")).toString();
        if (status == QLatin1String("failed"))
            co_return Error(QStringLiteral("the job failed"));
        if (status == QLatin1String("finished")) {
            for (const QJsonValue task : data.value(QStringLiteral("tasks")).toArray()) {
                const QJsonObject object = task.toObject();
                if (object.value(QStringLiteral("name")).toString() != ExportTask)
                    continue;
                const QJsonValue result = object.value(QStringLiteral("result"));
                if (result.isObject()) {
                    const QJsonArray files = result.toObject().value(QStringLiteral("files")).toArray();
                    // For an empty list at(0) gives Undefined, which becomes an empty address and
                    // fails the next check. Of several files only the first is used.
                    const QUrl downloadUrl(files.at(0).toObject().value(QStringLiteral("url")).toString());
                    if (downloadUrl.isEmpty() || !downloadUrl.isValid())
                        co_return Error(QStringLiteral("the export result has no file address"));
                    co_return downloadUrl;
                }
                // The export task has no result object although the job is finished; leaving the
                // loop leads to the pause and another poll.
                break;
            }
        }
        QCoro::Task<> waiting = QCoro::sleepFor(pollInterval);
        co_await waiting;
    }
    co_return Error(QStringLiteral("no result after %1 polls").arg(maxPolls));
}

/// Downloads the text and writes it to `target`, replacing a file of that name. Only a
/// complete answer with status 200 is the text: an error page written here would be taken
/// for the PDF's text by every later comparison.
QCoro::Task<Status> downloadText(CloudConvertApi api, QUrl url, QString target)
{
    QCoro::Task<Answer> downloading = finish(api.network.get(plainRequest(url)));
    const Answer text = co_await downloading;
    // The status alone is not enough: it arrives ahead of the body, so a connection lost halfway
    // still shows 200 and only the error reveals it.
    if (text.status != 200 || text.error != QNetworkReply::NoError)
        co_return Error(QStringLiteral("the download answered %1 %2").arg(text.status).arg(text.errorText));
    const QString partial = target + QStringLiteral(".part");
    // Declared before the file object, so the file is closed by the time it is removed.
    auto cleanUp = qScopeGuard([partial] { QFile::remove(partial); });
    QFile out(partial);
    // Written bytes may still sit in QFile's buffer. The flush hands them to the system, so that a
    // full disk is noticed here, before the rename.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text.body) != text.body.size() || !out.flush())
        co_return Error(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    out.close();
    if (!replaceFile(partial, target))
        co_return Error(QStringLiteral("cannot write %1").arg(target));
    co_return Status{};
}

// Runs the steps strictly in order, since each needs what the one before produced. The first error
// is logged and ends the conversion with the target untouched. The coroutine owns the network
// manager, which thus outlives the requests made through it.
QCoro::Task<bool> convertWithCloudConvert(std::unique_ptr<QNetworkAccessManager> network, PdfConversion conversion,
                                          QString pdfFile, QString target)
{
    const Result<QByteArray> authorizing = authorization(conversion);
    if (!authorizing)
        co_return fail(authorizing.error().message);
    const CloudConvertApi api{*network, conversion.cloudConvertBaseUrl, *authorizing};

    // Opened only as a test, so that an unreadable PDF fails before a job is created at the
    // service; uploadFile opens it again.
    QFile pdf(pdfFile);
    if (!pdf.open(QIODevice::ReadOnly))
        co_return fail(QStringLiteral("cannot read %1: %2").arg(pdfFile, pdf.errorString()));
    pdf.close();

    QCoro::Task<Result<CreatedJob>> creating = createJob(api);
    const Result<CreatedJob> job = co_await creating;
    if (!job)
        co_return fail(job.error().message);
    QCoro::Task<Result<UploadForm>> reading = readUploadForm(api, job->importId);
    const Result<UploadForm> form = co_await reading;
    if (!form)
        co_return fail(form.error().message);
    QCoro::Task<Status> uploading = uploadFile(api, *form, pdfFile);
    const Status uploaded = co_await uploading;
    if (!uploaded)
        co_return fail(uploaded.error().message);
    QCoro::Task<Result<QUrl>> waiting = waitForExport(api, job->jobId, conversion.pollInterval, conversion.maxPolls);
    const Result<QUrl> exported = co_await waiting;
    if (!exported)
        co_return fail(exported.error().message);
    QCoro::Task<Status> downloading = downloadText(api, *exported, target);
    const Status written = co_await downloading;
    if (!written)
        co_return fail(written.error().message);
    co_return true;
}

} // namespace

QCoro::Task<bool> DocumentServices::convertPdfToTxt(QString pdfFile, QString targetFolder, QString documentId)
{
    // A copy taken before the first suspension, so the whole conversion works with one set of
    // settings.
    const PdfConversion conversion = pdfConversion();
    const auto target = resultPath(targetFolder, documentId);
    if (!target)
        co_return fail(QStringLiteral("the document id \"%1\" cannot name a file").arg(documentId));
    if (conversion.converter == PdfConversion::Converter::CloudConvert) {
        // The manager from m_http is handed over to the conversion; the local way does not ask for
        // one.
        QCoro::Task<bool> converting = convertWithCloudConvert(m_http(), conversion, pdfFile, *target);
        const bool converted = co_await converting;
        co_return converted;
    }
    QCoro::Task<bool> converting = convertLocally(conversion, pdfFile, *target);
    const bool converted = co_await converting;
    co_return converted;
}

} // namespace bx
