/*
 * Creates, maps, unmaps and closes named shared memory blocks. CreateMapping turns the name into
 * an object name, opens or creates the object, checks who owns it and grows it if needed, then
 * returns its descriptor as a handle. MapView takes the object's current length from that
 * descriptor and records it under the view's address, the one piece of state shared between
 * threads and guarded by the lock. UnmapView needs that record, as munmap must be told the length.
 */
#include "platform/linux/PosixSharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Undoes HandleOf: descriptor 0 travels as handle 1, descriptor 7 as handle 8.
int DescriptorOf(SystemHandle mapping) { return static_cast<int>(mapping - 1); }
SystemHandle HandleOf(int fd) { return static_cast<SystemHandle>(fd) + 1; }

// The shm name of a block: one leading slash and no other, so the name can never reach
// outside the shm namespace.
bool ObjectName(const char* name, std::string& objectName) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return false;
  objectName = std::string("/") + name;
  return true;
}

}  // namespace

SystemHandle PosixSharedMemory::CreateMapping(const char* name, std::uint32_t size) {
  std::string objectName;
  if (!ObjectName(name, objectName)) return kNullHandle;

  int fd;
  do {
    fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNullHandle;

  // Judge the object actually opened, not the name: it may have been replaced meanwhile.
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    close(fd);
    return kNullHandle;
  }
  // A new object has length 0 and is grown here; one of 4096 bytes opened with size 100 stays at
  // 4096.
  if (status.st_size < static_cast<off_t>(size)) {
    int grown;
    do {
      grown = ftruncate(fd, static_cast<off_t>(size));
    } while (grown != 0 && errno == EINTR);
    if (grown != 0) {
      close(fd);
      return kNullHandle;
    }
  }
  return HandleOf(fd);
}

std::uint8_t* PosixSharedMemory::MapView(SystemHandle mapping) {
  if (mapping == kNullHandle || mapping == kInvalidHandle) return nullptr;
  const int fd = DescriptorOf(mapping);
  struct stat status {};
  // An empty object is refused, as mmap rejects a length of zero.
  if (fstat(fd, &status) != 0 || status.st_size <= 0) return nullptr;
  const std::size_t length = static_cast<std::size_t>(status.st_size);
  void* view = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return nullptr;
  std::lock_guard guard(lock_);
  viewLengths_[static_cast<std::uint8_t*>(view)] = length;
  return static_cast<std::uint8_t*>(view);
}

void PosixSharedMemory::UnmapView(std::uint8_t* view) {
  std::size_t length = 0;
  {
    std::lock_guard guard(lock_);
    const auto found = viewLengths_.find(view);
    if (found == viewLengths_.end()) return;
    length = found->second;
    // Erased before munmap: once unmapped, the address may be handed to another thread's MapView,
    // whose new entry must not be removed.
    viewLengths_.erase(found);
  }
  munmap(view, length);
}

void PosixSharedMemory::CloseMapping(SystemHandle mapping) {
  if (mapping == kNullHandle || mapping == kInvalidHandle) return;
  // Views already mapped stay valid, since a mapping does not depend on its descriptor.
  close(DescriptorOf(mapping));
}
