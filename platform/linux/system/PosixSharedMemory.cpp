/*
 * Keeps each block as a file in the user's runtime folder and notices when the name stops leading
 * to it. CreateMapping opens the file, sets it right and hands out a handle; MapView, Store and
 * Check turn that handle back into a descriptor until CloseMapping closes it. Check compares what
 * the handle holds with what now stands at the recorded place, and after kLost the block has to be
 * made again through CreateMapping. m_lock guards the maps, the last failure and the made flag;
 * the system calls on folder and file run outside it.
 */
#include "platform/linux/system/PosixSharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/system/RuntimeDirectory.h"
#include "platform/linux/system/TextConvert.h"

namespace {

// The inverse of HandleOf: handle 4 is descriptor 3. Callers turn away kNullHandle and
// kInvalidHandle first.
int DescriptorOf(SystemHandle mapping) { return static_cast<int>(mapping - 1); }
SystemHandle HandleOf(int fd) { return static_cast<SystemHandle>(fd) + 1; }

// A block's file name: a plain name in the runtime folder, never a path out of it.
bool IsFileName(const char* name) {
  // openat walks any slash in a name and ignores the folder's descriptor for an absolute one, so
  // "a/b" and "/a" are refused along with "..".
  return name != nullptr && *name != '\0' && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0 && std::strchr(name, '/') == nullptr;
}

}  // namespace

std::string PosixSharedMemory::BlockPath(const char* name) {
  return RuntimeDirectory::SelectedPath() + "/" + (name != nullptr ? name : "");
}

// Takes m_lock itself, and std::mutex is not recursive, so it must be called with the lock
// released.
SystemHandle PosixSharedMemory::Fail(const std::string& why) {
  std::lock_guard guard(m_lock);
  if (m_log != nullptr && why != m_lastFailure) {
    const std::string line = "the shared switch-state block cannot be made: " + why;
    m_log->WriteLine(LogPriority::kError, Utf8ToUtf16(line));
  }
  m_lastFailure = why;
  return kNullHandle;
}

SystemHandle PosixSharedMemory::CreateMapping(const char* name, std::uint32_t size) {
  if (!IsFileName(name)) return Fail("its name is no plain file name");
  bool made;
  {
    std::lock_guard guard(m_lock);
    made = m_made;
  }
  // Only a folder this object has already used is remade. On a first call a missing session folder
  // stays a failure, which Describe explains to the user.
  const RuntimeDirectory dir = [made] {
    RuntimeDirectory opened = RuntimeDirectory::Open(/*create=*/true);
    // The folder held a block of ours and was removed since: it is made again, as it was.
    if (made && opened.problem() == RuntimeDirectory::Problem::kMissing) {
      return RuntimeDirectory::Remake();
    }
    return opened;
  }();
  if (dir.Fd() < 0) return Fail(dir.Describe());
  const std::string path = dir.Path() + "/" + name;

  int fd;
  do {
    // O_NOFOLLOW makes a link under this name fail with ELOOP instead of opening its target. The
    // folder's own descriptor closes when dir goes out of scope; the file's does not depend on it.
    fd = openat(dir.Fd(), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) return Fail(path + " is a link; remove it");
    return Fail(path + " cannot be opened (" + std::strerror(errno) + ")");
  }

  // Judge the file actually opened, not the name: it may have been replaced meanwhile.
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    close(fd);
    return Fail(path + " is not a plain file of this user; remove it");
  }
  // The mask 07777 takes in the set-id and sticky bits too, so a leftover file of 0644 or 04600 is
  // corrected. It also repairs a new file whose mode the umask cut down.
  if ((status.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    return Fail(path + " cannot be made private (" + std::strerror(error) + ")");
  }
  // A new file has size 0 and grows to `size` zero bytes; a leftover of the right length keeps its
  // old contents.
  if (status.st_size != static_cast<off_t>(size)) {
    int resized;
    do {
      resized = ftruncate(fd, static_cast<off_t>(size));
    } while (resized != 0 && errno == EINTR);
    if (resized != 0) {
      const int error = errno;
      close(fd);
      return Fail(path + " cannot be set to " + std::to_string(size) + " bytes (" +
                  std::strerror(error) + ")");
    }
  }
  {
    std::lock_guard guard(m_lock);
    // Forgetting the reason here lets the same failure be logged again if it returns after a
    // success.
    m_lastFailure.clear();
    m_made = true;
    m_places[HandleOf(fd)] = {dir.Path(), name};
  }
  return HandleOf(fd);
}

