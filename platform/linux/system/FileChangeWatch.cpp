#include "platform/linux/system/FileChangeWatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "platform/linux/system/DescriptorWatch.h"

namespace {

constexpr std::uint32_t kFolderEvents = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                        IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A write or a change of size, for the emptying.
constexpr std::uint32_t kSizeEvents = IN_MODIFY | IN_ATTRIB;
// The file's own events that say a version of it is complete, or gone.
constexpr std::uint32_t kCompleteEvents = IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kParentEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

// "/etc/x" gives "/etc" and "x", "/x" gives "/" and "x", and a bare "x" gives "." and "x".
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

FileChangeWatch::FileChangeWatch(DescriptorWatch& watch, std::string path,
                                 std::function<void()> changed, Follow follow)
    : m_watch(watch), m_changed(std::move(changed)), m_followSizes(follow == Follow::kEmptying) {
  std::tie(m_folder, m_name) = SplitPath(path);
  m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (m_fd < 0) return;
  Arm();
  if (m_folderWatch < 0 && m_parentWatch < 0) return;
  m_watched = m_watch.Watch(m_fd, [this] { OnReadable(); });
  if (!m_followSizes) return;
  // Without a timer an emptied file waits for its next close, as any other write does.
  m_emptyTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (m_emptyTimer >= 0 && !m_watch.Watch(m_emptyTimer, [this] { OnEmptySettled(); })) {
    close(m_emptyTimer);
    m_emptyTimer = -1;
  }
}

FileChangeWatch::~FileChangeWatch() {
  if (m_emptyTimer >= 0) {
    m_watch.Unwatch(m_emptyTimer);
    close(m_emptyTimer);
  }
  if (m_watched) m_watch.Unwatch(m_fd);
  if (m_fd >= 0) close(m_fd);
}

void FileChangeWatch::Arm() {
  if (m_parentWatch >= 0) inotify_rm_watch(m_fd, m_parentWatch);
  m_parentWatch = -1;
  m_folderWatch =
      inotify_add_watch(m_fd, m_folder.c_str(), kFolderEvents | (m_followSizes ? kSizeEvents : 0));
  if (m_folderWatch >= 0) return;
  // No folder yet: wait for it in its parent.
  const std::string parent = SplitPath(m_folder).first;
  m_parentWatch = inotify_add_watch(m_fd, parent.c_str(), kParentEvents);
}

void FileChangeWatch::OnReadable() {
  const std::string folderName = SplitPath(m_folder).second;
  bool changed = false;
  bool rearm = false;
  bool sized = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const char* name = event->len > 0 ? event->name : "";
      if (event->mask & IN_Q_OVERFLOW) {
        changed = true;  // events were lost: look again
      } else if (event->wd == m_folderWatch) {
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          rearm = true;
          changed = true;
        } else if (m_name == name) {
          if (event->mask & kCompleteEvents) changed = true;
          if (event->mask & (IN_MODIFY | IN_ATTRIB)) sized = true;
          // A new file is written after its creation, except a link, which is whole at once.
          struct stat st {};
          if ((event->mask & IN_CREATE) && lstat((m_folder + "/" + m_name).c_str(), &st) == 0 &&
              S_ISLNK(st.st_mode)) {
            changed = true;
          }
        }
      } else if (event->wd == m_parentWatch && folderName == name) {
        rearm = true;
        changed = true;  // the folder came, perhaps with the file already in it
      }
    }
  }
  if (rearm) {
    if (m_folderWatch >= 0) inotify_rm_watch(m_fd, m_folderWatch);
    m_folderWatch = -1;
    Arm();
  }
  if (changed) {
    const itimerspec stop{};
    if (m_emptyTimer >= 0) timerfd_settime(m_emptyTimer, 0, &stop, nullptr);
    m_changed();
  } else if (sized) {
    SizeChanged();
  }
}

void FileChangeWatch::SizeChanged() {
  if (m_emptyTimer < 0) return;
  struct stat st {};
  const bool empty =
      stat((m_folder + "/" + m_name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
  itimerspec due{};  // zero: stopped
  if (empty) {
    due.it_value.tv_sec = kEmptySettleMs / 1000;
    due.it_value.tv_nsec = static_cast<long>(kEmptySettleMs % 1000) * 1000000L;
  }
  timerfd_settime(m_emptyTimer, 0, &due, nullptr);
}

void FileChangeWatch::OnEmptySettled() {
  std::uint64_t expirations = 0;
  if (read(m_emptyTimer, &expirations, sizeof expirations) <= 0) return;
  struct stat st {};
  // Written to since, it waits for its close like any other write.
  if (stat((m_folder + "/" + m_name).c_str(), &st) == 0 && st.st_size == 0) m_changed();
}
