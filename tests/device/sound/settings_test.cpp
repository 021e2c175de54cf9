// The volume settings file through the keyed-row reader: exact keys, the later of two rows, values
// kept as written, and the defaults when rows or the file are missing.
#include <gtest/gtest.h>

#include "device/sound/csv_key_table.h"
#include "device/sound/sound_settings.h"
#include "framework/io/csv_reader.h"
#include "sound_rig.h"

namespace {

TEST(VolumeSettings, ExactKeysSetTheirFactorsAndTheLaterRowWins) {
  SoundRig rig(false);
  const struct {
    const char* csv;
    float SoundSettings::*field;
    float expected;
  } cases[] = {
      {"BGM,0.5\nBGM,0.75\n", &SoundSettings::bgm, 0.75f},
      {"bgm,0.5\n", &SoundSettings::bgm, 1.0f},  // case as written
      {"SE,2.5\n", &SoundSettings::se, 2.5f},    // not clamped here
      {"SE_2D,0.1\n", &SoundSettings::se2D, 0.1f},
      {"SE_3D,0.2\n", &SoundSettings::se3D, 0.2f},
      {"VOICE,0.3\n", &SoundSettings::voice, 0.3f},
      {"VOICE_2D,0.4\n", &SoundSettings::voice2D, 0.4f},
      {"VOICE_3D,0.6\n", &SoundSettings::voice3D, 0.6f},
      {"MOVIE,0.7\n", &SoundSettings::movie, 0.7f},
      {"ENV,0.8\n", &SoundSettings::env, 0.8f},
      {"# ENV,0.8\n", &SoundSettings::env, 0.0f},
      {"OTHER,0.1\nENV\n", &SoundSettings::env, 0.0f},  // a key without a value reads 0
  };
  for (const auto& c : cases) {
    g_SoundSettings = SoundSettings{};
    rig.Write("volume.csv", c.csv);
    ASSERT_TRUE(ReadVolumeSettings("volume.csv")) << c.csv;
    EXPECT_FLOAT_EQ(g_SoundSettings.*c.field, c.expected) << c.csv;
  }
  g_SoundSettings = SoundSettings{};
  EXPECT_FALSE(ReadVolumeSettings("missing.csv"));
  EXPECT_FLOAT_EQ(g_SoundSettings.bgm, 1.0f);
  EXPECT_FLOAT_EQ(g_SoundSettings.env, 0.0f);
}

TEST(CsvKeyTable, HandlersReadTheRestOfTheirRow) {
  CsvReader csv;
  const char text[] = "pair,1,2\nskip,9,9\nlast,3\n";
  csv.Split(text, sizeof text - 1);
  float pair[2] = {0, 0}, last = 0;
  CsvKeyTable table;
  table.Bind("pair", pair, [](void* target, CsvReader& reader) {
    auto* f = static_cast<float*>(target);
    f[0] = reader.ReadFloat();
    f[1] = reader.ReadFloat();
  });
  CsvKeyTable::BindFloat("last", table, &last);
  CsvKeyTable::ReadRows(table, csv);
  EXPECT_EQ(pair[0], 1.0f);
  EXPECT_EQ(pair[1], 2.0f);
  EXPECT_EQ(last, 3.0f);
}

}  // namespace
