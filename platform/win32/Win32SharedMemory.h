#pragma once

#include "platform/SharedMemory.h"

// Named file mappings backed by the paging file. A mapping handle is the system's HANDLE and
// a view is the address MapViewOfFile gives.
class Win32SharedMemory : public SharedMemory {
 public:
  // CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name): opens
  // the object when it exists already; kNullHandle on failure.
  SystemHandle CreateMapping(const char* name, std::uint32_t size) override;
  // MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0).
  std::uint8_t* MapView(SystemHandle mapping) override;
  // UnmapViewOfFile.
  void UnmapView(std::uint8_t* view) override;
  // CloseHandle.
  void CloseMapping(SystemHandle mapping) override;
  // 32-bit stores into the view, in order (bytes 0..3, then 4..7).
  void Store(SystemHandle mapping, std::uint8_t* view, const std::uint8_t* bytes,
             std::uint32_t size) override;
  // kWhole: nothing can change the object behind the program's back.
  Standing Check(SystemHandle mapping, std::uint32_t size) override;
};
