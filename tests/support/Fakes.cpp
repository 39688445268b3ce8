#include "tests/support/Fakes.h"

#include <algorithm>
#include <cstring>

#include "platform/linux/system/TextConvert.h"

std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }

// --- CallLog ---------------------------------------------------------------------------------

namespace {

// The closing '(' or ',' keeps a prefix from ending inside a number: "ReadPipe(4," matches
// "ReadPipe(4,129,64)" but not "ReadPipe(41,129,64)". The empty check comes first because back()
// on an empty view is undefined.
bool Matches(const std::string& candidate, std::string_view entry) {
  if (!entry.empty() && (entry.back() == '(' || entry.back() == ',')) {
    return candidate.starts_with(entry);
  }
  return candidate == entry;
}

}  // namespace

void CallLog::Add(std::string entry) {
  std::lock_guard guard(m_mutex);
  m_entries.push_back(std::move(entry));
}

// Returns a copy made under the lock, so the caller can walk it while a worker keeps adding
// entries.
std::vector<std::string> CallLog::Entries() const {
  std::lock_guard guard(m_mutex);
  return m_entries;
}

int CallLog::Count(std::string_view entry) const {
  std::lock_guard guard(m_mutex);
  return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(),
                                        [&](const std::string& e) { return Matches(e, entry); }));
}

int CallLog::IndexOf(std::string_view entry) const {
  std::lock_guard guard(m_mutex);
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    if (Matches(m_entries[i], entry)) return static_cast<int>(i);
  }
  return -1;
}

std::size_t CallLog::Size() const {
  std::lock_guard guard(m_mutex);
  return m_entries.size();
}

void CallLog::Clear() {
  std::lock_guard guard(m_mutex);
  m_entries.clear();
}

// The hook runs with no log lock held, so it may read either log, and neither has this entry yet.
// The own log comes last because it takes the string by move. The two logs lock separately, so
// calls from two threads may land in a different order in each.
void Recorder::Record(std::string entry) {
  if (onCall) onCall(entry);
  if (journal != nullptr) journal->Add(entry);
  calls.Add(std::move(entry));
}

// --- FakeWinUsbCalls ------------------------------------------------------------------------

namespace {

std::string Num(std::uint64_t value) { return std::to_string(value); }

}  // namespace

void FakeWinUsbCalls::SetLastError(std::optional<std::u16string> text) {
  std::lock_guard guard(m_mutex);
  m_lastError = std::move(text);
}

SystemHandle FakeWinUsbCalls::GetPresentInterfaces(const Guid&) {
  Record("GetPresentInterfaces");
  return failAt == Step::kGetPresentInterfaces ? kInvalidHandle : kList;
}

bool FakeWinUsbCalls::EnumFirstInterface(SystemHandle list, const Guid&) {
  Record("EnumFirstInterface(" + Num(list) + ")");
  if (failAt != Step::kEnumFirstInterface) return true;
  SetLastError(errorText);
  return false;
}

std::uint32_t FakeWinUsbCalls::QueryInterfaceDetailSize(SystemHandle list) {
  Record("QueryInterfaceDetailSize(" + Num(list) + ")");
  if (failAt != Step::kQueryDetailSize) return detailSize;
  SetLastError(errorText);
  return 0;
}

SystemHandle FakeWinUsbCalls::AllocateDetail(std::uint32_t bytes) {
  Record("AllocateDetail(" + Num(bytes) + ")");
  return failAt == Step::kAllocateDetail ? kNullHandle : kDetail;
}

bool FakeWinUsbCalls::ReadInterfaceDetail(SystemHandle list, SystemHandle detail,
                                          std::uint32_t bytes) {
  Record("ReadInterfaceDetail(" + Num(list) + "," + Num(detail) + "," + Num(bytes) + ")");
  return failAt != Step::kReadInterfaceDetail;
}

std::u16string_view FakeWinUsbCalls::DetailDevicePath(SystemHandle detail) {
  Record("DetailDevicePath(" + Num(detail) + ")");
  return devicePath;
}

void FakeWinUsbCalls::FreeDetail(SystemHandle detail) { Record("FreeDetail(" + Num(detail) + ")"); }

void FakeWinUsbCalls::DestroyInterfaceList(SystemHandle list) {
  Record("DestroyInterfaceList(" + Num(list) + ")");
}

SystemHandle FakeWinUsbCalls::OpenDeviceFile(const char16_t* path) {
  Record("OpenDeviceFile");
  {
    std::lock_guard guard(m_mutex);
    m_openedPaths.emplace_back(path);
  }
  return failAt == Step::kOpenDeviceFile ? kInvalidHandle : kFile;
}

