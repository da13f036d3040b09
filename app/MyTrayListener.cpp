/*
 * Answers a press on the tray icon by showing the window before asking for focus, since a hidden
 * window cannot take it.
 */
#include "MyTrayListener.h"

#include "app/platform/WindowService.h"

namespace bx {

void MyTrayListener::onTrayIconMouseDown()
{
    m_window.show();
    m_window.focus();
}

} // namespace bx
