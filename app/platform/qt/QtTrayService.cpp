#include "QtTrayService.h"

#include "lib/base/AssetService.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace bx {

QtTrayService::QtTrayService(const AssetService& assets) : m_assets(assets) {}

QtTrayService::~QtTrayService() = default;

void QtTrayService::registerListener(TrayListener* listener)
{
    m_listener = listener;
}

void QtTrayService::setIcon(const QString& assetPath)
{
    auto bytes = m_assets.readBytes(assetPath);
    if (!bytes)
        return;
    QPixmap image;
    image.loadFromData(*bytes);
    makeIcon();
    m_icon->setIcon(QIcon(image));
    m_icon->show();
}

void QtTrayService::makeIcon()
{
    if (m_icon)
        return;
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setToolTip(QStringLiteral("Brixel"));
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A press with the primary button; menus and other events are not ours.
        if (reason == QSystemTrayIcon::Trigger && m_listener)
            m_listener->onTrayIconMouseDown();
    });
    connect(m_icon.get(), &QSystemTrayIcon::messageClicked, this, [this] {
        if (m_onMessageClicked)
            m_onMessageClicked();
    });
}

void QtTrayService::showMessage(const QString& title, const QString& text, std::function<void()> onClicked)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages())
        return;
    makeIcon();
    m_onMessageClicked = std::move(onClicked);
    m_icon->showMessage(title, text, QSystemTrayIcon::Information, 8000);
}

bool QtTrayService::isDarkAppearance() const
{
    // Qt 6.4 has no colour-scheme hint; a dark window colour in the desktop's palette is
    // what a dark appearance looks like.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace bx
