// The shared block and the companion messages of the Windows build, under Wine: the real
// Win32 adapters in one Wine process (publish-probe), read by switchbox-state.exe and received by
// sample-companion.exe in others.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "app/Resources.h"
#include "tests/publish/PublishTestSupport.h"
#include "tests/support/WineDebugger.h"

namespace {

class WinePublishTest : public testing::Test {
 protected:
  // A skip here also keeps the test's body from running, so the tests may rely on the Wine paths
  // and on publish-probe.exe.
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (WineBinDir().empty() || Wine64Loader().empty() || display == nullptr || *display == '\0') {
      GTEST_SKIP() << "needs the Windows build, Wine and a display";
    }
    if (access((WineBinDir() + "/publish-probe.exe").c_str(), R_OK) != 0) {
      GTEST_SKIP() << "no publish-probe.exe in " << WineBinDir();
    }
  }

  // With wineDebug "warn+seh" the debugger output shows in the child's output.
  std::unique_ptr<ChildProcess> Start(const std::string& program, std::vector<std::string> args,
                                      const std::string& wineDebug = "-all") {
    return std::make_unique<ChildProcess>(
        WineOptions(WineBinDir() + "/" + program, args, wineDebug));
  }
  // The gate folder as the Windows programs name it (Wine's Z: is the Unix root).
  std::string WindowsPath(const std::string& path) {
    std::string out = "Z:" + path;
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
    return out;
  }
  void Open(int step) { WriteFile(m_gates.Path() + "/go" + std::to_string(step), ""); }
  void Release() { WriteFile(m_gates.Path() + "/release", ""); }

  std::string ReadOnce(const std::string& name) {
    auto reader = Start("switchbox-state.exe", {"--raw", name});
    if (!reader->WaitExit(std::chrono::seconds(60))) return "(switchbox-state.exe did not end)";
    std::string output = reader->Output();
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    const std::size_t lastLine = output.rfind('\n');
    return lastLine == std::string::npos ? output : output.substr(lastLine + 1);
  }

