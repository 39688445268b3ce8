#pragma once

#include <cstdint>

#include "platform/Handles.h"

// Named shared-memory objects that other programs open by name.
// Called on the reader worker (create, map, store, check) and on the user-interface thread
// (check, store, unmap, close), never at the same time for one object (the caller serialises).
// No call waits for long.
class SharedMemory {
 public:
  // What Check found.
  enum class Standing {
    kWhole,    // the object is as it was made
    kResized,  // its length had been changed and is `size` again; its contents are to be stored
    kLost,     // its name no longer leads to it: the caller closes it and creates it again
  };

  virtual ~SharedMemory() = default;
  // Creates the named object of `size` bytes, or opens it when it exists already.
  // Windows: CreateFileMappingA(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, 0, size, name), with
  // security that admits only this user's processes; an existing object that another user made
  // is refused.
  // Linux: the file `name` in the user's private runtime folder, one per login, mode 0600;
  // a file that is not this user's own plain file is refused, and a leftover one of another
  // mode or size is set to 0600 and `size` bytes. A runtime folder that this object made a
  // block in before and that has gone since is made again.
  // Returns kNullHandle on failure.
  virtual SystemHandle CreateMapping(const char* name, std::uint32_t size) = 0;
  // Maps the whole object for reading and writing; nullptr on failure.
  virtual std::uint8_t* MapView(SystemHandle mapping) = 0;
  virtual void UnmapView(std::uint8_t* view) = 0;
  virtual void CloseMapping(SystemHandle mapping) = 0;
  // Makes `bytes` (`size` of them) the object's whole contents; `view` is MapView's for
  // `mapping`. A reader sees each byte whole, the old value or the new. Never fails in a way
  // the caller can mend; nothing is allocated.
  // Windows: 32-bit stores into the view. Linux: one pwrite of all the bytes, never a store
  // through the view: another program of the user may truncate the file, and a store into a
  // truncated file's mapping raises SIGBUS, where the write sets its length right again.
  virtual void Store(SystemHandle mapping, std::uint8_t* view, const std::uint8_t* bytes,
                     std::uint32_t size) = 0;
  // Whether the object of `mapping` is still what its name leads to, `size` bytes long.
  // Linux: another program of the user may truncate, replace or delete the file, or remove its
  // folder; kResized and kLost each write one line to the adapter's log. Windows: always
  // kWhole (a named object lives while a handle to it is held, and its size is fixed).
  virtual Standing Check(SystemHandle mapping, std::uint32_t size) = 0;
};
