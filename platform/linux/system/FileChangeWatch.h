#pragma once

#include <functional>
#include <string>

class DescriptorWatch;

// Tells the user-interface thread when a new version of a file is complete: written and
// closed, renamed into its place (as --keys and many editors write it), removed or renamed away,
// or made a symbolic link. A file still open for writing is not told: a new file's creation
// and each write are not news, only its close is. A file truncated to 0 bytes without a close
// (truncate(2)) is told once it has stayed empty for kEmptySettleMs, so that a writer that
// truncates before it writes is not caught in between. Watches the file's folder through
// inotify, so a file that does not exist yet is seen when it comes; a folder that does not
// exist yet is waited for in its parent. Without inotify (no descriptor or no watches left)
// Active() is false and nothing is ever told.
//
// User-interface thread only; the callback runs on it, through the DescriptorWatch, and may be
// called for a change that leaves the file as it was.
//
// kCompleteVersionsOnly leaves out the emptying (and with it every write's event): for a file
// the program itself writes often, such as the shared block at each report, whose writes must
// not wake this thread.
class FileChangeWatch {
 public:
  enum class Follow { kEmptying, kCompleteVersionsOnly };
  FileChangeWatch(DescriptorWatch& watch, std::string path, std::function<void()> changed,
                  Follow follow = Follow::kEmptying);
  ~FileChangeWatch();
  FileChangeWatch(const FileChangeWatch&) = delete;
  FileChangeWatch& operator=(const FileChangeWatch&) = delete;

  bool Active() const { return m_watched; }

  static constexpr int kEmptySettleMs = 250;

 private:
  void Arm();
  void OnReadable();
  void OnEmptySettled();
  // A write or a change of size: an empty file starts (or starts again) the settling time.
  void SizeChanged();

  DescriptorWatch& m_watch;
  std::string m_folder;
  std::string m_name;
  std::function<void()> m_changed;
  int m_fd = -1;
  int m_folderWatch = -1;  // the file's folder
  int m_parentWatch = -1;  // its parent, while the folder is missing
  int m_emptyTimer = -1;   // a timerfd, running while an empty file settles
  bool m_followSizes = true;
  bool m_watched = false;
};
