// A stand-in WINUSB.DLL, planted beside a program by the library-planting test: loading it
// writes the file "WINUSB.DLL.loaded" beside it, with the path of the program that loaded it.
// It exports the WinUSB functions that the program uses, so that a program that imports them
// would start with it (and every call fails).
#include <windows.h>
#include <winusb.h>

#include <string>

namespace {

void Mark(HMODULE self) {
  wchar_t dll[MAX_PATH] = {};
  wchar_t program[MAX_PATH] = {};
  if (GetModuleFileNameW(self, dll, MAX_PATH) == 0) return;
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  // The folder's name as the loader gives it, and the marker's as the test looks for it (the
  // loader names the library in the letter case that the program asked for).
  std::wstring path = dll;
  path = path.substr(0, path.find_last_of(L'\\') + 1) + L"WINUSB.DLL.loaded";
  const HANDLE marker = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(marker, program, static_cast<DWORD>(wcslen(program) * sizeof(wchar_t)), &written,
            nullptr);
  CloseHandle(marker);
}

BOOL Refuse() {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Mark(self);
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_Initialize(HANDLE, PWINUSB_INTERFACE_HANDLE) {
  return Refuse();
}
__declspec(dllexport) BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE) { return Refuse(); }
__declspec(dllexport) BOOL WINAPI
    WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE, ULONG, PULONG, PVOID) {
  return Refuse();
}
__declspec(dllexport) BOOL WINAPI
    WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE, UCHAR, PUSB_INTERFACE_DESCRIPTOR) {
  return Refuse();
}
__declspec(dllexport) BOOL WINAPI
    WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE, UCHAR, UCHAR, PWINUSB_PIPE_INFORMATION) {
  return Refuse();
}
__declspec(dllexport) BOOL WINAPI
    WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE, UCHAR, PUCHAR, ULONG, PULONG, LPOVERLAPPED) {
  return Refuse();
}

}  // extern "C"