void FakeWinUsbCalls::CloseDeviceFile(SystemHandle file) {
  Record("CloseDeviceFile(" + Num(file) + ")");
}

SystemHandle FakeWinUsbCalls::InitializeInterface(SystemHandle file) {
  Record("InitializeInterface(" + Num(file) + ")");
  return failAt == Step::kInitializeInterface ? kNullHandle : kInterface;
}

void FakeWinUsbCalls::FreeInterface(SystemHandle usb) { Record("FreeInterface(" + Num(usb) + ")"); }

bool FakeWinUsbCalls::QueryDeviceSpeed(SystemHandle usb, std::uint8_t& speed) {
  Record("QueryDeviceSpeed(" + Num(usb) + ")");
  if (failAt == Step::kQueryDeviceSpeed) return false;
  speed = deviceSpeed;
  return true;
}

bool FakeWinUsbCalls::QueryEndpointCount(SystemHandle usb, std::uint8_t& count) {
  Record("QueryEndpointCount(" + Num(usb) + ")");
  if (failAt == Step::kQueryEndpointCount) return false;
  count = endpointCount.value_or(static_cast<std::uint8_t>(pipes.size()));
  return true;
}

bool FakeWinUsbCalls::QueryPipe(SystemHandle usb, std::uint8_t pipeIndex, PipeInfo& pipe) {
  Record("QueryPipe(" + Num(usb) + "," + Num(pipeIndex) + ")");
  if (failAt == Step::kQueryPipe && pipeIndex == failPipeIndex) return false;
  if (pipeIndex >= pipes.size()) return false;
  pipe = pipes[pipeIndex];
  return true;
}

void FakeWinUsbCalls::Push(Read read) {
  {
    std::lock_guard guard(m_mutex);
    m_script.push_back(std::move(read));
  }
  m_changed.notify_all();
}

void FakeWinUsbCalls::PushReport(std::vector<std::uint8_t> bytes) {
  Push(Read{std::move(bytes), ReadStatus::kOk, {}, false});
}

void FakeWinUsbCalls::ReleaseRead() {
  {
    std::lock_guard guard(m_mutex);
    ++m_releases;
  }
  m_changed.notify_all();
}

void FakeWinUsbCalls::Shutdown() {
  {
    std::lock_guard guard(m_mutex);
    m_shutdown = true;
  }
  m_changed.notify_all();
}

bool FakeWinUsbCalls::WaitForBlockedRead(std::chrono::milliseconds timeout) {
  std::unique_lock guard(m_mutex);
  return m_changed.wait_for(guard, timeout, [&] { return m_blocked > 0; });
}

int FakeWinUsbCalls::ReadsDone() const {
  std::lock_guard guard(m_mutex);
  return m_readsDone;
}

std::vector<std::uint32_t> FakeWinUsbCalls::ReadLengths() const {
  std::lock_guard guard(m_mutex);
  return m_readLengths;
}

std::vector<std::u16string> FakeWinUsbCalls::OpenedPaths() const {
  std::lock_guard guard(m_mutex);
  return m_openedPaths;
}

WinUsbCalls::ReadStatus FakeWinUsbCalls::ReadPipe(SystemHandle usb, std::uint8_t pipeId,
                                                  std::uint8_t* buffer, std::uint32_t length,
                                                  std::uint32_t& transferred) {
  Record("ReadPipe(" + Num(usb) + "," + Num(pipeId) + "," + Num(length) + ")");
  std::unique_lock guard(m_mutex);
  m_readLengths.push_back(length);

  auto finish = [&](ReadStatus status, std::optional<std::u16string> error) {
    m_lastError = std::move(error);
    ++m_readsDone;
    return status;
  };
  auto gone = [&] {
    transferred = 0;
    return finish(ReadStatus::kFailed, goneText);
  };

  auto wait = [&](auto ready) {
    if (ready()) return;
    ++m_blocked;
    m_changed.notify_all();
    m_changed.wait(guard, ready);
    --m_blocked;
  };
  // As WinUSB's abort: it ends a read that waits, not one that comes after it.
  const auto aborted = [&] {
    if (m_aborts == 0) return false;
    m_aborts = 0;
    transferred = 0;
    finish(ReadStatus::kFailed, abortText);
    return true;
  };
  m_aborts = 0;
  if (blockWhenEmpty) wait([&] { return m_shutdown || m_aborts > 0 || !m_script.empty(); });
  if (aborted()) return ReadStatus::kFailed;
  if (m_shutdown || m_script.empty()) return gone();
  Read read = std::move(m_script.front());
  m_script.pop_front();
  if (read.waitForRelease) {
    wait([&] { return m_shutdown || m_aborts > 0 || m_releases > 0; });
    if (aborted()) return ReadStatus::kFailed;
    if (m_shutdown) return gone();
    --m_releases;
  }

  // An empty scripted read has no data pointer to copy from.
  const std::size_t copied = std::min<std::size_t>(read.bytes.size(), length);
  if (copied > 0) std::memcpy(buffer, read.bytes.data(), copied);
  transferred = static_cast<std::uint32_t>(read.bytes.size());
  std::optional<std::u16string> error;
  if (read.status != ReadStatus::kOk) error = read.errorText;
  return finish(read.status, std::move(error));
}

