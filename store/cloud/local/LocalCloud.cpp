#include "LocalCloud.h"

#include "store/cloud/CloudAuth.h"
#include "store/cloud/DeploymentSettings.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/ObjectStorage.h"
#include "store/cloud/local/LocalCrashReports.h"
#include "store/cloud/local/LocalDocumentDatabase.h"
#include "store/cloud/local/LocalDocumentStore.h"
#include "store/cloud/local/LocalObjectStorage.h"
#include "store/cloud/local/auth/LocalAuth.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <unistd.h>

namespace bx {

namespace {

// Size of the raw key. The same constant governs making and reading, so changing it would make
// readKey refuse the key files already written.
constexpr int KeyBytes = 32;

QString storeFile(const QString& folder)
{
    return folder + QStringLiteral("/store.sqlite");
}

QString keyFile(const QString& folder)
{
    return folder + QStringLiteral("/encryption.key");
}

// Reads the stored key back as raw bytes. A file that cannot be opened gives "unavailable"; one
// that opens but does not hold exactly 32 bytes in strict base64 gives "corrupt", so a truncated
// key is not used for encryption.
Result<QByteArray> readKey(const QString& folder)
{
    QFile file(keyFile(folder));
    if (!file.open(QIODevice::ReadOnly))
        return Error(QStringLiteral("cannot read the package key of %1").arg(folder), QStringLiteral("unavailable"));
    // Strict decoding stops at characters outside the base64 alphabet, so the newline createKey
    // puts at the end has to be trimmed first.
    const auto key = QByteArray::fromBase64Encoding(file.readAll().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!key || key.decoded.size() != KeyBytes)
        return Error(QStringLiteral("the package key of %1 is damaged").arg(folder), QStringLiteral("corrupt"));
    return key.decoded;
}

// Makes the key once. Two processes creating the same cloud at once both end up with the key
// that was linked into place first.
Result<QByteArray> createKey(const QString& folder, const files::Sharing& sharing)
{
    const QString target = keyFile(folder);
    if (QFileInfo::exists(target))
        return readKey(folder);
    // The key is written in full under a random name first, so another process can't find a
    // half-written file under the final name. Six random bytes give a suffix of 12 hex digits,
    // which keeps two creators from sharing a temporary file.
    const QString temp = target + QStringLiteral(".") + QString::fromLatin1(files::randomBytes(6).toHex());
    if (Status written = files::writeFileAtomically(temp, files::randomBytes(KeyBytes).toBase64() + '\n', sharing);
        !written)
        return written.error();
    // link() fails with EEXIST when the target is already there, whereas rename() would replace
    // it. That matters here: replacing the key would leave data already encrypted with the first
    // one unreadable.
    const int linked = ::link(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData());
    // Saved at once, because the unlink below may overwrite errno.
    const int linkError = errno;
    ::unlink(QFile::encodeName(temp).constData());
    // EEXIST means another process was faster, which is no failure: its key is the one to use.
    if (linked != 0 && linkError != EEXIST)
        return Error(QStringLiteral("cannot store the package key in %1").arg(folder), QStringLiteral("io"));
    // Reads the file instead of returning the bytes just made, since the key in place may be the
    // other process's.
    return readKey(folder);
}

} // namespace

// Fields not taken from the settings keep the defaults of LocalCloudOptions: the cloud is created
// when missing, password hashing has full strength, live queries poll every 50 ms and a busy
// database is waited for up to 60 seconds.
LocalCloudOptions LocalCloudOptions::fromSettings(const DeploymentSettings& settings)
{
    LocalCloudOptions options;
    options.folder = settings.cloudFolder;
    options.group = settings.cloudGroup;
    options.crashLogFile = settings.crashLogFile;
    options.crashLogMaxBytes = settings.crashLogMaxBytes;
    return options;
}

// What a primary instance and its secondary instances have in common. It is held by shared
// pointer, so the crash writer and the object storage live until the last of these instances is
// gone, whichever closes first.
struct LocalCloud::Shared
{
    LocalCloudOptions options;
    files::Sharing sharing;
    QByteArray key;
    std::shared_ptr<LocalCrashReports> crashReports;
    std::shared_ptr<LocalObjectStorage> objects;
};

LocalCloud::LocalCloud(std::shared_ptr<Shared> shared, std::unique_ptr<LocalDocumentStore> store,
                       std::unique_ptr<LocalAuth> auth)
    : m_shared(std::move(shared)), m_store(std::move(store)), m_auth(std::move(auth))
{
}

// Defined here because the header only forward-declares Shared, the store and the authentication,
// and destroying them needs their full types. Members go in reverse order of declaration:
// authentication, store, then this instance's hold on Shared.
LocalCloud::~LocalCloud() = default;

Result<std::unique_ptr<LocalCloud>> LocalCloud::open(const LocalCloudOptions& options)
{
    auto shared = std::make_shared<Shared>();
    shared->options = options;
    // Made absolute once, so a later change of the working directory does not lead secondary
    // instances to another folder.
    shared->options.folder = QFileInfo(options.folder).absoluteFilePath();
    shared->sharing = files::Sharing{options.group};
    const QString folder = shared->options.folder;
    auto context = [&](Error error) { return error.at(QStringLiteral("opening the local cloud at %1").arg(folder)); };

    // The marker decides whether the folder counts as a cloud. With `create` off, a folder without
    // it is refused even if it holds other files, and nothing has been written by then.
    const QString marker = folder + QLatin1Char('/') + markerFileName();
    if (!QFileInfo::exists(marker)) {
        if (!options.create)
            return context(Error(QStringLiteral("no local cloud in %1").arg(folder), QStringLiteral("unavailable")));
        if (Status made = files::ensureFolder(folder, shared->sharing); !made)
            return context(made.error());
    }
    // Checked before the key, the database and the marker are touched. SQLite in WAL mode also
    // needs to create its side files in this folder, so write access to the database file alone
    // would not do.
    if (!QFileInfo(folder).isWritable())
        return context(Error(QStringLiteral("the folder %1 is not writable").arg(folder), QStringLiteral("read-only")));

    // On an existing cloud this reads the key in place; a new one is made only when the file is
    // missing.
    auto key = createKey(folder, shared->sharing);
    if (!key)
        return context(key.error());
    shared->key = *key;

    if (Status objectsFolder = files::ensureFolder(folder + QStringLiteral("/objects"), shared->sharing); !objectsFolder)
        return context(objectsFolder.error());
    shared->objects = std::make_shared<LocalObjectStorage>(folder + QStringLiteral("/objects"), shared->sharing);

    const QString crashFile = options.crashLogFile.isEmpty() ? folder + QStringLiteral("/crash-reports.jsonl")
                                                             : options.crashLogFile;
    shared->crashReports = std::make_shared<LocalCrashReports>(crashFile, options.crashLogMaxBytes);
    // The key is registered in its base64 form, the text found in the key file. It has to happen
    // before instance() starts the store and the authentication, because entries are scrubbed when
    // queued and not again later.
    shared->crashReports->addSecret(QString::fromLatin1(shared->key.toBase64()));

    auto cloud = instance(shared);
    if (!cloud)
        return context(cloud.error());

    // Written after everything else has succeeded. If an earlier step fails, the folder stays
    // unmarked, and the next open with `create` on carries on with the key and tables already
    // there.
    if (!QFileInfo::exists(marker)) {
        const QJsonObject about{{QStringLiteral("format"), 1}, {QStringLiteral("application"), QStringLiteral("Brixel")}};
        if (Status written = files::writeFileAtomically(marker, QJsonDocument(about).toJson(), shared->sharing); !written)
            return context(written.error());
    }
    // The database files are made by SQLite; give them the folder's sharing too.
    for (const auto& name : QDir(folder).entryList({QStringLiteral("*.sqlite*")}, QDir::Files))
        (void)files::applySharing(folder + QLatin1Char('/') + name, shared->sharing, false);
    return cloud;
}

// Builds one instance on an already prepared Shared block. The database is opened anew, so
// instances do not share connections or sign-in state.
Result<std::unique_ptr<LocalCloud>> LocalCloud::instance(std::shared_ptr<Shared> shared)
{
    const auto& options = shared->options;
    auto database = LocalDocumentDatabase::open(storeFile(options.folder), true, options.busyLimit);
    if (!database)
        return database.error();
    // The database becomes shared property, so work still running on another thread can keep it
    // alive by holding its own pointer.
    auto store = std::make_unique<LocalDocumentStore>(std::shared_ptr<LocalDocumentDatabase>(std::move(*database)),
                                                      options.pollIntervalMs);
    LocalAuth::Options authOptions;
    authOptions.fastHash = options.fastPasswordHash;
    // A borrowed pointer: the store must outlive the authentication, which the order of the
    // members of LocalCloud provides.
    authOptions.store = store.get();
    auto auth = LocalAuth::open(options.folder, shared->sharing, authOptions);
    if (!auth)
        return auth.error();
    // The constructor is private, so std::make_unique cannot call it. `options` refers into
    // `shared` and must not be used once the pointer has been moved.
    return std::unique_ptr<LocalCloud>(new LocalCloud(std::move(shared), std::move(store), std::move(*auth)));
}

CloudAuth& LocalCloud::auth()
{
    return *m_auth;
}

DocumentStore& LocalCloud::store()
{
    return *m_store;
}

ObjectStorage& LocalCloud::storage()
{
    return *m_shared->objects;
}

CrashReports& LocalCloud::crashReports()
{
    return *m_shared->crashReports;
}

// Does not report failure through a null pointer: the caller gets a back end whose operations
// return the error, still reporting to the same crash log.
std::unique_ptr<CloudApp> LocalCloud::createSecondaryInstance()
{
    auto secondary = instance(m_shared);
    if (!secondary)
        return makeUnavailableCloud(secondary.error(), m_shared->crashReports);
    return std::move(*secondary);
}

const QString& LocalCloud::folder() const
{
    return m_shared->options.folder;
}

// The raw 32 bytes, not the base64 text kept in the file.
QByteArray LocalCloud::encryptionKey() const
{
    return m_shared->key;
}

LocalAuth& LocalCloud::localAuth()
{
    return *m_auth;
}

LocalDocumentStore& LocalCloud::localStore()
{
    return *m_store;
}

LocalObjectStorage& LocalCloud::objects()
{
    return *m_shared->objects;
}

LocalCrashReports& LocalCloud::localCrashReports()
{
    return *m_shared->crashReports;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Takes the place of a missing reporter, so users of crashReports() need no null check.
class NullCrashReports : public CrashReports
{
public:
    void setCustomKey(const QString&, const QString&) override {}
    void setUserIdentifier(const QString&) override {}
    void log(const QString&) override {}
    void recordError(const QString&, const QString&, bool) override {}
    void recordFrameworkError(const QString&) override {}
};

class UnavailableLiveQuery : public LiveQuery
{
public:
    UnavailableLiveQuery(Query query, Error error) : m_query(std::move(query))
    {
        // Queued, because nobody can be connected to the signal while the constructor runs. The
        // failure arrives once the event loop of this object's thread turns, and is dropped if the
        // query is destroyed before that.
        QMetaObject::invokeMethod(this, [this, error] { emit failed(error); }, Qt::QueuedConnection);
    }
    [[nodiscard]] const Query& query() const override { return m_query; }

private:
    Query m_query;
};

// One object plays all the service roles and returns itself for each. The service bases are
// inherited privately, so outside code reaches them through the accessors. The two remove()
// overloads belong to different bases: two arguments for a document, one for a stored object.
class UnavailableCloud : public CloudApp, CloudAuth, DocumentStore, ObjectStorage
{
public:
    UnavailableCloud(Error error, std::shared_ptr<CrashReports> reports)
        : m_error(std::move(error)), m_reports(reports ? std::move(reports) : std::make_shared<NullCrashReports>())
    {
    }

    CloudAuth& auth() override { return *this; }
    DocumentStore& store() override { return *this; }
    ObjectStorage& storage() override { return *this; }
    CrashReports& crashReports() override { return *m_reports; }
    std::unique_ptr<CloudApp> createSecondaryInstance() override { return makeUnavailableCloud(m_error, m_reports); }

    QCoro::Task<Result<Account>> signIn(QString, QString) override { co_return Error(m_error); }
    // Nobody is signed in rather than an error, since this call has no way to carry one. signOut()
    // succeeds for the matching reason: there is no session to end.
    QCoro::Task<std::optional<Account>> currentAccount() override { co_return std::nullopt; }
    QCoro::Task<Result<bool>> isEmailVerified(Account) override { co_return Error(m_error); }
    QCoro::Task<Status> sendVerificationMail(Account) override { co_return Error(m_error); }
    QCoro::Task<Status> sendPasswordResetMail(QString) override { co_return Error(m_error); }
    QCoro::Task<Result<Account>> createAccount(QString, QString) override { co_return Error(m_error); }
    QCoro::Task<Status> changePassword(QString) override { co_return Error(m_error); }
    QCoro::Task<Status> signOut() override { co_return Status(); }
    QCoro::Task<Result<QString>> keepSession() override { co_return Error(m_error); }
    QCoro::Task<Result<Account>> resumeSession(QString) override { co_return Error(m_error); }
    QCoro::Task<Result<int>> sendReminders(QString) override { co_return Error(m_error); }

    QCoro::Task<Result<QString>> newDocumentId(QString) override { co_return Error(m_error); }
    QCoro::Task<Status> set(QString, QString, Document) override { co_return Error(m_error); }
    QCoro::Task<Status> update(QString, QString, Document) override { co_return Error(m_error); }
    QCoro::Task<Result<bool>> updateIf(QString, QString, Document, Document) override { co_return Error(m_error); }
    QCoro::Task<Status> remove(QString, QString) override { co_return Error(m_error); }
    QCoro::Task<Result<DocumentSnapshot>> get(QString, QString) override { co_return Error(m_error); }
    QCoro::Task<Result<QueryResult>> query(Query) override { co_return Error(m_error); }
    std::unique_ptr<LiveQuery> listen(Query query) override
    {
        return std::make_unique<UnavailableLiveQuery>(std::move(query), m_error);
    }
    QCoro::Task<Result<std::optional<std::vector<qint64>>>> changeCounters(QStringList) override
    {
        co_return Error(m_error);
    }
    QCoro::Task<Result<std::optional<QStringList>>> changedSince(QString, qint64, qint64) override
    {
        co_return Error(m_error);
    }

    QCoro::Task<Result<QString>> upload(QString, QString) override { co_return Error(m_error); }
    QCoro::Task<Status> download(QString, QString) override { co_return Error(m_error); }
    QCoro::Task<Status> remove(QString) override { co_return Error(m_error); }

private:
    Error m_error;
    std::shared_ptr<CrashReports> m_reports;
};

} // namespace

std::unique_ptr<CloudApp> makeUnavailableCloud(Error error, std::shared_ptr<CrashReports> reports)
{
    return std::make_unique<UnavailableCloud>(std::move(error), std::move(reports));
}

} // namespace bx
