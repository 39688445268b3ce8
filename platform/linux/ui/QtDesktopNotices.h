#pragma once

#include <QString>

#include "ui/DesktopNotices.h"

class DebugOutput;
class QtTrayIcon;

// Shows a desktop notice: as the tray icon's message when a tray is there, else through the
// desktop's notification service (org.freedesktop.Notifications on the session bus), else as
// a line of the program's log (`log`, at warning). Never blocks: the bus call is sent without
// waiting for its answer. User-interface thread only.
void ShowDesktopNotice(const DesktopNoticeText& text, QtTrayIcon* tray, bool trayAvailable,
                       DebugOutput& log);

// Sends one notification to the desktop's notification service; false when no session bus or
// no service is there.
bool SendFreedesktopNotification(const QString& appName, const QString& icon, const QString& title,
                                 const QString& body);
