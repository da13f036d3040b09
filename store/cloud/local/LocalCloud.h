#pragma once

#include "lib/base/Result.h"
#include "store/cloud/CloudApp.h"
#include "lib/base/Files.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

namespace bx {

class LocalAuth;
class LocalCrashReports;
class LocalDocumentDatabase;
class LocalDocumentStore;
class LocalObjectStorage;
struct DeploymentSettings;

struct LocalCloudOptions
{
    QString folder;
    QString group;             // share the folder with this group; empty: owner only
    bool create = true;        // create the cloud when the folder holds none
    QString crashLogFile;      // empty: "crash-reports.jsonl" in the folder
    qint64 crashLogMaxBytes = 10 * 1024 * 1024; // the crash log is rotated at this size
    bool fastPasswordHash = false; // weakest argon2id parameters, for tests only
    int pollIntervalMs = 50;   // how often live queries look for other processes' writes
    std::chrono::milliseconds busyLimit = std::chrono::seconds(60);

    static LocalCloudOptions fromSettings(const DeploymentSettings& settings);
};

/// The embedded back end: a folder shared by the processes of one machine.
///
///   local-cloud.json   marks the folder as a local cloud
///   store.sqlite       documents (WAL mode)
///   accounts.sqlite    accounts and mail codes
///   objects/           stored objects, one file each
///   outbox/            mails, one .eml file each
///   encryption.key     base64 of the package key, made once when the cloud is created
///
/// Every instance opened on the folder, and every secondary instance, has its own
/// authentication state and store client.
class LocalCloud : public CloudApp
{
public:
    static Result<std::unique_ptr<LocalCloud>> open(const LocalCloudOptions& options);
    ~LocalCloud() override;

    CloudAuth& auth() override;
    DocumentStore& store() override;
    ObjectStorage& storage() override;
    CrashReports& crashReports() override;
    std::unique_ptr<CloudApp> createSecondaryInstance() override;

    [[nodiscard]] const QString& folder() const;
    /// The package key kept with the cloud (32 bytes).
    [[nodiscard]] QByteArray encryptionKey() const;

    LocalAuth& localAuth();
    LocalDocumentStore& localStore();
    LocalObjectStorage& objects();
    LocalCrashReports& localCrashReports();

    static QString markerFileName() { return QStringLiteral("local-cloud.json"); }

private:
    struct Shared;
    LocalCloud(std::shared_ptr<Shared> shared, std::unique_ptr<LocalDocumentStore> store, std::unique_ptr<LocalAuth> auth);
    static Result<std::unique_ptr<LocalCloud>> instance(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
    // The store first: the authentication plans reminders from it, so it goes last.
    std::unique_ptr<LocalDocumentStore> m_store;
    std::unique_ptr<LocalAuth> m_auth;
};

/// A back end that could not be opened: every operation fails with the error it was made
/// with, crash reports go to the given reporter (or nowhere). Lets the application start and
/// show the failure instead of stopping.
std::unique_ptr<CloudApp> makeUnavailableCloud(Error error, std::shared_ptr<CrashReports> reports = {});

} // namespace bx
