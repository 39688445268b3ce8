/*
 * Stores the key settings as one text file whose path is fixed at construction. Read and Write put
 * the reason for a failure into whyNot, in the system's own words. ChangedSinceLastLook compares
 * file attributes without opening the file, so it is cheap enough to ask often. Read and Write do
 * not touch what it remembers, so the program's own write can show up as a change too.
 */
#include "platform/win32/Win32KeySettingsFile.h"

#include "platform/win32/Win32Text.h"

namespace {

// The system allocates the buffer, hence LocalFree, and ends its text with a line break, which is
// trimmed. A code without a text gives, for example, "error 1234".
std::string SystemText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD size = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = size > 0 && buffer != nullptr ? std::wstring(buffer, size) : L"";
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(error) : Utf8FromWide(text);
}

std::wstring AppDataFolder() {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD size = ::GetEnvironmentVariableW(L"APPDATA", buffer, MAX_PATH * 2);
  // The call returns 0 for a missing variable and the size needed for one that is too long; both
  // lead to the next choice.
  if (size > 0 && size < MAX_PATH * 2) return std::wstring(buffer, size);
  // No roaming profile named: the profile folder itself.
  const DWORD profile = ::GetEnvironmentVariableW(L"USERPROFILE", buffer, MAX_PATH * 2);
  if (profile > 0 && profile < MAX_PATH * 2) return std::wstring(buffer, profile);
  return L".";
}

}  // namespace

Win32KeySettingsFile::Win32KeySettingsFile(const std::wstring& product)
    : m_path(AppDataFolder() + L"\\" + product + L"-keys.conf") {}

std::string Win32KeySettingsFile::Location() const { return Utf8FromWide(m_path); }

KeySettingsStore::ReadResult Win32KeySettingsFile::Read(std::size_t maxBytes, std::string& text,
                                                        std::string& whyNot) {
  // Full sharing lets another program write, replace or delete the file while it is being read.
  const HANDLE file = ::CreateFileW(m_path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A missing file is a result of its own, not a failure: whyNot and text stay as they were.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ReadResult::kMissing;
    whyNot = "cannot read it: " + SystemText(error);
    return ReadResult::kFailed;
  }
  text.clear();
  char buffer[1024];
  while (text.size() <= maxBytes) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      whyNot = "cannot read it: " + SystemText(::GetLastError());
      ::CloseHandle(file);
      return ReadResult::kFailed;
    }
    if (got == 0) break;
    text.append(buffer, got);
  }
  ::CloseHandle(file);
  // One byte over the limit is kept so that the caller can tell a file that is too long. With
  // maxBytes 1500 and a file of 5000, two reads give 2048 bytes, cut to 1501.
  if (text.size() > maxBytes + 1) text.resize(maxBytes + 1);
  return ReadResult::kRead;
}

bool Win32KeySettingsFile::Write(const std::string& text, std::string& whyNot) {
  // A file beside it, then one replacing move: a reader sees the old file or the new one.
  const std::wstring temp = m_path + L".new";
  const HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    whyNot = "cannot write it: " + SystemText(::GetLastError());
    return false;
  }
  DWORD written = 0;
  // Flushed before the move, so that the new content is on the disk before it takes over the name.
  const BOOL ok =
      ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size() && ::FlushFileBuffers(file);
  // Saved at once, because CloseHandle may change the last error.
  const DWORD writeError = ::GetLastError();
  ::CloseHandle(file);
  if (!ok || !::MoveFileExW(temp.c_str(), m_path.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    whyNot = "cannot write it: " + SystemText(ok ? ::GetLastError() : writeError);
    ::DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

// The first call returns true even when there is no file. Later, appearing and vanishing count as
// changes, and size and time are compared only while the file exists.
bool Win32KeySettingsFile::ChangedSinceLastLook() {
  WIN32_FILE_ATTRIBUTE_DATA now{};
  const bool present = ::GetFileAttributesExW(m_path.c_str(), GetFileExInfoStandard, &now) != 0;
  const bool changed =
      !m_looked || present != m_present ||
      (present &&
       (now.nFileSizeLow != m_seen.nFileSizeLow || now.nFileSizeHigh != m_seen.nFileSizeHigh ||
        ::CompareFileTime(&now.ftLastWriteTime, &m_seen.ftLastWriteTime) != 0));
  m_looked = true;
  m_present = present;
  m_seen = now;
  return changed;
}
