// A Windows test driver for the product's user interface, run under Wine by the native tests.
// It finds the product's windows from outside, the way the shell and the user reach them,
// sends or posts messages, and reports what it saw on stdout as `key=value` lines (UTF-8).
// Exit code 0: the command did what it says; 1: a window it needs was not there; 2: usage.
//
// Every command that gives the product input returns only after the product's thread has
// handled it (see HandledEarlierInput) and reports `handled=1`, so that a test can check at
// once that something did not happen.
#include <windows.h>
#include <oleacc.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/Variant.h"
#include "ui/TrayCommands.h"

namespace {

std::string Utf8(const wchar_t* text, int length = -1) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  if (length == -1 && !out.empty()) out.pop_back();
  return out;
}

// One line per value, written as raw bytes so that the C runtime converts nothing; carriage
// returns and line feeds inside a value are written as \r and \n.
void Emit(const std::string& key, const std::string& value) {
  std::string line = key + "=";
  for (char c : value) {
    if (c == '\r') {
      line += "\\r";
    } else if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  line += "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
}

std::wstring WindowText(HWND window) {
  wchar_t buffer[1024] = {};
  ::GetWindowTextW(window, buffer, 1024);
  return buffer;
}

std::wstring ClassOf(HWND window) {
  wchar_t buffer[256] = {};
  ::GetClassNameW(window, buffer, 256);
  return buffer;
}

bool ParseVariant(const char* name, ProductVariant* variant) {
  if (std::strcmp(name, "korvelanix") == 0) {
    *variant = ProductVariant::Korvelanix;
    return true;
  }
  if (std::strcmp(name, "dravmino") == 0) {
    *variant = ProductVariant::Dravmino;
    return true;
  }
  return false;
}

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> windows;
  ::EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// A top-level dialog-class window with this exact title that has a control with this id
// (the status window and the exit confirmation share their caption).
HWND FindDialog(const std::wstring& title, int controlId) {
  for (HWND window : TopLevelWindows()) {
    if (ClassOf(window) == L"#32770" && WindowText(window) == title &&
        ::GetDlgItem(window, controlId) != nullptr) {
      return window;
    }
  }
  return nullptr;
}

std::wstring Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

HWND StatusWindow(ProductVariant variant) {
  return FindDialog(Wide(ProfileOf(variant).displayName), IDC_HIDE);
}

// The visible top-level windows of one process.
int CountVisibleWindows(DWORD processId) {
  int visible = 0;
  for (HWND window : TopLevelWindows()) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid == processId && ::IsWindowVisible(window)) ++visible;
  }
  return visible;
}

void EmitWindow(const char* prefix, HWND window) {
  const std::string p(prefix);
  RECT rect{};
  ::GetWindowRect(window, &rect);
  Emit(p + ".found", "1");
  Emit(p + ".title", Utf8(WindowText(window).c_str()));
  Emit(p + ".visible", ::IsWindowVisible(window) ? "1" : "0");
  Emit(p + ".enabled", ::IsWindowEnabled(window) ? "1" : "0");
  Emit(p + ".x", std::to_string(rect.left));
  Emit(p + ".y", std::to_string(rect.top));
  Emit(p + ".width", std::to_string(rect.right - rect.left));
  Emit(p + ".height", std::to_string(rect.bottom - rect.top));
  Emit(p + ".foreground", ::GetForegroundWindow() == window ? "1" : "0");
  char styles[64];
  std::snprintf(styles, sizeof(styles), "%08lX", ::GetWindowLongW(window, GWL_STYLE));
  Emit(p + ".style", styles);
  std::snprintf(styles, sizeof(styles), "%08lX", ::GetWindowLongW(window, GWL_EXSTYLE));
  Emit(p + ".exstyle", styles);
}

// The name of a window's client object through MSAA (oleacc's proxy for a standard control);
// "-" and the error when there is no object, an empty text when it has no name.
std::string AccessibleName(HWND window) {
  IAccessible* accessible = nullptr;
  const HRESULT found =
      ::AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                   reinterpret_cast<void**>(&accessible));
  if (FAILED(found) || accessible == nullptr) {
    char text[32];
    std::snprintf(text, sizeof(text), "-%08lX", static_cast<unsigned long>(found));
    return text;
  }
  VARIANT self;
  ::VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  std::string result;
  if (SUCCEEDED(accessible->get_accName(self, &name)) && name != nullptr) {
    result = Utf8(name);
    ::SysFreeString(name);
  }
  accessible->Release();
  return result;
}

