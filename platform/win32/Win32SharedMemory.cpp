/*
 * Each operation is one system call with the handle cast to or from SystemHandle: create the
 * mapping, then view it. View and handle are released separately.
 */
#include "platform/win32/Win32SharedMemory.h"

#include <windows.h>

namespace {

HANDLE ToHandle(SystemHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

SystemHandle Win32SharedMemory::CreateMapping(const char* name, std::uint32_t size) {
  const HANDLE mapping =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
  return reinterpret_cast<SystemHandle>(mapping);
}

std::uint8_t* Win32SharedMemory::MapView(SystemHandle mapping) {
  // Offset and length 0 map the whole object; null means failure.
  return static_cast<std::uint8_t*>(MapViewOfFile(ToHandle(mapping), FILE_MAP_ALL_ACCESS, 0, 0, 0));
}

void Win32SharedMemory::UnmapView(std::uint8_t* view) { UnmapViewOfFile(view); }

void Win32SharedMemory::CloseMapping(SystemHandle mapping) { CloseHandle(ToHandle(mapping)); }
