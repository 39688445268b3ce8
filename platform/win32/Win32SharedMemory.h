#pragma once

#include "platform/DebugOutput.h"
#include "platform/SharedMemory.h"

// Named file mappings backed by the paging file. A mapping handle is the system's HANDLE and
// a view is the address MapViewOfFile gives.
//
// The mapping admits only this user's processes and the system (UserObjectSecurity): the
// user's readers open it for reading as before. An object of that name that another user made
// first, or that this user may not open, is not used: nothing is published into an object that
// someone else controls. CreateMapping then gives kNullHandle (the caller shows its error
// box) and writes one line to `log` (when given) that says why.
class Win32SharedMemory : public SharedMemory {
 public:
  explicit Win32SharedMemory(DebugOutput* log = nullptr) : m_log(log) {}
  // CreateFileMappingA(INVALID_HANDLE_VALUE, this user's security, PAGE_READWRITE, 0, size,
  // name): opens the object when it exists already and this user made it; kNullHandle on
  // failure.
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

 private:
  DebugOutput* m_log;
};
