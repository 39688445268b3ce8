#pragma once

#include <cstdint>
#include <mutex>

#include "platform/Handles.h"

class SharedMemory;

// Process-side state of the shared switch-state block.
//
// The reader worker writes the block while the user-interface thread may tear it down, or mend
// it after another program changed it; a worker blocked in a read is never stopped. One lock
// covers the view and every write through it, so no byte is ever written through a released
// view: each writer takes the lock, skips its write when `view` is null, and the teardown
// zeroes, unmaps and nulls the view under the same lock. The lock is held only for a write of
// the 8 bytes, or for the few system calls of a check.
struct SharedBlockState {
  std::mutex lock;
  SystemHandle mapping = kNullHandle;  // the named object's handle; kNullHandle: none
  std::uint8_t* view = nullptr;        // the mapped 8 bytes; nullptr: not mapped
  SharedMemory* memory = nullptr;      // what made `mapping`, and stores into it
  // What the block holds, as last written: each write stores all of it again, and a block
  // made anew gets it.
  std::uint8_t bytes[8] = {};
  // Set by the teardown: a worker that was started just before it maps nothing again.
  bool closed = false;
  // The mapped block was found gone and could not be made again yet: a later mend tries.
  bool lost = false;
};
