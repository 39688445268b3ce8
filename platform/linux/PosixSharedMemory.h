#pragma once

// Placeholder until the real adapter lands.
#include "platform/SharedMemory.h"

class PosixSharedMemory : public SharedMemory {
 public:
  SystemHandle CreateMapping(const char*, std::uint32_t) override { return kNullHandle; }
  std::uint8_t* MapView(SystemHandle) override { return nullptr; }
  void UnmapView(std::uint8_t*) override {}
  void CloseMapping(SystemHandle) override {}
};
