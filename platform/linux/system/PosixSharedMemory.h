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
// Another program of the user can do what it likes with the file. So the block is written with
// pwrite, never through the view (a store into the mapping of a truncated file raises SIGBUS;
// the write sets the file's length right again), and Check tells when the file's length was
// changed (and sets it right), or when its name no longer leads to it: the file was deleted
// or replaced, or its folder removed (which the next CreateMapping makes again).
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
  void Store(SystemHandle mapping, std::uint8_t* view, const std::uint8_t* bytes,
             std::uint32_t size) override;
  Standing Check(SystemHandle mapping, std::uint32_t size) override;

  // Where the block of `name` lives for this user now (the folder is not checked).
  static std::string BlockPath(const char* name);

 private:
  // Where a mapping's file was made: its folder's path and its name there.
  struct Place {
    std::string folder;
    std::string name;
  };
  SystemHandle Fail(const std::string& why);
  void Note(const std::string& line);
  DebugOutput* m_log;
  std::string m_lastFailure;
  std::mutex m_lock;
  std::map<std::uint8_t*, std::size_t> m_viewLengths;
  std::map<SystemHandle, Place> m_places;
  // A block was made: a runtime folder that goes after this is made again.
  bool m_made = false;
};
