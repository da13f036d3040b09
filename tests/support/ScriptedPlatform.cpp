/*
 * Supplies the desktop services a test hands to the application's start-up. The platform's
 * constructor registers them by name and keeps typed references to the scripted ones, so a test
 * fills queues and reads recordings on the very objects the application uses. The dialog
 * coroutines never wait for an answer, so it must be queued before the dialog is asked for. Cloud
 * services all go through one ScriptedCloudCore, which start-up can find open or unavailable.
 */
#include "ScriptedPlatform.h"

#include "app/platform/CloudPart.h"
#include "app/platform/qt/QtFileSystem.h"
#include "app/platform/qt/QtPdfViewer.h"
#include "store/cloud/CloudAuth.h"
#include "store/cloud/CrashReports.h"
#include "store/cloud/DocumentStore.h"
#include "store/cloud/ObjectStorage.h"
#include "store/cloud/local/LocalCloud.h"

namespace bx::test {

ScriptedAssets::ScriptedAssets() : m_staged(stagedAssetRoot()) {}

Result<QByteArray> ScriptedAssets::readBytes(const QString& assetPath) const
{
    // put() and remove() each take the path out of the other collection, so a path is never both
    // missing and replaced, and the latest call wins.
    if (m_missing.contains(assetPath))
        return Error(QStringLiteral("Unable to load asset: \"%1\"").arg(assetPath), QStringLiteral("asset"));
    if (const auto it = m_replaced.constFind(assetPath); it != m_replaced.constEnd())
        return *it;
    return m_staged.readBytes(assetPath);
}

std::optional<QString> ScriptedAssets::localFile(const QString& assetPath) const
{
    // A replaced asset exists only in memory. Naming the staged file would give the caller the old
    // content, so it gets no path and has to use readBytes().
    if (m_missing.contains(assetPath) || m_replaced.contains(assetPath))
        return std::nullopt;
    return m_staged.localFile(assetPath);
}

QCoro::Task<QList<PickedFile>> ScriptedFilePicker::pickFiles(QString title, bool allowMultiple)
{
    // The queued list is returned whole, even if it holds several files and only one was allowed.
    Q_UNUSED(allowMultiple);
    titles.append(title);
    co_return filesAnswers.isEmpty() ? QList<PickedFile>{} : filesAnswers.dequeue();
}

QCoro::Task<std::optional<PickedFile>> ScriptedFilePicker::pickFile(QString title, QStringList extensions)
{
    titles.append(title);
    // The parameter hides the member of the same name, hence this->.
    this->extensions.append(extensions);
    // A queued std::nullopt also means cancel: with nullopt and then a file queued, the first
    // dialog is cancelled and the second returns the file.
    co_return fileAnswers.isEmpty() ? std::nullopt : fileAnswers.dequeue();
}

QCoro::Task<std::optional<QString>> ScriptedFilePicker::pickFolder(std::optional<QString> title)
{
    // A missing title is recorded as a null string, so titles keeps one entry per dialog.
    titles.append(title.value_or(QString()));
    co_return folderAnswers.isEmpty() ? std::nullopt : folderAnswers.dequeue();
}

QCoro::Task<std::optional<QString>> ScriptedSaveDialog::saveFile(QString title, QString proposedName, QString extension)
{
    requests.append(Request{title, proposedName, extension});
    co_return answers.isEmpty() ? std::nullopt : answers.dequeue();
}

QCoro::Task<CommandResult> ScriptedCommands::run(QString program, QStringList arguments)
{
    // run("open", {"a.pdf"}) is recorded as "open", "a.pdf". The list is a by-value parameter, so
    // the caller's stays as it was.
    arguments.prepend(program);
    runs.append(arguments);
    // Answers with a copy, so the same result serves later runs until the test changes it.
    co_return CommandResult(result);
}

// m_unavailable is declared before m_app and so is ready when m_app takes its pointer. It stays
// null when a cloud is given, which initializeApp() uses to tell the two cases apart.
ScriptedCloudCore::ScriptedCloudCore(CloudApp* cloud)
    : m_unavailable(cloud ? nullptr : makeUnavailableCloud(Error(QStringLiteral("the local cloud cannot be opened"), QStringLiteral("unavailable")))),
      m_app(cloud ? cloud : m_unavailable.get())
{
}

ScriptedCloudCore::~ScriptedCloudCore() = default;

Status ScriptedCloudCore::initializeApp()
{
    // Set before the outcome is known: it records that start-up asked, not that it succeeded.
    initialized = true;
    if (m_unavailable)
        return Error(QStringLiteral("the local cloud cannot be opened"), QStringLiteral("unavailable"));
    return {};
}

namespace {
// Interface is named by the caller and Service deduced, so the result keeps the concrete type. The
// reference is taken before the move empties the pointer; moving a unique_ptr leaves the object
// where it is.
template <class Interface, class Service>
Service& put(ServiceRegistry& registry, const QString& name, std::unique_ptr<Service> service)
{
    Service& ref = *service;
    registry.add<Interface>(name, std::move(service));
    return ref;
}
} // namespace

// Members are built in the header's order: m_registry first, since each put() uses it, and
// m_window last.
ScriptedPlatform::ScriptedPlatform(CloudApp* cloud)
    : screens(put<ScreenService>(m_registry, service::Screens, std::make_unique<ScriptedScreens>())),
      tray(put<TrayService>(m_registry, service::Tray, std::make_unique<ScriptedTray>())),
      preferences(put<PreferencesService>(m_registry, service::Preferences, std::make_unique<MemoryPreferences>())),
      assets(put<AssetService>(m_registry, service::Assets, std::make_unique<ScriptedAssets>())),
      folders(put<StandardFolders>(m_registry, service::StandardFolders, std::make_unique<FixedFolders>())),
      filePicker(put<FilePicker>(m_registry, service::FilePicker, std::make_unique<ScriptedFilePicker>())),
      saveDialog(put<SaveDialog>(m_registry, service::SaveDialog, std::make_unique<ScriptedSaveDialog>())),
      fileOpener(put<FileOpener>(m_registry, service::OpenFile, std::make_unique<RecordingFileOpener>())),
      commands(put<SystemCommand>(m_registry, service::SystemCommand, std::make_unique<ScriptedCommands>())),
      messages(put<MessageService>(m_registry, service::Messages, std::make_unique<RecordingMessages>())),
      process(put<ProcessService>(m_registry, service::Process, std::make_unique<RecordingProcess>())),
      clock(put<Clock>(m_registry, service::Clock, std::make_unique<ScriptedClock>())),
      systemLocale(put<SystemLocale>(m_registry, service::SystemLocale, std::make_unique<FixedSystemLocale>())),
      cloudCore(put<CloudCore>(m_registry, service::BackendCore, std::make_unique<ScriptedCloudCore>(cloud))),
      m_window(std::make_unique<QMainWindow>())
{
    folders.documents = m_documents.path();
    m_window->setGeometry(100, 100, 480, 360);
    // The cloud parts share cloudCore and receive a pointer to the CloudApp accessor, so this
    // constructor calls none of them itself.
    m_registry.add(service::CloudStore, std::make_unique<CloudPart<DocumentStore>>(cloudCore, &CloudApp::store));
    m_registry.add(service::Authentication, std::make_unique<CloudPart<CloudAuth>>(cloudCore, &CloudApp::auth));
    m_registry.add(service::CrashReporting, std::make_unique<CloudPart<CrashReports>>(cloudCore, &CloudApp::crashReports));
    m_registry.add(service::FileStorage, std::make_unique<CloudPart<ObjectStorage>>(cloudCore, &CloudApp::storage));
    m_registry.add<FileSystemService>(service::FileSystem, std::make_unique<QtFileSystem>());
    m_registry.add<PdfViewer>(service::PdfViewer, std::make_unique<QtPdfViewer>());
    m_registry.add<WindowService>(service::Window, std::make_unique<QtWindowService>(*m_window));
}

ScriptedPlatform::~ScriptedPlatform()
{
    // The frame inside the window refers to the services; it goes first.
    m_window.reset();
}

Result<MyApp*> ScriptedPlatform::start(const ScreenFactory& firstScreen)
{
    // Answers that start-up itself asks for must be scripted before this call.
    return bx::main(m_registry, firstScreen);
}

} // namespace bx::test
