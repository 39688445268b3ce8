/*
 * Checks how the program finds out which product it is and what each product's profile contains. A
 * table of paths goes through SelectProductVariant, which looks for a product's file name in the
 * path and gives nullopt when there is none. The profile tests then pin the names and resources of
 * each variant. They also feed the profile's own file name back into the selection, so the two
 * sides cannot drift apart.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "app/Variant.h"
#include "tests/support/Fakes.h"

namespace {

// An empty `expected` means that the path must select no variant at all.
struct PathCase {
  const char16_t* path;
  std::optional<ProductVariant> expected;
};

constexpr auto kD = ProductVariant::Dravmino;
constexpr auto kK = ProductVariant::Korvelanix;

// The token is the whole file name with its dot and extension. DRAVMINO2.EXE fails because the 2
// splits it, while OLD_KORVELANIX.EXE passes because the extra text stands outside it.
const PathCase kPathCases[] = {
    // Plain names, in any ASCII case.
    {u"C:\\Program Files\\Switch\\KORVELANIX.EXE", kK},
    {u"C:\\Program Files\\Switch\\DRAVMINO.EXE", kD},
    {u"/opt/switch/bin/korvelanix.exe", kK},
    {u"/opt/switch/bin/dravmino.exe", kD},
    {u"C:\\x\\Dravmino.Exe", kD},
    {u"C:\\x\\KoRvElAnIx.eXe", kK},
    // The token must stand unbroken.
    {u"C:\\x\\DRAVMINO (2).EXE", std::nullopt},
    {u"C:\\x\\DRAVMINO2.EXE", std::nullopt},
    {u"C:\\x\\KORVELANIX.EX", std::nullopt},
    {u"C:\\x\\KORVELANIX-EXE", std::nullopt},
    {u"C:\\x\\KORVELANIX", std::nullopt},
    {u"C:\\x\\switch.exe", std::nullopt},
    {u"", std::nullopt},
    // ...but anywhere: after other text, before other text, in a directory name.
    {u"C:\\x\\OLD_KORVELANIX.EXE", kK},
    {u"C:\\x\\KORVELANIX.EXE.bak", kK},
    {u"/home/u/KORVELANIX.EXE.d/x", kK},
    {u"/home/u/korvelanix.exe.d/sub/tool", kK},
    // Both tokens: Dravmino wins wherever each stands.
    {u"/home/u/KORVELANIX.EXE.d/dravmino.exe", kD},
    {u"/home/u/DRAVMINO.EXE.d/korvelanix.exe", kD},
    // A short alias of the name holds no token.
    {u"C:\\PROGRA~1\\KORVEL~1.EXE", std::nullopt},
    {u"C:\\PROGRA~1\\DRAVMI~1.EXE", std::nullopt},
    // Only ASCII letters fold: full-width letters and look-alikes stay as they are.
    {u"C:\\x\\ＫＯＲＶＥＬＡＮＩＸ.ＥＸＥ", std::nullopt},
    {u"C:\\x\\ＤＲＡＶＭＩＮＯ.ＥＸＥ", std::nullopt},
    {u"C:\\x\\korvelan\u0131x.exe", std::nullopt},  // dotless i
    {u"C:\\x\\KORVELAN\u0130X.EXE", std::nullopt},  // capital I with dot
    // Other text around the token does not matter.
    {u"/ホーム/ポルカリンクス/korvelanix.exe", kK},
    {u"/data/\uFFFD\uFFFD/dravmino.exe", kD},
};

std::string Describe(const PathCase& c) {
  std::string text = "path \"" + Utf8(c.path) + "\" expects ";
  // Returns before the optional is dereferenced below, which would be undefined for an empty one.
  if (!c.expected) return text + "none";
  // Whatever is not Dravmino is printed as Korvelanix, so a further variant would need its own
  // branch here.
  return text + (*c.expected == kD ? "Dravmino" : "Korvelanix");
}

TEST(SelectProductVariant, ChoosesTheVariantNamedAnywhereInThePath) {
  // EXPECT lets the loop go on after a failure, so one run reports each wrong row, and Describe
  // tells which one it was.
  for (const PathCase& c : kPathCases) {
    EXPECT_EQ(SelectProductVariant(c.path), c.expected) << Describe(c);
  }
}

TEST(SelectProductVariant, LooksAtThePathPastTwoHundredAndSixtyUnits) {
  // The token starts at index 402, after 1 + 400 + 1 units. A lookup that first copied the path
  // into a buffer of 260 units would lose it.
  const std::u16string deep = u"/" + std::u16string(400, u'd') + u"/korvelanix.exe";
  EXPECT_EQ(SelectProductVariant(deep), kK);
}

// Widens one char at a time, which is right for ASCII only; a UTF-8 sequence would come out as
// separate wrong units. The pointer must not be null.
std::u16string Utf16FromAscii(const char* text) {
  std::u16string wide;
  for (const char* c = text; *c != '\0'; ++c) wide.push_back(static_cast<char16_t>(*c));
  return wide;
}

std::string GuidText(const Guid& g) {
  // The text is 38 characters, 36 of digits and hyphens plus two braces, so 40 holds it with the
  // terminator.
  char text[40];
  // The first two bytes of data4 form the fourth group and the other six the last, as GUIDs are
  // usually written.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// The names that other programs and the system see: a change here breaks them.
TEST(ProfileOf, DravminoCarriesItsExternalNamesAndTheCompanionRole) {
  const VariantProfile& p = ProfileOf(kD);
  // A program started under its profile's own file name must select that same profile.
  EXPECT_EQ(SelectProductVariant(Utf16FromAscii(p.fileName)), kD);
  EXPECT_STREQ(p.fileName, "dravmino.exe");
  EXPECT_STREQ(p.commandName, "dravmino");
  EXPECT_STREQ(p.iconName, "dravmino");
  EXPECT_STREQ(p.productWord, "Dravmino");
  EXPECT_EQ(Utf8(p.mutexName), "DRAVMINO_EXE_Mutex");
  // This name has an E after the V that the mutex name lacks. Shared memory is found by its exact
  // name, so it must not be brought into line with the others.
  EXPECT_STREQ(p.sharedMemoryName, "DRAVEMINO-SHARED-MEMORY");
  EXPECT_EQ(GuidText(p.deviceInterfaceGuid), "{6994685B-E45C-41DB-8F3B-2CEEF47594F4}");
  EXPECT_EQ(Utf8(p.displayName), "ルミストライダ用スイッチコネクタUSB コントロールユーティリティ");
  EXPECT_TRUE(p.notifiesCompanion);
  ASSERT_NE(p.companionWindowClass, nullptr);
  EXPECT_STREQ(p.companionWindowClass, "Lumistrider");
  EXPECT_TRUE(p.hasManualMenuItem);
  // ASSERT ends the test here if the pointer is null, before the next line reads through it.
  ASSERT_NE(p.aboutOverrides, nullptr);
  EXPECT_EQ(Utf8(p.aboutOverrides->version), "コントロールユーティリティ   Ver 4.1");
  EXPECT_EQ(p.windowIconId, IDI_DRAVMINO_APP);
  EXPECT_EQ(p.trayIconConnectedId, IDI_DRAVMINO_CONNECTED);
  EXPECT_EQ(p.trayIconDisconnectedId, IDI_DRAVMINO_DISCONNECTED);
}

TEST(ProfileOf, KorvelanixCarriesItsExternalNamesAndNoCompanion) {
  const VariantProfile& p = ProfileOf(kK);
  EXPECT_EQ(SelectProductVariant(Utf16FromAscii(p.fileName)), kK);
  EXPECT_STREQ(p.fileName, "korvelanix.exe");
  EXPECT_STREQ(p.commandName, "korvelanix");
  EXPECT_STREQ(p.iconName, "korvelanix");
  EXPECT_STREQ(p.productWord, "Korvelanix");
  EXPECT_EQ(Utf8(p.mutexName), "KORVELANIX_EXE_Mutex");
  EXPECT_STREQ(p.sharedMemoryName, "KORVELANIX-SHARED-MEMORY");
  EXPECT_EQ(GuidText(p.deviceInterfaceGuid), "{1ED87E4E-418F-4C33-AD12-CA9DE6B6B9D3}");
  EXPECT_EQ(Utf8(p.displayName), "ポルカリンクスUSB ユーティリティ");
  // The flag and the window class go together: no companion to notify, and a null class name.
  EXPECT_FALSE(p.notifiesCompanion);
  EXPECT_EQ(p.companionWindowClass, nullptr);
  EXPECT_FALSE(p.hasManualMenuItem);
  // Null means that this variant replaces none of the About texts.
  EXPECT_EQ(p.aboutOverrides, nullptr);
  EXPECT_EQ(p.connectedMarkBitmapId, kNoResource);
  EXPECT_EQ(p.pictureBitmapId, kNoResource);
  EXPECT_EQ(p.windowIconId, IDI_KORVELANIX_APP);
}

}  // namespace
