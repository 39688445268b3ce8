#pragma once

// The two products as the end-to-end tests against an emulated box start them: the program,
// the interface GUID its box names, and its status window's title.

#include <cstdint>
#include <ostream>
#include <vector>

struct BoxProductCase {
  const char* program;
  const char* interfaceGuid;
  const char* displayName;
};

// Test parameters print as the program, not as raw bytes.
inline void PrintTo(const BoxProductCase& c, std::ostream* os) { *os << c.program; }

inline const BoxProductCase kBoxProducts[] = {
    {"korvelanix.exe", "{1ED87E4E-418F-4C33-AD12-CA9DE6B6B9D3}",
     "ポルカリンクスUSB ユーティリティ"},
    {"dravmino.exe", "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}",
     "ルミストライダ用スイッチコネクタUSB コントロールユーティリティ"},
};

// An input report of the box with these switch bits.
inline std::vector<std::uint8_t> SwitchReport(std::uint8_t bits) {
  return {0x00, 0x00, bits, 0, 0, 0, 0, 0};
}
