#pragma once

// Fakes of every platform interface, for tests of the portable logic.
//
// Each fake records what it was asked, in order, as short strings in its own `calls` log
// (e.g. "GetPresentInterfaces", "DestroyInterfaceList(1)", "Debug(No more data.)"). When its
// `journal` is set, each entry also goes to that shared log, so a test can check the order of
// calls across fakes (TestContext wires all fakes to one journal). Logs are thread-safe, so
// the fakes can be driven from a real reader thread. Configuration fields are set by the test
// before the code under test runs and not changed while another thread uses them, unless a
// field says otherwise.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/AppContext.h"
#include "app/RuntimeState.h"
#include "platform/Clock.h"
#include "platform/CompanionWindows.h"
#include "platform/DebugOutput.h"
#include "platform/DevicePort.h"
#include "platform/ErrorBox.h"
#include "platform/InstanceLock.h"
#include "platform/ProcessInfo.h"
#include "platform/Services.h"
#include "platform/SharedMemory.h"
#include "platform/Threads.h"
#include "platform/win32/WinUsbCalls.h"
#include "platform/win32/WinUsbPort.h"

// UTF-16 to UTF-8, for log entries and test messages (unpaired surrogates become U+FFFD).
std::string Utf8(std::u16string_view text);

// An ordered, thread-safe list of call records.
class CallLog {
 public:
  void Add(std::string entry);
  std::vector<std::string> Entries() const;
  // Entries equal to `entry`, or, when `entry` ends with '(' or ',', starting with it
  // ("QueryPipe(" counts every QueryPipe, "ReadPipe(4,129," every read of pipe 0x81).
  int Count(std::string_view entry) const;
  // Position of the first entry matched as by Count, or -1.
  int IndexOf(std::string_view entry) const;
  std::size_t Size() const;
  void Clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
};

// A base for the fakes: their own log plus the optional shared journal.
class Recorder {
 public:
  CallLog calls;
  CallLog* journal = nullptr;
  // Runs at each call, on the caller's thread, before the call does anything; lets a test
  // take a snapshot of other state at exactly that point.
  std::function<void(const std::string& entry)> onCall;

 protected:
  void Record(std::string entry);
};

// ---------------------------------------------------------------------------------------------
// The switch box at the Windows port's seam (WinUsbCalls): the tests of the portable logic
// drive it through the real WinUsbPort, whose call order has tests of its own. Without
// configuration it is one present device whose interface opens and has no endpoints; reads
// follow the `reads` script.
//
// Handles are fixed, distinct and non-zero, so a swapped handle shows in the log:
// list 1, detail record 2, device file 3, interface 4.
class FakeWinUsbCalls : public WinUsbCalls, public Recorder {
 public:
  static constexpr SystemHandle kList = 1;
  static constexpr SystemHandle kDetail = 2;
  static constexpr SystemHandle kFile = 3;
  static constexpr SystemHandle kInterface = 4;

  // The step that fails; every earlier step succeeds.
  enum class Step {
    kNone,
    kGetPresentInterfaces,  // gives kInvalidHandle
    kEnumFirstInterface,    // false, last error = errorText
    kQueryDetailSize,       // 0, last error = errorText
    kAllocateDetail,        // kNullHandle
    kReadInterfaceDetail,   // false
    kOpenDeviceFile,        // kInvalidHandle
    kInitializeInterface,   // kNullHandle
    kQueryDeviceSpeed,      // false
    kQueryEndpointCount,    // false
    kQueryPipe,             // false at index failPipeIndex
  };

  // One scripted result of ReadPipe.
  struct Read {
    std::vector<std::uint8_t> bytes;  // the packet; only the first `length` bytes are written
    ReadStatus status = ReadStatus::kOk;
    std::u16string errorText{};  // LastErrorText after this read (when not kOk)
    // The read blocks until the test calls ReleaseRead() (or Shutdown(), or AbortPipe()).
    bool waitForRelease = false;
  };

  Step failAt = Step::kNone;
  unsigned failPipeIndex = 0;
  // The system text of the last error set by a failing step; nothing when unset.
  std::optional<std::u16string> errorText = u"No more data available.";
  // What LastProblem says after the failing step.
  DeviceProblem failProblem = DeviceProblem::kNotFound;
  std::u16string devicePath = u"\\\\?\\usb#vid_0000&pid_0001#fake#{device}";
  std::uint32_t detailSize = 600;  // what the size query gives
  std::uint8_t deviceSpeed = 3;
  std::vector<PipeInfo> pipes;  // the interface's endpoints in index order
  // When set, the endpoint count reported instead of pipes.size().
  std::optional<std::uint8_t> endpointCount;

  // When the script is empty: block until more reads are pushed (true), or fail at once with
  // `goneText` (false).
  bool blockWhenEmpty = false;
  std::u16string goneText = u"The device is not connected.";
  // What a read that AbortPipe ended leaves as its error.
  std::u16string abortText = u"The I/O operation has been aborted.";

