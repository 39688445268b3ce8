// The client authors' page against the installed description of the interface.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/dbus/BusDescription.h"
#include "tests/support/Process.h"

namespace {

// The client authors' page names every member of the description with its type, and no member
// that the description does not have.
TEST(BusDescription, TheDocsListEveryMemberWithItsType) {
  const std::string docs = ReadFile(std::string(KSW_SOURCE_DIR) + "/docs/dbus-interface.md");
  const std::set<std::string> members = SwitchBoxMembers(InstalledDescription());
  ASSERT_FALSE(members.empty());
  std::set<std::string> documented;
  const std::regex line(R"re(- (property|signal|method) `(\w+)(\([^`]*\))?`(?: \(`(\w+)`)?)re");
  for (auto it = std::sregex_iterator(docs.begin(), docs.end(), line); it != std::sregex_iterator();
       ++it) {
    const std::string kind = (*it)[1];
    std::string text = kind + " " + std::string((*it)[2]);
    if (kind == "property") {
      text += " " + std::string((*it)[4]);
    } else {
      // "(y index, b pressed)" as the description's "(index y, pressed b)".
      std::string args = std::string((*it)[3]);
      args = args.substr(1, args.size() - 2);
      std::string converted;
      std::istringstream words(args);
      for (std::string type, name; words >> type >> name;) {
        if (!name.empty() && name.back() == ',') name.pop_back();
        converted += (converted.empty() ? "" : ", ") + name + " " + type;
      }
      text += "(" + converted + ")";
    }
    documented.insert(text);
  }
  EXPECT_EQ(documented, members);
}

}  // namespace
