#include "platform/win32/Win32System.h"

#include <windows.h>
#include <process.h>

#include <new>
#include <string>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts pass to the wide API as they are");

std::uint32_t Win32Clock::TickCount() { return GetTickCount(); }

namespace {

struct ThreadStart {
  ThreadStarter::Entry entry;
  void* param;
};

unsigned __stdcall RunThread(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.entry(start.param);
  return 0;
}

}  // namespace

bool Win32ThreadStarter::Start(Entry entry, void* param) {
  auto* start = new (std::nothrow) ThreadStart{entry, param};
  if (start == nullptr) return false;
  const std::uintptr_t handle = _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
  if (handle == 0) {
    delete start;
    return false;
  }
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}

void Win32DebugOutput::Write(std::u16string_view text) {
  // The call needs a terminated string; the view may not be one.
  const std::u16string terminated(text);
  OutputDebugStringW(reinterpret_cast<const wchar_t*>(terminated.c_str()));
}

std::u16string Win32ProcessInfo::ModulePath() {
  wchar_t buffer[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, buffer, MAX_PATH) == 0) return {};
  // A cut path fills the buffer, terminated or not depending on the system: keep the units up
  // to the terminator, or all 260 when there is none.
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), wcsnlen(buffer, MAX_PATH));
}

InstanceLock::Claim MutexInstanceLock::ClaimName(const char16_t* name) {
  const HANDLE mutex = CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(name));
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return Claim::kAlreadyClaimed;
  if (mutex == nullptr) return Claim::kFailed;
  // Not closed and not kept: the claim lasts as long as the process.
  return Claim::kClaimed;
}
