/*
 * Keeps one inotify descriptor in one of two states: watching the file's folder, or its parent
 * while the folder is missing. Arm chooses the state; OnReadable, called through the
 * DescriptorWatch, drains the events, arms again when the folder comes or goes, and then reports.
 * Watching the folder and not the file keeps the watch alive when the file is replaced by a
 * rename.
 */
#include "platform/linux/system/FileChangeWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "platform/linux/system/DescriptorWatch.h"

namespace {

// IN_CLOSE_WRITE reports a writer that has finished, not each write. IN_ONLYDIR is no event: it
// makes adding the watch fail when the path is not a folder.
constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

// "/etc/x" gives "/etc" and "x", "/x" gives "/" and "x", and a bare "x" gives "." and "x".
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

FileChangeWatch::FileChangeWatch(DescriptorWatch& watch, std::string path,
                                 std::function<void()> changed)
    : m_watch(watch), m_changed(std::move(changed)) {
  std::tie(m_folder, m_name) = SplitPath(path);
  m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0) return;
  Arm();
  if (m_folderWatch < 0 && m_parentWatch < 0) return;
  m_watched = m_watch.Watch(m_fd, [this] { OnReadable(); });
}

FileChangeWatch::~FileChangeWatch() {
  if (m_watched) m_watch.Unwatch(m_fd);
  if (m_fd >= 0) close(m_fd);
}

void FileChangeWatch::Arm() {
  if (m_parentWatch >= 0) inotify_rm_watch(m_fd, m_parentWatch);
  m_parentWatch = -1;
  m_folderWatch = inotify_add_watch(m_fd, m_folder.c_str(), kFolderEvents);
  if (m_folderWatch >= 0) return;
  // No folder yet: wait for it in its parent.
  const std::string parent = SplitPath(m_folder).first;
  m_parentWatch = inotify_add_watch(m_fd, parent.c_str(), kParentEvents);
}

void FileChangeWatch::OnReadable() {
  const std::string folderName = SplitPath(m_folder).second;
  bool changed = false;
  bool rearm = false;
  alignas(inotify_event) char buffer[4096];
  // Reads until the non-blocking descriptor is empty, so a burst of events is handled in one pass.
  for (;;) {
    const ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in size: `len` counts the name with its padding, and is 0 for events on the
      // folder itself.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const char* name = event->len > 0 ? event->name : "";
      if (event->mask & IN_Q_OVERFLOW) {
        changed = true;  // events were lost: look again
      } else if (event->wd == m_folderWatch) {
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          rearm = true;
          changed = true;
        } else if (m_name == name) {
          changed = true;
        }
      } else if (event->wd == m_parentWatch && folderName == name) {
        rearm = true;
        changed = true;  // the folder came, perhaps with the file already in it
      }
    }
  }
  // Done after the loop, so that the watch numbers stay the same while the events read are
  // compared with them.
  if (rearm) {
    if (m_folderWatch >= 0) inotify_rm_watch(m_fd, m_folderWatch);
    m_folderWatch = -1;
    Arm();
  }
  // One call however many events came: a create and a close read together are told once.
  if (changed) m_changed();
}
