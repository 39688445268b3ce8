#pragma once

#include <string>

#include "app/Variant.h"

// The product's desktop entries (desktop-entry format 1.4), made from the product table
// (app/Variant.h): the one source of the launcher and the autostart template that the
// installation puts in place (written at build time by tools/desktop-entries) and of the entry
// that `--autostart on` writes for a user. Pure text; any thread.

enum class DesktopEntryKind {
  kLauncher,   // the applications menu: opens the status window (--show)
  kAutostart,  // login: starts the program with its tray icon only
};

// The entry's text. `exec` is the program as the Exec key carries it, already quoted where it
// needs to be. No NoDisplay in the autostart entry: desktops hide such entries from their
// startup settings, where the user is told to turn autostart off.
std::string DesktopEntryText(ProductVariant variant, DesktopEntryKind kind,
                             const std::string& exec);

// The entry's file name, "<command>.desktop": the launcher's and the autostart entry's alike, so
// that the desktop matches the window with its launcher, and a user's autostart entry replaces
// a system-wide one of the same name.
std::string DesktopEntryFileName(ProductVariant variant);
