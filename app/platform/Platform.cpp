/*
 * Turns the registry's named entries into typed pointers in one pass. Each lookup fills one field
 * and records the name when it finds nothing, and the collected list decides at the end between an
 * error and a usable Platform.
 */
#include "Platform.h"

#include "app/platform/CloudCore.h"
#include "app/platform/FileOpener.h"
#include "app/platform/FilePicker.h"
#include "app/platform/FileSystemService.h"
#include "app/platform/MessageService.h"
#include "app/platform/PdfViewer.h"
#include "app/platform/PreferencesService.h"
#include "app/platform/ProcessService.h"
#include "app/platform/SaveDialog.h"
#include "app/platform/ScreenService.h"
#include "app/platform/ServiceRegistry.h"
#include "app/platform/StandardFolders.h"
#include "app/platform/SystemCommand.h"
#include "app/platform/SystemLocale.h"
#include "app/platform/TrayService.h"
#include "app/platform/WindowService.h"
#include "lib/base/AssetService.h"
#include "store/Clock.h"

#include <QStringList>

namespace bx {

Result<Platform> Platform::resolve(const ServiceRegistry& registry)
{
    Platform p;
    QStringList missing;
    // Service is deduced from the field: m_clock is a Clock pointer, so Service is Clock. The
    // registry compares that type exactly, so a file opener added as a unique_ptr to QtFileOpener
    // rather than to FileOpener counts as missing. The lookup also applies typeid, which needs a
    // complete class, hence the interface headers above.
    auto look = [&](auto*& slot, const QString& name) {
        using Service = std::remove_pointer_t<std::remove_reference_t<decltype(slot)>>;
        slot = registry.find<Service>(name);
        if (!slot)
            missing.append(name);
    };
    look(p.m_cloudStore, service::CloudStore);
    look(p.m_auth, service::Authentication);
    look(p.m_cloudCore, service::BackendCore);
    look(p.m_crashReports, service::CrashReporting);
    look(p.m_fileStorage, service::FileStorage);
    look(p.m_fileOpener, service::OpenFile);
    look(p.m_folders, service::StandardFolders);
    look(p.m_screens, service::Screens);
    look(p.m_preferences, service::Preferences);
    look(p.m_pdfViewer, service::PdfViewer);
    look(p.m_tray, service::Tray);
    look(p.m_window, service::Window);
    look(p.m_assets, service::Assets);
    look(p.m_files, service::FileSystem);
    look(p.m_filePicker, service::FilePicker);
    look(p.m_saveDialog, service::SaveDialog);
    look(p.m_commands, service::SystemCommand);
    look(p.m_messages, service::Messages);
    look(p.m_process, service::Process);
    look(p.m_clock, service::Clock);
    look(p.m_systemLocale, service::SystemLocale);
    // Tested only after the last lookup, so a single start reports every gap, for example "tray,
    // clock".
    if (!missing.isEmpty())
        return Error(QStringLiteral("services missing or registered with another interface: ") + missing.join(QStringLiteral(", ")),
                     QStringLiteral("services"));
    return p;
}

} // namespace bx
