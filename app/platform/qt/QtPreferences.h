/*
 * Stores preferences as text by key in QSettings, writing each change through at once.
 */
#pragma once

#include "app/platform/PreferencesService.h"

#include <QSettings>

namespace bx {

/// Preferences in the user's configuration folder (QSettings of the application).
class QtPreferences : public PreferencesService
{
public:
    QtPreferences() : m_settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Brixel"), QStringLiteral("Brixel")) {}

    [[nodiscard]] std::optional<QString> readText(const QString& key) const override
    {
        // An invalid value means the key was never stored; a stored empty text is valid and comes
        // back as an empty string.
        const QVariant value = m_settings.value(key);
        if (!value.isValid())
            return std::nullopt;
        return value.toString();
    }
    void writeText(const QString& key, const QString& text) override
    {
        m_settings.setValue(key, text);
        // Without sync() the change would be written only later and could be lost in a crash.
        m_settings.sync();
    }

private:
    QSettings m_settings;
};

} // namespace bx
