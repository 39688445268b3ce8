#pragma once

// The members of the interface's installed description, for the tests that compare the live
// object and the docs with it.

#include <regex>
#include <set>
#include <string>

#include "tests/support/Process.h"

// The members of example.sup.SwitchBox1 in an introspection document, one text each
// ("property Connected b", "signal SwitchChanged(index y, pressed b)", "method ...()"), with
// the attributes in any order.
inline std::set<std::string> SwitchBoxMembers(const std::string& xml) {
  std::set<std::string> members;
  const auto begin = xml.find("<interface name=\"example.sup.SwitchBox1\">");
  if (begin == std::string::npos) return members;
  const std::string body = xml.substr(begin, xml.find("</interface>", begin) - begin);
  const std::regex element(R"re(<(property|method|signal|arg)\b([^>]*)>)re");
  const auto attribute = [](const std::string& attributes, const char* name) {
    const std::regex pattern(std::string("\\b") + name + R"re(="([^"]*)")re");
    std::smatch match;
    return std::regex_search(attributes, match, pattern) ? std::string(match[1]) : std::string();
  };
  std::string open;  // the method or signal whose arguments follow
  for (auto it = std::sregex_iterator(body.begin(), body.end(), element);
       it != std::sregex_iterator(); ++it) {
    const std::string kind = (*it)[1];
    const std::string attributes = (*it)[2];
    const std::string name = attribute(attributes, "name");
    const std::string type = attribute(attributes, "type");
    if (kind == "property") {
      members.insert("property " + name + " " + type);
    } else if (kind == "arg") {
      open += (open.back() == '(' ? "" : ", ") + name + " " + type;
    } else {
      if (!open.empty()) members.insert(open + ")");
      open = kind + " " + name + "(";
    }
  }
  if (!open.empty()) members.insert(open + ")");
  return members;
}

inline std::string InstalledDescription() {
  return ReadFile(std::string(KSW_SOURCE_DIR) + "/platform/linux/dbus/example.sup.SwitchBox1.xml");
}
