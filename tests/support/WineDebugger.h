#pragma once

// The debugger output of a Windows program run under Wine with WINEDEBUG "warn+seh", as its
// `warn:seh:OutputDebugString...` lines show it in the child's output.

#include <string>
#include <string_view>
#include <vector>

// The texts, in the order written, as Wine quotes them (its escapes kept). Only whole lines:
// the last line of a running program may still be being written.
inline std::vector<std::string> WineDebuggerTexts(const std::string& output) {
  constexpr std::string_view kMark = "warn:seh:OutputDebugString";
  std::vector<std::string> texts;
  std::size_t begin = 0;
  for (std::size_t end; (end = output.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string_view line(output.data() + begin, end - begin);
    const std::size_t mark = line.find(kMark);
    if (mark == std::string_view::npos) continue;
    const std::size_t open = line.find('"', mark);
    const std::size_t close = line.rfind('"');
    if (open == std::string_view::npos || close <= open) continue;
    texts.emplace_back(line.substr(open + 1, close - open - 1));
  }
  return texts;
}
