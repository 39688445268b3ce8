#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/DebugOutput.h"
#include "platform/SharedMemory.h"

// Named shared memory for one user login: the name N becomes the file N in the user's private
// runtime folder (RuntimeDirectory: $XDG_RUNTIME_DIR, else a private one of the user), mapped
// shared. Like the session-local names of Windows, each login has its own block under the same
// name, readable by that user's programs only, and it goes when the login ends.
//
// Rules that named objects of a Windows session need not state:
//  - The folder must be fit for use (ours, private), or no block is made.
//  - The file is made with mode 0600. An existing file that is not a plain file of this user
//    (a link, a folder, someone else's) is refused and never read or written.
//  - A leftover file of our own is set right before use: mode 0600, and exactly the size asked
//    for (8 bytes), so a reader never finds a block of another length and a store never lands
//    past its end (which would raise SIGBUS).
//
// A mapping handle is the file's descriptor plus one, so that descriptor 0 never reads as
// kNullHandle. Views are whole-file mappings; their lengths are kept here for UnmapView.
//
// A failure to make the block writes one line to `log` (when given) that says why, once until
// the reason changes; the caller shows its error box as well.
class PosixSharedMemory : public SharedMemory {
 public:
  explicit PosixSharedMemory(DebugOutput* log = nullptr) : m_log(log) {}
  SystemHandle CreateMapping(const char* name, std::uint32_t size) override;
  std::uint8_t* MapView(SystemHandle mapping) override;
  void UnmapView(std::uint8_t* view) override;
  void CloseMapping(SystemHandle mapping) override;

  // Where the block of `name` lives for this user now (the folder is not checked).
  static std::string BlockPath(const char* name);

 private:
  SystemHandle Fail(const std::string& why);
  DebugOutput* m_log;
  std::string m_lastFailure;
  std::mutex m_lock;
  std::map<std::uint8_t*, std::size_t> m_viewLengths;
};
