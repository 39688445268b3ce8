// What each installer carries, x86_64 and i686 (which cannot run here), as 7-Zip lists and
// unpacks it: the product's program for the installer's processor, and for Dravmino the user
// manual when the Linux build made one. The programs that it carries are hardened, as objdump
// reads them: they load at a random address (on x86_64 anywhere in the 64-bit range) and run
// no code from their data, and every library that they import is one that Windows always
// takes from the system folder, so that none can come from a WINUSB.DLL (or any other library)
// planted beside the program.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/installer/InstallerSession.h"
#include "tests/support/Fakes.h"
#include "ui/TrayCommands.h"

namespace installer {
namespace {

// The processor field of a Windows program's PE header; 0 when it is not one.
unsigned PeMachine(const std::string& image) {
  if (image.size() < 0x40 || image.compare(0, 2, "MZ") != 0) return 0;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(image[at]); };
  const std::size_t pe = byte(0x3C) | byte(0x3D) << 8 | byte(0x3E) << 16 | byte(0x3F) << 24;
  if (pe + 6 > image.size() || image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return 0;
  return byte(pe + 4) | byte(pe + 5) << 8;
}

struct Build {
  const char* arch;
  unsigned machine;
  bool highEntropy;  // the 64-bit range of addresses
};
constexpr Build kBuilds[] = {{"x86_64", 0x8664, true}, {"i686", 0x14C, false}};

struct Case {
  Product product;
  Build build;
};
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.product.fileStem << " " << c.build.arch;
}

class InstallerContentsTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (WineBinDir().empty()) GTEST_SKIP() << "configured without the Windows build";
    if (std::system("command -v 7z >/dev/null 2>&1") != 0) GTEST_SKIP() << "7z is not installed";
    m_installer = InstallerOf(GetParam().product, GetParam().build.arch);
    if (m_installer.empty() && std::string(GetParam().build.arch) == "i686") {
      GTEST_SKIP() << "no i686 installer in " << InstallerDir("i686")
                   << " (the i686 build and its installers are made by a whole run of "
                      "scripts/test.sh)";
    }
    ASSERT_FALSE(m_installer.empty()) << "no installer in " << InstallerDir();
  }
  // The product's program as the installer carries it, unpacked into `folder`.
  std::string Program(const std::string& folder) {
    const std::string path = folder + "/" + GetParam().product.exe;
    RunText("7z e -y -o'" + folder + "' '" + m_installer + "' " + GetParam().product.exe +
            " >/dev/null 2>&1");
    return path;
  }
  std::string m_installer;
};

TEST_P(InstallerContentsTest, CarriesTheProgramOfItsProcessor) {
  const Product product = GetParam().product;
  const std::string builtManual = NativeBinDir() + "/" + Utf8(kManualFileName);
  const std::string listing = RunText("7z l -ba '" + m_installer + "' 2>&1");
  std::printf("%s:\n%s", m_installer.c_str(), listing.c_str());
  TempDir unpacked;
  EXPECT_EQ(PeMachine(ReadFile(Program(unpacked.Path()))), GetParam().build.machine)
      << product.exe << " in " << m_installer;
  const bool manualInside = listing.find(Utf8(kManualFileName)) != std::string::npos;
  if (product.variant == ProductVariant::Dravmino && std::filesystem::exists(builtManual)) {
    EXPECT_TRUE(manualInside) << "the user manual is not in " << m_installer;
  } else if (product.variant == ProductVariant::Korvelanix) {
    EXPECT_FALSE(manualInside) << "the other product's manual is in " << m_installer;
  }
}

// The libraries that Windows loads from the system folder whatever the search order (its
// known DLLs), and the common controls, which the program's manifest binds to the system's
// side-by-side copy.
const std::set<std::string> kSystemLibraries = {
    "advapi32.dll", "comctl32.dll", "gdi32.dll",   "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll",  "user32.dll", "imm32.dll"};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST_P(InstallerContentsTest, ProgramIsHardened) {
  if (std::system("command -v objdump >/dev/null 2>&1") != 0) GTEST_SKIP() << "no objdump";
  TempDir unpacked;
  const std::string program = Program(unpacked.Path());
  const std::string headers = RunText("objdump -p '" + program + "' 2>&1");
  ASSERT_NE(headers.find("file format pei-"), std::string::npos) << headers;

  unsigned long flags = 0;
  std::set<std::string> imports;
  // The sizes of two entries of the data directory ("Entry 5 <address> <size> Base ...").
  long relocations = -1;
  long delayImports = -1;
  const auto entrySize = [](const std::string& line) {
    std::istringstream words(line);
    std::string entry, index, address, size;
    words >> entry >> index >> address >> size;
    return std::stol(size, nullptr, 16);
  };
  std::istringstream lines(headers);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "DllCharacteristics") {
      std::string hex;
      words >> hex;
      flags = std::stoul(hex, nullptr, 16);
    } else if (line.find("DLL Name:") != std::string::npos) {
      imports.insert(Lower(line.substr(line.find(':') + 2)));
    } else if (line.find("Base Relocation Directory") != std::string::npos) {
      relocations = entrySize(line);
    } else if (line.find("Delay Import Directory") != std::string::npos) {
      delayImports = entrySize(line);
    }
  }
  SCOPED_TRACE(program);
  EXPECT_TRUE(flags & 0x0040) << "no DYNAMIC_BASE (ASLR)";
  EXPECT_TRUE(flags & 0x0100) << "no NX_COMPAT (DEP)";
  if (GetParam().build.highEntropy) {
    EXPECT_TRUE(flags & 0x0020) << "no HIGH_ENTROPY_VA (ASLR over the 64-bit range)";
  }
  // Without its relocations the loader cannot move the program, whatever the flag says.
  EXPECT_GT(relocations, 0) << "no base relocations";
  EXPECT_EQ(headers.find("relocations stripped"), std::string::npos);
  // A delay-loaded library is looked for in the ordinary search order when first called.
  EXPECT_EQ(delayImports, 0) << "libraries are delay-loaded";

  EXPECT_FALSE(imports.empty()) << headers;
  EXPECT_EQ(imports.count("winusb.dll"), 0u) << "WINUSB.DLL is imported";
  for (const std::string& library : imports) {
    EXPECT_EQ(kSystemLibraries.count(library), 1u)
        << library << " is imported: the loader could take it from the program's folder";
  }
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Build& build : kBuilds) {
    for (const Product& product : kProducts) cases.push_back({product, build});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Installers, InstallerContentsTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                           return std::string(info.param.product.fileStem) + "_" +
                                  info.param.build.arch;
                         });

}  // namespace
}  // namespace installer
