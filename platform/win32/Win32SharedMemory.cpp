/*
 * Creates, maps and fills a named block of memory that other processes read. CreateMapping returns
 * a handle only for an object it made itself or one this user owns; MapView turns that handle into
 * the address that Store writes to. View and handle are released by separate calls, both left to
 * the caller.
 */
#include "platform/win32/Win32SharedMemory.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/win32/Win32ObjectSecurity.h"

namespace {

HANDLE ToHandle(SystemHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

SystemHandle Win32SharedMemory::CreateMapping(const char* name, std::uint32_t size) {
  UserObjectSecurity security;
  const HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, security.Attributes(),
                                            PAGE_READWRITE, 0, size, name);
  // Read at once, since any later system call may overwrite it. It matters on success too:
  // ERROR_ALREADY_EXISTS is the only sign that an existing object was opened.
  const DWORD error = GetLastError();
  const auto fail = [&](const std::string& why) {
    if (m_log != nullptr) {
      const std::string line =
          "the shared switch-state block cannot be made: " + std::string(name) + " " + why + "\n";
      m_log->Write(std::u16string(line.begin(), line.end()));
    }
    return kNullHandle;
  };
  if (mapping == nullptr) {
    return error == ERROR_ACCESS_DENIED ? fail("exists, and this user may not open it")
                                        : kNullHandle;
  }
  // For an existing object the system ignores the security passed in, so its owner has to be
  // checked here.
  if (error == ERROR_ALREADY_EXISTS && !security.MadeByThisUser(mapping)) {
    // The owner is read through the handle, so this comes before CloseHandle.
    const std::string owner = UserObjectSecurity::OwnerText(mapping);
    CloseHandle(mapping);
    return fail("was made first by another user (" + owner + ")");
  }
  return reinterpret_cast<SystemHandle>(mapping);
}

std::uint8_t* Win32SharedMemory::MapView(SystemHandle mapping) {
  return static_cast<std::uint8_t*>(MapViewOfFile(ToHandle(mapping), FILE_MAP_ALL_ACCESS, 0, 0, 0));
}

void Win32SharedMemory::UnmapView(std::uint8_t* view) { UnmapViewOfFile(view); }

void Win32SharedMemory::CloseMapping(SystemHandle mapping) { CloseHandle(ToHandle(mapping)); }

void Win32SharedMemory::Store(SystemHandle, std::uint8_t* view, const std::uint8_t* bytes,
                              std::uint32_t size) {
  // Other processes read the view at any time: every store is one whole, untorn store.
  std::uint32_t at = 0;
  // With size 10, words go to offsets 0 and 4, then single bytes to 8 and 9. Only each store is
  // whole: a reader may still see new and old words side by side. The atomic access needs view
  // aligned to 4 bytes, which the start of a mapped view is; bytes may have any alignment, hence
  // the memcpy.
  for (; at + 4 <= size; at += 4) {
    std::uint32_t word;
    std::memcpy(&word, bytes + at, 4);
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(view + at))
        .store(word, std::memory_order_relaxed);
  }
  for (; at < size; ++at) {
    std::atomic_ref<std::uint8_t>(view[at]).store(bytes[at], std::memory_order_relaxed);
  }
}

SharedMemory::Standing Win32SharedMemory::Check(SystemHandle, std::uint32_t) {
  return Standing::kWhole;
}
