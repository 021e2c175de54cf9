// The IMM32 stand-in: SDL's text-editing events become input-context state and WM_IME_* messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/imm.h"
#include "platform/sdl_bridge.h"

namespace {

// Feeds hand-built SDL text events through OrvDispatchSdlEvent and checks both results: the
// messages, which a sink collects in sent, and the composition state read back with
// ImmGetCompositionStringA. Editing text opens or updates a composition, an input event during one
// commits it, and an empty edit closes one still open. The events carry UTF-8 with positions in
// characters, while the read side gives CP932 with positions in bytes, so the expected values
// convert between the two. A separate test covers ToAscii, which needs no window or context.
struct Sent {
  UINT message;
  LPARAM lparam;
  bool operator==(const Sent&) const = default;
};

HWND Window() { return reinterpret_cast<HWND>(0x5100); }

struct ImmTest : testing::Test {
  std::vector<Sent> sent;
  HIMC himc = nullptr;
  void SetUp() override {
    himc = ImmGetContext(Window());
    // The sink has to be in place before the clean-up below, since closing a leftover composition
    // sends messages too; those are then dropped by the clear.
    OrvImmSetMessageSink([this](HWND hwnd, UINT message, WPARAM, LPARAM lparam) {
      EXPECT_EQ(hwnd, Window());
      sent.push_back({message, lparam});
    });
    // Leave no composition open from an earlier test.
    if (OrvImmIsComposing(Window())) Editing(u8"");
    sent.clear();
  }
  // The sink captures this, so it must be removed before the fixture is destroyed.
  void TearDown() override { OrvImmSetMessageSink(nullptr); }
  // Here start and length count characters of the text, not bytes.
  static void Editing(const char8_t* utf8, int start = 0, int length = 0) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    // The event is zeroed and at most size - 1 bytes are copied, so the text stays terminated; a
    // longer string is cut.
    std::strncpy(e.edit.text, reinterpret_cast<const char*>(utf8), sizeof e.edit.text - 1);
    e.edit.start = start;
    e.edit.length = length;
    OrvDispatchSdlEvent(e);
  }
  static void Input(const char8_t* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, reinterpret_cast<const char*>(utf8), sizeof e.text.text - 1);
    OrvDispatchSdlEvent(e);
  }
  // Builds the string from the returned length rather than up to a terminator, because attribute
  // data contains zero bytes. The size must not exceed the 256-byte buffer.
  std::string Read(DWORD index, DWORD size = 255) {
    char buf[256] = {};
    LONG n = ImmGetCompositionStringA(himc, index, buf, size);
    return n < 0 ? "<error>" : std::string(buf, static_cast<std::size_t>(n));
  }
};

const LPARAM kCompFlags = GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS;

TEST_F(ImmTest, CompositionThenCommitGivesTheMessagesOfAConversion) {
  ASSERT_NE(himc, nullptr);
  Editing(u8"にほん", 1, 2);  // cursor after the first kana, the last two selected
  EXPECT_TRUE(OrvImmIsComposing(Window()));
  EXPECT_EQ(Read(GCS_COMPSTR), "にほん");
  // There is one attribute byte per CP932 byte: the unselected first kana gives 0 0 and the two
  // selected ones give four 1s. The explicit length keeps the leading zeros from ending the
  // string.
  EXPECT_EQ(Read(GCS_COMPATTR), std::string("\0\0\1\1\1\1", 6));
  // The cursor position comes back as the return value, without a buffer. It counts bytes, so one
  // kana in is 2.
  EXPECT_EQ(ImmGetCompositionStringA(himc, GCS_CURSORPOS, nullptr, 0), 2);
  Editing(u8"日本", 0, 2);
  Input(u8"日本");
  Editing(u8"");  // the input method's own end of the composition: already committed
  // Each edit sends one composition message, and the commit sends the result and then the end. The
  // closing empty edit adds nothing, since no composition is open by then.
  std::vector<Sent> want = {{WM_IME_STARTCOMPOSITION, 0},
                            {WM_IME_COMPOSITION, kCompFlags},
                            {WM_IME_COMPOSITION, kCompFlags},
                            {WM_IME_COMPOSITION, GCS_RESULTSTR | GCS_RESULTREADSTR},
                            {WM_IME_ENDCOMPOSITION, 0}};
  EXPECT_EQ(sent, want);
  EXPECT_EQ(Read(GCS_RESULTSTR), "日本");
  EXPECT_EQ(Read(GCS_RESULTREADSTR), "日本");
  EXPECT_EQ(Read(GCS_COMPSTR), "");
  EXPECT_FALSE(OrvImmIsComposing(Window()));
  // The next composition starts without the old result.
  Editing(u8"か");
  EXPECT_EQ(ImmGetCompositionStringA(himc, GCS_RESULTSTR, nullptr, 0), 0);
}

