#pragma once

#include <cstdint>

struct AppContext;

// The receive buffer of one read: the largest interrupt packet USB allows (1024 bytes at high
// and SuperSpeed). A read asks for the link's reportLength, never for more than this, so a box
// of any packet size is read whole and nothing lands past the buffer.
inline constexpr std::uint32_t kReportBufferBytes = 1024;
// Offset of the switch byte in a report.
inline constexpr std::uint32_t kSwitchByteOffset = 2;

// One step of the reader worker's loop, on the worker thread, while the link is open.
// Blocks until a report arrives or the read fails. A report that holds its switch byte is
// published: block byte 1, then the companion (when the variant notifies it), then
// RuntimeState.switchBits; a report without it (0 to 2 bytes) publishes nothing, and while
// the block is not mapped reports are dropped. Returns 0 to go on, -1 when the read failed
// (the system's text for the error has then been traced).
int ReadSwitchReport(AppContext& ctx);