std::uint8_t* PosixSharedMemory::MapView(SystemHandle mapping) {
  if (mapping == kNullHandle || mapping == kInvalidHandle) return nullptr;
  const int fd = DescriptorOf(mapping);
  struct stat status {};
  // mmap refuses a length of zero, so an emptied file gives no view.
  if (fstat(fd, &status) != 0 || status.st_size <= 0) return nullptr;
  const std::size_t length = static_cast<std::size_t>(status.st_size);
  void* view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return nullptr;
  std::lock_guard guard(m_lock);
  m_viewLengths[static_cast<std::uint8_t*>(view)] = length;
  return static_cast<std::uint8_t*>(view);
}

void PosixSharedMemory::UnmapView(std::uint8_t* view) {
  std::size_t length = 0;
  {
    std::lock_guard guard(m_lock);
    const auto found = m_viewLengths.find(view);
    if (found == m_viewLengths.end()) return;
    length = found->second;
    // Forgotten before munmap: once the range is free, another thread's MapView may get the same
    // address, and a later erase would drop that new entry.
    m_viewLengths.erase(found);
  }
  munmap(view, length);
}

void PosixSharedMemory::CloseMapping(SystemHandle mapping) {
  if (mapping == kNullHandle || mapping == kInvalidHandle) return;
  {
    std::lock_guard guard(m_lock);
    // Erased before close for the same reason as in UnmapView: a freed descriptor number can come
    // back at once from CreateMapping as the same handle.
    m_places.erase(mapping);
  }
  // A view made from this mapping stays valid after the close, until UnmapView.
  close(DescriptorOf(mapping));
}

void PosixSharedMemory::Store(SystemHandle mapping, std::uint8_t*, const std::uint8_t* bytes,
                              std::uint32_t size) {
  if (mapping == kNullHandle || mapping == kInvalidHandle) return;
  // From offset 0, all of it: a file cut short meanwhile is whole again after the write.
  while (pwrite(DescriptorOf(mapping), bytes, size, 0) < 0 && errno == EINTR) {
  }
}

// Looks from the outside in: the folder, then the name in it, then the length. Only a wrong length
// is mended here.
SharedMemory::Standing PosixSharedMemory::Check(SystemHandle mapping, std::uint32_t size) {
  if (mapping == kNullHandle || mapping == kInvalidHandle) return Standing::kLost;
  Place place;
  {
    std::lock_guard guard(m_lock);
    const auto found = m_places.find(mapping);
    // A handle with no recorded place has nothing to compare with and counts as whole.
    if (found == m_places.end()) return Standing::kWhole;
    place = found->second;
  }
  const int fd = DescriptorOf(mapping);
  const std::string path = place.folder + "/" + place.name;
  // Opened without creating, so that a mere check never makes the home fallback.
  const RuntimeDirectory dir = RuntimeDirectory::Open(/*create=*/false);
  // A different path counts as removal too: when /run/user/<uid> goes, the choice falls to the
  // home folder, and programs that look now would search there.
  if (dir.problem() == RuntimeDirectory::Problem::kMissing ||
      (dir.Fd() >= 0 && dir.Path() != place.folder)) {
    Note("the runtime folder " + place.folder +
         " was removed by another program; making the shared switch-state block again");
    return Standing::kLost;
  }
  // Any other fault of the folder: CreateMapping says what it is.
  if (dir.Fd() < 0) return Standing::kLost;
  struct stat held {};
  struct stat named {};
  // The descriptor still answers for a file whose name was deleted, so the name has to be looked
  // up separately below.
  if (fstat(fd, &held) != 0) return Standing::kLost;
  // A link under the name is looked at itself, not its target, so it shows as a replacement by its
  // own inode.
  if (fstatat(dir.Fd(), place.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    Note("the shared switch-state block " + path +
         " was deleted by another program; making it again");
    return Standing::kLost;
  }
  // Inode numbers are unique only within one device, hence both are compared. The open descriptor
  // keeps the held inode from being reused for a new file.
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    Note("the shared switch-state block " + path +
         " was replaced by another program; taking the new file in its place");
    return Standing::kLost;
  }
  if (held.st_size == static_cast<off_t>(size)) return Standing::kWhole;
  int resized;
  do {
    // With `size` 8, a file cut to 3 bytes gets 5 zero bytes back, and one of 20 loses its last
    // 12. The old contents are not restored, which is why the answer is kResized and not kWhole.
    resized = ftruncate(fd, static_cast<off_t>(size));
  } while (resized != 0 && errno == EINTR);
  if (resized != 0) return Standing::kLost;
  Note("the shared switch-state block " + path + " was set to " + std::to_string(held.st_size) +
       " bytes by another program; it is whole again");
  return Standing::kResized;
}

// Unlike Fail, this does not hold back repeats: each call writes a line.
void PosixSharedMemory::Note(const std::string& line) {
  if (m_log != nullptr) m_log->WriteLine(LogPriority::kWarning, Utf8ToUtf16(line));
}
