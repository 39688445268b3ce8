#include "device/ReportReader.h"

#include <algorithm>

#include "app/AppContext.h"
#include "platform/DebugOutput.h"
#include "platform/StateObserver.h"
#include "publish/CompanionNotifier.h"
#include "publish/SharedBlock.h"

DevicePort::ReadOutcome ReadSwitchReport(AppContext& ctx, std::uint16_t reportLength) {
  RuntimeState& state = ctx.state;

  // On the stack: nothing is allocated per report.
  std::uint8_t buffer[kReportBufferBytes];
  const std::uint32_t request = std::min<std::uint32_t>(reportLength, kReportBufferBytes);
  DevicePort::ReadResult read = ctx.services.device->Read(std::span(buffer, request));
  const std::uint32_t transferred = std::min(read.length, request);

  // Bytes that arrived count even when the read then reports a failure.
  if (transferred > kSwitchByteOffset) {
    const std::uint8_t bits = buffer[kSwitchByteOffset];
    if (WriteSwitchByte(state.sharedBlock, bits)) {
      // Only this thread writes the byte: what it loads is what it published last.
      // The changes are computed here, once, for the companion and every other outlet.
      const PublishedSwitches published =
          PublishSwitches(state.switchBits.load(std::memory_order_relaxed), bits);
      const VariantProfile& profile = ProfileOf(state.variant);
      if (profile.notifiesCompanion) {
        CompanionNotifier(*ctx.services.companion, profile.companionWindowClass, published);
      }
      state.switchBits.store(bits, std::memory_order_relaxed);
      if (ctx.services.observer != nullptr) ctx.services.observer->SwitchesPublished(published);
    }
  }

  if (read.outcome == DevicePort::ReadOutcome::kFailed && read.systemText) {
    ctx.services.debug->Write(*read.systemText);
  }
  return read.outcome;
}
