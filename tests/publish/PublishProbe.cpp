// publish-probe: drives the shared block and the companion notifier through the real Win32
// adapters, one stage at a time, for the native end-to-end tests that run it under Wine.
//
//   publish-probe run <dravmino|korvelanix> <gate-folder> [--watch-box] <step>...
//     steps: prepare | connected=<0|1> | report=<hex byte> | close | claim
//     (claim: the product's single-instance mutex, result claimed, already or failed)
//     After step i it prints "step <i> <step> -> <result>" and, unless it was the last step,
//     waits for the file go<i> in the gate folder. report= does what the reader does with a
//     report: block byte 1, the companion (Dravmino), then the stored switch byte.
//     --watch-box: a second thread finds each shared-memory error box, prints
//     "box caption=<caption> text=<text>" and presses its OK button.
//   publish-probe hold-mutex <name> <gate-folder> [<security descriptor>]
//   publish-probe hold-mapping <name> <gate-folder> [<security descriptor>]
//     Create a named mutex (or an 8-byte mapping filled with 0xAA) first, print "holding",
//     and keep it until the file "release" appears in the gate folder. Made with the security
//     descriptor given as SDDL text (O:SYD:(A;;GA;;;WD): another owner, open to everyone), or
//     without one as Windows makes it for a program of this user: owned by the user (Wine
//     gives an object made with the default security no owner at all).
//   publish-probe show-security <mutex|mapping> <name>
//     Opens the object and prints "user=<this process's user>" and "sddl=<owner and DACL>".
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/AppContext.h"
#include "platform/InstanceLock.h"
#include "platform/win32/Win32ObjectSecurity.h"
#include "publish/CompanionNotifier.h"
#include "publish/SharedBlock.h"

namespace {

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Utf8(const wchar_t* text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes - 1 : 0, '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  return out;
}

bool WaitForFile(const std::string& folder, const std::string& name) {
  const std::string path = folder + "\\" + name;
  for (int i = 0; i < 3000; ++i) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(20);
  }
  return false;
}

// Finds shared-memory error boxes of this process, reports them and presses OK.
void WatchBoxes(std::atomic<bool>& stop) {
  const wchar_t* caption = reinterpret_cast<const wchar_t*>(kSharedMemoryErrorCaption);
  while (!stop.load()) {
    HWND box = FindWindowW(L"#32770", caption);
    DWORD owner = 0;
    if (box != nullptr) GetWindowThreadProcessId(box, &owner);
    if (box != nullptr && owner == GetCurrentProcessId() && IsWindowVisible(box)) {
      wchar_t title[128] = {};
      wchar_t text[256] = {};
      GetWindowTextW(box, title, 128);
      GetDlgItemTextW(box, 0xFFFF, text, 256);  // the message box's text control
      Print("box caption=" + Utf8(title) + " text=" + Utf8(text));
      SendMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      while (IsWindow(box) && !stop.load()) Sleep(10);
    }
    Sleep(20);
  }
}

int Run(int argc, char** argv) {
  if (argc < 5) return 2;
  RuntimeState state;
  state.variant =
      std::strcmp(argv[2], "dravmino") == 0 ? ProductVariant::Dravmino : ProductVariant::Korvelanix;
  state.displayName = ProfileOf(state.variant).displayName;
  AppContext ctx{state, SystemServices()};
  const std::string gates = argv[3];
  int first = 4;
  std::atomic<bool> stopWatch{false};
  std::thread watcher;
  if (std::strcmp(argv[first], "--watch-box") == 0) {
    watcher = std::thread(WatchBoxes, std::ref(stopWatch));
    ++first;
  }

  for (int i = first; i < argc; ++i) {
    const std::string step = argv[i];
    bool result = false;
    std::string claim;
    if (step == "claim") {
      switch (ctx.services.instanceLock->ClaimName(ProfileOf(state.variant).mutexName)) {
        case InstanceLock::Claim::kClaimed:
          claim = "claimed";
          break;
        case InstanceLock::Claim::kAlreadyClaimed:
          claim = "already";
          break;
        case InstanceLock::Claim::kFailed:
          claim = "failed";
          break;
      }
    } else if (step == "prepare") {
      result = PrepareSharedBlock(ctx);
    } else if (step.rfind("connected=", 0) == 0) {
      result = WriteConnectedByte(state.sharedBlock, step.back() == '1' ? 1 : 0);
    } else if (step.rfind("report=", 0) == 0) {
      const auto bits = static_cast<std::uint8_t>(std::strtoul(step.c_str() + 7, nullptr, 16));
      result = WriteSwitchByte(state.sharedBlock, bits);
      const VariantProfile& profile = ProfileOf(state.variant);
      if (result && profile.notifiesCompanion) {
        CompanionNotifier(*ctx.services.companion, profile.companionWindowClass,
                          PublishSwitches(state.switchBits.load(), bits));
      }
      if (result) state.switchBits.store(bits);
    } else if (step == "close") {
      CloseSharedBlock(state.sharedBlock, *ctx.services.sharedMemory);
      result = true;
    } else {
      Print("unknown step " + step);
      return 2;
    }
    const int index = i - first;
    Print("step " + std::to_string(index) + " " + step + " -> " +
          (!claim.empty() ? claim
           : result       ? "1"
                          : "0"));
    if (i + 1 < argc && !WaitForFile(gates, "go" + std::to_string(index))) return 3;
  }
  stopWatch = true;
  if (watcher.joinable()) watcher.join();
  Print("end");
  return 0;
}

