// The report path over the Windows port on a fake of its calls: any report length, any sequence of
// reads of any size and result. The switch byte published must be byte 2 of the last read that
// brought 3 bytes or more within what was asked for, and nothing may be read or written past the
// buffer.
//
// Input: report length (2 bytes, little-endian), variant (1 byte), then reads, each a status
// byte (0 ok, 1 pending, 2 failed), a length (2 bytes) and that many bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "device/ReportReader.h"
#include "publish/SharedBlock.h"
#include "tests/support/Fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto reportLength = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  const auto variant = (data[2] & 1) ? ProductVariant::Korvelanix : ProductVariant::Dravmino;
  TestContext t(variant);
  t.device.pipes = {{3, 0x81, reportLength}};
  if (!t.port.Open(ProfileOf(variant).deviceInterfaceGuid).opened) std::abort();
  if (!PrepareSharedBlock(t.ctx)) std::abort();

  const std::uint32_t asked = std::min<std::uint32_t>(reportLength, kReportBufferBytes);
  std::optional<std::uint8_t> expected;
  std::size_t at = 3;
  int reads = 0;
  while (size - at >= 3) {
    FakeWinUsbCalls::Read read;
    read.status = data[at] % 3 == 0   ? WinUsbCalls::ReadStatus::kOk
                  : data[at] % 3 == 1 ? WinUsbCalls::ReadStatus::kPending
                                      : WinUsbCalls::ReadStatus::kFailed;
    const std::size_t length =
        std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
    read.bytes.assign(data + at + 3, data + at + 3 + length);
    at += 3 + length;
    if (std::min<std::size_t>(length, asked) > 2) expected = read.bytes[2];
    const bool last = read.status == WinUsbCalls::ReadStatus::kFailed;
    t.device.Push(std::move(read));
    ++reads;
    if (last) break;
  }
  DevicePort::ReadOutcome result = DevicePort::ReadOutcome::kReport;
  for (int i = 0; i < reads && result == DevicePort::ReadOutcome::kReport; ++i) {
    result = ReadSwitchReport(t.ctx, reportLength);
  }

  const std::uint8_t bits = t.state.switchBits.load();
  if (expected ? bits != *expected : bits != 0) std::abort();
  if (t.sharedMemory.Byte(1) != bits) std::abort();
  for (std::uint32_t length : t.device.ReadLengths()) {
    if (length != asked) std::abort();
  }
  return 0;
}
