// A WINUSB.DLL beside the program, where anyone who can write the program's folder (a download
// folder, a memory stick) could put one, never runs inside it: the program takes WinUSB from
// the system folder (platform/win32/WinUsbLibrary.h). The planted library (PlantedWinUsb.cpp)
// marks every load with a file beside it, and does run in a program that loads it the plain
// way from the same folder: the test's library is one that the system would load.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/installer/InstallerSession.h"
#include "tests/support/Fakes.h"

namespace fs = std::filesystem;

namespace installer {
namespace {

// Windows prefers a library found beside the program to its own; Wine prefers its own copy of
// a system library unless told otherwise, as here.
const std::string kNativeWinUsbFirst = "winusb=n,b";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class LibraryPlantingTest : public InstallerSession {};

TEST_P(LibraryPlantingTest, AWinUsbBesideTheProgramIsNotLoaded) {
  const Product product = GetParam();
  TempDir folder;
  for (const std::string& file : {std::string("planted/WINUSB.DLL"),
                                  std::string("installer-probe.exe"), std::string(product.exe)}) {
    CopyFile(WineBinDir() + "/" + file, folder.Path() + "/" + fs::path(file).filename().string());
  }
  const std::string marker = folder.Path() + "/WINUSB.DLL.loaded";

  {
    SCOPED_TRACE("loaded the plain way by a program of the same folder");
    ChildProcess plain(Wine(WindowsPath(folder.Path() + "/installer-probe.exe"),
                            {"load-library", "winusb.dll"}, kNativeWinUsbFirst));
    ASSERT_EQ(plain.WaitExit(60s), 0) << plain.Output();
    EXPECT_EQ(Get(Parse(plain.Output()), "loaded"), "1") << plain.Output();
    ASSERT_TRUE(fs::exists(marker)) << "the planted library did not run: the test proves nothing";
    fs::remove(marker);
  }

  // Up means past its start, where the program loads WinUSB.
  Running running =
      Start(product, WindowsPath(folder.Path() + "/" + product.exe), kNativeWinUsbFirst);
  ASSERT_FALSE(HasFailure()) << running.program->Output();
  const Report loaded = Probe({"modules", product.exe});
  ASSERT_EQ(Get(loaded, "found"), "1") << Get(loaded, "process.output");
  std::istringstream modules(Get(loaded, "module"));
  bool fromSystem = false;
  for (std::string module; std::getline(modules, module, '|');) {
    const std::string name = Lower(module);
    if (name.size() >= 11 && name.compare(name.size() - 11, 11, "\\winusb.dll") == 0) {
      EXPECT_EQ(name, "c:\\windows\\system32\\winusb.dll");
      fromSystem = fromSystem || name == "c:\\windows\\system32\\winusb.dll";
    }
  }
  EXPECT_TRUE(fromSystem) << "WinUSB is not loaded from the system folder: "
                          << Get(loaded, "module");
  EXPECT_FALSE(fs::exists(marker)) << "the planted library ran in " << ReadFile(marker);
}

INSTANTIATE_TEST_SUITE_P(Products, LibraryPlantingTest, ::testing::ValuesIn(kProducts),
                         [](const auto& info) { return std::string(info.param.fileStem); });

}  // namespace
}  // namespace installer
