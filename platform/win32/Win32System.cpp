#include "platform/win32/Win32System.h"

#include <windows.h>
#include <process.h>

#include <new>
#include <string>

#include "platform/win32/Win32ObjectSecurity.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts pass to the wide API as they are");

std::uint32_t Win32Clock::TickCount() { return GetTickCount(); }

namespace {

// The names of the program's objects are ASCII; the log line needs them as text.
std::string AsciiName(const char16_t* name) {
  std::string out;
  for (; *name != 0; ++name) out += *name < 0x80 ? static_cast<char>(*name) : '?';
  return out;
}

struct ThreadStart {
  Threads::Entry entry;
  void* param;
};

unsigned __stdcall RunThread(void* raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.entry(start.param);
  return 0;
}

class HandleThread final : public Threads::Thread {
 public:
  explicit HandleThread(HANDLE thread) : m_thread(thread) {}
  ~HandleThread() override { CloseHandle(m_thread); }
  HandleThread(const HandleThread&) = delete;
  HandleThread& operator=(const HandleThread&) = delete;
  void Join() override { WaitForSingleObject(m_thread, INFINITE); }

 private:
  HANDLE m_thread;
};

class EventSignal final : public Threads::Signal {
 public:
  EventSignal() : m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~EventSignal() override {
    if (m_event != nullptr) CloseHandle(m_event);
  }
  EventSignal(const EventSignal&) = delete;
  EventSignal& operator=(const EventSignal&) = delete;
  void Raise() override { SetEvent(m_event); }
  bool Wait(std::uint32_t ms) override {
    // Without an event (none could be made) the wait is a plain pause.
    if (m_event == nullptr) {
      Sleep(ms);
      return false;
    }
    return WaitForSingleObject(m_event, ms) == WAIT_OBJECT_0;
  }

 private:
  HANDLE m_event;
};

}  // namespace

std::unique_ptr<Threads::Thread> Win32Threads::Start(Entry entry, void* param) {
  auto* start = new (std::nothrow) ThreadStart{entry, param};
  if (start == nullptr) return nullptr;
  const std::uintptr_t handle = _beginthreadex(nullptr, 0, RunThread, start, 0, nullptr);
  if (handle == 0) {
    delete start;
    return nullptr;
  }
  return std::make_unique<HandleThread>(reinterpret_cast<HANDLE>(handle));
}

std::unique_ptr<Threads::Signal> Win32Threads::MakeSignal() {
  return std::make_unique<EventSignal>();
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
  UserObjectSecurity security;
  const HANDLE mutex =
      CreateMutexW(security.Attributes(), TRUE, reinterpret_cast<const wchar_t*>(name));
  const DWORD error = GetLastError();
  const auto fail = [&](const std::string& why) {
    if (m_log != nullptr) {
      std::string line = "the single-instance lock cannot be taken: " + AsciiName(name) + " " +
                         why + ". This copy runs anyway, so a second copy may start as well\n";
      m_log->Write(std::u16string(line.begin(), line.end()));
    }
    return Claim::kFailed;
  };
  if (mutex == nullptr) {
    return error == ERROR_ACCESS_DENIED ? fail("exists, and this user may not open it")
                                        : Claim::kFailed;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    if (security.MadeByThisUser(mutex)) return Claim::kAlreadyClaimed;
    const std::string owner = UserObjectSecurity::OwnerText(mutex);
    CloseHandle(mutex);
    return fail("was made first by another user (" + owner + ")");
  }
  // Not closed and not kept: the claim lasts as long as the process.
  return Claim::kClaimed;
}
