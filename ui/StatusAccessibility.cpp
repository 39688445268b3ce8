/*
 * Maps a lamp index and its lit state to texts. The two functions that build texts check the range
 * first, then single out the connection lamp, so only switch lamps reach the digit arithmetic.
 */
#include "ui/StatusAccessibility.h"

#include "app/Resources.h"
#include "ui/TrayCommands.h"

namespace {

bool IsLamp(int lamp) { return lamp >= 0 && lamp < kStatusLampCount; }

}  // namespace

std::u16string StatusLampName(int lamp) {
  if (!IsLamp(lamp)) return {};
  if (lamp == kConnectionLamp) return KSW_U16(KSW_TEXT_LAMP_CONNECTION);
  // Switch numbers are one digit: kLedCount is at most 9.
  static_assert(kLedCount <= 9);
  return std::u16string(KSW_U16(KSW_TEXT_LAMP_SWITCH)) + static_cast<char16_t>(u'1' + lamp);
}

std::u16string StatusLampStateText(int lamp, bool lit) {
  if (!IsLamp(lamp)) return {};
  if (lamp == kConnectionLamp) return lit ? kTipConnected : kTipDisconnected;
  return lit ? KSW_U16(KSW_TEXT_LAMP_ON) : KSW_U16(KSW_TEXT_LAMP_OFF);
}

std::u16string LitLampControlName(int lamp) {
  if (lamp == kConnectionLamp) return kTipConnected;
  // An index out of range comes back empty through StatusLampName's own check.
  return StatusLampName(lamp);
}
