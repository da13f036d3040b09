#pragma once

// A desk for the workspace's panels and actions: a real local cloud in a temporary folder, the
// store service on it (through a recording, fault-injecting wrapper), the application started
// on scripted desktop services under the offscreen platform, an application documents folder,
// and a builder that seeds records as a peer would store them.
#include "app/MyApp.h"
#include "screens/workspace/ActionContext.h"
#include "documents/DocumentServices.h"
#include "store/DBServices.h"
#include "tests/support/FaultyStore.h"
#include "tests/support/ScriptedPlatform.h"
#include "tests/support/TempCloud.h"
#include "tests/support/TestData.h"

#include <QDialog>
#include <QHash>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace bx::test {

/// Runs an operation without a result to completion.
inline void run(QCoro::Task<>&& task)
{
    QCoro::waitFor(std::move(task));
}

class WorkspaceDesk
{
public:
    /// `firstScreen` empty: a plain page is the first screen and the owner of the actions.
    explicit WorkspaceDesk(const ScreenFactory& firstScreen = {});
    ~WorkspaceDesk();

    TempCloud temp;
    FaultyCloud faulty{temp.cloud()};
    DBServices db{faulty, temp.clock()};
    DocumentServices documents{db, temp.clock(), DocumentSettings{}};
    /// Seeds records straight into the cloud, as a peer stores them.
    TestData data{temp.cloud().store()};
    std::unique_ptr<ScriptedPlatform> platform;
    MyApp* app = nullptr;
    QTemporaryDir appFolder;
    QTemporaryDir sources;

    /// Busy flags as the workspace would hold them, and every change in order ("id:1", "id:0").
    QHash<QString, bool> uploading, downloading;
    QStringList busyChanges;
    std::vector<BXUser> remembered;

    [[nodiscard]] QString appDirectory() const { return appFolder.path(); }
    [[nodiscard]] QWidget* owner() const;
    /// The context the workspace gives its actions, with the hooks recording into this desk.
    [[nodiscard]] ActionContext context();

    /// A file in the scratch folder, as the file picker delivers it.
    PickedFile sourceFile(const QString& fileName, const QByteArray& bytes);
    /// A local copy of a document, written (and write-protected) as intake leaves it.
    QString writeLocalCopy(const BXVersionDocument& document, const QByteArray& bytes);
    [[nodiscard]] QString localCopy(const BXVersionDocument& document) const;

    // Reading back.
    template <typename Record>
    [[nodiscard]] std::optional<Record> record(const QString& collection, const QString& id) const
    {
        auto snapshot = await(temp.cloud().store().get(collection, id));
        if (!snapshot || !snapshot->exists())
            return std::nullopt;
        auto read = Record::fromJson(*snapshot->data);
        return read ? std::optional<Record>(*read) : std::nullopt;
    }
    template <typename Record>
    [[nodiscard]] std::vector<Record> recordsWhere(const QString& collection, const QString& field, const QString& value) const
    {
        Query query{collection, {Condition::equals(field, Value(value))}, std::nullopt};
        std::vector<Record> records;
        auto found = await(temp.cloud().store().query(query));
        if (!found)
            return records;
        for (const auto& snapshot : *found)
            if (auto read = Record::fromJson(snapshot.data.value_or(Document{})))
                records.push_back(*read);
        return records;
    }
    [[nodiscard]] QStringList logLines() const;

    /// The shared dialog of that object name once it is visible, or null after a while.
    [[nodiscard]] QDialog* dialog(const char* name) const;
    /// The text of the label `child` of a dialog.
    [[nodiscard]] static QString text(QDialog* dialog, const char* child);
    static void press(QDialog* dialog, const char* button);
    /// Types into the dialog's field and confirms.
    static void answer(QDialog* dialog, const QString& text);
};

} // namespace bx::test

namespace bx::test {

/// A task running to its end while the test clicks; `done` tells when it has.
template <typename T>
struct Running
{
    std::optional<T> result;
    bool done = false;
    QCoro::Task<> task;

    explicit Running(QCoro::Task<T>&& started)
        : task([](QCoro::Task<T> inner, Running* self) -> QCoro::Task<> {
              self->result.emplace(co_await std::move(inner));
              self->done = true;
          }(std::move(started), this))
    {
    }
    bool finish() { return waitUntil([this] { return done; }); }
};

template <>
struct Running<void>
{
    bool done = false;
    QCoro::Task<> task;

    explicit Running(QCoro::Task<>&& started)
        : task([](QCoro::Task<> inner, Running* self) -> QCoro::Task<> {
              co_await std::move(inner);
              self->done = true;
          }(std::move(started), this))
    {
    }
    bool finish() { return waitUntil([this] { return done; }); }
};

} // namespace bx::test