  static std::vector<std::string> Lines(const ChildProcess& child, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream output(child.Output());
    for (std::string line; std::getline(output, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  static constexpr auto kWineTimeout = std::chrono::seconds(60);
  TempDir m_gates;
};

TEST_F(WinePublishTest, StagesReachAReaderProcessAndTheCompanionInOrder) {
  auto companion = Start("sample-companion.exe", {});
  // The companion must be up before the first report= step, or its messages would have no
  // receiver.
  ASSERT_TRUE(WaitForLine(*companion, "ready", kWineTimeout)) << companion->Output();

  auto probe = Start("publish-probe.exe",
                     {"run", "dravmino", WindowsPath(m_gates.Path()), "prepare", "connected=1",
                      "report=09", "report=01", "report=E1", "report=E0", "connected=0", "close"});
  ASSERT_TRUE(WaitForLine(*probe, "step 0 prepare -> 1", kWineTimeout)) << probe->Output();
  EXPECT_EQ(ReadOnce(kDravminoBlock), kInitialised);

  // A reader that holds the object from here on and prints every change.
  auto watch = Start("switchbox-state.exe", {"--watch", "--raw", "DRAVEMINO-SHARED-MEMORY"});
  // The watcher must have shown the first state before gate 0 opens, or it could miss the change
  // that follows.
  ASSERT_TRUE(WaitForLine(*watch, kInitialised, kWineTimeout)) << watch->Output();

  // stages[i] is the block after step i + 1: connected= changes byte 0, report= changes byte 1,
  // and close leaves zeros that the watcher can still see because it holds the object.
  const std::vector<std::string> stages = {"01 00 FF FF FF FF FF FF",
                                           "01 09 FF FF FF FF FF FF",
                                           "01 01 FF FF FF FF FF FF",
                                           "01 E1 FF FF FF FF FF FF",
                                           "01 E0 FF FF FF FF FF FF",
                                           "00 E0 FF FF FF FF FF FF",
                                           kZero};
  // Each state must be seen before the next gate opens, so none is overwritten unseen. Open(6)
  // starts close, the last step, which has no gate after it.
  for (std::size_t i = 0; i < stages.size(); ++i) {
    Open(static_cast<int>(i));
    ASSERT_TRUE(WaitForLine(*watch, stages[i], kWineTimeout)) << "stage " << i + 1 << "\n"
                                                              << watch->Output();
  }
  ASSERT_TRUE(WaitForLine(*probe, "end", kWineTimeout)) << probe->Output();
  EXPECT_EQ(probe->WaitExit(kWineTimeout), 0);
  // Block lines begin with 00 or 01, so the prefix "0" picks them all, and the comparison also
  // catches a state that is repeated or out of order.
  EXPECT_EQ(Lines(*watch, "0"),
            (std::vector<std::string>{kInitialised, stages[0], stages[1], stages[2], stages[3],
                                      stages[4], stages[5], stages[6]}));

  // The change in bits 5..7 posted nothing: input 0's release follows input 3's directly.
  const std::vector<std::string> expected = {
      "message=0x92A wParam=0 lParam=0", "message=0x92A wParam=3 lParam=0",
      "message=0x929 wParam=3 lParam=0", "message=0x929 wParam=0 lParam=0"};
  // From 00 to 09 inputs 0 and 3 go on (0x92A), 09 to 01 releases 3 (0x929), 01 to E1 posts
  // nothing, and E1 to E0 releases 0. The wait's result is not checked because the comparison
  // below reports what is missing.
  WaitUntil([&] { return MessageLines(*companion).size() >= expected.size(); },
            std::chrono::seconds(10));
  EXPECT_EQ(MessageLines(*companion), expected);
}

TEST_F(WinePublishTest, AnObjectCreatedBeforehandIsUsed) {
  auto holder = Start("publish-probe.exe",
                      {"hold-mapping", "KORVELANIX-SHARED-MEMORY", WindowsPath(m_gates.Path())});
  ASSERT_TRUE(WaitForLine(*holder, "holding", kWineTimeout)) << holder->Output();
  // The AA bytes show that the reader sees the holder's object, so the initial values read later
  // must have been written into that same object.
  EXPECT_EQ(ReadOnce(kKorvelanixBlock), "AA AA AA AA AA AA AA AA");

  auto probe = Start("publish-probe.exe", {"run", "korvelanix", WindowsPath(m_gates.Path()),
                                           "prepare", "report=05", "close"});
  ASSERT_TRUE(WaitForLine(*probe, "step 0 prepare -> 1", kWineTimeout)) << probe->Output();
  EXPECT_EQ(ReadOnce(kKorvelanixBlock), kInitialised);
  Open(0);
  ASSERT_TRUE(WaitForLine(*probe, "step 1 report=05 -> 1", kWineTimeout)) << probe->Output();
  EXPECT_EQ(ReadOnce(kKorvelanixBlock), "00 05 FF FF FF FF FF FF");
  Open(1);
  EXPECT_EQ(probe->WaitExit(kWineTimeout), 0) << probe->Output();
  // The teardown's zeros, for the program that made the object and still holds it.
  EXPECT_EQ(ReadOnce(kKorvelanixBlock), kZero);
  Release();
  // The holder gives up after 3000 looks 20 ms apart, about a minute, and then exits with 3; 0
  // means the release came in time.
  EXPECT_EQ(holder->WaitExit(kWineTimeout), 0);
  EXPECT_EQ(Lines(*holder, "held"), (std::vector<std::string>{"held " + kZero}));
}

// Another kind of named object under the same name makes CreateFileMappingA fail: the box
// shows, the process goes on, and the next start tries again.
TEST_F(WinePublishTest, CreationFailureShowsTheBoxAndIsNotFatal) {
  auto holder = Start("publish-probe.exe",
                      {"hold-mutex", "KORVELANIX-SHARED-MEMORY", WindowsPath(m_gates.Path())});
  ASSERT_TRUE(WaitForLine(*holder, "holding", kWineTimeout)) << holder->Output();

  auto probe =
      Start("publish-probe.exe", {"run", "korvelanix", WindowsPath(m_gates.Path()), "--watch-box",
                                  "prepare", "connected=1", "prepare", "connected=1", "close"});
  ASSERT_TRUE(WaitForLine(*probe, "step 0 prepare -> 0", kWineTimeout)) << probe->Output();
  EXPECT_EQ(Lines(*probe, "box"),
            (std::vector<std::string>{"box caption=" KSW_TEXT_SHARED_MEMORY_CAPTION
                                      " text=" KSW_TEXT_CREATE_MAPPING_FAILED}));
  Open(0);
  ASSERT_TRUE(WaitForLine(*probe, "step 1 connected=1 -> 0", kWineTimeout)) << probe->Output();

  // The other object is gone: the next start maps the block.
  Release();
  EXPECT_EQ(holder->WaitExit(kWineTimeout), 0);
  Open(1);
  ASSERT_TRUE(WaitForLine(*probe, "step 2 prepare -> 1", kWineTimeout)) << probe->Output();
  Open(2);
  ASSERT_TRUE(WaitForLine(*probe, "step 3 connected=1 -> 1", kWineTimeout)) << probe->Output();
  EXPECT_EQ(ReadOnce(kKorvelanixBlock), "01 00 FF FF FF FF FF FF");
  Open(3);
  EXPECT_EQ(probe->WaitExit(kWineTimeout), 0) << probe->Output();
  EXPECT_EQ(Lines(*probe, "box").size(), 1u);
}

// The block and the single-instance mutex admit this user's processes and the system only:
// owned by the user, with a protected DACL of those two entries, as another process reads
// them back. A reader of this user still reads the block. (Wine keeps a descriptor as it is
// given and checks it when an object is opened by name.)
TEST_F(WinePublishTest, TheBlockAndTheMutexAdmitOnlyThisUser) {
  auto probe = Start("publish-probe.exe", {"run", "korvelanix", WindowsPath(m_gates.Path()),
                                           "claim", "prepare", "close"});
  ASSERT_TRUE(WaitForLine(*probe, "step 0 claim -> claimed", kWineTimeout)) << probe->Output();
  Open(0);
  ASSERT_TRUE(WaitForLine(*probe, "step 1 prepare -> 1", kWineTimeout)) << probe->Output();
  for (const auto& [kind, name] :
       {std::pair<std::string, std::string>{"mutex", "KORVELANIX_EXE_Mutex"},
        {"mapping", kKorvelanixBlock}}) {
    SCOPED_TRACE(name);
    auto show = Start("publish-probe.exe", {"show-security", kind, name});
    ASSERT_EQ(show->WaitExit(kWineTimeout), 0) << show->Output();
    const std::vector<std::string> user = Lines(*show, "user=S-");
    ASSERT_EQ(user.size(), 1u) << show->Output();
    const std::string sid = user[0].substr(5);
    EXPECT_EQ(Lines(*show, "sddl="),
              std::vector<std::string>{"sddl=O:" + sid + "D:P(A;;GA;;;" + sid + ")(A;;GA;;;SY)"});
  }
  EXPECT_EQ(ReadOnce(kKorvelanixBlock), kInitialised);
  Open(1);
  EXPECT_EQ(probe->WaitExit(kWineTimeout), 0) << probe->Output();
}

// A mutex or block of the product's name that another user made first is not used, whether
// that user's object lets this user in (another owner, open to everyone) or not (the
// system's alone): the mutex gives no claim, so the program runs as a first instance rather
// than never, and nothing is published into the block, which keeps its maker's bytes; the
// error box shows, and the debugger output says why, once for each.
TEST_F(WinePublishTest, ObjectsThatAnotherUserMadeFirstAreNotUsed) {
  struct Squatter {
    const char* descriptor;
    const char* why;
  };
  for (const Squatter& squatter :
       {Squatter{"O:SYD:(A;;GA;;;WD)", "was made first by another user (S-1-5-18)"},
        Squatter{"O:SYD:(A;;GA;;;SY)", "exists, and this user may not open it"}}) {
    SCOPED_TRACE(squatter.descriptor);
    TempDir gates;
    const std::string folder = WindowsPath(gates.Path());
    auto mutex = Start("publish-probe.exe",
                       {"hold-mutex", "KORVELANIX_EXE_Mutex", folder, squatter.descriptor});
    auto block =
        Start("publish-probe.exe", {"hold-mapping", kKorvelanixBlock, folder, squatter.descriptor});
    ASSERT_TRUE(WaitForLine(*mutex, "holding", kWineTimeout)) << mutex->Output();
    ASSERT_TRUE(WaitForLine(*block, "holding", kWineTimeout)) << block->Output();

    auto probe =
        Start("publish-probe.exe", {"run", "korvelanix", folder, "--watch-box", "claim", "prepare"},
              "warn+seh");
    ASSERT_TRUE(WaitForLine(*probe, "step 0 claim -> failed", kWineTimeout)) << probe->Output();
    WriteFile(gates.Path() + "/go0", "");
    ASSERT_TRUE(WaitForLine(*probe, "step 1 prepare -> 0", kWineTimeout)) << probe->Output();
    EXPECT_EQ(probe->WaitExit(kWineTimeout), 0) << probe->Output();
    EXPECT_EQ(Lines(*probe, "box"),
              (std::vector<std::string>{
                  "box caption=共有メモリーエラー text=CreateFileMapping に失敗しました"}));
    EXPECT_EQ(WineDebuggerTexts(probe->Output()),
              (std::vector<std::string>{
                  "the single-instance lock cannot be taken: KORVELANIX_EXE_Mutex " +
                      std::string(squatter.why) +
                      ". This copy runs anyway, so a second copy may start as well\\n",
                  "the shared switch-state block cannot be made: " + kKorvelanixBlock + " " +
                      squatter.why + "\\n"}));

    WriteFile(gates.Path() + "/release", "");
    EXPECT_EQ(mutex->WaitExit(kWineTimeout), 0);
    EXPECT_EQ(block->WaitExit(kWineTimeout), 0);
    EXPECT_EQ(Lines(*block, "held"), (std::vector<std::string>{"held AA AA AA AA AA AA AA AA"}));
  }
}

}  // namespace
