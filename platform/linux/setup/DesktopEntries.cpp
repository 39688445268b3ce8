/*
 * Builds the text of a desktop entry, and its file name, from the profile that ProfileOf returns
 * for the variant. Both kinds share the keys up to Terminal; only the tail and the --show argument
 * differ. Nothing is written to disk here.
 */
#include "platform/linux/setup/DesktopEntries.h"

#include "platform/linux/system/TextConvert.h"

std::string DesktopEntryText(ProductVariant variant, DesktopEntryKind kind,
                             const std::string& exec) {
  const VariantProfile& profile = ProfileOf(variant);
  const DesktopEntryTexts& texts = profile.desktopEntry;
  const bool launcher = kind == DesktopEntryKind::kLauncher;
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
  text += std::string("Name=") + texts.name + "\n";
  // The display name is held as UTF-16 while the entry is UTF-8 text, hence the conversion.
  text += "Name[ja]=" + Utf16ToUtf8(profile.displayName) + "\n";
  text += std::string("GenericName=") + texts.genericName + "\n";
  text += std::string("GenericName[ja]=") + texts.genericNameJa + "\n";
  text += std::string("Comment=") + texts.comment + "\n";
  text += std::string("Comment[ja]=") + texts.commentJa + "\n";
  // The text of exec goes in unchanged, so any quoting must already be closed: /usr/bin/x becomes
  // "Exec=/usr/bin/x --show" for the launcher and "Exec=/usr/bin/x" for autostart.
  text += "Exec=" + exec + (launcher ? " --show" : "") + "\n";
  text += std::string("Icon=") + profile.iconName + "\n";
  text += "Terminal=false\n";
  if (launcher) {
    // Accessibility too: where software centres and menus file aids for switch users.
    text += "Categories=Utility;Accessibility;\n";
    text += std::string("Keywords=") + texts.keywords + "\n";
    text += std::string("Keywords[ja]=") + texts.keywordsJa + "\n";
    // The class of the program's windows (Qt takes it from the file name).
    text += std::string("StartupWMClass=") + profile.fileName + "\n";
  } else {
    text += "X-GNOME-Autostart-enabled=true\n";
  }
  return text;
}

std::string DesktopEntryFileName(ProductVariant variant) {
  return std::string(ProfileOf(variant).commandName) + ".desktop";
}
