#pragma once

#include "store/cloud/CloudAuth.h"
#include "store/cloud/CrashReports.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/ObjectStorage.h"
#include "store/SystemClock.h"
#include "store/cloud/local/LocalCloud.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace bx::test {

/// A local cloud in its own temporary folder, deleted with the object.
class TempCloud
{
public:
    explicit TempCloud(LocalCloudOptions options = {});
    ~TempCloud();

    [[nodiscard]] LocalCloud& cloud() const { return *m_cloud; }
    /// The machine's clock, for services on this cloud that need no scripted time.
    [[nodiscard]] const Clock& clock() const { return m_clock; }
    [[nodiscard]] QString folder() const { return m_dir.path() + QStringLiteral("/cloud"); }
    /// A scratch folder next to the cloud for local files.
    [[nodiscard]] QString scratch() const { return m_dir.path(); }
    /// Another independent opening of the same folder, as another process would have.
    [[nodiscard]] std::unique_ptr<LocalCloud> openAgain() const;
    /// Every crash-report entry written so far, oldest first.
    [[nodiscard]] QList<QJsonObject> crashEntries() const;

private:
    QTemporaryDir m_dir;
    SystemClock m_clock;
    LocalCloudOptions m_options;
    std::unique_ptr<LocalCloud> m_cloud;
};

/// Runs the task to completion on the current event loop.
template <typename T>
T await(QCoro::Task<T>&& task)
{
    // QCoro::waitFor wants a default-constructible result; ours are not.
    std::optional<T> result;
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T>& out) -> QCoro::Task<> {
        out.emplace(co_await std::move(inner));
    }(std::move(task), result));
    return std::move(*result);
}

/// The same for a task without a result.
inline void await(QCoro::Task<>&& task)
{
    QCoro::waitFor(std::move(task));
}

/// Processes events until `done` holds or the timeout passes; true when it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// The path of a helper program built next to the tests.
QString helperProgram(const QString& name);

} // namespace bx::test
