// The Windows program's entry point: runs the one application object.
#include <windows.h>

#include "platform/win32/WinUsbLibrary.h"
#include "platform/win32/entry/KorvelanixApp.h"

namespace {
CKORVELANIXApp g_theApp;
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Before anything else: every library loaded by name from here on, by the program or by
  // the system's libraries inside it, comes from the system folder, never from the program's
  // folder or the working folder, where anyone who can write there could plant one.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // WinUSB is not imported (see WinUsbLibrary.h): load it now, as an import would have been,
  // while this is the only thread.
  WinUsb();
  const int exitCode = AfxWinMain(instance);
  // The reader has been stopped and joined by the status window's destruction; the process
  // ends here, with the state and the adapters as they are.
  ::ExitProcess(static_cast<UINT>(exitCode));
}
