// CP932 text: case mapping that leaves trail bytes alone, stepping, and conversion to UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "platform/win32_kernel.h"

namespace {

std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

TEST(KernelText, CaseMappingKeepsTwoByteCharactersWhole) {
  // 0x83 0x41 is katakana "a" (its trail byte looks like 'A'); 0x82 0x60 is full-width "A".
  struct Case {
    std::string in, lower, upper;
  } cases[] = {
      {"Data/Tex.DDS", "data/tex.dds", "DATA/TEX.DDS"},
      {"\x83\x41Z", "\x83\x41z", "\x83\x41Z"},
      {"A\x82\x60"
       "b",
       "a\x82\x60"
       "b",
       "A\x82\x60"
       "B"},
      {"\xB1Q", "\xB1q", "\xB1Q"},  // half-width katakana is one byte
      {"\xE0\x5A"
       "Q",
       "\xE0\x5A"
       "q",
       "\xE0\x5A"
       "Q"},
      {"Q\x83", "q\x83", "Q\x83"},  // a lead byte at the end touches nothing past it
  };
  for (const auto& c : cases) {
    std::string lower = c.in, upper = c.in;
    EXPECT_EQ(CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size())), lower.size());
    CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(upper, c.upper);
  }
}

TEST(KernelText, CharNextStepsCharactersButNeverTheTerminator) {
  const char text[] =
      "a\x83\x41"
      "b";
  EXPECT_EQ(CharNextA(text), text + 1);
  EXPECT_EQ(CharNextA(text + 1), text + 3);
  EXPECT_EQ(CharPrevA(text, text + 4), text + 3);
  EXPECT_EQ(CharPrevA(text, text + 3), text + 1);  // back over the whole two-byte character
  EXPECT_EQ(CharPrevA(text, text + 1), text);
  EXPECT_EQ(CharPrevA(text, text), text);
  const char lone[] = "\x83";
  EXPECT_EQ(CharNextA(lone), lone + 1);
  EXPECT_EQ(CharNextA(lone + 1), lone + 1);
  EXPECT_TRUE(IsDBCSLeadByte(0x81));
  EXPECT_TRUE(IsDBCSLeadByte(0xFE));
  EXPECT_FALSE(IsDBCSLeadByte(0xA0));
  EXPECT_FALSE(IsDBCSLeadByte(0x7F));
  EXPECT_EQ(_stricmp("Data/A.txt", "data/a.TXT"), 0);
  EXPECT_LT(_stricmp("a", "b"), 0);
}

TEST(KernelText, Cp932ToUtf8AndBack) {
  // Literals of this file are CP932 in the program (the execution character set).
  const std::string cp932 = "日本語 ＡＢ ｱｲ ① ～ \\";
  const std::string utf8 = U8(u8"日本語 ＡＢ ｱｲ ① ～ \\");
  EXPECT_EQ(OrvCp932ToUtf8(cp932), utf8);
  EXPECT_EQ(OrvUtf8ToCp932(utf8), cp932);
  EXPECT_EQ(OrvCp932ToCodePoints("日A"), (std::u32string{0x65E5, 'A'}));
  EXPECT_EQ(OrvCp932ToCodePoints("①～"), (std::u32string{0x2460, 0xFF5E}));
}

TEST(KernelText, BadBytesBecomeReplacementCharacters) {
  size_t used = 0;
  EXPECT_EQ(OrvDecodeCp932Char("\x83", 1, &used), 0xFFFDu);  // lead byte without trail
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(OrvDecodeCp932Char("\x85\x20", 2, &used), 0xFFFDu);
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(OrvCp932ToUtf8("a\x83"), U8(u8"a\uFFFD"));
  EXPECT_EQ(OrvUtf8ToCp932(U8(u8"a\U0001F600b")), "a?b");
  EXPECT_EQ(OrvUtf8ToCp932("a\xFF"
                           "b"),
            "a?b");
}

}  // namespace
