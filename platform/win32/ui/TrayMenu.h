#pragma once

#include <windows.h>

#include <vector>

#include "app/Variant.h"
#include "ui/TrayCommands.h"

class DebugOutput;

// The tray icon's menu and the shell side of its commands. User-interface thread only.

// Shows the tray menu at the cursor for `window` and returns when it closes; the chosen item
// reaches `window` afterwards as WM_COMMAND. The manual item is left out for a variant
// without it. After the fixed items come `profiles` (TrayProfileItems) as radio items, the
// active one checked.
void ShowTrayMenu(HWND window, ProductVariant variant,
                  const std::vector<ProfileMenuItem>& profiles);

// Makes `window` the foreground window even while another program's window is in front, by
// joining the foreground thread's input for the moment and lifting the foreground lock
// time-out. Every step runs whatever the one before returned.
int ForceForeground(HWND window);

// Opens the user manual beside the executable with the shell's default action. A folder too
// long for the manual's full path opens nothing and writes one line to `debug`.
void OpenManual(DebugOutput& debug);
