#pragma once

// What the installer tests under Wine share: the products, the installers the build made, and
// a fixture that gives each test a Wine prefix of its own, made fresh for it, with the Windows
// helper programs that look inside it (installer-probe.exe of this folder, ui-driver.exe of
// the user-interface tests).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/Variant.h"
#include "tests/support/Process.h"

namespace installer {

using namespace std::chrono_literals;

struct Product {
  ProductVariant variant;
  const char* fileStem;  // of the installer, and the driver's product name
  const char* exe;
  const char* registryKey;
};
inline void PrintTo(const Product& product, std::ostream* out) { *out << product.fileStem; }

inline constexpr Product kProducts[] = {
    {ProductVariant::Korvelanix, "korvelanix", "KORVELANIX.EXE", "Korvelanix"},
    {ProductVariant::Dravmino, "dravmino", "DRAVMINO.EXE", "Dravmino"},
};

// key=value lines of a helper program; repeated keys (file=) are joined with '|'.
using Report = std::map<std::string, std::string>;
Report Parse(const std::string& output);
std::string Get(const Report& report, const std::string& key);

// The installers for `arch`: x86_64 those of the Windows build that the tests run, i686 those
// of the build/win32 beside it (made by a whole run of scripts/test.sh).
std::string InstallerDir(const std::string& arch = "x86_64");
// The product's installer for `arch`, whatever its version; empty when there is none.
std::string InstallerOf(const Product& product, const std::string& arch = "x86_64");

class InstallerSession : public ::testing::TestWithParam<Product> {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // A Windows program in this test's prefix. No menu entries for the desktop outside, and
  // Japanese arguments reach the program as they are. `dllOverrides` adds Wine load orders.
  static ChildProcess::Options Wine(const std::string& program, std::vector<std::string> args = {},
                                    const std::string& dllOverrides = "");
  static Report Run(const std::string& program, std::vector<std::string> args,
                    std::chrono::milliseconds timeout = 60s);
  static Report Probe(std::vector<std::string> args, std::chrono::milliseconds timeout = 60s);
  static Report Drive(std::vector<std::string> args);
  static bool Exists(const std::string& windowsPath);
  static std::string LinkTarget(const std::string& windowsPath);
  // Runs an installer or uninstaller silently with `args` after /S, and waits until it and
  // every process that it started have ended; its exit code.
  static std::string RunSilently(const std::string& windowsProgram,
                                 std::vector<std::string> args = {});
  static std::string WindowsPath(const std::string& unixPath);
  // C:\... in this prefix as a native path.
  static std::string UnixPath(const std::string& windowsPath);

  // The product started from `program`: waits for its status window and its icon, and for a
  // reader to see the block initialised.
  struct Running {
    std::unique_ptr<ChildProcess> program;
    std::unique_ptr<ChildProcess> reader;
  };
  static Running Start(const Product& product, const std::string& program,
                       const std::string& dllOverrides = "");
  // The program ended by itself with exit code 0, and the reader saw the block zeroed.
  static void ExpectEndedInOrder(Running& running);

  static std::string m_prefix;
  static int m_bootExit;
  static std::string m_bootOutput;
};

}  // namespace installer