void FakeWinUsbCalls::AbortPipe(SystemHandle usb, std::uint8_t pipeId) {
  Record("AbortPipe(" + Num(usb) + "," + Num(pipeId) + ")");
  {
    std::lock_guard guard(m_mutex);
    if (m_blocked > 0) ++m_aborts;
  }
  m_changed.notify_all();
}

std::optional<std::u16string> FakeWinUsbCalls::LastErrorText() {
  Record("LastErrorText");
  std::lock_guard guard(m_mutex);
  return m_lastError;
}

// --- FakeSharedMemory ------------------------------------------------------------------------

std::uint8_t FakeSharedMemory::Byte(int i) {
  // Relaxed order is enough to read one byte whole, but it says nothing about the order in which
  // different bytes were written.
  return std::atomic_ref<std::uint8_t>(block[i]).load(std::memory_order_relaxed);
}

// The bytes are loaded one after another, so a writer running meanwhile can leave a mix of old and
// new values in the copy.
std::array<std::uint8_t, 8> FakeSharedMemory::Bytes() {
  std::array<std::uint8_t, 8> copy{};
  for (int i = 0; i < 8; ++i) copy[i] = Byte(i);
  return copy;
}

SystemHandle FakeSharedMemory::CreateMapping(const char* name, std::uint32_t size) {
  Record(std::string("CreateMapping(") + name + "," + std::to_string(size) + ")");
  // Counts attempts, so a failed creation is included; MapView counts the same way.
  creates.fetch_add(1);
  lastName = name;
  lastSize = size;
  return failCreate ? kNullHandle : kMapping;
}

std::uint8_t* FakeSharedMemory::MapView(SystemHandle mapping) {
  Record("MapView(" + std::to_string(mapping) + ")");
  maps.fetch_add(1);
  return failMap ? nullptr : block.data();
}

void FakeSharedMemory::UnmapView(std::uint8_t* view) {
  // A pointer other than the start of the block, null included, is logged as foreign but still
  // counted in unmaps.
  Record(view == block.data() ? "UnmapView" : "UnmapView(foreign)");
  unmaps.fetch_add(1);
}

void FakeSharedMemory::CloseMapping(SystemHandle mapping) {
  Record("CloseMapping(" + std::to_string(mapping) + ")");
  closes.fetch_add(1);
}

void FakeSharedMemory::Store(SystemHandle, std::uint8_t* view, const std::uint8_t* bytes,
                             std::uint32_t size) {
  for (std::uint32_t i = 0; i < size; ++i) {
    std::atomic_ref<std::uint8_t>(view[i]).store(bytes[i], std::memory_order_relaxed);
  }
}

SharedMemory::Standing FakeSharedMemory::Check(SystemHandle, std::uint32_t) {
  Record("Check");
  return standing.exchange(Standing::kWhole);
}

// --- FakeErrorBox, FakeCompanionWindows, FakeDebugOutput -------------------------------------

std::vector<FakeErrorBox::Shown> FakeErrorBox::Boxes() const {
  std::lock_guard guard(m_mutex);
  return m_shown;
}

void FakeErrorBox::Show(const char16_t* caption, const char16_t* text) {
  Record("ErrorBox(" + Utf8(caption) + "," + Utf8(text) + ")");
  {
    std::lock_guard guard(m_mutex);
    m_shown.push_back({caption, text});
  }
  // Runs after the box is stored and with the mutex free, so a test can read Boxes() while this
  // hook holds the caller.
  if (onShow) onShow();
}

std::vector<std::string> FakeCompanionWindows::Lookups() const {
  std::lock_guard guard(m_mutex);
  return m_lookups;
}

std::vector<FakeCompanionWindows::Posted> FakeCompanionWindows::Posts() const {
  std::lock_guard guard(m_mutex);
  return m_posts;
}

