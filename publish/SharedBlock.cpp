#include "publish/SharedBlock.h"

#include <cstring>

#include "app/AppContext.h"
#include "platform/ErrorBox.h"
#include "platform/SharedMemory.h"

namespace {

static_assert(sizeof(SharedBlockState::bytes) == kSharedBlockSize);

// With the lock held and the block mapped: the block's whole contents, stored again.
void Publish(SharedBlockState& block) {
  block.memory->Store(block.mapping, block.view, block.bytes, kSharedBlockSize);
}

void Release(SharedBlockState& block, SharedMemory& memory) {
  if (block.view != nullptr) memory.UnmapView(block.view);
  block.view = nullptr;
  if (block.mapping != kNullHandle) memory.CloseMapping(block.mapping);
  block.mapping = kNullHandle;
}

// With the lock held: false once the teardown has run. Else a mapped block that another
// program cut or lengthened is written whole again, and one whose name leads elsewhere now is
// released, to be made again.
bool CheckOpen(SharedBlockState& block, SharedMemory& memory) {
  if (block.closed) return false;
  if (block.view == nullptr) return true;
  switch (memory.Check(block.mapping, kSharedBlockSize)) {
    case SharedMemory::Standing::kWhole:
      break;
    case SharedMemory::Standing::kResized:
      Publish(block);
      break;
    case SharedMemory::Standing::kLost:
      Release(block, memory);
      block.lost = true;
      break;
  }
  return true;
}

// With the lock held and nothing mapped: creates and maps the block. Null when it is mapped,
// else the text of the failure's box; a failed view leaves the mapping open.
const char16_t* Map(SharedBlockState& block, SharedMemory& memory, const char* name) {
  block.mapping = memory.CreateMapping(name, kSharedBlockSize);
  if (block.mapping == kNullHandle) return kCreateMappingFailedText;
  block.view = memory.MapView(block.mapping);
  if (block.view == nullptr) return kMapViewFailedText;
  block.memory = &memory;
  block.lost = false;
  return nullptr;
}

const char* BlockName(const AppContext& ctx) {
  return ProfileOf(ctx.state.variant).sharedMemoryName;
}

}  // namespace

bool PrepareSharedBlock(AppContext& ctx) {
  SharedBlockState& block = ctx.state.sharedBlock;
  SharedMemory& memory = *ctx.services.sharedMemory;
  std::unique_lock guard(block.lock);
  if (!CheckOpen(block, memory)) return false;
  if (block.view == nullptr) {
    if (const char16_t* failure = Map(block, memory, BlockName(ctx)); failure != nullptr) {
      // The box comes first and a failed view's mapping is closed after it, but the box waits
      // for the user, so it is shown without the lock; a teardown meanwhile closes the
      // mapping itself, and then there is nothing left to close here.
      guard.unlock();
      ctx.services.errorBox->Show(kSharedMemoryErrorCaption, failure);
      guard.lock();
      if (block.mapping != kNullHandle) {
        memory.CloseMapping(block.mapping);
        block.mapping = kNullHandle;
      }
      return false;
    }
  }
  std::memset(block.bytes, 0xFF, sizeof block.bytes);
  Publish(block);
  block.bytes[0] = 0;
  Publish(block);
  block.bytes[1] = 0;
  Publish(block);
  return true;
}

bool MendSharedBlock(AppContext& ctx) {
  SharedBlockState& block = ctx.state.sharedBlock;
  SharedMemory& memory = *ctx.services.sharedMemory;
  std::lock_guard guard(block.lock);
  if (!CheckOpen(block, memory)) return false;
  if (block.view == nullptr && block.lost) {
    // No box here: the adapter's log says why the block cannot be made, and the next worker
    // start tries again with its box.
    if (Map(block, memory, BlockName(ctx)) != nullptr) {
      Release(block, memory);
      return false;
    }
    Publish(block);
  }
  return block.view != nullptr;
}

void CloseSharedBlock(SharedBlockState& block, SharedMemory& memory) {
  std::lock_guard guard(block.lock);
  block.closed = true;
  if (block.view != nullptr) {
    std::memset(block.bytes, 0, sizeof block.bytes);
    Publish(block);
  }
  Release(block, memory);
}

bool WriteConnectedByte(SharedBlockState& block, std::uint8_t value) {
  std::lock_guard guard(block.lock);
  if (block.view == nullptr) return false;
  block.bytes[0] = value;
  Publish(block);
  return true;
}

bool WriteSwitchByte(SharedBlockState& block, std::uint8_t bits) {
  std::lock_guard guard(block.lock);
  if (block.view == nullptr) return false;
  block.bytes[1] = bits;
  Publish(block);
  return true;
}
