#pragma once

// What both benchmarks of the real program share: the emulated boxes' interface GUIDs, a report,
// percentiles, waiting by spinning, and a read-only view of the program's shared block.
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/Variant.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kDravminoGuid = "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}";
inline constexpr const char* kKorvelanixGuid = "{1ed87e4e-418f-4c33-ad12-ca9de6b6b9d3}";
// The interface GUID that an emulated box of the product names.
inline const char* GuidOf(ProductVariant variant) {
  return variant == ProductVariant::Korvelanix ? kKorvelanixGuid : kDravminoGuid;
}
// The path of the product's program in the build.
std::string ProgramPath(ProductVariant variant);

// An input report with the switch byte `bits`.
std::vector<std::uint8_t> Report(std::uint8_t bits);

double Micros(Clock::duration d);
double Millis(Clock::duration d);
// The value at fraction `p` (0..1) of the sorted values, nearest rank; 0 for none.
double Percentile(std::vector<double> values, double p);
// a / b, 0 when b is not positive.
double Ratio(double a, double b);

// Spins until `condition` holds; false after `timeout`. Between the checks it yields the
// processor, or sleeps `pause` when one is given (a benchmark that shares few processors with
// the program under test).
template <typename Condition>
bool SpinUntil(Condition condition, Clock::duration timeout, Clock::duration pause = {}) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    if (pause == Clock::duration{}) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(pause);
    }
  }
  return true;
}

// The product's 8-byte shared block, mapped read-only once the program has made it, at the
// path the program uses in this environment (tests/support: SharedBlockFile).
class BlockView {
 public:
  explicit BlockView(ProductVariant variant);
  ~BlockView();
  BlockView(const BlockView&) = delete;
  BlockView& operator=(const BlockView&) = delete;

  // Maps the block when it exists at its full size; true once mapped.
  bool Map();
  // Byte `i` of the block; 0 while it is not mapped.
  std::uint8_t Byte(int i) const { return m_view != nullptr ? m_view[i] : 0; }
  // Removes a block left by an earlier run (it would be mapped before the program replaces it).
  void Remove();

 private:
  std::string m_path;
  volatile std::uint8_t* m_view = nullptr;
};

}  // namespace bench
