#include "ui/TrayCommands.h"

#include "app/RuntimeState.h"

TrayIconChoice ChooseTrayIcon(ProductVariant variant, bool connected) {
  const VariantProfile& profile = ProfileOf(variant);
  if (connected) return {profile.trayIconConnectedId, kTipConnected};
  return {profile.trayIconDisconnectedId, kTipDisconnected};
}

std::span<const MenuItem> TrayMenuItems(ProductVariant variant) {
  // Static storage keeps the returned span valid after the call.
  static constexpr MenuItem kWithManual[] = {
      {ID_MENU_ABOUT, KSW_U16(KSW_TEXT_MENU_ABOUT)},
      {ID_MENU_TEST, KSW_U16(KSW_TEXT_MENU_TEST)},
      {ID_MENU_MANUAL, KSW_U16(KSW_TEXT_MENU_MANUAL)},
      {ID_MENU_EXIT, KSW_U16(KSW_TEXT_MENU_EXIT)},
  };
  static constexpr MenuItem kWithoutManual[] = {
      {ID_MENU_ABOUT, KSW_U16(KSW_TEXT_MENU_ABOUT)},
      {ID_MENU_TEST, KSW_U16(KSW_TEXT_MENU_TEST)},
      {ID_MENU_EXIT, KSW_U16(KSW_TEXT_MENU_EXIT)},
  };
  if (ProfileOf(variant).hasManualMenuItem) return kWithManual;
  return kWithoutManual;
}

std::vector<ProfileMenuItem> TrayProfileItems(const ProfileChoice& choice) {
  std::vector<ProfileMenuItem> items;
  if (choice.names.size() < 2) return items;
  for (std::size_t i = 0; i < choice.names.size() && i < kMaxMenuProfiles; ++i) {
    items.push_back({ID_MENU_PROFILE_FIRST + static_cast<int>(i), choice.names[i],
                     choice.names[i] == choice.active});
  }
  return items;
}

bool DispatchStatusCommand(int id, StatusCommands& commands) {
  if (id >= ID_MENU_PROFILE_FIRST &&
      id < ID_MENU_PROFILE_FIRST + static_cast<int>(kMaxMenuProfiles)) {
    commands.ChooseProfile(static_cast<std::size_t>(id - ID_MENU_PROFILE_FIRST));
    return true;
  }
  switch (id) {
    case IDC_HIDE:
      commands.HideStatusWindow();
      return true;
    case ID_MENU_ABOUT:
      commands.ShowAboutBox();
      return true;
    case ID_MENU_TEST:
      commands.BringUpStatusWindow();
      return true;
    case ID_MENU_MANUAL:
      commands.OpenUserManual();
      return true;
    case ID_MENU_EXIT:
      commands.ConfirmExitProgram();
      return true;
    default:
      return false;
  }
}

TrayAction DecideTrayAction(std::uint32_t mouseMessage) {
  if (mouseMessage == kMouseLeftDoubleClick) return TrayAction::kBringUpStatusWindow;
  if (mouseMessage == kMouseRightDown) return TrayAction::kShowMenu;
  return TrayAction::kNone;
}

bool RaiseDialogGuard(RuntimeState& state) {
  if (state.dialogShown) return false;
  state.dialogShown = true;
  return true;
}

// Clears the flag whoever raised it, so a caller whose RaiseDialogGuard returned false must not
// call this.
void LowerDialogGuard(RuntimeState& state) { state.dialogShown = false; }

bool FormatPromptText(char16_t* buffer, std::size_t capacity, const char16_t* format,
                      std::span<const char16_t* const> args) {
  if (capacity == 0) return false;
  std::size_t length = 0;
  std::size_t nextArg = 0;
  auto append = [&](char16_t c) {
    // Keeps one place for the terminator: capacity 4 accepts three characters and refuses the
    // fourth.
    if (length + 1 >= capacity) return false;
    buffer[length++] = c;
    return true;
  };
  auto fail = [&] {
    buffer[0] = u'\0';
    return false;
  };
  for (const char16_t* p = format; *p != u'\0'; ++p) {
    if (*p != u'%') {
      if (!append(*p)) return fail();
      continue;
    }
    // A lone % at the end lands on the terminator here and fails below, before the loop could step
    // past it.
    ++p;
    if (*p == u'%') {
      if (!append(u'%')) return fail();
    } else if (*p == u's' && nextArg < args.size()) {
      // A null argument counts as empty text; surplus arguments are ignored.
      for (const char16_t* s = args[nextArg++]; s != nullptr && *s != u'\0'; ++s) {
        if (!append(*s)) return fail();
      }
    } else {
      return fail();
    }
  }
  buffer[length] = u'\0';
  return true;
}

std::u16string ExitPromptText(const char16_t* displayName, const char16_t* format) {
  char16_t buffer[kPromptChars];
  const char16_t* args[] = {displayName};
  // The result can go unchecked because a failure leaves the buffer as an empty string.
  FormatPromptText(buffer, kPromptChars, format, args);
  return buffer;
}

std::optional<std::u16string> ManualPath(std::u16string_view modulePath, char16_t separator) {
  const std::size_t cut = modulePath.rfind(separator);
  if (cut == std::u16string_view::npos) return std::nullopt;
  std::u16string path(modulePath.substr(0, cut + 1));
  path += kManualFileName;
  // The added one is the terminator: 259 characters pass, 260 do not.
  if (path.size() + 1 > kMaxPathChars) return std::nullopt;
  return path;
}