void EmitControls(HWND dialog) {
  std::string order;
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    order += (order.empty() ? "" : ",") + std::to_string(::GetDlgCtrlID(child));
  }
  Emit("controls", order);
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    const std::string id = std::to_string(::GetDlgCtrlID(child));
    const LONG style = ::GetWindowLongW(child, GWL_STYLE);
    // Its own visible style: the controls of a hidden window count as shown or hidden too.
    Emit("control." + id + ".shown", (style & WS_VISIBLE) != 0 ? "1" : "0");
    if (ClassOf(child) != L"Static") {
      Emit("control." + id + ".text", Utf8(WindowText(child).c_str()));
    } else if ((style & SS_TYPEMASK) == SS_ICON) {
      const auto icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
      Emit("control." + id + ".icon", icon != nullptr ? "1" : "0");
    } else if ((style & SS_TYPEMASK) == SS_BITMAP) {
      // Image handles belong to the product's process: only their presence says anything here.
      const LRESULT bitmap = ::SendMessageW(child, STM_GETIMAGE, IMAGE_BITMAP, 0);
      Emit("control." + id + ".bitmap", bitmap != 0 ? "1" : "0");
      // What a screen reader is told: the window text, and the name of the control's
      // accessible object as MSAA gives it.
      Emit("control." + id + ".text", Utf8(WindowText(child).c_str()));
      Emit("control." + id + ".name", AccessibleName(child));
    } else {
      Emit("control." + id + ".text", Utf8(WindowText(child).c_str()));
    }
  }
}