  // Appends reads to the script; safe while the reader reads.
  void Push(Read read);
  void PushReport(std::vector<std::uint8_t> bytes);
  // Lets one waiting read (waitForRelease) go on.
  void ReleaseRead();
  // Every blocked and every later read fails at once; for test teardown.
  void Shutdown();
  // Waits until a read is blocked inside ReadPipe; false on time-out.
  bool WaitForBlockedRead(std::chrono::milliseconds timeout);
  // Number of ReadPipe calls that have returned.
  int ReadsDone() const;
  // The `length` of every ReadPipe call, in order.
  std::vector<std::uint32_t> ReadLengths() const;
  // Paths passed to OpenDeviceFile.
  std::vector<std::u16string> OpenedPaths() const;

  // ReadPipe writes at most `length` bytes but reports `transferred` as the scripted size even
  // when that is larger: a misbehaving system that the caller must bound.
  SystemHandle GetPresentInterfaces(const Guid& guid) override;
  bool EnumFirstInterface(SystemHandle list, const Guid& guid) override;
  std::uint32_t QueryInterfaceDetailSize(SystemHandle list) override;
  SystemHandle AllocateDetail(std::uint32_t bytes) override;
  bool ReadInterfaceDetail(SystemHandle list, SystemHandle detail, std::uint32_t bytes) override;
  std::u16string_view DetailDevicePath(SystemHandle detail) override;
  void FreeDetail(SystemHandle detail) override;
  void DestroyInterfaceList(SystemHandle list) override;
  SystemHandle OpenDeviceFile(const char16_t* path) override;
  void CloseDeviceFile(SystemHandle file) override;
  SystemHandle InitializeInterface(SystemHandle file) override;
  void FreeInterface(SystemHandle usb) override;
  bool QueryDeviceSpeed(SystemHandle usb, std::uint8_t& speed) override;
  bool QueryEndpointCount(SystemHandle usb, std::uint8_t& count) override;
  bool QueryPipe(SystemHandle usb, std::uint8_t pipeIndex, PipeInfo& pipe) override;
  ReadStatus ReadPipe(SystemHandle usb, std::uint8_t pipeId, std::uint8_t* buffer,
                      std::uint32_t length, std::uint32_t& transferred) override;
  // As WinUSB's: ends a read that waits (it fails with abortText), not a later one.
  void AbortPipe(SystemHandle usb, std::uint8_t pipeId) override;
  std::optional<std::u16string> LastErrorText() override;
  DeviceProblem LastProblem() override { return failProblem; }

 private:
  void SetLastError(std::optional<std::u16string> text);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Read> m_script;
  int m_releases = 0;
  int m_blocked = 0;
  int m_readsDone = 0;
  int m_aborts = 0;
  bool m_shutdown = false;
  std::vector<std::uint32_t> m_readLengths;
  std::vector<std::u16string> m_openedPaths;
  // The "thread's last error". Only one thread uses the device at a time.
  std::optional<std::u16string> m_lastError;
};

// ---------------------------------------------------------------------------------------------
// Named shared memory backed by one real 8-byte buffer. Mapping handle 5.
class FakeSharedMemory : public SharedMemory, public Recorder {
 public:
  static constexpr SystemHandle kMapping = 5;
  // Filled with this before the first mapping, so a missing initialisation shows.
  static constexpr std::uint8_t kUntouched = 0xEE;

  bool failCreate = false;
  bool failMap = false;
  std::atomic<int> creates{0}, maps{0}, unmaps{0}, closes{0};
  std::string lastName;
  std::uint32_t lastSize = 0;

  FakeSharedMemory() { block.fill(kUntouched); }
  // Reads byte i of the buffer as a whole byte (other threads may write it).
  std::uint8_t Byte(int i);
  std::array<std::uint8_t, 8> Bytes();

  SystemHandle CreateMapping(const char* name, std::uint32_t size) override;
  std::uint8_t* MapView(SystemHandle mapping) override;
  void UnmapView(std::uint8_t* view) override;
  void CloseMapping(SystemHandle mapping) override;
  // Each byte of `bytes` into the buffer, as a whole byte.
  void Store(SystemHandle mapping, std::uint8_t* view, const std::uint8_t* bytes,
             std::uint32_t size) override;
  // Records "Check" and answers `standing`, which then goes back to kWhole (one change found
  // once).
  Standing Check(SystemHandle mapping, std::uint32_t size) override;

  std::atomic<Standing> standing{Standing::kWhole};
  alignas(8) std::array<std::uint8_t, 8> block;
};

// ---------------------------------------------------------------------------------------------
class FakeErrorBox : public ErrorBox, public Recorder {
 public:
  struct Shown {
    std::u16string caption;
    std::u16string text;
  };
  // Runs inside Show (on the caller's thread), e.g. to hold the caller like a real box.
  std::function<void()> onShow;
  std::vector<Shown> Boxes() const;
  void Show(const char16_t* caption, const char16_t* text) override;
  void StopWaiting() override { Record("StopWaiting"); }

