#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/SharedMemory.h"

// Named shared memory over POSIX shm objects: the name N becomes the object "/N" (on Linux
// the file /dev/shm/N), created with mode 0600.
//
// Two rules that named objects of a Windows session need not state:
//  - /dev/shm is shared by every user, so an object that already exists under the name but
//    belongs to another user (or is not a plain shm object) is refused: CreateMapping fails
//    for it, and it is never read or written.
//  - An existing object smaller than the size asked for is grown to that size (never shrunk)
//    before it can be mapped; a store past the end of the object would raise SIGBUS.
//
// A mapping handle is the object's file descriptor plus one, so that descriptor 0 never
// reads as kNullHandle. Views are whole-object mappings; their lengths are kept here for
// UnmapView.
class PosixSharedMemory : public SharedMemory {
 public:
  SystemHandle CreateMapping(const char* name, std::uint32_t size) override;
  std::uint8_t* MapView(SystemHandle mapping) override;
  void UnmapView(std::uint8_t* view) override;
  void CloseMapping(SystemHandle mapping) override;

 private:
  std::mutex lock_;
  std::map<std::uint8_t*, std::size_t> viewLengths_;
};
