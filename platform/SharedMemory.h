#pragma once

#include <cstdint>

#include "platform/Handles.h"

// Named shared-memory objects that other programs open by name.
// Called on the reader worker (create, map) and on the user-interface thread (unmap, close),
// never at the same time for one object (the caller serialises). No call waits for long.
class SharedMemory {
 public:
  virtual ~SharedMemory() = default;
  // Creates the named object of `size` bytes, or opens it when it exists already.
  // Windows: CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name).
  // Linux: the file `name` in the user's private runtime folder, one per login, mode 0600;
  // a file that is not this user's own plain file is refused, and a leftover one of another
  // mode or size is set to 0600 and `size` bytes.
  // Returns kNullHandle on failure.
  virtual SystemHandle CreateMapping(const char* name, std::uint32_t size) = 0;
  // Maps the whole object for reading and writing; nullptr on failure.
  virtual std::uint8_t* MapView(SystemHandle mapping) = 0;
  virtual void UnmapView(std::uint8_t* view) = 0;
  virtual void CloseMapping(SystemHandle mapping) = 0;
};
