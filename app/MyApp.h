#pragma once

#include "app/platform/Platform.h"
#include "app/platform/TrayService.h"
#include "lib/base/Translations.h"

#include <QByteArray>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QStackedWidget;

namespace bx {

class CrashHooks;
class DBServices;
class DocumentServices;
class MyApp;
class MyTrayListener;

/// Makes a screen for the frame; the frame takes ownership of the widget.
using ScreenFactory = std::function<QWidget*(MyApp&)>;

/// The application frame. It gives every screen the title, the theme, the current language
/// and the offered languages, the translation lookup, the shared transient-message area and
/// the navigation between screens, and shows its first screen. The frame is the content of
/// the main window, which owns it.
///
/// A change of language sends QEvent::LanguageChange through the whole frame (screens and
/// their dialogs redo their texts in changeEvent) and emits languageChanged().
///
/// When the table of the current language cannot be loaded, the frame shows an error view
/// with the load error instead of its screens.
class MyApp : public QWidget
{
    Q_OBJECT
public:
    struct Start
    {
        Platform platform;
        QString language;
        Result<Translations::Table> table;
        QByteArray encryptionKey;
        std::unique_ptr<CrashHooks> crashHooks; // kept for the frame's life
    };

    MyApp(Start start, const ScreenFactory& firstScreen, QWidget* parent = nullptr);
    ~MyApp() override;

    static QString title() { return QStringLiteral("Brixel"); }
    static const QStringList& supportedLanguages() { return Translations::supportedLanguages(); }

    [[nodiscard]] const Platform& platform() const { return m_platform; }
    [[nodiscard]] const QString& language() const { return m_translations.language(); }
    /// The text of a translation key in the current language; the key itself when missing.
    [[nodiscard]] QString translate(QStringView key) const { return m_translations.translate(key); }
    /// Switches to another offered language and remembers it under "locale". Nothing happens
    /// when it is the current one. When its table cannot be loaded the error view is shown
    /// and the remembered language stays as it was.
    Status setLanguage(const QString& language);

    /// The shared transient-message area at the bottom of the window.
    void showMessage(const QString& text, std::chrono::milliseconds duration = std::chrono::seconds(4));

    /// The shared store service on the process's cloud app, made on first use; it lives as
    /// long as the frame, so the screens and the work they start may rely on it.
    [[nodiscard]] DBServices& services();
    /// The shared document service (intake, send, download, PDF to text) on services(), with
    /// the deployment's document settings; made on first use, it lives as long as the frame.
    [[nodiscard]] DocumentServices& documents();

    /// The 32-byte package key of the deployment; empty when none is configured.
    [[nodiscard]] const QByteArray& encryptionKey() const { return m_encryptionKey; }

    /// Navigation: the visible screen is the top of a stack. The frame owns every screen.
    [[nodiscard]] QWidget* currentScreen() const;
    /// Puts `screen` on top; the one below keeps its state.
    void pushScreen(QWidget* screen);
    /// Removes the top screen (deleted later) and shows the one below; the last one stays.
    void popScreen();
    /// Replaces every screen by `screen`; the old ones are deleted later.
    void replaceScreens(QWidget* screen);

    /// The error view's text, empty while the screens are shown.
    [[nodiscard]] QString errorText() const;

    [[nodiscard]] TrayListener& trayListener() const;

signals:
    void languageChanged(const QString& language);

private:
    void showError(const Error& error);

    Platform m_platform;
    Translations m_translations;
    QByteArray m_encryptionKey;
    std::unique_ptr<CrashHooks> m_crashHooks;
    std::unique_ptr<MyTrayListener> m_trayListener;
    std::unique_ptr<DBServices> m_services;
    std::unique_ptr<DocumentServices> m_documents;
    QStackedWidget* m_pages = nullptr;   // the screens or the error view
    QStackedWidget* m_screens = nullptr; // the navigation stack
    QLabel* m_error = nullptr;
};

} // namespace bx