TEST_F(ImmTest, CancelledCompositionEndsWithAnEmptyResultAndTypedTextIsNotTheImes) {
  Input(u8"a");  // typed, no composition: the window stand-in makes it a WM_CHAR
  EXPECT_TRUE(sent.empty());
  Editing(u8"k");
  Editing(u8"");
  // The cancelling edit still sends a composition message for the now empty text before the end,
  // but none with the result flags.
  std::vector<Sent> want = {{WM_IME_STARTCOMPOSITION, 0},
                            {WM_IME_COMPOSITION, kCompFlags},
                            {WM_IME_COMPOSITION, kCompFlags},
                            {WM_IME_ENDCOMPOSITION, 0}};
  EXPECT_EQ(sent, want);
  EXPECT_EQ(Read(GCS_RESULTSTR), "");
}

TEST_F(ImmTest, StringsAreCutAtCharacterBoundariesAndBadContextsFail) {
  Editing(u8"a日本");
  // A size of 0 asks for the length needed: 1 + 2 + 2 = 5 bytes.
  EXPECT_EQ(ImmGetCompositionStringA(himc, GCS_COMPSTR, nullptr, 0), 5);
  EXPECT_EQ(Read(GCS_COMPSTR, 4), "a日");  // not "a日" plus half of 本
  EXPECT_EQ(Read(GCS_COMPSTR, 2), "a");
  // Attributes are cut at the byte count itself, so size 2 gives two of them where the string
  // above gave one byte.
  EXPECT_EQ(Read(GCS_COMPATTR, 2).size(), 2u);
  // A character CP932 does not have reads as '?', and the selection still counts characters.
  Editing(u8"a\U0001F600b日", 2, 2);
  EXPECT_EQ(Read(GCS_COMPSTR), "a?b日");
  // The selection starts at character 2 and covers b and 日. The emoji counts as one character and
  // one '?', so a and '?' give 0 0, b gives 1 and 日 gives 1 1.
  EXPECT_EQ(Read(GCS_COMPATTR), std::string("\0\0\1\1\1", 5));
  char buf[8];
  EXPECT_EQ(ImmGetCompositionStringA(nullptr, GCS_COMPSTR, buf, 8), IMM_ERROR_GENERAL);
  EXPECT_EQ(ImmGetCompositionStringA(himc, 0x40000, buf, 8), IMM_ERROR_GENERAL);
  EXPECT_EQ(ImmGetContext(nullptr), nullptr);
  EXPECT_EQ(ImmGetContext(Window()), himc);
  EXPECT_TRUE(ImmReleaseContext(Window(), himc));
  CANDIDATEFORM form{0, CFS_EXCLUDE, {0, 0}, {0, 0, 1280, 720}};
  EXPECT_TRUE(ImmSetCandidateWindow(himc, &form));
  EXPECT_FALSE(ImmSetCandidateWindow(nullptr, &form));
}

TEST(ImmKeyboard, ToAsciiGivesTheCharacterOfAKey) {
  BYTE cleared[256] = {};
  BYTE shifted[256] = {};
  // 0x10 is the shift key, and the high bit of its state byte means it is held down.
  shifted[0x10] = 0x80;
  struct Case {
    UINT vk;
    const BYTE* keys;
    int count;
    WORD ch;
  } cases[] = {{'A', cleared, 1, 'a'},           {'A', shifted, 1, 'A'},           {'7', cleared, 1, '7'},
               {'2', shifted, 1, '"'},           {0x20, cleared, 1, ' '},          {0x63, cleared, 1, '3'},
               {0xBA, cleared, 1, ':'},          {0xDE, cleared, 1, '^'},          {0x70 /* F1 */, cleared, 0, 0},
               {0x25 /* left */, cleared, 0, 0}, {0x10 /* shift */, cleared, 0, 0}};
  // The expected characters follow the Japanese key layout, where shift with 2 gives a double
  // quote. Keys without a character return 0, and out is not checked for them.
  for (const Case& c : cases) {
    WORD out = 0;
    EXPECT_EQ(ToAscii(c.vk, 0x1E, c.keys, &out, 1), c.count) << c.vk;
    if (c.count) {
      EXPECT_EQ(out, c.ch) << c.vk;
    }
  }
  WORD out = 0;
  // Bit 15 of the scan code marks a key release: 0x801E is the 0x1E used above with that bit set.
  EXPECT_EQ(ToAscii('A', 0x801E, cleared, &out, 1), 0);  // a release
}

}  // namespace
