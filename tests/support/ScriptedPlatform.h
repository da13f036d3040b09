#pragma once

// Desktop services for tests: scripted answers instead of dialogs, recordings instead of
// side effects, a clock that only moves when told, and a real (offscreen) main window.
#include "app/Main.h"
#include "app/platform/CloudCore.h"
#include "app/platform/FileOpener.h"
#include "app/platform/FilePicker.h"
#include "app/platform/MessageService.h"
#include "app/platform/PreferencesService.h"
#include "app/platform/ProcessService.h"
#include "app/platform/SaveDialog.h"
#include "app/platform/ScreenService.h"
#include "app/platform/ServiceRegistry.h"
#include "app/platform/StandardFolders.h"
#include "app/platform/SystemCommand.h"
#include "app/platform/SystemLocale.h"
#include "app/platform/TrayService.h"
#include "app/platform/qt/QtWindowService.h"
#include "lib/base/AssetService.h"
#include "lib/base/FolderAssets.h"
#include "tests/support/ScriptedClock.h"
#include "tests/support/StagedAssets.h"

#include <QHash>
#include <QMainWindow>
#include <QQueue>
#include <QSet>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace bx::test {

class ScriptedScreens : public ScreenService
{
public:
    QList<Display> list{Display{QSizeF(1280, 800)}};
    [[nodiscard]] QList<Display> displays() const override { return list; }
};

/// Records the icon and the listener; press() is a click on the icon.
class ScriptedTray : public TrayService
{
public:
    TrayListener* listener = nullptr;
    QStringList icons; // every image set, oldest first
    bool dark = false;

    void registerListener(TrayListener* l) override { listener = l; }
    void setIcon(const QString& assetPath) override { icons.append(assetPath); }
    [[nodiscard]] bool isDarkAppearance() const override { return dark; }
    [[nodiscard]] QString icon() const { return icons.isEmpty() ? QString() : icons.back(); }

    struct Message
    {
        QString title;
        QString text;
    };
    QList<Message> messages; // every message shown, oldest first
    std::function<void()> onMessageClicked;
    void showMessage(const QString& title, const QString& text, std::function<void()> onClicked) override
    {
        messages.append({title, text});
        onMessageClicked = std::move(onClicked);
    }
    /// A click on the last message shown.
    void clickMessage()
    {
        if (onMessageClicked)
            onMessageClicked();
    }
    void press()
    {
        if (listener)
            listener->onTrayIconMouseDown();
    }
};

class MemoryPreferences : public PreferencesService
{
public:
    QHash<QString, QString> values;
    [[nodiscard]] std::optional<QString> readText(const QString& key) const override
    {
        const auto it = values.constFind(key);
        return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    void writeText(const QString& key, const QString& text) override { values.insert(key, text); }
};

/// The staged assets, with single files replaced or taken away.
class ScriptedAssets : public AssetService
{
public:
    ScriptedAssets();
    void put(const QString& assetPath, const QByteArray& content) { m_missing.remove(assetPath), m_replaced.insert(assetPath, content); }
    void remove(const QString& assetPath) { m_replaced.remove(assetPath), m_missing.insert(assetPath); }

    [[nodiscard]] Result<QByteArray> readBytes(const QString& assetPath) const override;
    [[nodiscard]] std::optional<QString> localFile(const QString& assetPath) const override;

private:
    FolderAssets m_staged;
    QHash<QString, QByteArray> m_replaced;
    QSet<QString> m_missing;
};

class FixedFolders : public StandardFolders
{
public:
    QString documents;
    [[nodiscard]] QString applicationDocumentsFolder() const override { return documents; }
};

/// Answers each dialog with the next queued answer; with none queued the user cancels.
class ScriptedFilePicker : public FilePicker
{
public:
    QQueue<QList<PickedFile>> filesAnswers;
    QQueue<std::optional<PickedFile>> fileAnswers;
    QQueue<std::optional<QString>> folderAnswers;
    QStringList titles; // every dialog's title, in order
    QList<QStringList> extensions; // the extensions offered by each pickFile, in order

