#pragma once

#include "app/platform/TrayService.h"

#include <QObject>

#include <memory>

class QSystemTrayIcon;

namespace bx {

class AssetService;

/// The tray icon as a QSystemTrayIcon. The icon appears with the first image set; on a desktop
/// without a tray nothing is shown and nothing fails.
class QtTrayService : public QObject, public TrayService
{
    Q_OBJECT
public:
    explicit QtTrayService(const AssetService& assets);
    ~QtTrayService() override;

    void registerListener(TrayListener* listener) override;
    void setIcon(const QString& assetPath) override;
    [[nodiscard]] bool isDarkAppearance() const override;
    void showMessage(const QString& title, const QString& text, std::function<void()> onClicked) override;

private:
    void makeIcon();

    const AssetService& m_assets;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    TrayListener* m_listener = nullptr;
    std::function<void()> m_onMessageClicked;
};

} // namespace bx
