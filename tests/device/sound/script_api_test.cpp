// The sound functions as scripts see them: names, argument and result types, the event-voice
// records handed out as instances that write through to the table and outlive its release.
#include <gtest/gtest.h>

#include "device/sound/event_voice.h"
#include "device/sound/sound_script_api.h"
#include "device/sound/sound_settings.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_script.h"
#include "sound_rig.h"

namespace {

// Drives the sound functions by running short pieces of script text in a fresh virtual machine and
// comparing the results as strings. The functions are registered before a test body runs, and one
// event-voice row is on disk for the tests that load it. Values stored in the root table with
// ::name survive from one evaluation to the next, so a later step can use a record fetched by an
// earlier one. At the end the machine is closed first, dropping the script's references, and then
// the event-voice table is released.
class SoundScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_SoundSettings = SoundSettings{};
    v_ = CreateScriptVM();
    ASSERT_NE(v_, nullptr);
    RegisterSoundScriptApi(v_);
    rig_.Write("ev.csv", "hi,data/voice/hi.wav,やあ,guide,1,2\n");
  }
  void TearDown() override {
    CloseScriptVM();
    ReleaseEventVoice();
  }
  // The result of the script text as a string ("error: ..." when it raises).
  std::string Eval(const std::string& body) {
    try {
      Sqrat::Script s(v_);
      // Wrapping the body in a function lets it use return; the value goes into a root slot where
      // the second script can find it.
      s.CompileString("::result <- (function() { " + body + " })();");
      s.Run();
      Sqrat::Script t(v_);
      t.CompileString("::text <- ::result == null ? \"null\" : ::result.tostring();");
      t.Run();
    } catch (const Sqrat::Exception& e) {
      return "error: " + e.Message();
    }
    sq_pushroottable(v_);
    sq_pushstring(v_, "text", -1);
    // sq_get replaces the key on the stack with its value, leaving the root table and the string,
    // hence the pop of two below.
    sq_get(v_, -2);
    const SQChar* s = "";
    sq_getstring(v_, -1, &s);
    // Copied before the pop, because s points into a string owned by the virtual machine.
    std::string out = s;
    sq_pop(v_, 2);
    return out;
  }

  // No sound device is made, so the calls in these tests have to work without one.
  SoundRig rig_{false};
  HSQUIRRELVM v_ = nullptr;
};

TEST_F(SoundScriptTest, VolumeFunctionsTakeAndGiveFloats) {
  EXPECT_EQ(Eval("SetVolumeBgm(0.25); return GetVolumeBgm();"), "0.25");
  // An integer argument is accepted where a float is expected, and a whole float prints without a
  // fraction.
  EXPECT_EQ(Eval("SetVolumeSE(1); return GetVolumeSE();"), "1");
  EXPECT_EQ(Eval("PlaySE(99); PlaySE3D(99, 1, 2.5, 3); StopBgm(); FadeBgm(100, 0); StopEnvSound(); "
                 "FadeEnvSound(0, 0); return 1;"),
            "1");
  EXPECT_NE(Eval("PlaySE(\"x\");").find("error"), std::string::npos);
}

TEST_F(SoundScriptTest, EventVoiceRecordsAreInstancesThatWriteThroughAndOutliveTheRelease) {
  EXPECT_EQ(Eval("return CreateEventVoice(\"missing.csv\");"), "false");
  EXPECT_EQ(Eval("return CreateEventVoice(\"ev.csv\");"), "true");
  // The strings come first, so + joins from left to right and the numbers 1 and 2 end up as "12"
  // instead of being added.
  EXPECT_EQ(Eval("::p <- GetEventVoiceProperty(0); return p.name + p.file + p.begin + p.end;"),
            "guidedata/voice/hi.wav12");
  EXPECT_EQ(Eval("return GetEventVoiceProperty(-1);"), "null");
  EXPECT_EQ(Eval("return GetEventVoiceProperty(2);"), "null");
  // p still refers to the record in the table, so writing its text changes what GetEventText
  // finds.
  EXPECT_EQ(Eval("p.text = \"changed\"; return GetEventText(\"hi\");"), "changed");
  EXPECT_EQ(Eval("return GetEventText(\"none\");"), "null");
  EXPECT_EQ(Eval("return p instanceof EventVoiceProperty;"), "true");
  EXPECT_EQ(Eval("ReleaseEventVoice(); return p.name + p.text;"), "guidechanged");
  // Clearing p drops the script's record; the calls after it run with the table already released
  // and must not raise an error.
  EXPECT_EQ(
      Eval(
          "::p <- null; PlayEventVoice(\"hi\"); PlayEventVoice3D(\"hi\"); UpdateEventVoicePosition(\"hi\"); return 0;"),
      "0");
}

}  // namespace
