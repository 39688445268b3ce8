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
// error box on failure, which holds the worker until dismissed) and initialises it.
// True when the block is mapped afterwards. Does nothing once CloseSharedBlock has run.
bool PrepareSharedBlock(AppContext& ctx);

// UI thread, at the status window's destruction: zeroes the block, unmaps and closes it through
// `memory`. After it no write reaches the block and PrepareSharedBlock maps nothing again.
void CloseSharedBlock(SharedBlockState& block, SharedMemory& memory);

// Writes byte 0. Skipped (false) when the block is not mapped.
bool WriteConnectedByte(SharedBlockState& block, std::uint8_t value);
// Writes byte 1. Skipped (false) when the block is not mapped.
bool WriteSwitchByte(SharedBlockState& block, std::uint8_t bits);
