// switchbox-state: reads the shared switch-state block of the running product, as any other
// program would, and says what it holds.
//
//   switchbox-state [--watch] [--raw] [korvelanix | dravmino | BLOCK-NAME]
//
// Without a product it reads the Korvelanix block when there is one, else the Dravmino block.
// It prints one line, "connected=yes switch1=on switch2=off switch3=on switch4=off switch5=off",
// or with --raw the 8 bytes as hex pairs, "01 05 FF FF FF FF FF FF". With --watch it waits for
// the block to appear (the product not started yet), prints the first value and then a line
// for every change, until interrupted; a block that another program deletes, replaces or cuts
// short meanwhile is waited for and read again once the product has made it whole.
// Exit codes: 0 done, 1 the block cannot be found or read, 2 bad arguments.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/system/RuntimeDirectory.h"
#endif

namespace {

constexpr std::size_t kBlockSize = 8;
constexpr const char* kProgram = "switchbox-state";
constexpr const char* kKorvelanixBlock = "KORVELANIX-SHARED-MEMORY";
constexpr const char* kDravminoBlock = "DRAVEMINO-SHARED-MEMORY";

using Bytes = std::uint8_t[kBlockSize];

std::string Describe(const Bytes& bytes, bool raw) {
  char text[80];
  if (raw) {
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X %02X %02X", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7]);
    return text;
  }
  std::string line = bytes[0] == 1 ? "connected=yes" : "connected=no";
  for (int i = 0; i < 5; ++i) {
    std::snprintf(text, sizeof text, " switch%d=%s", i + 1, (bytes[1] >> i) & 1 ? "on" : "off");
    line += text;
  }
  return line;
}

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// "korvelanix" and "dravmino" name the products' blocks; anything else is a block name.
std::string BlockNameOf(const std::string& argument) {
  std::string lower;
  for (char c : argument)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "korvelanix") return kKorvelanixBlock;
  if (lower == "dravmino") return kDravminoBlock;
  return argument;
}

#ifdef _WIN32

class Block {
 public:
  // Opens the block; false when there is none (yet).
  bool Open(const std::string& name) {
    m_mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (m_mapping == nullptr) return false;
    m_view = static_cast<const volatile std::uint8_t*>(
        MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, kBlockSize));
    if (m_view == nullptr) {
      CloseHandle(m_mapping);
      m_mapping = nullptr;
      return false;
    }
    return true;
  }
  bool Read(Bytes& bytes) {
    for (std::size_t i = 0; i < kBlockSize; ++i) bytes[i] = m_view[i];
    return true;
  }
  // Nothing on Windows: a name stays with its object while a handle is held.
  bool Replaced(const std::string&) { return false; }
  std::string Where(const std::string& name) const { return name; }
  // Whether waiting for the block can help.
  bool Missing() const { return true; }
  std::string Problem() const { return {}; }
  static void Pause() { Sleep(10); }
  static bool Interrupted() { return false; }

 private:
  HANDLE m_mapping = nullptr;
  const volatile std::uint8_t* m_view = nullptr;
};

#else

volatile sig_atomic_t g_interrupted = 0;
void OnSignal(int) { g_interrupted = 1; }

