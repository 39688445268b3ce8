#pragma once

#include <string>

#include "ui/StatusRefresh.h"

// The status window's lamps as assistive technology (a screen reader, a switch-scanning tool)
// presents them, for both platforms. Lamps 0..4 show switch inputs 1..5 (lamp i is LED i of
// the refresh step); lamp kConnectionLamp is the connection mark. The texts are in
// app/Resources.h and ui/TrayCommands.h; nothing here is drawn.
inline constexpr int kConnectionLamp = kLedCount;
inline constexpr int kStatusLampCount = kLedCount + 1;

// A lamp's accessible name: "スイッチ1" ... "スイッチ5", then "接続状態". Empty for an index
// outside 0..kConnectionLamp.
std::u16string StatusLampName(int lamp);

// What a lamp's state says while it is lit or dark, in the window's language: a switch lamp
// "オン" or "オフ", the connection lamp the tray's tip for connected or not connected. Empty
// for an index outside 0..kConnectionLamp.
std::u16string StatusLampStateText(int lamp, bool lit);

// The name of a control that is on the screen only while its lamp is lit (the Windows
// status dialog's bitmap statics, shown and hidden by the refresh step): a switch lamp's
// name, and for the connection mark the tip for connected, since that is what its presence
// means. Empty for an index outside 0..kConnectionLamp.
std::u16string LitLampControlName(int lamp);
