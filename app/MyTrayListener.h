#pragma once

#include "app/platform/TrayService.h"

namespace bx {

class WindowService;

/// Brings the main window forward when the tray icon is pressed: restores and shows it, then
/// gives it the focus. Every other tray event is ignored.
class MyTrayListener : public TrayListener
{
public:
    explicit MyTrayListener(WindowService& window) : m_window(window) {}

    void onTrayIconMouseDown() override;

private:
    WindowService& m_window;
};

} // namespace bx
