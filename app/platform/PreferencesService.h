#pragma once

#include <QString>

#include <optional>

namespace bx {

/// Small texts kept on this machine between runs (the interface language under "locale").
class PreferencesService
{
public:
    virtual ~PreferencesService() = default;
    /// The text stored under `key`, or nothing when none is.
    [[nodiscard]] virtual std::optional<QString> readText(const QString& key) const = 0;
    virtual void writeText(const QString& key, const QString& text) = 0;
};

} // namespace bx
