#pragma once

#include <windows.h>
#include <shellapi.h>

#include "app/Variant.h"
#include "ui/DesktopNotices.h"

// The notification-area icon of the status window. User-interface thread only.

// The window that the icon's callbacks go to; set by the status window at initialisation,
// before the icon is first added.
void SetTrayIconWindow(HWND window);

// Adds the icon with the image and tip of `connected`. The variant's two images are loaded on
// the first call and kept for the life of the process. A failure (no notification area yet)
// is left alone: the next update or shell restart adds it again.
void AddTrayIcon(ProductVariant variant, bool connected);

// Removes the icon as it was last added; harmless when it is not there.
void RemoveTrayIcon();

// Shows `text` as the icon's balloon (title and body), when the icon is there.
void ShowTrayNotice(const DesktopNoticeText& text);
