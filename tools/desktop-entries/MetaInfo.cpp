/*
 * Builds the XML metadata text that describes one product variant as a desktop application, and
 * the id that names it there. Everything is read from the variant's profile, and the text grows
 * from top to bottom in a single string that is returned to the caller. Free text passes through
 * the escaping helper on its way in, while tags and attributes are written as they stand.
 */
#include "tools/desktop-entries/MetaInfo.h"

#include <string_view>

#include "platform/linux/setup/DesktopEntries.h"
#include "platform/linux/system/TextConvert.h"

namespace {

// Works byte by byte, so multi-byte UTF-8 characters pass through unchanged. Quotes are not
// escaped, so the result suits element content, not attribute values.
std::string Xml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// "a;b;" as one <keyword> each.
std::string Keywords(std::string_view list, const std::string& lang) {
  std::string out;
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    const std::string_view word = list.substr(0, end);
    // Skips the empty word that a doubled or leading semicolon gives: "a;;b" yields a and b only.
    if (!word.empty()) {
      out += "    <keyword" + lang + ">" + Xml(word) + "</keyword>\n";
    }
    // The last word may lack its semicolon. Without this break, end + 1 would wrap to 0, nothing
    // would be removed and the loop would never end.
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::string MetaInfoId(ProductVariant variant) {
  return std::string("example.sup.") + ProfileOf(variant).productWord;
}

std::string MetaInfoText(ProductVariant variant) {
  const VariantProfile& profile = ProfileOf(variant);
  const DesktopEntryTexts& texts = profile.desktopEntry;
  // The leading space separates the attribute from the tag name it is appended to.
  const std::string ja = " xml:lang=\"ja\"";
  auto element = [](const std::string& tag, const std::string& attributes, std::string_view value) {
    return "  <" + tag + attributes + ">" + Xml(value) + "</" + tag + ">\n";
  };
  // Stays empty for a variant without a companion window class, so the paragraph below then ends
  // after "lamps."
  std::string companion;
  if (profile.companionWindowClass != nullptr) {
    companion = std::string(" It also tells the companion application (") +
                profile.companionWindowClass + ") of every switch that changes.";
  }
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  text += "<component type=\"desktop-application\">\n";
  text += element("id", "", MetaInfoId(variant));
  text += element("metadata_license", "", "FSFAP");
  text += element("project_license", "", "LicenseRef-proprietary");
  text += element("name", "", texts.name);
  // The display name is held as UTF-16 and must be converted to match the encoding declared in the
  // first line.
  text += element("name", ja, Utf16ToUtf8(profile.displayName));
  text += element("summary", "", texts.comment);
  text += element("summary", ja, texts.commentJa);
  text += "  <description>\n    <p>";
  text +=
      Xml("A small resident program for a USB box with up to five inputs for external switches, as "
          "used by people who work a computer with switches. It finds the box, reads its switches "
          "without pause and shows them in the tray and in an operation test window with five "
          "lamps." +
          companion);
  text += "</p>\n    <p>";
  text +=
      Xml("Other programs read the switches through an 8-byte shared block, the switchbox-state "
          "command or the session bus, and the switches can act as keys or mouse buttons for "
          "switch-scanning keyboards and communication aids. The program's texts are Japanese.");
  text += "</p>\n  </description>\n";
  text += "  <launchable type=\"desktop-id\">" + DesktopEntryFileName(variant) + "</launchable>\n";
  text += element("developer_name", "", "Switch Utility Project");
  text += "  <url type=\"homepage\">https://www.sup.example/</url>\n";
  text += "  <categories>\n    <category>Utility</category>\n";
  text += "    <category>Accessibility</category>\n  </categories>\n";
  text += "  <keywords>\n" + Keywords(texts.keywords, "") + Keywords(texts.keywordsJa, ja) +
          "  </keywords>\n";
  text += "  <provides>\n    <binary>" + std::string(profile.commandName) +
          "</binary>\n  </provides>\n";
  text += "  <content_rating type=\"oars-1.1\"/>\n";
  text += "</component>\n";
  return text;
}
