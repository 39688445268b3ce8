// Writes the products' desktop entries as install templates, from the product table:
// <folder>/applications/<command>.desktop.in and <folder>/autostart/<command>.desktop.in, whose
// Exec key names @KSW_EXEC_PROGRAM@ (cmake/InstallDesktopEntries.cmake fills it in at install
// time), and their AppStream files <folder>/metainfo/<id>.metainfo.xml. Run at build time;
// exit status 1 when a file cannot be written.
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/linux/setup/DesktopEntries.h"
#include "tools/desktop-entries/MetaInfo.h"

namespace {

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER (with applications/, autostart/, metainfo/)\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  bool ok = true;
  for (ProductVariant variant : kAllProducts) {
    const std::string name = DesktopEntryFileName(variant) + ".in";
    ok &= WriteFile(folder + "/applications/" + name,
                    DesktopEntryText(variant, DesktopEntryKind::kLauncher, "@KSW_EXEC_PROGRAM@"));
    ok &= WriteFile(folder + "/autostart/" + name,
                    DesktopEntryText(variant, DesktopEntryKind::kAutostart, "@KSW_EXEC_PROGRAM@"));
    ok &= WriteFile(folder + "/metainfo/" + MetaInfoId(variant) + ".metainfo.xml",
                    MetaInfoText(variant));
  }
  return ok ? 0 : 1;
}
