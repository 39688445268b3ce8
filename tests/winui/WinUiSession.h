#pragma once

// The Windows program's user interface under Wine, as the tests of this folder drive it: the
// product runs as it ships; ui-driver.exe (a Windows program of this folder) works its windows
// from outside and reports what it sees. One Wine session serves the group's tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Variant.h"
#include "publish/SharedBlock.h"
#include "tests/support/x11/X11Driver.h"
#include "tests/support/Fakes.h"
#include "tests/support/Process.h"
#include "ui/AboutTexts.h"
#include "ui/TrayCommands.h"

namespace winui {

using namespace std::chrono_literals;

// The driver writes line breaks inside a value as \r and \n.
inline std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

struct Report {
  int exitCode = -1;
  std::map<std::string, std::string> values;
  std::string output;

  std::string operator[](const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string("<missing>") : it->second;
  }
};

inline Report Drive(std::vector<std::string> args) {
  ChildProcess driver(WineOptions(WineBinDir() + "/ui-driver.exe", args));
  Report report;
  report.exitCode = driver.WaitExit(60s).value_or(-1);
  report.output = driver.Output();
  std::istringstream lines(report.output);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals != std::string::npos)
      report.values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // A driver that said nothing did not get to the product: show what Wine said instead.
  if (report.values.empty() && report.exitCode != 0) {
    std::fprintf(stderr, "ui-driver %s: exit %d, output:\n%s\n", args[0].c_str(), report.exitCode,
                 report.output.c_str());
  }
  // Commands that give input return once the product has handled it; one that it did not get
  // to in time leaves every later check in doubt.
  if (report.values.count("handled") != 0) {
    EXPECT_EQ(report["handled"], "1") << "the product did not handle " << args[0];
  }
  return report;
}

struct Product {
  ProductVariant variant;
  const char* exe;
  const char* driverName;
};
inline void PrintTo(const Product& product, std::ostream* out) { *out << product.exe; }

inline constexpr Product kProducts[] = {
    {ProductVariant::Korvelanix, "KORVELANIX.EXE", "korvelanix"},
    {ProductVariant::Dravmino, "DRAVMINO.EXE", "dravmino"},
};

inline bool StatusWindowFound(const char* driverName) {
  return Drive({"status", driverName})["status.found"] == "1";
}

inline std::unique_ptr<ChildProcess> StartProduct(const std::string& path) {
  return std::make_unique<ChildProcess>(WineOptions(path));
}

// A picture of the whole virtual screen (there is no window manager: our windows sit at 0,0),
// kept for a person to look at. Needs ImageMagick's `import`.
inline void Screenshot(const std::string& name) {
  if (std::system("command -v import >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "no screenshot %s: ImageMagick's import is not installed\n", name.c_str());
    return;
  }
  const std::string file = ArtifactDir() + "/" + name + ".png";
  const std::string command = "import -window root '" + file + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "screenshot " << file;
}

// Icons docked into the XEmbed tray host: Wine's windows below the host's panel window.
inline int DockedTrayIcons() {
  std::istringstream tree(RunText("xwininfo -root -tree 2>/dev/null"));
  int panelIndent = -1;
  int count = 0;
  for (std::string line; std::getline(tree, line);) {
    const int indent = static_cast<int>(line.find_first_not_of(' '));
    if (line.find("(\"panel\" \"trayer\")") != std::string::npos) {
      panelIndent = indent;
      continue;
    }
    if (panelIndent < 0) continue;
    if (line.find("0x") == static_cast<std::size_t>(indent) && indent <= panelIndent) {
      panelIndent = -1;
      continue;
    }
    if (line.find("(\"explorer.exe\"") != std::string::npos) ++count;
  }
  return count;
}

class WinUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (WineBinDir().empty() || Wine64Loader().empty() || std::getenv("DISPLAY") == nullptr) {
      return;
    }
    // The group's tests share one Wine session, which a CTest fixture starts before the first
    // and ends after the last (KSW_WINE_SESSION says so). Run some other way, the test starts
    // its own and ends it afterwards.
    if (std::getenv("KSW_WINE_SESSION") == nullptr) {
      m_ownSession = true;
      EXPECT_EQ(WineSession("start"), 0) << "the Wine session did not start";
    }
    // A tray host of this test's own: Wine's shell docks the icons into whichever host owns
    // the tray selection, one that came after the shell included, and the host lets the tests
    // see the icons from outside. Without trayer, or when another tray host holds the
    // display, the outside checks are left out.
    if (std::system("command -v trayer >/dev/null 2>&1") == 0 && !TraySelectionOwned()) {
      m_trayHost = new TrayHost;
      if (!m_trayHost->Running() || !TraySelectionOwned()) {
        delete m_trayHost;
        m_trayHost = nullptr;
      }
    }
  }
  static void TearDownTestSuite() {
    delete m_trayHost;
    m_trayHost = nullptr;
    if (m_ownSession) WineSession("stop");
    m_ownSession = false;
  }

  static int WineSession(const std::string& command) {
    ChildProcess::Options options;
    options.argv = {"/bin/bash", std::string(KSW_SOURCE_DIR) + "/tests/support/wine-session.sh",
                    command};
    ChildProcess script(options);
    const int code = script.WaitExit(120s).value_or(-1);
    if (code != 0) std::fprintf(stderr, "%s", script.Output().c_str());
    return code;
  }

  void SetUp() override {
    if (WineBinDir().empty()) GTEST_SKIP() << "configured without the Windows build";
    if (Wine64Loader().empty()) GTEST_SKIP() << "Wine is not installed";
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    // Nothing of an earlier test may still hold a product's name, nor show an icon: the
    // session outlives each test.
    for (const Product& p : kProducts) {
      if (StatusWindowFound(p.driverName)) Drive({"terminate", p.driverName});
    }
    if (m_trayHost != nullptr) {
      ASSERT_TRUE(WaitUntil([] { return DockedTrayIcons() == 0; }, 10s))
          << "an icon of an earlier program is still in the tray";
    }
  }

  void TearDown() override {
    for (auto& process : m_products) process.reset();
    for (const Product& p : kProducts) {
      WaitUntil([&] { return !StatusWindowFound(p.driverName); }, 10s);
    }
  }

  // Starts a product and waits until its status window exists.
  ChildProcess& Start(const Product& product) {
    m_products.push_back(StartProduct(WineBinDir() + "/" + product.exe));
    EXPECT_TRUE(WaitUntil([&] { return StatusWindowFound(product.driverName); }, 30s))
        << product.exe << " did not create its status window";
    return *m_products.back();
  }

  static inline TrayHost* m_trayHost = nullptr;
  static inline bool m_ownSession = false;
  std::vector<std::unique_ptr<ChildProcess>> m_products;
};

class WinUiProductTest : public WinUiTest, public ::testing::WithParamInterface<Product> {};

}  // namespace winui
