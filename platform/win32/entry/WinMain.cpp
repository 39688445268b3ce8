// The Windows program's entry point: runs the one application object.
#include <windows.h>

#include "platform/win32/entry/KorvelanixApp.h"

namespace {
CKORVELANIXApp g_theApp;
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const int exitCode = AfxWinMain(instance);
  // A reader worker may still be blocked in a read and still use the static state: end the
  // process here, without running static destructors under it.
  ::ExitProcess(static_cast<UINT>(exitCode));
}
