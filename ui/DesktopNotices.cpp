#include "ui/DesktopNotices.h"

#include <utility>

#include "app/Resources.h"

namespace {

bool WorthTelling(DeviceProblem problem) {
  return problem == DeviceProblem::kNoPermission || problem == DeviceProblem::kBusy ||
         problem == DeviceProblem::kUnanswered;
}

DesktopNotice NoticeOf(DeviceProblem problem) {
  switch (problem) {
    case DeviceProblem::kNoPermission:
      return DesktopNotice::kNoPermission;
    case DeviceProblem::kBusy:
      return DesktopNotice::kBusy;
    case DeviceProblem::kUnanswered:
      return DesktopNotice::kUnanswered;
    default:
      return DesktopNotice::kNone;
  }
}

std::u16string FromAscii(const char* text) {
  std::u16string wide;
  // Each byte becomes one UTF-16 unit, which is right for ASCII only; a multi-byte UTF-8 character
  // would come out garbled.
  for (const char* p = text; *p != '\0'; ++p) wide.push_back(static_cast<char16_t>(*p));
  return wide;
}

// The command a user types: the installed command of the product.
std::u16string CommandOf(ProductVariant variant) {
  return FromAscii(ProfileOf(variant).commandName);
}

}  // namespace

DesktopNotice NextDesktopNotice(DesktopNoticeState& state, DeviceProblem problem,
                                bool trayAvailable, std::uint32_t tick) {
  // The first call must start the clock even for kNone: that equals the default lastProblem, so
  // the comparison alone would leave problemSince at 0.
  if (!state.started || problem != state.lastProblem) {
    state.started = true;
    state.lastProblem = problem;
    state.problemSince = tick;
  }
  if (trayAvailable) {
    // A tray that returns clears the flag, so a later absence waits the full period again.
    state.trayMissing = false;
  } else if (!state.trayMissing) {
    state.trayMissing = true;
    state.trayMissingSince = tick;
  }

  // Unsigned differences: right across a wrap of the tick count.
  if (problem != state.settledProblem && tick - state.problemSince >= kNoticeSettleMs) {
    // Problems not worth telling settle too, which re-arms the notice. After kBusy is told, 2000
    // ms of kNone leaves settledProblem at kBusy and a returning kBusy stays silent; 5000 ms of
    // kNone settles, and kBusy is told again once it has stood.
    state.settledProblem = problem;
    // Returning here only postpones a missing-tray notice that is also due: trayNoticeShown is
    // still false, so a later tick tells it.
    if (WorthTelling(problem)) return NoticeOf(problem);
  }
  if (state.trayMissing && !state.trayNoticeShown &&
      tick - state.trayMissingSince >= kTrayNoticeSettleMs) {
    state.trayNoticeShown = true;
    return DesktopNotice::kNoTray;
  }
  return DesktopNotice::kNone;
}

bool TrayQuestionDue(const DesktopNoticeState& state, std::optional<std::uint32_t> lastAsked,
                     std::uint32_t tick) {
  if (state.trayNoticeShown || !lastAsked) return false;
  return tick - *lastAsked >= (state.trayMissing ? kTrayAskMissingMs : kTrayAskPresentMs);
}

std::optional<std::uint32_t> MsUntilNoticeDue(const DesktopNoticeState& state,
                                              std::optional<std::uint32_t> lastAsked,
                                              std::uint32_t tick) {
  if (!state.started) return 0;
  std::optional<std::uint32_t> wait;
  // The rest of `period` after `since`, 0 once it has passed (right across a wrap).
  const auto until = [&](std::uint32_t since, std::uint32_t period) {
    const std::uint32_t passed = tick - since;
    const std::uint32_t rest = passed >= period ? 0 : period - passed;
    if (!wait || rest < *wait) wait = rest;
  };
  if (state.lastProblem != state.settledProblem) until(state.problemSince, kNoticeSettleMs);
  if (state.trayMissing && !state.trayNoticeShown) {
    until(state.trayMissingSince, kTrayNoticeSettleMs);
  }
  if (!state.trayNoticeShown && lastAsked) {
    until(*lastAsked, state.trayMissing ? kTrayAskMissingMs : kTrayAskPresentMs);
  }
  return wait;
}

DesktopNoticeText ProductNotice(ProductVariant variant, std::u16string body) {
  const VariantProfile& profile = ProfileOf(variant);
  return {profile.displayName, std::move(body), FromAscii(profile.iconName)};
}

DesktopNoticeText DesktopNoticeTextFor(DesktopNotice notice, ProductVariant variant) {
  DesktopNoticeText text = ProductNotice(variant, {});
  switch (notice) {
    case DesktopNotice::kNoPermission:
      text.body = KSW_U16(KSW_TEXT_NOTICE_NO_PERMISSION_BEFORE) + CommandOf(variant) +
                  KSW_U16(KSW_TEXT_NOTICE_NO_PERMISSION_AFTER);
      break;
    case DesktopNotice::kBusy:
      text.body = KSW_U16(KSW_TEXT_NOTICE_BUSY);
      break;
    case DesktopNotice::kUnanswered:
      text.body = KSW_U16(KSW_TEXT_NOTICE_UNANSWERED);
      break;
    case DesktopNotice::kNoTray:
      text.body = KSW_U16(KSW_TEXT_NOTICE_NO_TRAY_BEFORE) + CommandOf(variant) +
                  KSW_U16(KSW_TEXT_NOTICE_NO_TRAY_AFTER);
      break;
    case DesktopNotice::kNone:
      break;
  }
  return text;
}