    QCoro::Task<QList<PickedFile>> pickFiles(QString title, bool allowMultiple) override;
    QCoro::Task<std::optional<PickedFile>> pickFile(QString title, QStringList extensions) override;
    QCoro::Task<std::optional<QString>> pickFolder(std::optional<QString> title) override;
};

class ScriptedSaveDialog : public SaveDialog
{
public:
    struct Request
    {
        QString title, proposedName, extension;
    };
    QQueue<std::optional<QString>> answers;
    QList<Request> requests;

    QCoro::Task<std::optional<QString>> saveFile(QString title, QString proposedName, QString extension) override;
};

class RecordingFileOpener : public FileOpener
{
public:
    QStringList opened;
    bool openFile(const QString& path) override
    {
        opened.append(path);
        return true;
    }
};

/// Records each command and answers with `result` without running anything.
class ScriptedCommands : public SystemCommand
{
public:
    QList<QStringList> runs; // program followed by its arguments
    CommandResult result{true, 0, {}};
    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override;
};

class RecordingMessages : public MessageService
{
public:
    struct Shown
    {
        QString text;
        std::chrono::milliseconds duration;
    };
    QList<Shown> shown;
    void showMessage(const QString& text, std::chrono::milliseconds duration = DefaultDuration) override
    {
        shown.append(Shown{text, duration});
    }
};

class RecordingProcess : public ProcessService
{
public:
    QList<int> exits;
    void exit(int status) override { exits.append(status); }
};

class FixedSystemLocale : public SystemLocale
{
public:
    QString locale = QStringLiteral("en_US");
    [[nodiscard]] QString name() const override { return locale; }
};

/// Hands out the cloud app it was given (not owned), or owns one that cannot be opened.
class ScriptedCloudCore : public CloudCore
{
public:
    explicit ScriptedCloudCore(CloudApp* cloud);
    ~ScriptedCloudCore() override;

    Status initializeApp() override;
    CloudApp& app() override { return *m_app; }
    [[nodiscard]] QByteArray encryptionKey() const override { return key; }

    QByteArray key = QByteArray(32, '\x5a');
    bool initialized = false;

private:
    std::unique_ptr<CloudApp> m_unavailable;
    CloudApp* m_app;
};

/// Every service the application looks up, registered under its name. The window is a real
/// QMainWindow (use the offscreen platform), so window behaviour is tested on real widgets.
class ScriptedPlatform
{
    // Declared first: made before the services below refer to it, gone after the window.
    ServiceRegistry m_registry;
    QTemporaryDir m_documents;

public:
    /// `cloud` is used by the cloud services and must outlive this object; null gives a cloud
    /// that cannot be opened.
    explicit ScriptedPlatform(CloudApp* cloud = nullptr);
    ~ScriptedPlatform();

    [[nodiscard]] ServiceRegistry& registry() { return m_registry; }
    [[nodiscard]] QMainWindow& window() { return *m_window; }

    /// Runs the application's start-up on these services.
    Result<MyApp*> start(const ScreenFactory& firstScreen = makeFirstScreen);

    ScriptedScreens& screens;
    ScriptedTray& tray;
    MemoryPreferences& preferences;
    ScriptedAssets& assets;
    FixedFolders& folders;
    ScriptedFilePicker& filePicker;
    ScriptedSaveDialog& saveDialog;
    RecordingFileOpener& fileOpener;
    ScriptedCommands& commands;
    RecordingMessages& messages;
    RecordingProcess& process;
    ScriptedClock& clock;
    FixedSystemLocale& systemLocale;
    ScriptedCloudCore& cloudCore;

private:
    std::unique_ptr<QMainWindow> m_window;
};

} // namespace bx::test
