#pragma once

#include <cstdint>

#include "platform/DevicePort.h"

struct AppContext;

// The receive buffer of one read: the largest interrupt packet USB allows (1024 bytes at high
// and SuperSpeed). A read asks for the connection's report length, never for more than this,
// so a box of any packet size is read whole and nothing lands past the buffer.
inline constexpr std::uint32_t kReportBufferBytes = 1024;
// Offset of the switch byte in a report.
inline constexpr std::uint32_t kSwitchByteOffset = 2;

// One step of the reader's loop, on the reader thread, while the port is open: reads one report
// of `reportLength` bytes (at most kReportBufferBytes) through ctx.services.device. Blocks
// until a report arrives, the read fails or it is cancelled. A report that holds its switch
// byte is published: block byte 1, then the companion (when the variant notifies it), then
// RuntimeState.switchBits, then the observer; a report without it (0 to 2 bytes) publishes
// nothing, and while the block is not mapped reports are dropped. Bytes that a failing read
// delivered count. A failure's system text goes to ctx.services.debug. Returns the read's
// outcome: kReport to go on.
DevicePort::ReadOutcome ReadSwitchReport(AppContext& ctx, std::uint16_t reportLength);
