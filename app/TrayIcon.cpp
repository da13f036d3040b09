/*
 * Picks one of three tray images; unread items are tested first, so the desktop's appearance is
 * queried only when nothing is unread.
 */
#include "TrayIcon.h"

#include "app/platform/TrayService.h"

#include <QString>

namespace bx {

void setTrayIcon(bool hasUnread, TrayService& tray)
{
    if (hasUnread)
        tray.setIcon(QStringLiteral("assets/images/tealTray.png"));
    else if (tray.isDarkAppearance())
        tray.setIcon(QStringLiteral("assets/images/whiteTray.png"));
    else
        tray.setIcon(QStringLiteral("assets/images/greyTray.png"));
}

} // namespace bx
