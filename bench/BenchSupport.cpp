#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/Process.h"

namespace bench {

std::vector<std::uint8_t> Report(std::uint8_t bits) { return {0, 0, bits, 0, 0, 0, 0, 0}; }

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

std::string ProgramPath(ProductVariant variant) {
  return NativeBinDir() + "/" + ProfileOf(variant).fileName;
}

BlockView::BlockView(ProductVariant variant)
    : m_path(SharedBlockFile(ProfileOf(variant).sharedMemoryName)) {}

BlockView::~BlockView() {
  if (m_view != nullptr) munmap(const_cast<std::uint8_t*>(m_view), 8);
}

bool BlockView::Map() {
  if (m_view != nullptr) return true;
  // Asked first: under the emulation's preload library every failed open of a /dev path costs
  // a slot of a small table of its own.
  if (access(m_path.c_str(), F_OK) != 0) return false;
  const int fd = open(m_path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // A file just made and not yet of its size: reading its mapping would raise SIGBUS.
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size < 8) {
    close(fd);
    return false;
  }
  void* view = mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (view == MAP_FAILED) return false;
  m_view = static_cast<volatile std::uint8_t*>(view);
  return true;
}

void BlockView::Remove() { unlink(m_path.c_str()); }

}  // namespace bench
