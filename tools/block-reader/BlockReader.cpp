// block-reader: reads the shared switch-state block by its name, as any other program would.
//
//   block-reader [--watch] [NAME]
//
// NAME defaults to KORVELANIX-SHARED-MEMORY (the other product's block is
// DRAVEMINO-SHARED-MEMORY). Prints the 8 bytes as one line of hex pairs, e.g.
// "01 05 FF FF FF FF FF FF". With --watch it prints the first value and then a line for every
// change, polling every 10 ms, until interrupted.
// Exit codes: 0 done, 1 the block cannot be opened or read, 2 bad arguments.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t kBlockSize = 8;
constexpr const char* kDefaultName = "KORVELANIX-SHARED-MEMORY";

void PrintBlock(const std::uint8_t (&bytes)[kBlockSize]) {
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    std::printf(i == 0 ? "%02X" : " %02X", bytes[i]);
  }
  std::printf("\n");
  std::fflush(stdout);
}

#ifdef _WIN32

class Block {
 public:
  bool Open(const std::string& name) {
    mapping_ = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping_ == nullptr) return false;
    view_ = static_cast<const volatile std::uint8_t*>(
        MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, kBlockSize));
    return view_ != nullptr;
  }
  bool Read(std::uint8_t (&bytes)[kBlockSize]) {
    for (std::size_t i = 0; i < kBlockSize; ++i) bytes[i] = view_[i];
    return true;
  }
  static void Pause() { Sleep(10); }
  static bool Interrupted() { return false; }

 private:
  HANDLE mapping_ = nullptr;
  const volatile std::uint8_t* view_ = nullptr;
};

#else

volatile sig_atomic_t interrupted = 0;
void OnSignal(int) { interrupted = 1; }

// Reads with pread rather than a mapping: an object that is (or becomes) shorter than
// 8 bytes then gives a short read, never SIGBUS.
class Block {
 public:
  bool Open(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return false;
    fd_ = shm_open(("/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd_ < 0) return false;
    struct stat status {};
    if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (status.st_uid != geteuid()) {
      std::fprintf(stderr, "block-reader: note: the object belongs to uid %u\n",
                   static_cast<unsigned>(status.st_uid));
    }
    return true;
  }
  bool Read(std::uint8_t (&bytes)[kBlockSize]) {
    return pread(fd_, bytes, kBlockSize, 0) == static_cast<ssize_t>(kBlockSize);
  }
  static void Pause() {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  static bool Interrupted() { return interrupted != 0; }

 private:
  int fd_ = -1;
};

#endif

}  // namespace

int main(int argc, char** argv) {
  bool watch = false;
  std::string name = kDefaultName;
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--watch") == 0) {
      watch = true;
    } else if (argv[i][0] != '-' && !named) {
      name = argv[i];
      named = true;
    } else {
      std::fprintf(stderr, "usage: block-reader [--watch] [NAME]\n");
      return 2;
    }
  }
#ifndef _WIN32
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
#endif

  Block block;
  if (!block.Open(name)) {
    std::fprintf(stderr, "block-reader: cannot open %s\n", name.c_str());
    return 1;
  }
  std::uint8_t current[kBlockSize];
  if (!block.Read(current)) {
    std::fprintf(stderr, "block-reader: %s is shorter than %zu bytes\n", name.c_str(), kBlockSize);
    return 1;
  }
  PrintBlock(current);
  if (!watch) return 0;

  while (!Block::Interrupted()) {
    Block::Pause();
    std::uint8_t next[kBlockSize];
    if (!block.Read(next)) {
      std::fprintf(stderr, "block-reader: %s is shorter than %zu bytes\n", name.c_str(),
                   kBlockSize);
      return 1;
    }
    if (std::memcmp(next, current, kBlockSize) != 0) {
      std::memcpy(current, next, kBlockSize);
      PrintBlock(current);
    }
  }
  return 0;
}