// The block is the file of its name in the user's private runtime folder. It is read with
// pread rather than a mapping: a file that is (or becomes) shorter than 8 bytes then gives a
// short read, never SIGBUS.
class Block {
 public:
  ~Block() { Close(); }
  bool Open(const std::string& name) {
    Close();
    m_problem.clear();
    m_missing = false;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      m_problem = "'" + name + "' is no block name";
      return false;
    }
    const RuntimeDirectory dir = RuntimeDirectory::Open(/*create=*/false);
    if (dir.Fd() < 0) {
      m_missing = dir.problem() == RuntimeDirectory::Problem::kMissing;
      m_problem = dir.Describe();
      return false;
    }
    m_fd = openat(dir.Fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) {
      m_missing = errno == ENOENT;
      m_problem = Where(name) + ": " + std::strerror(errno);
      return false;
    }
    struct stat status {};
    if (fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
      Close();
      m_problem = Where(name) + " is not a plain file of this user";
      return false;
    }
    m_device = status.st_dev;
    m_inode = status.st_ino;
    return true;
  }
  bool Read(Bytes& bytes) {
    return pread(m_fd, bytes, kBlockSize, 0) == static_cast<ssize_t>(kBlockSize);
  }
  // Whether the name now stands for another file (the product made its block anew, say after
  // the runtime folder was emptied at a logout).
  bool Replaced(const std::string& name) {
    struct stat status {};
    if (stat(Where(name).c_str(), &status) != 0) return false;
    return status.st_dev != m_device || status.st_ino != m_inode;
  }
  std::string Where(const std::string& name) const {
    return RuntimeDirectory::SelectedPath() + "/" + name;
  }
  bool Missing() const { return m_missing; }
  const std::string& Problem() const { return m_problem; }
  static void Pause() {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  static bool Interrupted() { return g_interrupted != 0; }

 private:
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  int m_fd = -1;
  dev_t m_device = 0;
  ino_t m_inode = 0;
  bool m_missing = false;
  std::string m_problem;
};

#endif

int Usage(FILE* to) {
  std::fprintf(to,
               "usage: %s [--watch] [--raw] [korvelanix | dravmino | BLOCK-NAME]\n"
               "Prints the switch box's state as the running product publishes it.\n"
               "  --watch  wait for the block to appear, then print a line at every change\n"
               "  --raw    print the block's 8 bytes in hex instead\n",
               kProgram);
  return to == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool watch = false;
  bool raw = false;
  std::vector<std::string> candidates;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--watch") {
      watch = true;
    } else if (argument == "--raw") {
      raw = true;
    } else if (argument == "--help" || argument == "-h") {
      return Usage(stdout);
    } else if (!argument.empty() && argument[0] != '-' && candidates.empty()) {
      candidates.push_back(BlockNameOf(argument));
    } else {
      return Usage(stderr);
    }
  }
  if (candidates.empty()) candidates = {kKorvelanixBlock, kDravminoBlock};
#ifndef _WIN32
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
#endif

  // Find the block; with --watch, wait for it to appear.
  Block block;
  std::string name;
  for (;;) {
    bool found = false;
    bool waitable = true;
    std::string problem;
    for (const std::string& candidate : candidates) {
      if (block.Open(candidate)) {
        // A block that has just appeared may not have its 8 bytes yet: --watch waits for them.
        Bytes probe;
        if (!watch || block.Read(probe)) {
          name = candidate;
          found = true;
          break;
        }
        continue;
      }
      waitable = waitable && block.Missing();
      if (problem.empty()) problem = block.Problem();
    }
    if (found) break;
    if (!watch || !waitable) {
      if (waitable) {
        std::fprintf(stderr, "%s: no block at %s: the product is not running in this login%s\n",
                     kProgram, block.Where(candidates[0]).c_str(),
                     candidates.size() > 1 ? " (nor is the other one)" : "");
      } else {
        std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
      }
      return 1;
    }
    if (Block::Interrupted()) return 0;
    Block::Pause();
  }

  Bytes current;
  if (!block.Read(current)) {
    std::fprintf(stderr, "%s: %s is shorter than %zu bytes\n", kProgram, block.Where(name).c_str(),
                 kBlockSize);
    return 1;
  }
  std::string shown = Describe(current, raw);
  Print(shown);
  if (!watch) return 0;

  // Every second or so, make sure the name still stands for the file being read.
  bool lost = false;
  for (unsigned polls = 1; !Block::Interrupted(); ++polls) {
    Block::Pause();
    if (lost || (polls % 100 == 0 && block.Replaced(name))) {
      lost = !block.Open(name);
      if (lost) continue;
    }
    Bytes next;
    if (!block.Read(next)) {
      // Cut short by another program: the product writes it whole again within its 3-s
      // cycle, in the same file or a new one.
      lost = true;
      continue;
    }
    const std::string line = Describe(next, raw);
    if (line != shown) {
      shown = line;
      Print(shown);
    }
  }
  return 0;
}
