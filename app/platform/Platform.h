/*
 * Gives the application typed access to the host's services without further lookups by name. The
 * static resolve fills the pointers from the registry, and the accessors dereference them without
 * a check, relying on resolve to return a Platform only when every lookup succeeded. Most services
 * are reached directly, while the four cloud parts go through a CloudPart that asks its core for
 * the current app.
 */
#pragma once

#include "app/platform/CloudPart.h"
#include "lib/base/Result.h"

namespace bx {

// Declarations are enough for the pointers and references here; code that calls a service includes
// that service's own header.
class AssetService;
class Clock;
class CloudAuth;
class CloudCore;
class CrashReports;
class DocumentStore;
class FileOpener;
class FilePicker;
class FileSystemService;
class MessageService;
class ObjectStorage;
class PdfViewer;
class PreferencesService;
class ProcessService;
class SaveDialog;
class ScreenService;
class ServiceRegistry;
class StandardFolders;
class SystemCommand;
class SystemLocale;
class TrayService;
class WindowService;

/// The application's typed view of the host's services, looked up by name once at start-up.
/// It refers to services the host owns and is cheap to copy.
class Platform
{
public:
    /// Fails, naming every missing service, when the registry lacks one.
    static Result<Platform> resolve(const ServiceRegistry& registry);

    // A new service needs a field, an accessor and a lookup in resolve. Without the lookup the
    // field stays null and the accessor dereferences it.
    [[nodiscard]] WindowService& window() const { return *m_window; }
    [[nodiscard]] ScreenService& screens() const { return *m_screens; }
    [[nodiscard]] TrayService& tray() const { return *m_tray; }
    [[nodiscard]] PreferencesService& preferences() const { return *m_preferences; }
    [[nodiscard]] AssetService& assets() const { return *m_assets; }
    [[nodiscard]] StandardFolders& folders() const { return *m_folders; }
    [[nodiscard]] FileSystemService& files() const { return *m_files; }
    [[nodiscard]] FilePicker& filePicker() const { return *m_filePicker; }
    [[nodiscard]] SaveDialog& saveDialog() const { return *m_saveDialog; }
    [[nodiscard]] FileOpener& fileOpener() const { return *m_fileOpener; }
    [[nodiscard]] SystemCommand& commands() const { return *m_commands; }
    [[nodiscard]] MessageService& messages() const { return *m_messages; }
    [[nodiscard]] ProcessService& process() const { return *m_process; }
    [[nodiscard]] Clock& clock() const { return *m_clock; }
    [[nodiscard]] SystemLocale& systemLocale() const { return *m_systemLocale; }
    [[nodiscard]] PdfViewer& pdfViewer() const { return *m_pdfViewer; }

    [[nodiscard]] CloudCore& cloudCore() const { return *m_cloudCore; }
    /// The parts of the cloud app; valid once the core has opened the cloud.
    [[nodiscard]] DocumentStore& cloudStore() const { return m_cloudStore->get(); }
    // CloudPart::get asks its core for the app on each call, so fetch the reference when needed:
    // one kept from before initializeApp may belong to an earlier app.
    [[nodiscard]] CloudAuth& auth() const { return m_auth->get(); }
    [[nodiscard]] ObjectStorage& fileStorage() const { return m_fileStorage->get(); }
    [[nodiscard]] CrashReports& crashReports() const { return m_crashReports->get(); }

private:
    // Private, so that outside code cannot create a Platform whose pointers are still null.
    Platform() = default;

    // Not owned: copies of a Platform share these pointers, and the registry must outlive them
    // all.
    WindowService* m_window = nullptr;
    ScreenService* m_screens = nullptr;
    TrayService* m_tray = nullptr;
    PreferencesService* m_preferences = nullptr;
    AssetService* m_assets = nullptr;
    StandardFolders* m_folders = nullptr;
    FileSystemService* m_files = nullptr;
    FilePicker* m_filePicker = nullptr;
    SaveDialog* m_saveDialog = nullptr;
    FileOpener* m_fileOpener = nullptr;
    SystemCommand* m_commands = nullptr;
    MessageService* m_messages = nullptr;
    ProcessService* m_process = nullptr;
    Clock* m_clock = nullptr;
    SystemLocale* m_systemLocale = nullptr;
    PdfViewer* m_pdfViewer = nullptr;
    CloudCore* m_cloudCore = nullptr;
    // Points to the registered CloudPart, not to the store itself, which is why resolve can
    // succeed before the cloud is open.
    CloudPart<DocumentStore>* m_cloudStore = nullptr;
    CloudPart<CloudAuth>* m_auth = nullptr;
    CloudPart<ObjectStorage>* m_fileStorage = nullptr;
    CloudPart<CrashReports>* m_crashReports = nullptr;
};

} // namespace bx