// The icon that the shell holds for this window and id 0: a modify that changes nothing
// succeeds only when the icon is there.
bool TrayIconExists(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = 0;
  data.uFlags = 0;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// Returns once the product's user-interface thread has handled every message posted to it
// before this call. A sent message would not do: a thread takes sent messages before posted
// ones. So a marker goes behind them in the same posted queue, the pushed state of the
// status window's OK button (which nothing else sets), and the driver asks for that state
// until it is set, then clears it again. The modal loops of the menu, the About box and the
// message boxes dispatch it as the main loop does. True too when the window is gone (the
// product ended); false when the product does not get to the marker in time.
bool HandledEarlierInput(HWND status) {
  HWND button = ::GetDlgItem(status, IDC_HIDE);
  if (button == nullptr || !::PostMessageW(button, BM_SETSTATE, TRUE, 0)) {
    return !::IsWindow(status);
  }
  const DWORD start = ::GetTickCount();
  for (;;) {
    DWORD_PTR state = 0;
    if (!::SendMessageTimeoutW(button, BM_GETSTATE, 0, 0, SMTO_NORMAL, 20000, &state)) {
      return !::IsWindow(button);
    }
    if ((state & BST_PUSHED) != 0) break;
    if (::GetTickCount() - start > 20000) return false;
    // Between the questions the product's thread gets to its posted queue.
    ::Sleep(1);
  }
  ::SendMessageTimeoutW(button, BM_SETSTATE, FALSE, 0, SMTO_NORMAL, 20000, nullptr);
  return true;
}

int Handled(HWND status) {
  const bool handled = HandledEarlierInput(status);
  Emit("handled", handled ? "1" : "0");
  return handled ? 0 : 1;
}

int Usage() {
  std::fputs(
      "usage: ui-driver <command> ...\n"
      "  status <variant>            the status window's state and controls\n"
      "  sync <variant>              wait until the product has handled all earlier input\n"
      "  visible <variant>           count the visible top-level windows of the product\n"
      "  tray <variant> <mouse>      post the tray callback with this mouse message\n"
      "  command <variant> <id>      post WM_COMMAND with this id\n"
      "  close <variant>             post WM_CLOSE to the status window\n"
      "  about <variant>             the About box's state and controls\n"
      "  about-escape <variant>      press Escape in the About box\n"
      "  about-ok <variant>          press the About box's OK button\n"
      "  prompt <variant>            the exit confirmation's text, caption and default button\n"
      "  answer <variant> yes|no     answer the exit confirmation\n"
      "  menu <variant>              whether the tray menu is open\n"
      "  keys <variant> <key>...     press down, return or escape in the product\n"
      "  button-keys <variant> <key>...  the same at the status window's OK button\n"
      "  show-control <variant> <id> show a control of the status window\n"
      "  tray-exists <variant>       whether the shell holds the product's icon\n"
      "  tray-delete <variant>       remove the product's icon as another program could\n"
      "  taskbar-created             broadcast the shell's restart message\n"
      "  terminate <variant>         end the product's process abruptly\n"
      "  exit-request <variant>      post the installers' exit message to every window\n"
      "  end-session <variant>       end the session as the system does: ask, tell, end\n"
      "  hold-block <name> <ms>      open the named block and report its bytes until ms pass\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];

  if (command == "taskbar-created") {
    const UINT message = ::RegisterWindowMessageW(L"TaskbarCreated");
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, message, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    Emit("broadcast", "1");
    return 0;
  }
  if (command == "hold-block" && argc >= 4) {
    const DWORD limit = static_cast<DWORD>(std::atol(argv[3]));
    const DWORD start = ::GetTickCount();
    HANDLE mapping = nullptr;
    while (mapping == nullptr && ::GetTickCount() - start < limit) {
      mapping = ::OpenFileMappingA(FILE_MAP_READ, FALSE, argv[2]);
      if (mapping == nullptr) ::Sleep(50);
    }
    if (mapping == nullptr) {
      Emit("opened", "0");
      return 1;
    }
    const auto* bytes =
        static_cast<const unsigned char*>(::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 8));
    if (bytes == nullptr) {
      Emit("opened", "0");
      return 1;
    }
    Emit("opened", "1");
    std::string last;
    while (::GetTickCount() - start < limit) {
      char text[32];
      std::snprintf(text, sizeof(text), "%02X %02X %02X %02X %02X %02X %02X %02X", bytes[0],
                    bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
      if (text != last) {
        last = text;
        Emit("block", last);
      }
      ::Sleep(20);
    }
    return 0;
  }

  if (argc < 3) return Usage();
  ProductVariant variant;
  if (!ParseVariant(argv[2], &variant)) return Usage();
  const VariantProfile& profile = ProfileOf(variant);
  HWND status = StatusWindow(variant);
  if (status == nullptr) {
    Emit("status.found", "0");
    return 1;
  }

  if (command == "status") {
    // The accessible objects come through COM.
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EmitWindow("status", status);
    EmitControls(status);
    return 0;
  }
  if (command == "sync") return Handled(status);
  if (command == "visible") {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(status, &pid);
    Emit("visible", std::to_string(CountVisibleWindows(pid)));
    return 0;
  }
  if (command == "tray" && argc >= 4) {
    ::PostMessageW(status, WM_TRAY_NOTIFY, 0, std::strtol(argv[3], nullptr, 0));
    return Handled(status);
  }
  if (command == "command" && argc >= 4) {
    ::PostMessageW(status, WM_COMMAND, MAKEWPARAM(std::atoi(argv[3]), 0), 0);
    return Handled(status);
  }
  if (command == "close") {
    ::PostMessageW(status, WM_CLOSE, 0, 0);
    return Handled(status);
  }
  if (command == "menu") {
    // The open popup menu: the menu window's class is "#32768".
    HWND menuWindow = nullptr;
    for (HWND window : TopLevelWindows()) {
      if (ClassOf(window) == L"#32768" && ::IsWindowVisible(window)) menuWindow = window;
    }
    if (menuWindow == nullptr) {
      Emit("menu.found", "0");
      return 1;
    }
    Emit("menu.found", "1");
    return 0;
  }
  if (command == "keys" || command == "button-keys") {
    // Key presses into the product's thread: at the status window, as the open menu's loop
    // takes them, or at its OK button, which has the focus while the window is up.
    HWND target = command == "keys" ? status : ::GetDlgItem(status, IDC_HIDE);
    for (int i = 3; i < argc; ++i) {
      const std::string key = argv[i];
      const WPARAM code = key == "down" ? VK_DOWN : key == "return" ? VK_RETURN : VK_ESCAPE;
      ::PostMessageW(target, WM_KEYDOWN, code, 0x00000001);
      ::PostMessageW(target, WM_KEYUP, code, 0xC0000001);
      // One key at a time, as a user presses them: the menu closes on Return before a key
      // after it arrives.
      if (!HandledEarlierInput(status)) {
        Emit("handled", "0");
        return 1;
      }
    }
    Emit("handled", "1");
    return 0;
  }
  if (command == "show-control" && argc >= 4) {
    // Shows a lamp or the mark as the refresh would (no device can be attached here), to see
    // them drawn over the picture.
    ::ShowWindow(::GetDlgItem(status, std::atoi(argv[3])), SW_SHOW);
    return Handled(status);
  }
  if (command == "tray-exists") {
    Emit("tray", TrayIconExists(status) ? "1" : "0");
    return 0;
  }
  if (command == "tray-delete") {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = status;
    data.uID = 0;
    Emit("deleted", ::Shell_NotifyIconW(NIM_DELETE, &data) ? "1" : "0");
    return 0;
  }
  if (command == "exit-request") {
    // As the installers post it (cmake/PackageNsisProduct.cmake): the mutex name and "_Exit".
    const UINT message = ::RegisterWindowMessageW((Wide(profile.mutexName) + L"_Exit").c_str());
    ::PostMessageW(HWND_BROADCAST, message, 0, 0);
    return Handled(status);
  }
  if (command == "end-session") {
    // The system asks every top-level window, tells it the session ends, and may end the
    // process as soon as the window has handled WM_ENDSESSION: no teardown runs after it.
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(status, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000,
                          &answer);
    Emit("query", answer != 0 ? "1" : "0");
    ::SendMessageTimeoutW(status, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000,
                          nullptr);
  }
  if (command == "terminate" || command == "end-session") {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(status, &pid);
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return 1;
    ::TerminateProcess(process, 9);
    ::WaitForSingleObject(process, 5000);
    ::CloseHandle(process);
    Emit("terminated", "1");
    return 0;
  }

  // The About box: a dialog owned by the status window.
  auto findAbout = [&]() -> HWND {
    for (HWND window : TopLevelWindows()) {
      // The About box has an OK button; the exit confirmation has Yes and No.
      if (ClassOf(window) == L"#32770" && ::GetWindow(window, GW_OWNER) == status &&
          ::GetDlgItem(window, IDOK) != nullptr) {
        return window;
      }
    }
    return nullptr;
  };
  if (command == "about" || command == "about-escape" || command == "about-ok") {
    HWND about = findAbout();
    if (about == nullptr) {
      Emit("about.found", "0");
      return 1;
    }
    if (command == "about") {
      EmitWindow("about", about);
      Emit("status.enabled", ::IsWindowEnabled(status) ? "1" : "0");
      EmitControls(about);
    } else if (command == "about-escape") {
      // A real key press as the dialog manager sees it: at the focused control.
      HWND focus = ::GetDlgItem(about, IDOK);
      ::PostMessageW(focus, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
      ::PostMessageW(focus, WM_KEYUP, VK_ESCAPE, 0xC0010001);
    } else {
      ::PostMessageW(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(::GetDlgItem(about, IDOK)));
    }
    return command == "about" ? 0 : Handled(status);
  }

  // The exit confirmation: a message box captioned with the display name.
  if (command == "prompt" || command == "answer") {
    // The message box's text is the static control with id 0xFFFF.
    HWND box = FindDialog(Wide(profile.displayName), 0xFFFF);
    if (box == nullptr) {
      Emit("prompt.found", "0");
      return 1;
    }
    if (command == "prompt") {
      EmitWindow("prompt", box);
      // The message text is the static control with id 0xFFFF.
      Emit("prompt.text", Utf8(WindowText(::GetDlgItem(box, 0xFFFF)).c_str()));
      // The default button is the one the dialog manager gave the default push style.
      std::string defaultButton = "none";
      for (int id : {IDYES, IDNO}) {
        HWND button = ::GetDlgItem(box, id);
        if (button == nullptr) continue;
        const LONG type = ::GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK;
        if (type == BS_DEFPUSHBUTTON) defaultButton = id == IDYES ? "yes" : "no";
      }
      Emit("prompt.default", defaultButton);
      Emit("prompt.yes", ::GetDlgItem(box, IDYES) != nullptr ? "1" : "0");
      Emit("prompt.no", ::GetDlgItem(box, IDNO) != nullptr ? "1" : "0");
      return 0;
    }
    if (argc < 4) return Usage();
    const int id = std::strcmp(argv[3], "yes") == 0 ? IDYES : IDNO;
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(box, id)));
    return Handled(status);
  }
  return Usage();
}
