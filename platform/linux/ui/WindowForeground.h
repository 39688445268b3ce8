#pragma once

#include <QString>

class QWidget;

// What a launcher or a second start hands over so that the window may take the focus (the
// platform data of org.freedesktop.Application.Activate): the X11 start-up notification id
// ("desktop-startup-id", DESKTOP_STARTUP_ID) and the Wayland activation token
// ("activation-token", XDG_ACTIVATION_TOKEN). Either may be empty.
struct ActivationRequest {
  QString startupId;
  QString activationToken;
};

// The time stamp of an X11 start-up notification id: the number after its "_TIME", or 0 (the
// X server's "current time") when it has none.
unsigned long StartupIdTime(const QString& startupId);

// Brings a shown top-level window to the front, over other programs' windows and from another
// workspace. User-interface thread only.
//
// X11: asks the window manager with the _NET_ACTIVE_WINDOW request, marked as coming from a
// direct user action (source indication 2) at the time of the start-up id; the window is also
// raised and, where no manager runs, given the input focus. A window not yet mapped is asked
// for again once it is. A start-up id's notification is then ended (the start-up
// notification "remove" message), so the launcher stops showing that something starts.
//
// Wayland: a client cannot raise itself; the compositor maps a window anew where the user is.
// A window that is not active is shown anew. The activation token is not used: Qt 6.4 has no
// public call that takes one (it reads only XDG_ACTIVATION_TOKEN), and the process changes
// no environment variable once its other threads run.
void ForceForeground(QWidget* window, const ActivationRequest& request = {});