int Hold(bool mapping, const char* name, const std::string& gates, const char* sddl) {
  UserObjectSecurity ours;
  SECURITY_ATTRIBUTES given{sizeof(given), nullptr, FALSE};
  if (sddl != nullptr && !ConvertStringSecurityDescriptorToSecurityDescriptorA(
                             sddl, SDDL_REVISION_1, &given.lpSecurityDescriptor, nullptr)) {
    return 2;
  }
  SECURITY_ATTRIBUTES* security = sddl != nullptr ? &given : ours.Attributes();
  HANDLE object = nullptr;
  unsigned char* view = nullptr;
  if (mapping) {
    object = CreateFileMappingA(INVALID_HANDLE_VALUE, security, PAGE_READWRITE, 0, 8, name);
    if (object != nullptr) {
      view = static_cast<unsigned char*>(MapViewOfFile(object, FILE_MAP_ALL_ACCESS, 0, 0, 8));
    }
    if (view == nullptr) return 1;
    std::memset(view, 0xAA, 8);
  } else {
    object = CreateMutexA(security, FALSE, name);
    if (object == nullptr) return 1;
  }
  Print("holding");
  const bool released = WaitForFile(gates, "release");
  if (view != nullptr) {
    char line[64];
    std::snprintf(line, sizeof line, "held %02X %02X %02X %02X %02X %02X %02X %02X", view[0],
                  view[1], view[2], view[3], view[4], view[5], view[6], view[7]);
    Print(line);
    UnmapViewOfFile(view);
  }
  CloseHandle(object);
  LocalFree(given.lpSecurityDescriptor);
  return released ? 0 : 3;
}

int ShowSecurity(bool mapping, const char* name) {
  const HANDLE object =
      mapping ? OpenFileMappingA(READ_CONTROL, FALSE, name) : OpenMutexA(READ_CONTROL, FALSE, name);
  if (object == nullptr) return 1;
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  BYTE user[256] = {};
  DWORD size = 0;
  LPSTR userText = nullptr;
  if (GetTokenInformation(token, TokenUser, user, sizeof(user), &size)) {
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &userText);
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  LPSTR text = nullptr;
  const SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, parts, nullptr, nullptr, nullptr, nullptr,
                      &descriptor) == ERROR_SUCCESS) {
    ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, parts, &text,
                                                         nullptr);
  }
  Print(std::string("user=") + (userText != nullptr ? userText : ""));
  Print(std::string("sddl=") + (text != nullptr ? text : ""));
  LocalFree(text);
  LocalFree(descriptor);
  LocalFree(userText);
  CloseHandle(token);
  CloseHandle(object);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return Run(argc, argv);
  const bool hold = argc == 4 || argc == 5;
  const char* sddl = argc == 5 ? argv[4] : nullptr;
  if (hold && std::strcmp(argv[1], "hold-mutex") == 0) return Hold(false, argv[2], argv[3], sddl);
  if (hold && std::strcmp(argv[1], "hold-mapping") == 0) return Hold(true, argv[2], argv[3], sddl);
  if (argc == 4 && std::strcmp(argv[1], "show-security") == 0) {
    return ShowSecurity(std::strcmp(argv[2], "mapping") == 0, argv[3]);
  }
  std::fprintf(stderr, "usage: see the head of PublishProbe.cpp\n");
  return 2;
}
