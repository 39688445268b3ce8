#pragma once

class QWidget;

// Brings a shown top-level window to the front, over other programs' windows. On X11 it asks
// the window manager with the _NET_ACTIVE_WINDOW request, marked as coming from a direct user
// action (source indication 2), which managers honour in spite of focus-stealing prevention;
// the window is also raised and, where no manager runs, given the input focus. A window not
// yet mapped is asked for again once it is. User-interface thread only.
void ForceForeground(QWidget* window);
