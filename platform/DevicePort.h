#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/Guid.h"

// What a user can do something about, for a failed open of the switch box: the portable core
// keys its log lines and the desktop's notices on it. The adapters translate their own error
// codes into it; the system's text stays the exact detail.
enum class DeviceProblem : std::uint8_t {
  kNone,          // the last attempt connected
  kNotFound,      // no box of the product is attached
  kNoPermission,  // a box is attached but this user may not open it
  kBusy,          // a box is attached but another program or driver holds it
  kUnanswered,    // a box is attached but does not answer (yet)
  kOther,         // any other failure
};

// The switch box of a product, in the box's own terms: open the box of an interface class,
// read its reports one at a time, cancel a read, close.
//
// Open, Read and Close are called on the reader thread alone, one at a time: Open, then any
// number of reads, then Close. Each blocks until the system answers; Read until a report
// arrives, the read fails or Cancel is called. Cancel may be called on any thread at any time
// and never waits for the read it ends.
class DevicePort {
 public:
  struct OpenResult {
    bool opened = false;
    // Opened: the number of bytes every read asks for (the box's interrupt-IN packet size).
    std::uint16_t reportLength = 0;
    // Not opened: what the user can do about it.
    DeviceProblem problem = DeviceProblem::kNone;
    // The system's own text of the failing call, where the system traces one; as it gives it.
    std::optional<std::u16string> systemText;
    // A line for the user that says what failed and what to do, when the adapter knows more
    // than its DeviceProblem tells (which interface a driver holds, where the permissions
    // guide is); empty otherwise. The device log writes it in place of its general line.
    std::u16string note;
  };

  enum class ReadOutcome : std::uint8_t {
    kReport,     // a read that went well (a report of `length` bytes, which may be 0)
    kCancelled,  // Cancel ended the read, or came before it
    kFailed,     // the read failed; the connection is over
  };
  struct ReadResult {
    ReadOutcome outcome = ReadOutcome::kFailed;
    // Bytes placed in the buffer, also by a read that then failed; never more than it holds.
    std::uint32_t length = 0;
    // kFailed: the system's text of the failure, if it has one.
    std::optional<std::u16string> systemText;
  };

  virtual ~DevicePort() = default;

  // Opens the first present box of the interface class `guid`. A Cancel that came before
  // Open is forgotten: it ends only the reads of the connection opened after it.
  virtual OpenResult Open(const Guid& guid) = 0;
  // One report into `buffer`; blocks. Nothing is allocated unless the read fails.
  virtual ReadResult Read(std::span<std::uint8_t> buffer) = 0;
  // Any thread: the read in progress, and every later read of this connection, ends with
  // kCancelled. Returns at once.
  virtual void Cancel() = 0;
  // Releases what the open took. Nothing happens when nothing is open; safe to call twice.
  virtual void Close() = 0;
};
