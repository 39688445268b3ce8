/*
 * Loads winusb.dll once and hands out its functions as one table, complete or not at all. WinUsb()
 * runs Load on its first call and keeps the outcome, so a failed load is not tried again; its
 * saved error is set anew for each caller.
 */
#include "platform/win32/WinUsbLibrary.h"

namespace {

struct Loaded {
  bool complete = false;
  DWORD error = ERROR_SUCCESS;
  WinUsbFunctions functions{};
};

template <typename Function>
bool Resolve(HMODULE library, const char* name, Function& function) {
  // The system's own declarations give each pointer its type.
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return function != nullptr;
}

Loaded Load() {
  Loaded loaded;
  // Kept loaded for the life of the process: the reader may call it at any time.
  const HMODULE library = LoadLibraryExW(L"winusb.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  WinUsbFunctions& f = loaded.functions;
  // Stops at the first step that fails, so GetLastError below still holds that step's code.
  loaded.complete = library != nullptr && Resolve(library, "WinUsb_Initialize", f.initialize) &&
                    Resolve(library, "WinUsb_Free", f.free) &&
                    Resolve(library, "WinUsb_QueryDeviceInformation", f.queryDeviceInformation) &&
                    Resolve(library, "WinUsb_QueryInterfaceSettings", f.queryInterfaceSettings) &&
                    Resolve(library, "WinUsb_QueryPipe", f.queryPipe) &&
                    Resolve(library, "WinUsb_ReadPipe", f.readPipe) &&
                    Resolve(library, "WinUsb_AbortPipe", f.abortPipe);
  if (!loaded.complete) loaded.error = GetLastError();
  return loaded;
}

}  // namespace

const WinUsbFunctions* WinUsb() {
  // The language runs this initializer once, even when several threads arrive together; the others
  // wait for it.
  static const Loaded loaded = Load();
  if (loaded.complete) return &loaded.functions;
  SetLastError(loaded.error);
  return nullptr;
}
