#pragma once

namespace bx {

class TrayService;

/// Shows whether anything is unread in the tray: the teal icon when something is, otherwise
/// white on a dark desktop and grey on a light one.
void setTrayIcon(bool hasUnread, TrayService& tray);

} // namespace bx
