/*
 * Checks the conversion between UTF-8 and UTF-16 in each direction, then both in sequence.
 * Ill-formed input is never an error here: it comes out as U+FFFD, and the text around it is kept.
 * That loses the original bytes, so the round trip is asked only of well-formed text.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/system/TextConvert.h"
#include "tests/support/Fakes.h"

namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string text;
};

// The number of replacements follows from how far a sequence could still be valid. E3 83 begins a
// real character, so the pair gives one. 80 may not follow E0, so E0 is replaced alone, and 80 and
// AF are then stray bytes: three in all.
const DecodeCase kDecodeCases[] = {
    {"empty", "", u""},
    {"ASCII", "/usr/bin/korvelanix.exe", u"/usr/bin/korvelanix.exe"},
    {"two bytes", "\xC3\xA9", u"\u00E9"},
    {"three bytes", "\xE3\x83\x9D\xE3\x83\xAB", u"ポル"},
    {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
    {"invalid lead bytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"overlong two bytes", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    // A cut sequence is one replacement, and the byte that cut it is read on its own.
    {"cut three-byte sequence", "\xE3\x83z", u"\uFFFDz"},
    {"cut four-byte sequence", "\xF0\x9F\x98/", u"\uFFFD/"},
    {"cut at the end", "ab\xE3\x83", u"ab\uFFFD"},
    {"cut by a lead byte", "\xE3\xE3\x83\x9D", u"\uFFFDポ"},
    {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

TEST(Utf8ToUtf16, DecodesWellFormedTextAndReplacesEachIllFormedPart) {
  for (const DecodeCase& c : kDecodeCases) {
    EXPECT_EQ(Utf8ToUtf16(c.bytes), c.text) << c.name;
  }
}

TEST(Utf16ToUtf8, EncodesEveryPlaneAndReplacesUnpairedSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u""), "");
  EXPECT_EQ(Utf16ToUtf8(u"ルミストライダ用 USB"),
            "\xE3\x83\xAB\xE3\x83\x9F\xE3\x82\xB9\xE3\x83\x88\xE3\x83\xA9\xE3\x82\xA4\xE3\x83"
            "\x80\xE7\x94\xA8 USB");
  // Pairs at the length limits: two bytes up to U+07FF, three from U+0800 to U+FFFF, four from
  // U+10000, where UTF-16 needs a surrogate pair.
  EXPECT_EQ(Utf16ToUtf8(u"\u00E9\u07FF\u0800\uFFFF\U00010000\U0010FFFF"),
            "\xC3\xA9\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
  const std::u16string loneHigh = {u'a', char16_t(0xD800), u'b'};
  const std::u16string loneLow = {char16_t(0xDC00)};
  // Low before high is no pair, so each is replaced.
  const std::u16string reversed = {char16_t(0xDC00), char16_t(0xD800)};
  const std::u16string highAtEnd = {u'x', char16_t(0xDBFF)};
  // The literal is split because "\xBDb" would read the b as another hex digit.
  EXPECT_EQ(Utf16ToUtf8(loneHigh),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Utf16ToUtf8(loneLow), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(highAtEnd), "x\xEF\xBF\xBD");
}

TEST(TextConvert, WellFormedTextSurvivesTheRoundTrip) {
  const std::u16string texts[] = {
      u"ルミストライダ用スイッチコネクタUSB コントロールユーティリティ",
      u"共有メモリーエラー",
      u"/home/user/KORVELANIX.EXE.d/\U0001F600/x",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text) << Utf8(text);
  }
}

}  // namespace
