// Which display the program starts Qt on: the decision as a table, and the Wayland socket
// probe against real sockets.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "platform/linux/entry/DisplayProbe.h"
#include "tests/support/Process.h"

namespace {

struct ChoiceCase {
  const char* name;
  DisplayFacts facts;
  bool display;
  const char* platform;  // "" leaves QT_QPA_PLATFORM as it is
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

DisplayFacts Facts(bool wayland, bool plugin, bool x11, const char* user = "") {
  return {wayland, plugin, x11, user};
}

const ChoiceCase kChoices[] = {
    {"both answer: Qt's own order", Facts(true, true, true), true, ""},
    {"Wayland only", Facts(true, true, false), true, "wayland"},
    {"X only", Facts(false, true, true), true, "xcb"},
    {"stale Wayland socket, X answers", Facts(false, true, true), true, "xcb"},
    {"Wayland without its plugin, X answers", Facts(true, false, true), true, "xcb"},
    {"Wayland without its plugin, no X", Facts(true, false, false), false, ""},
    {"nothing answers", Facts(false, true, false), false, ""},
    {"user's wayland, Wayland answers", Facts(true, true, false, "wayland"), true, ""},
    {"user's wayland, only X answers", Facts(false, true, true, "wayland"), false, ""},
    {"user's xcb, only Wayland answers", Facts(true, true, false, "xcb"), false, ""},
    {"user's list, second entry answers", Facts(false, true, true, "wayland;xcb"), true, ""},
    {"user's list, none answers", Facts(false, true, false, "wayland-egl;xcb"), false, ""},
    {"user's plugin with options", Facts(true, true, false, "wayland:option=1"), true, ""},
    {"user's other platform taken at its word", Facts(false, false, false, "offscreen"), true, ""},
    {"user's empty entries skipped", Facts(false, true, false, ";xcb;"), false, ""},
};

class DisplayChoiceTable : public testing::TestWithParam<ChoiceCase> {};

TEST_P(DisplayChoiceTable, ChoosesTheDisplayQtCanStartOn) {
  const ChoiceCase& c = GetParam();
  const DisplayChoice choice = ChooseDisplay(c.facts);
  EXPECT_EQ(choice.display, c.display);
  EXPECT_EQ(choice.platform, c.platform);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayChoiceTable, testing::ValuesIn(kChoices));

// A listening Unix socket at `path` for the scope of a test.
class Listener {
 public:
  explicit Listener(const std::string& path) {
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    m_ok = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
           listen(m_fd, 4) == 0;
  }
  ~Listener() {
    if (m_fd >= 0) close(m_fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool Ok() const { return m_ok; }

 private:
  int m_fd = -1;
  bool m_ok = false;
};

TEST(WaylandSocket, AnswersOnlyWhereACompositorListens) {
  TempDir runtime;
  Listener live(runtime.Path() + "/wayland-5");
  ASSERT_TRUE(live.Ok());
  {
    // A socket left behind by a compositor that is gone: the file is there, nobody listens.
    Listener gone(runtime.Path() + "/wayland-6");
    ASSERT_TRUE(gone.Ok());
  }
  Listener zero(runtime.Path() + "/wayland-0");
  ASSERT_TRUE(zero.Ok());

  struct Case {
    const char* display;
    std::string runtimeDir;
    bool answers;
  } const cases[] = {
      {"wayland-5", runtime.Path(), true},
      {"wayland-6", runtime.Path(), false},
      {"wayland-7", runtime.Path(), false},
      {nullptr, runtime.Path(), true},  // libwayland's default name
      {"", runtime.Path(), true},
      {"wayland-5", "", false},  // a relative name needs the runtime folder
      {"", "/nonexistent", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WaylandSocketAnswers(c.display, c.runtimeDir.c_str()), c.answers)
        << (c.display ? c.display : "(unset)") << " in " << c.runtimeDir;
  }
  // An absolute name stands on its own.
  const std::string absolute = runtime.Path() + "/wayland-5";
  EXPECT_TRUE(WaylandSocketAnswers(absolute.c_str(), nullptr));
  const std::string stale = runtime.Path() + "/wayland-6";
  EXPECT_FALSE(WaylandSocketAnswers(stale.c_str(), nullptr));
  // A path longer than a socket address can hold is no socket.
  const std::string longName(200, 'w');
  EXPECT_FALSE(WaylandSocketAnswers(longName.c_str(), runtime.Path().c_str()));
}

}  // namespace
