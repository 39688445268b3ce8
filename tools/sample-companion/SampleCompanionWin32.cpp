// sample-companion (Windows): a top-level window of class "Lumistrider". Prints
// "ready window=0x..." once the window exists, then for every switch message (0x929 off,
// 0x92A on) that reaches it two lines:
//   message=0x92A wParam=0 lParam=0
//   block=01 01 FF FF FF FF FF FF
// the second being the Dravmino shared block as read on receipt ("block=none" without one):
// the program writes the block before it posts, so it already holds the new switch byte.
// Runs until the window is closed.
#include <windows.h>

#include <cstdio>

namespace {

// The block's 8 bytes as hex pairs, or "none".
void PrintBlock() {
  const HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, "DRAVEMINO-SHARED-MEMORY");
  const volatile unsigned char* view = mapping != nullptr
                                           ? static_cast<const volatile unsigned char*>(
                                                 MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 8))
                                           : nullptr;
  if (view == nullptr) {
    std::printf("block=none\n");
  } else {
    std::printf("block=%02X %02X %02X %02X %02X %02X %02X %02X\n", view[0], view[1], view[2],
                view[3], view[4], view[5], view[6], view[7]);
    UnmapViewOfFile(const_cast<unsigned char*>(view));
  }
  if (mapping != nullptr) CloseHandle(mapping);
}

constexpr UINT kSwitchOff = 0x929;
constexpr UINT kSwitchOn = 0x92A;

LRESULT CALLBACK CompanionProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kSwitchOff || message == kSwitchOn) {
    std::printf("message=0x%X wParam=%llu lParam=%lld\n", message,
                static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
    PrintBlock();
    std::fflush(stdout);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main() {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = &CompanionProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "Lumistrider";
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  if (RegisterClassA(&windowClass) == 0) {
    std::fprintf(stderr, "sample-companion: RegisterClassA failed\n");
    return 1;
  }
  const HWND window = CreateWindowExA(0, "Lumistrider", "Lumistrider sample companion",
                                      WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 240, 80,
                                      nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "sample-companion: CreateWindowExA failed\n");
    return 1;
  }
  ShowWindow(window, SW_SHOWNOACTIVATE);
  std::printf("ready window=0x%llx\n", reinterpret_cast<unsigned long long>(window));
  std::fflush(stdout);

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