// The class name is only recorded, not compared: any name finds the window, and 0 means there is
// none at this moment.
CompanionWindows::WindowRef FakeCompanionWindows::FindTopLevelWindow(const char* className) {
  Record(std::string("FindTopLevelWindow(") + className + ")");
  std::lock_guard guard(m_mutex);
  m_lookups.emplace_back(className);
  return window.load();
}

void FakeCompanionWindows::Post(WindowRef target, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  const Posted posted{target, message, wParam, lParam};
  // Runs before Record and without the lock, so while the hook waits, neither the log nor Posts()
  // shows this post.
  if (onPost) onPost(posted);
  Record("Post(" + std::to_string(target) + "," + std::to_string(message) + "," +
         std::to_string(wParam) + "," + std::to_string(lParam) + ")");
  std::lock_guard guard(m_mutex);
  m_posts.push_back(posted);
}

std::vector<std::u16string> FakeDebugOutput::Texts() const {
  std::lock_guard guard(m_mutex);
  return m_texts;
}

void FakeDebugOutput::Write(std::u16string_view text) {
  Record("Debug(" + Utf8(text) + ")");
  std::lock_guard guard(m_mutex);
  m_texts.emplace_back(text);
}

std::vector<FakeDebugOutput::Line> FakeDebugOutput::Lines() const {
  std::lock_guard guard(m_mutex);
  return m_lines;
}

// Log lines are not journal entries: the tests of the device calls' order stay as they are.
void FakeDebugOutput::WriteLine(LogPriority priority, std::u16string_view line) {
  std::lock_guard guard(m_mutex);
  m_lines.push_back({priority, Utf8(line)});
}

// --- FakeThreads ------------------------------------------------------------------------------

namespace {

class FakeThread final : public Threads::Thread {
 public:
  FakeThread(Threads::Entry entry, void* param) : m_thread(entry, param) {}
  void Join() override { m_thread.join(); }

 private:
  std::thread m_thread;
};

}  // namespace

FakeThreads::FakeSignal::FakeSignal(FakeThreads& owner, bool heldByTest)
    : m_owner(owner), m_heldByTest(heldByTest) {}

void FakeThreads::FakeSignal::Raise() {
  {
    std::lock_guard guard(m_owner.m_mutex);
    m_raised = true;
    if (m_heldByTest) ++m_owner.m_raises;
  }
  m_owner.m_changed.notify_all();
}

bool FakeThreads::FakeSignal::Wait(std::uint32_t ms) {
  std::unique_lock guard(m_owner.m_mutex);
  if (!m_heldByTest) {
    const bool raised =
        m_owner.m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_raised; });
    m_raised = false;
    return raised;
  }
  m_owner.m_waits.push_back(ms);
  const std::uint64_t timeOuts = m_owner.m_timeOuts;
  m_owner.m_changed.notify_all();
  m_owner.m_changed.wait(guard, [&] { return m_raised || m_owner.m_timeOuts != timeOuts; });
  const bool raised = m_raised;
  m_raised = false;
  return raised;
}

std::unique_ptr<Threads::Thread> FakeThreads::Start(Entry entry, void* param) {
  starts.fetch_add(1);
  if (failStart.load()) return nullptr;
  return std::make_unique<FakeThread>(entry, param);
}

std::unique_ptr<Threads::Signal> FakeThreads::MakeSignal() {
  std::lock_guard guard(m_mutex);
  const bool held = holdFirstSignal && m_signalsMade++ == 0;
  return std::make_unique<FakeSignal>(*this, held);
}

std::vector<std::uint32_t> FakeThreads::Waits() const {
  std::lock_guard guard(m_mutex);
  return m_waits;
}

bool FakeThreads::WaitForWaits(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock guard(m_mutex);
  return m_changed.wait_for(guard, timeout, [&] { return m_waits.size() >= count; });
}

int FakeThreads::Raises() const {
  std::lock_guard guard(m_mutex);
  return m_raises;
}

void FakeThreads::TimeOut() {
  {
    std::lock_guard guard(m_mutex);
    ++m_timeOuts;
  }
  m_changed.notify_all();
}

TestContext::TestContext(ProductVariant variant) {
  state.variant = variant;
  state.displayName = ProfileOf(variant).displayName;
  for (Recorder* r : std::initializer_list<Recorder*>{&companion, &debug, &device, &errorBox,
                                                      &instanceLock, &sharedMemory}) {
    r->journal = &journal;
  }
  services = Services{&clock,        &companion, &debug,        &port,   &errorBox,
                      &instanceLock, &process,   &sharedMemory, &threads};
}

TestContext::~TestContext() { device.Shutdown(); }
