#include "platform/win32/entry/KeysCommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/Variant.h"
#include "input/KeysCommand.h"
#include "platform/win32/Win32KeySettingsFile.h"
#include "platform/win32/Win32Text.h"

namespace {

constexpr int kUsageExitCode = 2;

// A handle to write to: the one the program was given (a pipe or a file), else the console of
// the command prompt that started it (a windows program has none of its own).
HANDLE OutputHandle(DWORD which) {
  const HANDLE given = ::GetStdHandle(which);
  if (given != nullptr && given != INVALID_HANDLE_VALUE) return given;
  // Kept between calls, because a process can attach to a console only once. Without a parent
  // console it stays invalid and Write drops the text.
  static HANDLE console = INVALID_HANDLE_VALUE;
  if (console == INVALID_HANDLE_VALUE && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
    console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  }
  return console;
}

void Write(DWORD which, const std::string& text) {
  const HANDLE handle = OutputHandle(which);
  if (handle == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  DWORD done = 0;
  // Succeeds only for a console, which takes UTF-16; a pipe or file gets the UTF-8 bytes
  // unchanged.
  if (::GetConsoleMode(handle, &mode)) {
    const std::wstring wide = WideFromUtf8(text);
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
  } else {
    ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  }
}

// Each line of `text` after the program's name.
std::string Prefixed(const std::string& programName, const std::string& text) {
  std::string lines;
  // "a\nb" gives two prefixed lines, and so does "a\nb\n": a final line break adds no empty line.
  // Empty text gives nothing.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines += programName + ": " + text.substr(at, end - at) + "\r\n";
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

}  // namespace

std::optional<int> RunKeysCommandLine() {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr || count <= 1) {
    if (wide != nullptr) ::LocalFree(wide);
    return std::nullopt;
  }
  std::vector<std::string> owned;
  for (int i = 0; i < count; ++i) owned.push_back(Utf8FromWide(wide[i]));
  ::LocalFree(wide);

  std::string programName = owned[0];
  if (const auto slash = programName.find_last_of("\\/"); slash != std::string::npos) {
    programName.erase(0, slash + 1);
  }
  const std::vector<std::string_view> args(owned.begin() + 1, owned.end());
  KeysRequest request;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string error;
    switch (TakeKeysOption(args, i, request, error)) {
      case OptionTaken::kTaken:
        continue;
      case OptionTaken::kError:
        Write(STD_ERROR_HANDLE, Prefixed(programName, error));
        return kUsageExitCode;
      case OptionTaken::kNotMine:
        Write(STD_ERROR_HANDLE,
              Prefixed(programName, "unknown option '" + std::string(args[i]) +
                                        "' (the program takes the switch settings' options only, "
                                        "see command-line.md)"));
        return kUsageExitCode;
    }
  }

  wchar_t modulePath[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, modulePath, MAX_PATH);
  const std::optional<ProductVariant> variant = SelectProductVariant(
      std::u16string_view(reinterpret_cast<const char16_t*>(modulePath), length));
  if (!variant) return 1;  // a renamed copy: no product to store settings for
  Win32KeySettingsFile file(WideFromUtf8(ProfileOf(*variant).commandName));
  std::string out, err;
  const int status = RunKeysCommand(request, file, out, err);
  std::string crlf;
  for (char c : out) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  Write(STD_OUTPUT_HANDLE, crlf);
  Write(STD_ERROR_HANDLE, Prefixed(programName, err));
  return status;
}
