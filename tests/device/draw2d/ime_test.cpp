// Text entry: message handling and the buffer rules, driven by window messages and by the IME
// stand-in's SDL events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/draw2d/ime.h"
#include "platform/sdl_bridge.h"

namespace {

HWND Window() { return reinterpret_cast<HWND>(0x7100); }

// The IME messages the stand-in makes from SDL's events reach the handler as the window procedure
// would hand them on.
struct ImeTest : testing::Test {
  static void SetUpTestSuite() {
    InitIme(Window());
    OrvImmSetMessageSink(
        [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) { ImeHandleMessage(message, wparam, hwnd, lparam); });
  }
  static void TearDownTestSuite() {
    OrvImmSetMessageSink(nullptr);
    ReleaseIme(Window());
  }
  void SetUp() override { ImeStartEntry(); }
  static bool Key(UINT vk) { return ImeHandleMessage(WM_KEYDOWN, vk, Window(), 0x001E0001); }
  static bool Char(unsigned char c) { return ImeHandleMessage(WM_CHAR, c, Window(), 1); }
  static void Type(const char* bytes) {
    for (const char* p = bytes; *p; ++p) Char(static_cast<unsigned char>(*p));
  }
  // The input method's events, as the message pump hands them on.
  static void Compose(const char8_t* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    std::strncpy(e.edit.text, reinterpret_cast<const char*>(utf8), sizeof e.edit.text - 1);
    OrvDispatchSdlEvent(e);
  }
  static void Commit(const char8_t* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, reinterpret_cast<const char*>(utf8), sizeof e.text.text - 1);
    OrvDispatchSdlEvent(e);
  }
  static std::string Text() { return GetImeState().text; }
  static int Caret() { return GetImeState().caret; }
};

const UINT VK_BACK_ = 0x08, VK_RETURN_ = 0x0D, VK_LEFT_ = 0x25, VK_RIGHT_ = 0x27, VK_DELETE_ = 0x2E;

TEST_F(ImeTest, TypingInsertsAtTheCaretAndArrowsMoveOverWholeCharacters) {
  Type("abc");
  EXPECT_TRUE(Key(VK_LEFT_));
  EXPECT_TRUE(Key(VK_LEFT_));
  Type("X");
  EXPECT_EQ(Text(), "aXbc");
  EXPECT_EQ(Caret(), 2);
  EXPECT_TRUE(GetImeState().changed);
  // Two-byte characters: the caret moves two bytes at a time.
  ImeStartEntry();
  Type("日a本");
  struct Step {
    UINT key;
    int caret;
  } steps[] = {{VK_LEFT_, 3},  {VK_LEFT_, 2},  {VK_LEFT_, 0},  {VK_LEFT_, 0},
               {VK_RIGHT_, 2}, {VK_RIGHT_, 3}, {VK_RIGHT_, 5}, {VK_RIGHT_, 5}};
  for (const Step& s : steps) {
    Key(s.key);
    EXPECT_EQ(Caret(), s.caret);
  }
}

TEST_F(ImeTest, TrailBytesThatLookLikeLeadBytesDoNotSplitCharacters) {
  Type(
      "\x81\x81"
      "a");  // "＝a": the trail byte of ＝ is in the lead range
  ASSERT_EQ(Caret(), 3);
  Key(VK_LEFT_);
  EXPECT_EQ(Caret(), 2);
  Key(VK_BACK_);
  EXPECT_EQ(Text(), "a");
  EXPECT_EQ(Caret(), 0);
  ImeStartEntry();
  Type(
      "\x81\x81\x81\x81"
      "b");  // "＝＝b"
  Key(VK_LEFT_);
  Key(VK_LEFT_);
  EXPECT_EQ(Caret(), 2);
  Key(VK_DELETE_);
  EXPECT_EQ(Text(),
            "\x81\x81"
            "b");
}

TEST_F(ImeTest, BackspaceAndDeleteRemoveWholeCharactersAndStopAtTheEnds) {
  Type("a日b");
  Key(VK_LEFT_);
  Key(VK_BACK_);
  EXPECT_EQ(Text(), "ab");
  EXPECT_EQ(Caret(), 1);
  Key(VK_LEFT_);
  EXPECT_TRUE(Key(VK_BACK_));  // caret 0: nothing
  EXPECT_EQ(Text(), "ab");
  Key(VK_RIGHT_);
  Key(VK_RIGHT_);
  EXPECT_TRUE(Key(VK_DELETE_));  // at the end: nothing
  EXPECT_EQ(Text(), "ab");
  EXPECT_EQ(Caret(), 2);
}

