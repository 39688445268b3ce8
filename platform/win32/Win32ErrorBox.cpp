#include "platform/win32/Win32ErrorBox.h"

#include <windows.h>

void Win32ErrorBox::Show(const char16_t* caption, const char16_t* text) {
  // wchar_t is UTF-16 on Windows: the texts pass through unchanged.
  MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text),
              reinterpret_cast<const wchar_t*>(caption), MB_OK | MB_ICONERROR);
}
