#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/Resources.h"
#include "app/Variant.h"

struct RuntimeState;

// Tray icon callback message and the mouse messages it carries in lParam. These are the
// Windows values on purpose: they are the tray callback's protocol, which the portable
// decisions take as it stands; the Linux tray translates its activations into the same
// numbers (TrayMouseMessageFor), so no Windows header is needed here.
inline constexpr std::uint32_t WM_TRAY_NOTIFY = 0x8001;
inline constexpr std::uint32_t kMouseLeftDoubleClick = 0x203;  // WM_LBUTTONDBLCLK
inline constexpr std::uint32_t kMouseRightDown = 0x204;        // WM_RBUTTONDOWN

inline constexpr const char16_t* kTipConnected = KSW_U16(KSW_TEXT_TIP_CONNECTED);
inline constexpr const char16_t* kTipDisconnected = KSW_U16(KSW_TEXT_TIP_DISCONNECTED);
inline constexpr std::size_t kTrayTipChars = 128;

struct TrayIconChoice {
  int iconId;
  const char16_t* tip;
};
// The tray image and tip for a connection state.
TrayIconChoice ChooseTrayIcon(ProductVariant variant, bool connected);

struct MenuItem {
  int id;
  const char16_t* text;
};
// The tray menu's items, in order: About, operation test, manual (only where the variant
// has it), exit. No separators.
std::span<const MenuItem> TrayMenuItems(ProductVariant variant);

// The profiles of the switches as keys, for the tray menu: their names (UTF-8) in the file's
// order, and the active one's.
struct ProfileChoice {
  std::vector<std::string> names;
  std::string active;
};
inline constexpr std::size_t kMaxMenuProfiles = 32;
struct ProfileMenuItem {
  int id;            // ID_MENU_PROFILE_FIRST + the profile's place in ProfileChoice::names
  std::string name;  // UTF-8
  bool checked;      // the active profile
};
// The tray menu's radio items of the profiles, shown after the fixed items: one per profile
// (the first kMaxMenuProfiles) when there are two or more, else none (one profile is no
// choice).
std::vector<ProfileMenuItem> TrayProfileItems(const ProfileChoice& choice);

// What the status window's commands do: each platform's status window carries them out.
// User-interface thread.
class StatusCommands {
 public:
  virtual ~StatusCommands() = default;
  virtual void HideStatusWindow() = 0;     // the window's OK button
  virtual void ShowAboutBox() = 0;         // バージョン情報
  virtual void BringUpStatusWindow() = 0;  // 動作テスト
  virtual void OpenUserManual() = 0;       // オンラインマニュアル
  virtual void ConfirmExitProgram() = 0;   // 終了
  // A profile's radio item: `place` in the names the menu was made from. The platform makes
  // that profile active in the settings file and applies it at once.
  virtual void ChooseProfile(std::size_t place) = 0;
};
// The one dispatch of a command id (a tray menu item, a profile's item, IDC_HIDE) to what it
// does. False for an
// id that is no command; nothing is done then.
bool DispatchStatusCommand(int id, StatusCommands& commands);

enum class TrayAction { kNone, kBringUpStatusWindow, kShowMenu };
// What a tray callback does: a left double-click brings the status window up, a right-button
// press opens the menu; every other mouse message does nothing.
TrayAction DecideTrayAction(std::uint32_t mouseMessage);

// The guard shared by bringing up the status window and opening the About box. Raise:
// false (and nothing changes) when it is up already, else sets it. UI thread only.
bool RaiseDialogGuard(RuntimeState& state);
void LowerDialogGuard(RuntimeState& state);

// printf-style formatting of a text with %s arguments (and %%) into a buffer of `capacity`
// characters, terminated. False, with an empty buffer, when the result does not fit or the
// format holds another conversion.
bool FormatPromptText(char16_t* buffer, std::size_t capacity, const char16_t* format,
                      std::span<const char16_t* const> args);

inline constexpr std::size_t kPromptChars = 256;
inline constexpr const char16_t* kExitPromptFormat = KSW_U16(KSW_TEXT_EXIT_PROMPT);
// On Linux the second sentence says what is true there: the program comes back at the next
// login when login autostart is on. The first sentence is the same.
inline constexpr const char16_t* kExitPromptFormatLogin = KSW_U16(KSW_TEXT_EXIT_PROMPT_LOGIN);
// The exit confirmation's text for the display name, from `format` (one %s).
std::u16string ExitPromptText(const char16_t* displayName,
                              const char16_t* format = kExitPromptFormat);

inline constexpr const char16_t* kManualFileName = KSW_U16(KSW_TEXT_MANUAL_FILE);
inline constexpr std::size_t kMaxPathChars = 260;
// The debug output's line when ManualPath gives nothing.
inline constexpr const char16_t* kManualPathTooLongText =
    u"The manual's path is longer than 259 characters; the manual is not opened.\n";
// The manual beside the executable: the module path cut after its last separator, then the
// manual's file name. Nothing when the result needs more than kMaxPathChars characters with
// its terminator, or the path has no separator.
std::optional<std::u16string> ManualPath(std::u16string_view modulePath, char16_t separator);