 private:
  mutable std::mutex m_mutex;
  std::vector<Shown> m_shown;
};

// ---------------------------------------------------------------------------------------------
// The companion's window: present while `window` is non-zero (changeable at any time).
class FakeCompanionWindows : public CompanionWindows, public Recorder {
 public:
  struct Posted {
    WindowRef window;
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
  };
  std::atomic<WindowRef> window{0};
  // Runs inside Post, on the poster's thread, before the post is recorded.
  std::function<void(const Posted&)> onPost;

  std::vector<std::string> Lookups() const;
  std::vector<Posted> Posts() const;
  WindowRef FindTopLevelWindow(const char* className) override;
  void Post(WindowRef window, std::uint32_t message, std::uintptr_t wParam,
            std::intptr_t lParam) override;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lookups;
  std::vector<Posted> m_posts;
};

// ---------------------------------------------------------------------------------------------
class FakeClock : public Clock {
 public:
  std::atomic<std::uint32_t> tick{0};
  std::atomic<int> reads{0};
  std::uint32_t TickCount() override {
    reads.fetch_add(1, std::memory_order_relaxed);
    return tick.load(std::memory_order_relaxed);
  }
};

// ---------------------------------------------------------------------------------------------
// Real threads (joined by their owner), or none (failStart). Signals wait in real time, except
// the first one made when holdFirstSignal is set (the reader service's wake-up): its waits
// record their time-out (Waits) and end only when raised or when the test says the time has
// passed (TimeOut), so a test on the fake clock decides when a retry falls due.
class FakeThreads : public Threads {
 public:
  std::atomic<bool> failStart{false};
  std::atomic<int> starts{0};  // calls of Start, whatever the outcome
  bool holdFirstSignal = true;

  std::unique_ptr<Thread> Start(Entry entry, void* param) override;
  std::unique_ptr<Signal> MakeSignal() override;
  // The time-outs asked of the held signal, in order.
  std::vector<std::uint32_t> Waits() const;
  // Until the held signal has been waited on `count` times in all; false on time-out.
  bool WaitForWaits(std::size_t count, std::chrono::milliseconds timeout);
  // The held signal's wait in progress (or its next) ends as timed out.
  void TimeOut();
  // How often the held signal has been raised.
  int Raises() const;

 private:
  class FakeSignal final : public Signal {
   public:
    FakeSignal(FakeThreads& owner, bool heldByTest);
    void Raise() override;
    bool Wait(std::uint32_t ms) override;

   private:
    FakeThreads& m_owner;
    bool m_heldByTest;
    bool m_raised = false;
  };

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_signalsMade = 0;
  std::vector<std::uint32_t> m_waits;
  std::uint64_t m_timeOuts = 0;
  int m_raises = 0;
};

// ---------------------------------------------------------------------------------------------
class FakeDebugOutput : public DebugOutput, public Recorder {
 public:
  struct Line {
    LogPriority priority;
    std::string text;  // UTF-8
  };
  // The system texts (Write) and the log lines (WriteLine), each in their order.
  std::vector<std::u16string> Texts() const;
  std::vector<Line> Lines() const;
  void Write(std::u16string_view text) override;
  void WriteLine(LogPriority priority, std::u16string_view line) override;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::u16string> m_texts;
  std::vector<Line> m_lines;
};

class FakeInstanceLock : public InstanceLock, public Recorder {
 public:
  Claim result = Claim::kClaimed;
  Claim ClaimName(const char16_t* name) override {
    Record("ClaimName(" + Utf8(name) + ")");
    return result;
  }
};

class FakeProcessInfo : public ProcessInfo {
 public:
  std::u16string path = u"C:\\Program Files\\Switch\\KORVELANIX.EXE";
  std::u16string ModulePath() override { return path; }
};

// ---------------------------------------------------------------------------------------------
// A RuntimeState and Services over fresh fakes, all recording into `journal`; the device is
// the Windows port over FakeWinUsbCalls. Its destructor makes every device read fail. A test
// that runs a ReaderService declares it after the context, so that it stops first. A test that
// holds the reader by other means (an onShow or onPost hook that waits) must let it go before the
// context is destroyed, and must declare what such a hook uses before the context.
struct TestContext {
  explicit TestContext(ProductVariant variant = ProductVariant::Dravmino);
  ~TestContext();
  TestContext(const TestContext&) = delete;
  TestContext& operator=(const TestContext&) = delete;

  CallLog journal;
  FakeClock clock;
  FakeCompanionWindows companion;
  FakeDebugOutput debug;
  FakeWinUsbCalls device;
  WinUsbPort port{device};
  FakeErrorBox errorBox;
  FakeInstanceLock instanceLock;
  FakeProcessInfo process;
  FakeSharedMemory sharedMemory;
  FakeThreads threads;
  RuntimeState state;
  Services services;
  AppContext ctx{state, services};
};
