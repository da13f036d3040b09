/*
 * Holds two nested page stacks: the outer one switches between the screens and an error label, the
 * inner one is the navigation stack, whose last page is the top. Navigation touches only the inner
 * stack, so existing screens survive while the error is shown. The store and document services are
 * made on first request, the second on top of the first. A language change loads the new table
 * before it replaces the current one.
 */
#include "MyApp.h"

#include "app/CrashHooks.h"
#include "app/MyTrayListener.h"
#include "app/Theme.h"
#include "app/platform/CloudCore.h"
#include "app/platform/MessageService.h"
#include "app/platform/PreferencesService.h"
#include "app/platform/TrayService.h"
#include "documents/DocumentServices.h"
#include "lib/base/AssetService.h"
#include "store/DBServices.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace bx {

// The tray listener is built from m_platform, so m_platform has to stay declared before it in the
// class.
MyApp::MyApp(Start start, const ScreenFactory& firstScreen, QWidget* parent)
    : QWidget(parent),
      m_platform(start.platform),
      m_translations(start.language, start.table ? *start.table : Translations::Table{}),
      m_encryptionKey(std::move(start.encryptionKey)),
      m_crashHooks(std::move(start.crashHooks)),
      m_trayListener(std::make_unique<MyTrayListener>(m_platform.window()))
{
    setObjectName(QStringLiteral("MyApp"));
    setWindowTitle(title());
    Theme::apply(language());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages);
    m_screens = new QStackedWidget(m_pages);
    m_screens->setObjectName(QStringLiteral("screens"));
    m_pages->addWidget(m_screens);

    m_error = new QLabel(m_pages);
    m_error->setObjectName(QStringLiteral("errorView"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setMargin(24);
    m_error->setAutoFillBackground(true);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::Window, Theme::PageLavender);
    errorPalette.setColor(QPalette::WindowText, Theme::AlertRed);
    m_error->setPalette(errorPalette);
    m_pages->addWidget(m_error);

    // Without a table the first screen is not made, so currentScreen() is null until a screen is
    // pushed.
    if (!start.table) {
        showError(start.table.error());
        return;
    }
    if (firstScreen)
        pushScreen(firstScreen(*this));
}

MyApp::~MyApp()
{
    // The tray belongs to the host and outlives the frame; it must not call a dead listener.
    m_platform.tray().registerListener(nullptr);
    // The screens go before the store service they use.
    delete m_pages;
    // The inner stack and the error label were descendants of m_pages and went with it.
    m_pages = nullptr;
    m_screens = nullptr;
    m_error = nullptr;
}

TrayListener& MyApp::trayListener() const
{
    return *m_trayListener;
}

DBServices& MyApp::services()
{
    if (!m_services)
        m_services = std::make_unique<DBServices>(m_platform.cloudCore().app(), m_platform.clock());
    return *m_services;
}

DocumentServices& MyApp::documents()
{
    if (!m_documents) {
        // The CloudConvert settings asset is read anew at every conversion, from the host's assets.
        auto readSettingsAsset = [&assets = m_platform.assets()] { return assets.readBytes(PdfConversion::SettingsAsset); };
        // services() makes the store service first if needed. m_documents is declared after
        // m_services, so it is also destroyed before it.
        m_documents = std::make_unique<DocumentServices>(
            services(), m_platform.clock(),
            DocumentSettings::fromDeployment(m_platform.cloudCore().settings(), std::move(readSettingsAsset)),
            [] { return std::make_unique<QNetworkAccessManager>(); });
    }
    return *m_documents;
}

Status MyApp::setLanguage(const QString& language)
{
    if (language == this->language())
        return {};
    auto table = Translations::loadTable(m_platform.assets(), language);
    if (!table) {
        showError(table.error());
        return table.error();
    }
    // The new table is in place before the event and the signal go out, so handlers that call
    // translate() already get the new texts.
    m_translations = Translations(language, std::move(*table));
    Theme::apply(language);
    // Leaves the error view that an earlier failed load may have put up.
    m_pages->setCurrentWidget(m_screens);
    m_platform.preferences().writeText(Translations::preferenceKey(), language);
    QEvent change(QEvent::LanguageChange);
    // Delivered at once, and QWidget passes this event type on to its children, so covered screens
    // get it too and have handled it before the signal is emitted.
    QCoreApplication::sendEvent(this, &change);
    emit languageChanged(language);
    return {};
}

void MyApp::showMessage(const QString& text, std::chrono::milliseconds duration)
{
    m_platform.messages().showMessage(text, duration);
}

QWidget* MyApp::currentScreen() const
{
    return m_screens->currentWidget();
}

void MyApp::pushScreen(QWidget* screen)
{
    if (!screen)
        return;
    m_screens->addWidget(screen);
    m_screens->setCurrentWidget(screen);
}

void MyApp::popScreen()
{
    if (m_screens->count() < 2)
        return;
    QWidget* top = m_screens->widget(m_screens->count() - 1);
    // removeWidget does not delete the page, and the deferred deletion lets a screen pop itself
    // from one of its own handlers.
    m_screens->removeWidget(top);
    top->deleteLater();
    m_screens->setCurrentIndex(m_screens->count() - 1);
}

void MyApp::replaceScreens(QWidget* screen)
{
    if (!screen)
        return;
    // Each removal shifts the rest down, so index 0 is taken until none is left. A removed page
    // remains a child of the stack until its deferred deletion.
    while (m_screens->count() > 0) {
        QWidget* old = m_screens->widget(0);
        m_screens->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    pushScreen(screen);
}

QString MyApp::errorText() const
{
    // The label keeps its last text after the screens return, so the current page decides, not the
    // text.
    return m_pages->currentWidget() == m_error ? m_error->text() : QString();
}

void MyApp::showError(const Error& error)
{
    m_error->setText(error.text());
    m_pages->setCurrentWidget(m_error);
}

} // namespace bx
