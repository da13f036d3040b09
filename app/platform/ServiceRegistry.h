#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <typeindex>
#include <vector>

namespace bx {

/// Names under which the host registers its services. The first twelve are the roles every
/// host provides, in the order it registers them; the rest are the other desktop services.
namespace service {
inline const QString CloudStore = QStringLiteral("cloud_store");
inline const QString Authentication = QStringLiteral("authentication");
inline const QString BackendCore = QStringLiteral("backend_core");
inline const QString CrashReporting = QStringLiteral("crash_reporting");
inline const QString FileStorage = QStringLiteral("file_storage");
inline const QString OpenFile = QStringLiteral("open_file");
inline const QString StandardFolders = QStringLiteral("standard_folders");
inline const QString Screens = QStringLiteral("screens");
inline const QString Preferences = QStringLiteral("preferences");
inline const QString PdfViewer = QStringLiteral("pdf_viewer");
inline const QString Tray = QStringLiteral("tray");
inline const QString Window = QStringLiteral("window");

inline const QString Assets = QStringLiteral("assets");
inline const QString FileSystem = QStringLiteral("file_system");
inline const QString FilePicker = QStringLiteral("file_picker");
inline const QString SaveDialog = QStringLiteral("save_dialog");
inline const QString SystemCommand = QStringLiteral("system_command");
inline const QString Messages = QStringLiteral("messages");
inline const QString Process = QStringLiteral("process");
inline const QString Clock = QStringLiteral("clock");
inline const QString SystemLocale = QStringLiteral("system_locale");
} // namespace service

/// Services by name. The host fills it before it starts the application and keeps it (and so
/// every service in it) for the life of the process; the application only looks services up.
class ServiceRegistry
{
public:
    ServiceRegistry() = default;
    ServiceRegistry(const ServiceRegistry&) = delete;
    ServiceRegistry& operator=(const ServiceRegistry&) = delete;
    /// Services are destroyed in the reverse order of registration.
    ~ServiceRegistry()
    {
        while (!m_entries.empty())
            m_entries.pop_back();
    }

    /// Registers `service` under `name` as the interface `Service`; a service already
    /// registered under that name is replaced.
    template <class Service>
    Service& add(const QString& name, std::unique_ptr<Service> service)
    {
        Service& ref = *service;
        std::shared_ptr<void> held(std::shared_ptr<Service>(std::move(service)));
        for (auto& entry : m_entries) {
            if (entry.name == name) {
                entry.type = std::type_index(typeid(Service));
                entry.object = std::move(held);
                return ref;
            }
        }
        m_entries.push_back(Entry{name, std::type_index(typeid(Service)), std::move(held)});
        return ref;
    }

    /// The service under `name` if it was registered as the interface `Service`, else null.
    template <class Service>
    [[nodiscard]] Service* find(const QString& name) const
    {
        for (const auto& entry : m_entries) {
            if (entry.name == name)
                return entry.type == std::type_index(typeid(Service)) ? static_cast<Service*>(entry.object.get()) : nullptr;
        }
        return nullptr;
    }

    /// Registered names in registration order.
    [[nodiscard]] QStringList names() const
    {
        QStringList result;
        for (const auto& entry : m_entries)
            result.append(entry.name);
        return result;
    }

private:
    struct Entry
    {
        QString name;
        std::type_index type;
        std::shared_ptr<void> object;
    };
    std::vector<Entry> m_entries;
};

} // namespace bx
