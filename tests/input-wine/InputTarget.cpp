// A Windows test program run under Wine by the native tests: a window that takes the focus and
// the pointer and writes each key and button message it receives, in order:
//   key down|up vk=0x.. scan=0x.. extended=0|1
//   button down|up left|middle|right
//
//   input_target.exe         sends every key and button press and release through the
//                            product's SendInput adapter itself; a last key of its own (F24,
//                            sent as a virtual key) ends the list, so that everything the adapter
//                            sent has arrived before it. Exit code 0: the list is complete; 1:
//                            no focus or the end never came.
//   input_target.exe pointer moves the pointer and turns the wheel through the adapter and
//                            writes what the window sees, the pointer's place from where it
//                            started (each move waited for, as the system merges moves that
//                            wait together), and where moves far past the screen's top left
//                            and bottom right corners leave it, from those corners:
//                              move dx=.. dy=..  cursor dx=.. dy=..  wheel delta=..
//                              corner dx=.. dy=..
//                            then "refused=N" and "end" as above.
//   input_target.exe listen  writes "ready" once it has the focus and the pointer, then what
//                            other programs send it, and "mark" for each F24, until it is ended.
//   input_target.exe mark    sends F24 (down and up) and ends: the listener's "mark" comes after
//                            everything that reached the system's input before it.
#include <windows.h>
#include <windowsx.h>

#include <cstdio>
#include <string>

#include "platform/win32/Win32SyntheticInput.h"

namespace {

constexpr DWORD kWaitMs = 20000;
bool g_ended = false;
bool g_listening = false;
bool g_pointer = false;
POINT g_start = {};  // where the pointer starts, on the screen
POINT g_last = {};   // where the window last saw it

void Emit(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

void EmitKey(bool down, WPARAM vk, LPARAM info) {
  char line[80];
  std::snprintf(line, sizeof line, "key %s vk=0x%02X scan=0x%02X extended=%d", down ? "down" : "up",
                static_cast<unsigned>(vk), static_cast<unsigned>((info >> 16) & 0xFF),
                static_cast<int>((info >> 24) & 1));
  Emit(line);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (wParam == VK_F24) {
        g_ended = true;
        if (g_listening) Emit("mark");
      } else {
        EmitKey(true, wParam, lParam);
      }
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (wParam != VK_F24) EmitKey(false, wParam, lParam);
      return 0;
    case WM_LBUTTONDOWN:
      Emit("button down left");
      return 0;
    case WM_LBUTTONUP:
      Emit("button up left");
      return 0;
    case WM_MBUTTONDOWN:
      Emit("button down middle");
      return 0;
    case WM_MBUTTONUP:
      Emit("button up middle");
      return 0;
    case WM_RBUTTONDOWN:
      Emit("button down right");
      return 0;
    case WM_RBUTTONUP:
      Emit("button up right");
      return 0;
    case WM_MOUSEMOVE: {
      POINT at = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ::ClientToScreen(window, &at);
      if (g_pointer && (at.x != g_last.x || at.y != g_last.y)) {
        g_last = at;
        Emit("move dx=" + std::to_string(at.x - g_start.x) +
             " dy=" + std::to_string(at.y - g_start.y));
      }
      return 0;
    }
    case WM_MOUSEWHEEL:
      Emit("wheel delta=" + std::to_string(GET_WHEEL_DELTA_WPARAM(wParam)));
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// Runs the queue until `done` holds or the wait is over.
template <typename Done>
bool PumpUntil(Done done) {
  const DWORD start = ::GetTickCount();
  while (!done()) {
    if (::GetTickCount() - start > kWaitMs) return false;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  return true;
}

// F24 down and up, as a virtual key: no switch is ever mapped to it.
bool SendMark() {
  INPUT mark[2] = {};
  mark[0].type = mark[1].type = INPUT_KEYBOARD;
  mark[0].ki.wVk = mark[1].ki.wVk = VK_F24;
  mark[1].ki.dwFlags = KEYEVENTF_KEYUP;
  return ::SendInput(2, mark, sizeof(INPUT)) == 2;
}

// Sends the mark and waits for it: everything sent before it has then arrived.
bool Settled() {
  g_ended = false;
  SendMark();
  return PumpUntil([] { return g_ended; });
}

// "<what> dx=.. dy=..": where the pointer is from `from`.
void EmitPointer(const char* what, POINT from) {
  POINT at = {};
  ::GetCursorPos(&at);
  Emit(std::string(what) + " dx=" + std::to_string(at.x - from.x) +
       " dy=" + std::to_string(at.y - from.y));
}

// The pointer mode's moves and turns; how many the adapter refused.
int SendPointerAndWheel(SyntheticInput& input) {
  int refused = 0;
  g_pointer = true;
  ::GetCursorPos(&g_start);
  g_last = g_start;
  const POINT moves[] = {{30, -20}, {-45, 0}, {0, 12}, {0, 0}};
  POINT expected = g_start;
  for (const POINT& move : moves) {
    if (!input.MovePointer(move.x, move.y)) ++refused;
    expected = {expected.x + move.x, expected.y + move.y};
    PumpUntil([&] { return g_last.x == expected.x && g_last.y == expected.y; });
  }
  EmitPointer("cursor", g_start);
  for (int steps : {1, -2, 0}) {
    if (!input.Scroll(steps)) ++refused;
  }
  // Far past the screen's corners: the pointer stops in them.
  const POINT topLeft = {::GetSystemMetrics(SM_XVIRTUALSCREEN),
                         ::GetSystemMetrics(SM_YVIRTUALSCREEN)};
  const POINT bottomRight = {topLeft.x + ::GetSystemMetrics(SM_CXVIRTUALSCREEN) - 1,
                             topLeft.y + ::GetSystemMetrics(SM_CYVIRTUALSCREEN) - 1};
  if (!input.MovePointer(-100000, -100000)) ++refused;
  Settled();
  EmitPointer("corner", topLeft);
  if (!input.MovePointer(100000, 100000)) ++refused;
  Settled();
  EmitPointer("corner", bottomRight);
  return refused;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "mark") return SendMark() ? 0 : 1;
  g_listening = mode == "listen";

  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = &WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"KswInputTarget";
  ::RegisterClassW(&windowClass);
  HWND window =
      ::CreateWindowExW(0, L"KswInputTarget", L"input target", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                        0, 300, 300, nullptr, nullptr, instance, nullptr);
  ::SetForegroundWindow(window);
  ::SetFocus(window);
  RECT area;
  ::GetClientRect(window, &area);
  POINT middle = {(area.right - area.left) / 2, (area.bottom - area.top) / 2};
  ::ClientToScreen(window, &middle);
  ::SetCursorPos(middle.x, middle.y);
  if (!PumpUntil([&] { return ::GetForegroundWindow() == window && ::GetFocus() == window; })) {
    Emit("focus=0");
    return 1;
  }

  if (g_listening) {
    Emit("ready");
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    return 0;
  }

  Win32SyntheticInput input;
  std::string why;
  input.Open(why);
  int refused = 0;
  if (mode == "pointer") {
    refused = SendPointerAndWheel(input);
  } else {
    for (int k = static_cast<int>(kFirstInputKey); k <= static_cast<int>(kLastInputKey); ++k) {
      if (!input.Send(static_cast<InputKey>(k), true)) ++refused;
      if (!input.Send(static_cast<InputKey>(k), false)) ++refused;
    }
  }
  const bool ended = Settled();
  Emit("refused=" + std::to_string(refused));
  Emit(ended ? "end" : "no end");
  ::DestroyWindow(window);
  return ended ? 0 : 1;
}
