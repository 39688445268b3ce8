#pragma once

#include <functional>
#include <string>

class DescriptorWatch;

// Tells the user-interface thread when a file may have changed: written and closed, created,
// removed, or renamed into or out of its place (as an editor or a rename-into-place writer
// does). Watches the file's folder through inotify, so a file that does not exist yet is seen
// when it comes; a folder that does not exist yet is waited for in its parent. Without inotify
// (no descriptor or no watches left) Active() is false and nothing is ever told.
//
// User-interface thread only; the callback runs on it, through the DescriptorWatch, and may be
// called for a change that leaves the file as it was.
class FileChangeWatch {
 public:
  FileChangeWatch(DescriptorWatch& watch, std::string path, std::function<void()> changed);
  ~FileChangeWatch();
  FileChangeWatch(const FileChangeWatch&) = delete;
  FileChangeWatch& operator=(const FileChangeWatch&) = delete;

  bool Active() const { return m_watched; }

 private:
  void Arm();
  void OnReadable();

  DescriptorWatch& m_watch;
  std::string m_folder;
  std::string m_name;
  std::function<void()> m_changed;
  int m_fd = -1;
  int m_folderWatch = -1;  // the file's folder
  int m_parentWatch = -1;  // its parent, while the folder is missing
  bool m_watched = false;
};
