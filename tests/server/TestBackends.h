#pragma once

#include "lib/base/Result.h"
#include "store/Clock.h"
#include "store/cloud/CloudApp.h"
#include "store/cloud/DocumentStore.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QString>

#include <memory>
#include <string>

namespace bx::test {

class TempCloud;

/// The back ends the store and document operations are tested on.
enum class BackendKind { Local, Server };

/// "Local" or "Server", for the names of parameterised tests.
std::string backendName(BackendKind kind);

/// A back end for one test: the cloud the services under test use, and a peer's unrestricted
/// view of the same data to seed records and read back what the operations wrote.
///
/// Local: a local cloud in a temporary folder; the peer's view is the same cloud. Server: a
/// PostgreSQL database of the test cluster, a brixel-server process on loopback over it and a
/// ServerCloud client signed in as one of the test's users; the peer's view is the server's
/// own store on the database, past the access rules, as another server process has it.
class TestBackend
{
public:
    static std::unique_ptr<TestBackend> make(BackendKind kind);
    virtual ~TestBackend() = default;

    [[nodiscard]] virtual BackendKind kind() const = 0;
    /// What the services under test run on.
    virtual CloudApp& cloud() = 0;
    /// Reads and writes every document, whoever is signed in.
    virtual DocumentStore& peerStore() = 0;
    /// Stores the file's bytes as the object at `path`, past the access rules.
    virtual Status putObject(const QString& path, const QString& localFile) = 0;
    [[nodiscard]] virtual bool objectExists(const QString& path) = 0;
    /// The stored object's bytes; empty when there is none.
    [[nodiscard]] virtual QByteArray objectBytes(const QString& path) = 0;
    /// The paths of every stored object, sorted.
    [[nodiscard]] virtual QStringList objectPaths() = 0;
    /// The crash-report entries the cloud's clients sent, oldest first, in the local crash
    /// log's form: {"type": "log", "line"}, {"type": "key", "name", "value"}, {"type": "user",
    /// "id"}, {"type": "error", "error", ...}. Waits until the client has sent what it queued.
    virtual QList<QJsonObject> crashEntries() = 0;
    /// Makes the services act as the user `uid`: on the server the client signs in to that
    /// user's account (made on first use); the local cloud needs no sign-in.
    virtual void actAs(const QString& uid) = 0;

    [[nodiscard]] virtual const Clock& clock() const = 0;
    /// A scratch folder for local files, deleted with the back end.
    [[nodiscard]] virtual QString scratch() const = 0;
    /// The local cloud, for tests of what only it has; null on other back ends.
    virtual TempCloud* local() { return nullptr; }
};

} // namespace bx::test
