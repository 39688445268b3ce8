#pragma once

#include <cstdint>

struct AppContext;

// The receive buffer of one read; a read never asks for more.
inline constexpr std::uint32_t kReportBufferBytes = 12;
// Offset of the switch byte in a report.
inline constexpr std::uint32_t kSwitchByteOffset = 2;

// One step of the reader worker's loop, on the worker thread, while the link is open.
// Blocks until a report arrives or the read fails. A report that holds its switch byte is
// published: block byte 1, then the companion (when the variant notifies it), then
// RuntimeState.switchBits; a report without it (0 to 2 bytes) publishes nothing, and while
// the block is not mapped reports are dropped. Returns 0 to go on, -1 when the read failed
// (the system's text for the error has then been traced).
int ReadSwitchReport(AppContext& ctx);