TEST_F(ImeTest, ImeResultsAreInsertedAtTheCaretAndCutAtTheCapacity) {
  Type("ab");
  Key(VK_LEFT_);
  Compose(u8"にほん");
  EXPECT_EQ(std::string(GetImeState().composition), "にほん");
  EXPECT_TRUE(GetImeState().composing);
  Type("z");  // typed bytes wait while a composition is pending
  Commit(u8"日本");
  EXPECT_EQ(Text(), "a日本b");
  EXPECT_EQ(Caret(), 5);
  EXPECT_EQ(GetImeState().composition[0], '\0');

  // 1000 bytes, caret at the end, then 30 kanji: only 11 fit (1022 bytes), the caret stays.
  ImeStartEntry();
  for (int i = 0; i < 1000; ++i) ImeInsertChar('a');
  std::u8string kanji;
  for (int i = 0; i < 10; ++i) kanji += u8"漢";  // SDL carries up to 31 bytes per event
  Compose(kanji.c_str());
  Commit(kanji.c_str());
  EXPECT_EQ(Text().size(), 1000u + 20u);
  EXPECT_EQ(Caret(), 1020);
  Compose(kanji.c_str());
  Commit(kanji.c_str());
  EXPECT_EQ(Text().size(), 1022u);  // one more kanji would end at 1024
  EXPECT_EQ(Caret(), 1020);
  // Nothing is ever written past the buffer, wherever the caret is (the sanitizer build checks).
  for (int i = 0; i < 400; ++i) ImeMoveCaret(-1);
  const int at = Caret();
  ASSERT_EQ(at, 610);
  Compose(kanji.c_str());
  Commit(kanji.c_str());
  EXPECT_EQ(Text().size(), 1022u);
  EXPECT_EQ(Text().substr(610, 20), std::string("漢漢漢漢漢漢漢漢漢漢"));
  EXPECT_EQ(Caret(), 630);
}

TEST_F(ImeTest, TypingIntoAFullTextKeepsTheCaretInside) {
  for (int i = 0; i < 1023; ++i) ImeInsertChar('x');
  EXPECT_EQ(Caret(), 1023);
  ImeInsertChar('y');
  EXPECT_EQ(Text(), std::string(1023, 'x'));
  EXPECT_EQ(Caret(), 1023);
  ImeMoveCaret(-1);
  ImeInsertChar('\x93');  // pairs with the last x: the pair does not fit and goes as a whole
  EXPECT_EQ(Text(), std::string(1022, 'x'));
  EXPECT_EQ(Caret(), 1022);
  ImeMoveCaret(1);
  EXPECT_LE(Caret(), 1023);
}

TEST_F(ImeTest, MessagesAreConsumedAsTheEntryRules) {
  struct Case {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    bool consumed;
  } cases[] = {
      {WM_CHAR, 8, 1, true},
      {WM_CHAR, 9, 1, true},
      {WM_CHAR, 13, 1, false},
      {WM_CHAR, 'q', 1, false},
      {WM_KEYDOWN, 0x70, 0, true},
      {WM_KEYDOWN, 'Q', 0x00100001, false},
      {WM_KEYDOWN, VK_RETURN_, 0, true},
      {WM_IME_NOTIFY, 0, 0, false},
      {WM_IME_NOTIFY, 1, 0, true},
      {WM_IME_NOTIFY, 5, 0, true},
      {WM_IME_NOTIFY, 6, 0, false},
      {WM_IME_STARTCOMPOSITION, 0, 0, true},
      {WM_IME_COMPOSITION, 0, 0, true},
      {WM_IME_ENDCOMPOSITION, 0, 0, true},
      {0x0200, 0, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ImeHandleMessage(c.message, c.wparam, Window(), c.lparam), c.consumed) << std::hex << c.message;
  EXPECT_TRUE(ImeHandleMessage(WM_IME_SETCONTEXT, 1, Window(), static_cast<LPARAM>(0xFFFFFFFFu)));
}

TEST_F(ImeTest, EnterMarksAnUntouchedEntryAndEscapeEndsHandling) {
  EXPECT_FALSE(Char(13));
  EXPECT_TRUE(GetImeState().entered);
  ImeStartEntry();
  Type("a");
  Char(13);
  EXPECT_FALSE(GetImeState().entered);
  EXPECT_TRUE(Char(27));
  EXPECT_FALSE(GetImeState().enabled);
  for (UINT m : {UINT(WM_KEYDOWN), UINT(WM_CHAR), UINT(WM_IME_COMPOSITION), UINT(WM_IME_SETCONTEXT)})
    EXPECT_FALSE(ImeHandleMessage(m, VK_LEFT_, Window(), GCS_COMPSTR));
  EXPECT_EQ(Text(), "a");
}

}  // namespace
