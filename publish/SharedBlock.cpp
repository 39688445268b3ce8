#include "publish/SharedBlock.h"

#include <atomic>

#include "app/AppContext.h"
#include "platform/ErrorBox.h"
#include "platform/SharedMemory.h"

namespace {

// Other processes read the view at any time: every store is one whole, untorn store.
void Store32(std::uint8_t* at, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at))
      .store(value, std::memory_order_relaxed);
}

void Store8(std::uint8_t* at, std::uint8_t value) {
  std::atomic_ref<std::uint8_t>(*at).store(value, std::memory_order_relaxed);
}

}  // namespace

bool PrepareSharedBlock(AppContext& ctx) {
  SharedBlockState& block = ctx.state.sharedBlock;
  SharedMemory& memory = *ctx.services.sharedMemory;
  std::unique_lock guard(block.lock);
  if (block.closed) return false;
  if (block.view == nullptr) {
    block.mapping =
        memory.CreateMapping(ProfileOf(ctx.state.variant).sharedMemoryName, kSharedBlockSize);
    if (block.mapping == kNullHandle) {
      guard.unlock();
      ctx.services.errorBox->Show(kSharedMemoryErrorCaption, kCreateMappingFailedText);
      return false;
    }
    std::uint8_t* view = memory.MapView(block.mapping);
    if (view == nullptr) {
      // The box comes first and the mapping is closed after it, but the box waits for the
      // user, so it is shown without the lock; a teardown meanwhile closes the mapping
      // itself, and then there is nothing left to close here.
      guard.unlock();
      ctx.services.errorBox->Show(kSharedMemoryErrorCaption, kMapViewFailedText);
      guard.lock();
      if (block.mapping != kNullHandle) {
        memory.CloseMapping(block.mapping);
        block.mapping = kNullHandle;
      }
      return false;
    }
    block.view = view;
  }
  Store32(block.view, 0xFFFFFFFFu);
  Store32(block.view + 4, 0xFFFFFFFFu);
  Store8(block.view, 0);
  Store8(block.view + 1, 0);
  return true;
}

void CloseSharedBlock(SharedBlockState& block, SharedMemory& memory) {
  std::lock_guard guard(block.lock);
  block.closed = true;
  if (block.view != nullptr) {
    Store32(block.view, 0);
    Store32(block.view + 4, 0);
    memory.UnmapView(block.view);
    block.view = nullptr;
  }
  if (block.mapping != kNullHandle) {
    memory.CloseMapping(block.mapping);
    block.mapping = kNullHandle;
  }
}

bool WriteConnectedByte(SharedBlockState& block, std::uint8_t value) {
  std::lock_guard guard(block.lock);
  if (block.view == nullptr) return false;
  Store8(block.view, value);
  return true;
}

bool WriteSwitchByte(SharedBlockState& block, std::uint8_t bits) {
  std::lock_guard guard(block.lock);
  if (block.view == nullptr) return false;
  Store8(block.view + 1, bits);
  return true;
}
