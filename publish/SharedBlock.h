#pragma once

#include <cstdint>

#include "app/Resources.h"

class SharedMemory;
struct AppContext;
struct SharedBlockState;

// The 8-byte named block that other programs read:
//   byte 0  connected   1 while the device is open and read, else 0
//   byte 1  switchBits  the last report's switch byte
//   bytes 2..7          reserved, 0xFF while the program runs
// After PrepareSharedBlock it reads 00 00 FF FF FF FF FF FF; after CloseSharedBlock all zero.
inline constexpr std::uint32_t kSharedBlockSize = 8;

inline constexpr const char16_t* kSharedMemoryErrorCaption =
    KSW_U16(KSW_TEXT_SHARED_MEMORY_CAPTION);
inline constexpr const char16_t* kCreateMappingFailedText = KSW_U16(KSW_TEXT_CREATE_MAPPING_FAILED);
inline constexpr const char16_t* kMapViewFailedText = KSW_U16(KSW_TEXT_MAP_VIEW_FAILED);

// Reader worker, at each start: maps the variant's block if it is not mapped yet (showing an
// error box on failure, which holds the worker until dismissed) and initialises it. A mapped
// block is checked first (as MendSharedBlock does), so one that another program deleted is
// made again here. True when the block is mapped afterwards. Does nothing once
// CloseSharedBlock has run.
bool PrepareSharedBlock(AppContext& ctx);

// Any thread, when the block may have been changed behind the program's back (the Linux
// program's watch on its file, at once): a block cut or lengthened is written whole again;
// one deleted or replaced, or whose folder went, is made again and given its current 8 bytes.
// Without a box: a block that cannot be made again stays unmapped (its writes skipped) until
// a later mend or the next worker start makes it. True when the block is mapped afterwards.
bool MendSharedBlock(AppContext& ctx);

// UI thread, at the status window's destruction: zeroes the block, unmaps and closes it through
// `memory`. After it no write reaches the block and PrepareSharedBlock maps nothing again.
void CloseSharedBlock(SharedBlockState& block, SharedMemory& memory);

// Writes byte 0. Skipped (false) when the block is not mapped.
bool WriteConnectedByte(SharedBlockState& block, std::uint8_t value);
// Writes byte 1. Skipped (false) when the block is not mapped.
bool WriteSwitchByte(SharedBlockState& block, std::uint8_t bits);
